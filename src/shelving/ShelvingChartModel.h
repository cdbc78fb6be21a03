#pragma once
// The chart of the shelving page as numbers: the items on sale and in the
// warehouse over the last days, from the counts the jobs and the online
// checks saw. Each series is a step line: a count holds from the moment it
// was seen until the next one of its kind, and the last one holds until
// the chart's end. A count seen before the chart's start holds from the
// start. Times are milliseconds since the epoch, as a date-time axis takes
// them.

#include "shelving/ShelvingRun.h"

#include <QDateTime>
#include <QList>
#include <QPointF>

namespace shelving {

class ShelvingChartModel {
public:
    static constexpr int kDays = 30;

    struct Series {
        QList<QPointF> onSale;
        QList<QPointF> warehouse;
        QDateTime from;
        QDateTime to;
        int highest = 0; // the largest count of either series
    };

    // The chart for the kDays days up to `now`, from counts in the order
    // they were seen.
    static Series compute(const QList<ShelfCount> &counts, const QDateTime &now);
};

} // namespace shelving
