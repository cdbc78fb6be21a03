// What the shelving page keeps in a real keyed database file: the seller's
// own slots of the plan per account.
#include "TestSupport.h"

#include "shelving/ShelvingPlanStore.h"
#include "store/Database.h"
#include "store/UserSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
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
