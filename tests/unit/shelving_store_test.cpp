// What the shelving page keeps in a real keyed database file: the seller's
// own slots of the plan and the history of job runs and item counts, per
// account.
#include "TestSupport.h"

#include "shelving/ShelvingHistory.h"
#include "shelving/ShelvingPlanStore.h"
#include "store/Database.h"
#include "store/Query.h"
#include "store/UserSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using shelving::ShelfCount;
using shelving::ShelvingRun;
using shelving::ShelvingSlot;

namespace {

class ShelvingStores : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(u"kwdba.dat"_s);
        const QString source = testsupport::keyedDatabaseTemplate();
        ASSERT_FALSE(source.isEmpty());
        ASSERT_TRUE(QFile::copy(source, path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QString error;
        ASSERT_TRUE(db.open(path, QString::fromLatin1(store::kDatabasePassword), &error)) << error.toStdString();
    }

    QTemporaryDir dir;
    store::Database db;
};

} // namespace

TEST_F(ShelvingStores, PlanSlotsPerAccountInTheirOrder)
{
    shelving::ShelvingPlanStore plan(db);
    ASSERT_TRUE(plan.available());
    const QList<ShelvingSlot> mine{{0, QTime(19, 0, 0), UpShelfJob, 50, 0x1f},
                                   {0, QTime(12, 0, 0), OffShelfJob, 0, 0x60},
                                   {0, QTime(23, 30, 15), OffShelfJob, 120, 0x01}};
    ASSERT_TRUE(plan.save(u"甲店"_s, mine));
    ASSERT_TRUE(plan.save(u"乙店"_s, {mine[1]}));
    EXPECT_EQ(plan.load(u"甲店"_s), mine);
    EXPECT_EQ(plan.load(u"乙店"_s), QList<ShelvingSlot>{mine[1]});
    EXPECT_TRUE(plan.load(u"丙店"_s).isEmpty());

    // A save replaces the account's slots, the other account's stay.
    ASSERT_TRUE(plan.save(u"甲店"_s, {}));
    EXPECT_TRUE(plan.load(u"甲店"_s).isEmpty());
    EXPECT_EQ(plan.load(u"乙店"_s).size(), 1);

    // Rows that are no slot (written by hand, or by a later version) are
    // left out, the rest still load.
    db.exec(u"INSERT INTO ShelvingSlots (UserName, Position, SlotTime, Job, KeepOnSale, Weekdays) VALUES "
            "('乙店', 2, '25:00:00', 0, 50, 1), ('乙店', 3, '08:00:00', 10, 50, 1),"
            "('乙店', 4, '08:00:00', 1, -5, 1), ('乙店', 5, '08:00:00', 0, 50, 128)"_s);
    EXPECT_EQ(plan.load(u"乙店"_s), QList<ShelvingSlot>{mine[1]});
}

TEST_F(ShelvingStores, AFileWithoutThePlanTableSavesNothing)
{
    db.exec(u"DROP TABLE ShelvingSlots"_s);
    shelving::ShelvingPlanStore plan(db);
    EXPECT_FALSE(plan.available());
    EXPECT_FALSE(plan.save(u"甲店"_s, {{0, QTime(9, 0, 0), UpShelfJob, 50, 0x7f}}));
    EXPECT_TRUE(plan.load(u"甲店"_s).isEmpty());
}

TEST_F(ShelvingStores, RunsPerAccountNewestFirst)
{
    shelving::ShelvingHistory history(db);
    ASSERT_TRUE(history.available());
    const QDateTime at(QDate(2024, 5, 20), QTime(7, 0, 0));
    QList<ShelvingRun> added;
    for (int i = 0; i < 4; ++i) {
        ShelvingRun r{0, at.addDays(i), at.addDays(i).addSecs(12), i % 2 ? OffShelfJob : UpShelfJob,
                      i % 2 ? u"一键下架"_s : u"时段 07:00:00"_s, i + 1, 10 * i, u"结果"_s + QString::number(i)};
        r.id = history.addRun(u"甲店"_s, r);
        added.prepend(r);
    }
    history.addRun(u"乙店"_s, added.first());
    EXPECT_EQ(history.latestRuns(u"甲店"_s, 3), added.mid(0, 3));
    EXPECT_EQ(history.latestRuns(u"乙店"_s, 10).size(), 1);
    EXPECT_EQ(shelving::runFields(added.first()),
              (QStringList{u"2024-05-23 07:00:00"_s, u"07:00:12"_s, u"下架"_s, u"一键下架"_s, u"4"_s, u"30"_s,
                           u"结果3"_s}));
}

// A count is kept only when it differs from the last one of its kind, so
// an online check every three minutes adds rows only when things change.
TEST_F(ShelvingStores, CountsAreKeptWhenTheyChange)
{
    shelving::ShelvingHistory history(db);
    const QDateTime t(QDate(2024, 5, 1), QTime(9, 0, 0));
    EXPECT_EQ(history.noteCount(u"甲店"_s, {t, 100, {}}), 1);
    EXPECT_EQ(history.noteCount(u"甲店"_s, {t.addSecs(180), 100, {}}), 0) << "the same on-sale count";
    EXPECT_EQ(history.noteCount(u"甲店"_s, {t.addSecs(200), 100, 20}), 1) << "a first warehouse count";
    EXPECT_EQ(history.noteCount(u"甲店"_s, {t.addSecs(360), {}, 20}), 0);
    EXPECT_EQ(history.noteCount(u"乙店"_s, {t.addSecs(360), 100, {}}), 1) << "another account's own";
    EXPECT_EQ(history.noteCount(u"甲店"_s, {t.addDays(10), 30, {}}), 1);
    EXPECT_EQ(history.noteCount(u"甲店"_s, {t.addDays(10).addSecs(5), {}, 90}), 1);

    // Since a day: the last count of each kind before it, then its own,
    // the repeated on-sale count of the third row left out.
    EXPECT_EQ(history.countsSince(u"甲店"_s, t.addDays(5)),
              (QList<ShelfCount>{{t, 100, {}},
                                 {t.addSecs(200), {}, 20},
                                 {t.addDays(10), 30, {}},
                                 {t.addDays(10).addSecs(5), {}, 90}}));
    EXPECT_EQ(history.countsSince(u"甲店"_s, t.addDays(11)),
              (QList<ShelfCount>{{t.addDays(10), 30, {}}, {t.addDays(10).addSecs(5), {}, 90}}));
}

// The history keeps what the page can show and drops the rest as it is
// written, per account: the newest runs the table shows, and the counts of
// the chart's days with the last of each kind before them (where the chart
// starts, and what a new count is held against).
TEST_F(ShelvingStores, WritingDropsHistoryThePageNoLongerShows)
{
    shelving::ShelvingHistory history(db);
    const QDateTime now(QDate(2024, 9, 1), QTime(7, 0, 0));
    const auto rowsOf = [this](const QString &table, const QString &account) {
        store::Query q(db);
        q.open(u"SELECT count(*) AS Rows FROM "_s + table + u" WHERE UserName = ?"_s, {account});
        return q.fieldInt(u"Rows"_s);
    };
    const auto run = [](const QDateTime &at, int n) {
        return ShelvingRun{0, at, at.addSecs(10), UpShelfJob, u"一键上架"_s, 1, n, u"结果"_s + QString::number(n)};
    };

    // Runs: another account's, old and more than the table shows, then
    // more than it shows of one account.
    const int kept = shelving::ShelvingHistory::kKeptRuns;
    for (int n = 0; n < kept + 5; ++n)
        db.exec(u"INSERT INTO ShelvingRuns (UserName, StartTime, Job, Result) VALUES ('乙店', ?, 0, '')"_s,
                {now.addDays(-400 + n).toString(u"yyyy-MM-dd hh:mm:ss"_s)});
    QList<ShelvingRun> newest;
    for (int n = 0; n < kept + 3; ++n) {
        ShelvingRun r = run(now.addSecs(60 * n), n);
        r.id = history.addRun(u"甲店"_s, r);
        newest.prepend(r);
    }
    EXPECT_EQ(rowsOf(u"ShelvingRuns"_s, u"甲店"_s), kept);
    EXPECT_EQ(history.latestRuns(u"甲店"_s, 1000), newest.mid(0, kept));
    EXPECT_EQ(rowsOf(u"ShelvingRuns"_s, u"乙店"_s), kept + 5);

    // Counts: old ones of both accounts, written straight into the file.
    const auto insertCount = [this](const QString &account, const QDateTime &at, const QVariant &onSale,
                                    const QVariant &warehouse) {
        db.exec(u"INSERT INTO ShelfCounts (UserName, SeenAt, OnSale, Warehouse) VALUES (?, ?, ?, ?)"_s,
                {account, at.toString(u"yyyy-MM-dd hh:mm:ss"_s), onSale, warehouse});
    };
    for (const QString &account : {u"甲店"_s, u"乙店"_s}) {
        insertCount(account, now.addDays(-300), 90, 10);
        insertCount(account, now.addDays(-45), 80, QVariant());
        insertCount(account, now.addDays(-40), 70, QVariant()); // the last on-sale count before the chart
        insertCount(account, now.addDays(-35), QVariant(), 30);  // the last warehouse count before it
        insertCount(account, now.addDays(-10), 60, QVariant());
    }
    ASSERT_EQ(history.noteCount(u"甲店"_s, {now, 50, 30}), 1);
    EXPECT_EQ(rowsOf(u"ShelfCounts"_s, u"乙店"_s), 5);
    EXPECT_EQ(history.countsSince(u"甲店"_s, now.addYears(-10)),
              (QList<ShelfCount>{{now.addDays(-40), 70, {}},
                                 {now.addDays(-35), {}, 30},
                                 {now.addDays(-10), 60, {}},
                                 {now, 50, {}}}))
        << "all that is left: what the chart of today reads, the warehouse count 30 not written twice";
}
