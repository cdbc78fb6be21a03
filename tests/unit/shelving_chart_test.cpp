// The shelving chart's series computed from a small history of counts: step
// lines over the last 30 days, counts before the window holding from its
// start, repeats and later counts left out.
#include "shelving/ShelvingChartModel.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

using shelving::ShelfCount;
using shelving::ShelvingChartModel;

const QDateTime kNow(QDate(2024, 6, 30), QTime(12, 0, 0));

QDateTime on(int month, int day, int h, int m, int s = 0) { return QDateTime(QDate(2024, month, day), QTime(h, m, s)); }

// "MM-dd hh:mm:ss=count" per point, readable in a failure.
std::string text(const QList<QPointF> &points)
{
    QStringList out;
    for (const QPointF &p : points)
        out << QDateTime::fromMSecsSinceEpoch(qint64(p.x())).toString(QStringLiteral("MM-dd hh:mm:ss")) + u'='
                   + QString::number(p.y());
    return out.join(QStringLiteral(", ")).toStdString();
}

} // namespace

TEST(ShelvingChartModel, StepLinesFromASmallHistory)
{
    const QList<ShelfCount> counts{
        {on(5, 20, 9, 0), 80, {}},           // before the window: holds from its start
        {on(6, 5, 7, 0, 5), {}, 20},         // an up-shelf job reads the warehouse...
        {on(6, 5, 7, 0, 10), {}, 0},         // ...and its reply shows it empty
        {on(6, 5, 7, 3), 100, {}},           // the next online check
        {on(6, 5, 18, 0, 10), 50, 50},       // an off-shelf job
        {on(6, 6, 7, 3), 50, {}},            // the same count again: no step
        {on(7, 1, 9, 0), 999, 999},          // after now: not drawn
    };
    const ShelvingChartModel::Series s = ShelvingChartModel::compute(counts, kNow);
    EXPECT_EQ(s.from, kNow.addDays(-30));
    EXPECT_EQ(s.to, kNow);
    EXPECT_EQ(text(s.onSale), "05-31 12:00:00=80, 06-05 07:03:00=80, 06-05 07:03:00=100, 06-05 18:00:10=100, "
                              "06-05 18:00:10=50, 06-30 12:00:00=50");
    EXPECT_EQ(text(s.warehouse), "06-05 07:00:05=20, 06-05 07:00:10=20, 06-05 07:00:10=0, 06-05 18:00:10=0, "
                                 "06-05 18:00:10=50, 06-30 12:00:00=50");
    EXPECT_EQ(s.highest, 100);
}

TEST(ShelvingChartModel, NothingSeenOrOnlyBeforeTheWindow)
{
    const ShelvingChartModel::Series none = ShelvingChartModel::compute({}, kNow);
    EXPECT_TRUE(none.onSale.isEmpty());
    EXPECT_TRUE(none.warehouse.isEmpty());
    EXPECT_EQ(none.highest, 0);

    // A count that has not changed for longer than the window is a flat line.
    const ShelvingChartModel::Series flat = ShelvingChartModel::compute({{on(1, 2, 3, 4), 7, {}}}, kNow);
    EXPECT_EQ(text(flat.onSale), "05-31 12:00:00=7, 06-30 12:00:00=7");
    EXPECT_TRUE(flat.warehouse.isEmpty());
    EXPECT_EQ(flat.highest, 7);
}
