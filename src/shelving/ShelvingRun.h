#pragma once
// What one shelving job did, as the history keeps it, and the item counts
// the jobs and the online checks saw on the seller centre's lists.

#include "shelving/ShelvingJob.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace shelving {

// What a worker reports of its job once it has ended.
struct JobReport {
    // Counts read from one page: its on-sale or warehouse total.
    struct Seen {
        qint64 msAfterStart = 0;
        std::optional<int> onSale;
        std::optional<int> warehouse;
    };
    qint64 elapsedMs = 0;
    int pagesRead = 0;   // list pages read
    int itemsMoved = 0;  // items named in posts that were answered and, where a later read shows it, carried out
    QString resultLine;  // the job's last line before the end line
    QList<Seen> seen;
};

// One job run of the history.
struct ShelvingRun {
    qint64 id = 0; // given by the table
    QDateTime start;
    QDateTime end;
    ShelvingJob job = UpShelfJob;
    QString origin; // the button, or the plan's slot ("时段 07:00:00")
    int pagesRead = 0;
    int itemsMoved = 0;
    QString result;

    friend bool operator==(const ShelvingRun &, const ShelvingRun &) = default;
};

// Items on sale or in the warehouse at a moment, as a page showed them.
struct ShelfCount {
    QDateTime seenAt;
    std::optional<int> onSale;
    std::optional<int> warehouse;

    friend bool operator==(const ShelfCount &, const ShelfCount &) = default;
};

// "一键上架" / "一键下架" for a button, "时段 HH:mm:ss" for a slot.
QString buttonOrigin(ShelvingJob job);
QString slotOrigin(const QTime &slotTime);

} // namespace shelving
