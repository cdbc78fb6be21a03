// The choices remembered per account in a real keyed file: the switch,
// what is put back at login, and accounts kept apart.
#include "TestSupport.h"

#include "store/Database.h"
#include "store/Query.h"
#include "store/RememberedChoices.h"
#include "store/UserSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using store::Database;
using store::RememberedChoices;
using Values = RememberedChoices::Values;

namespace {

const QString kPassword = QString::fromLatin1(store::kDatabasePassword);

class RememberedChoicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString source = testsupport::keyedDatabaseTemplate();
        ASSERT_FALSE(source.isEmpty());
        path = dir.filePath(u"kwdba.dat"_s);
        ASSERT_TRUE(QFile::copy(source, path));
        reopen();
    }

    // A new connection, as at the next program start.
    void reopen()
    {
        db = std::make_unique<Database>();
        QString error;
        ASSERT_TRUE(db->open(path, kPassword, &error)) << qPrintable(error);
        choices = std::make_unique<RememberedChoices>(*db);
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<Database> db;
    std::unique_ptr<RememberedChoices> choices;
};

} // namespace

TEST_F(RememberedChoicesTest, EachAccountGetsBackItsOwnChoicesOnlyWhileItsSwitchIsOn)
{
    ASSERT_TRUE(choices->available());
    EXPECT_FALSE(choices->isOn(u"shop_a"_s)) << "off for an account that never set it";

    ASSERT_TRUE(choices->setOn(u"shop_a"_s, true));
    ASSERT_TRUE(choices->save(u"shop_a"_s, {{u"dtpUpItem"_s, u"08:30:00"_s}, {u"mmoPriceDis"_s, u"0-10\n10.01-20"_s}}));
    ASSERT_TRUE(choices->save(u"shop_a"_s, {{u"dtpUpItem"_s, u"09:00:00"_s}})); // replaces, keeps the rest
    // Names compare exactly: another written form is another account.
    ASSERT_TRUE(choices->setOn(u"Shop_A"_s, true));
    ASSERT_TRUE(choices->save(u"Shop_A"_s, {{u"dtpUpItem"_s, u"23:59:59"_s}}));
    // An account whose switch is off keeps what it saves, but gets none of
    // it back.
    ASSERT_TRUE(choices->save(u"shop_b"_s, {{u"leStayOnlineCount"_s, u"7"_s}}));

    reopen();
    const Values a{{u"dtpUpItem"_s, u"09:00:00"_s}, {u"mmoPriceDis"_s, u"0-10\n10.01-20"_s}};
    EXPECT_EQ(choices->restore(u"shop_a"_s), a);
    EXPECT_EQ(choices->restore(u"Shop_A"_s), (Values{{u"dtpUpItem"_s, u"23:59:59"_s}}));
    EXPECT_TRUE(choices->restore(u"shop_b"_s).isEmpty());
    EXPECT_EQ(choices->stored(u"shop_b"_s), (Values{{u"leStayOnlineCount"_s, u"7"_s}}));
    EXPECT_TRUE(choices->restore(u"never_seen"_s).isEmpty());

    // Off and on again: nothing was lost meanwhile.
    ASSERT_TRUE(choices->setOn(u"shop_a"_s, false));
    EXPECT_FALSE(choices->isOn(u"shop_a"_s));
    EXPECT_TRUE(choices->restore(u"shop_a"_s).isEmpty());
    EXPECT_TRUE(choices->isOn(u"Shop_A"_s));
    ASSERT_TRUE(choices->setOn(u"shop_a"_s, true));
    EXPECT_EQ(choices->restore(u"shop_a"_s), a);

    // The switch is no choice: saving one of its name changes neither.
    ASSERT_TRUE(choices->save(u"shop_b"_s, {{u"记住上次的设置"_s, u"1"_s}}));
    EXPECT_FALSE(choices->isOn(u"shop_b"_s));
    EXPECT_FALSE(choices->stored(u"shop_b"_s).contains(u"记住上次的设置"_s));

    // One row per account and name, however often it was saved.
    store::Query rows(*db);
    rows.open(u"SELECT count(*) AS N FROM RememberedChoices WHERE UserName = 'shop_a'"_s);
    EXPECT_EQ(rows.fieldInt(u"N"_s), 3);
}

TEST_F(RememberedChoicesTest, AFileWithoutTheTableReadsAsOffAndStoresNothing)
{
    db->exec(u"DROP TABLE RememberedChoices"_s);
    EXPECT_FALSE(choices->available());
    EXPECT_FALSE(choices->setOn(u"shop_a"_s, true));
    EXPECT_FALSE(choices->save(u"shop_a"_s, {{u"dtpUpItem"_s, u"08:30:00"_s}}));
    EXPECT_FALSE(choices->isOn(u"shop_a"_s));
    EXPECT_TRUE(choices->stored(u"shop_a"_s).isEmpty());
}

TEST_F(RememberedChoicesTest, AFailedSaveStoresNoneOfItsValues)
{
    const Values before{{u"dtpUpItem"_s, u"08:30:00"_s}, {u"leStayOnlineCount"_s, u"50"_s}};
    ASSERT_TRUE(choices->save(u"shop_a"_s, before));
    // A trigger stands in for a disk that refuses the second write, in
    // whichever order the values go.
    db->exec(u"CREATE TRIGGER refuse BEFORE UPDATE ON RememberedChoices "
             "WHEN (SELECT count(*) FROM RememberedChoices WHERE Value LIKE 'new%') > 0 "
             "BEGIN SELECT RAISE(ABORT, 'disk refused'); END"_s);
    EXPECT_THROW(choices->save(u"shop_a"_s, {{u"dtpUpItem"_s, u"new 10:00:00"_s}, {u"leStayOnlineCount"_s, u"new 3"_s}}),
                 store::DatabaseError);
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(choices->stored(u"shop_a"_s), before);
}
