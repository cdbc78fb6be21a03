// A database file of an earlier version, kept by a reinstall, gets the
// tables added since when it is opened, with every row it held.
#include "TestSupport.h"

#include "items/PriceJobHistory.h"
#include "rating/RatingRecords.h"
#include "rating/RatingRules.h"
#include "shelving/ShelvingHistory.h"
#include "shelving/ShelvingPlanStore.h"
#include "store/Database.h"
#include "store/Query.h"
#include "store/RememberedChoices.h"
#include "store/SchemaUpgrade.h"
#include "store/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using store::Database;
using store::Query;

namespace {

const QString kPassword = QString::fromLatin1(store::kDatabasePassword);

// A keyed file built from a schema the way the build builds kwdba.dat.
bool buildFile(const QString &schema, const QString &out)
{
    QProcess cmake;
    cmake.start(QStandardPaths::findExecutable(u"cmake"_s),
                {u"-DSQLCIPHER="_s + QStandardPaths::findExecutable(u"sqlcipher"_s), u"-DSCHEMA="_s + schema,
                 u"-DOUTPUT="_s + out, u"-DPASSWORD="_s + kPassword, u"-P"_s,
                 testsupport::sourceDir() + u"/src/store/BuildDatabaseFile.cmake"_s});
    if (!cmake.waitForFinished(60000) || cmake.exitCode() != 0) {
        ADD_FAILURE() << cmake.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

int version(Database &db)
{
    Query q(db);
    q.open(u"PRAGMA user_version"_s);
    return q.fieldInt(u"user_version"_s);
}

// Every table with its columns and every index, as the file describes them.
QStringList layout(Database &db)
{
    QStringList out;
    Query objects(db);
    objects.open(u"SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name"_s);
    QStringList tables;
    for (; !objects.eof(); objects.next()) {
        out.append(objects.fieldText(u"type"_s) + u' ' + objects.fieldText(u"name"_s));
        if (objects.fieldText(u"type"_s) == u"table"_s)
            tables.append(objects.fieldText(u"name"_s));
    }
    for (const QString &table : tables) {
        Query columns(db);
        columns.open(u"PRAGMA table_info("_s + table + u')');
        for (; !columns.eof(); columns.next())
            out.append(table + u'.' + columns.fieldText(u"name"_s) + u' ' + columns.fieldText(u"type"_s));
    }
    return out;
}

// Each earlier version's schema, as that version delivered it.
class SchemaUpgradeTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        oldFile = dir.filePath(u"kwdba.dat"_s);
        ASSERT_TRUE(buildFile(testsupport::fixturesDir() + u"/store/schema-"_s + QString::number(GetParam()) + u".sql"_s,
                              oldFile));
        // What a seller's file of that version holds: saved settings and a
        // listing.
        ASSERT_TRUE(QProcess::execute(QStandardPaths::findExecutable(u"sqlcipher"_s),
                                      {u"-bail"_s, u"-cmd"_s, u"PRAGMA key = '"_s + kPassword + u"';"_s, oldFile,
                                       u"INSERT INTO users (UserName, AutoComment, CommentType, CommentText) "
                                       "VALUES ('shop_a', 1, 0, '好评');"
                                       "INSERT INTO SellerItems (ItemID, ItemName, Price) VALUES ('1001', '宝贝', 12.5);"_s}) == 0);
    }

    QTemporaryDir dir;
    QString oldFile;
};

} // namespace

TEST_P(SchemaUpgradeTest, AnOldFileGetsTheNewTablesAndKeepsItsRows)
{
    const QString fresh = dir.filePath(u"fresh.dat"_s);
    ASSERT_TRUE(buildFile(testsupport::sourceDir() + u"/src/store/schema.sql"_s, fresh));
    Database current;
    ASSERT_TRUE(current.open(fresh, kPassword));
    ASSERT_EQ(version(current), store::kSchemaVersion);

    Database db;
    QString error;
    ASSERT_TRUE(db.open(oldFile, kPassword, &error)) << qPrintable(error);
    EXPECT_EQ(version(db), store::kSchemaVersion);
    EXPECT_EQ(layout(db), layout(current)) << "the same tables as a file built from schema.sql";

    store::UserSettingsStore settings(db);
    EXPECT_EQ(settings.load(u"shop_a"_s), (store::CommentSettings{true, 0, u"好评"_s}));
    EXPECT_EQ(settings.load(u"other"_s).commentText, u"感谢您的光临，祝您购物愉快，欢迎再次惠顾！"_s);
    Query items(db);
    items.open(u"SELECT * FROM SellerItems"_s);
    ASSERT_TRUE(items.hasRows());
    EXPECT_EQ(items.fieldText(u"ItemID"_s), u"1001"_s);
    EXPECT_DOUBLE_EQ(items.fieldFloat(u"Price"_s), 12.5);

    // The price jobs now keep their history and limits in it.
    items::PriceJobHistory history(db);
    ASSERT_TRUE(history.save(u"shop_a"_s, QDateTime::currentDateTime(), {{u"1001"_s, 12.5, 13.5}}));
    ASSERT_TRUE(history.lastJob(u"shop_a"_s));
    EXPECT_TRUE(items::PriceLimitsStore(db).save(u"shop_a"_s, {30, true, 1, false}));

    // ...and the rating worker its record.
    rating::RatingRecordTable records(db);
    ASSERT_TRUE(records.available());
    records.add(u"shop_a"_s, {0, QDateTime(QDate(2024, 6, 1), QTime(9, 0)), u"77"_s, u"买家"_s, u"好评"_s, u"评价成功"_s, {}});
    EXPECT_EQ(records.latest(u"shop_a"_s, 10).size(), 1);

    // ...and the rating rules and pool of texts of each account.
    rating::RatingRulesStore rules(db);
    rating::RatingRules saved{{u"买家A"_s}, {u"77"_s, u"78"_s}, 5, {u"谢谢{买家}"_s, u"欢迎再来"_s}, rating::TextOrder::Random};
    ASSERT_TRUE(rules.save(u"shop_a"_s, saved));
    EXPECT_EQ(rules.load(u"shop_a"_s), saved);
    EXPECT_EQ(rules.load(u"other"_s), rating::RatingRules{});

    // ...and the choices each account asked to have remembered.
    store::RememberedChoices choices(db);
    EXPECT_FALSE(choices.isOn(u"shop_a"_s));
    ASSERT_TRUE(choices.setOn(u"shop_a"_s, true));
    ASSERT_TRUE(choices.save(u"shop_a"_s, {{u"leStayOnlineCount"_s, u"12"_s}}));
    EXPECT_EQ(choices.restore(u"shop_a"_s), (store::RememberedChoices::Values{{u"leStayOnlineCount"_s, u"12"_s}}));

    // ...and the shelving plan's own slots.
    shelving::ShelvingPlanStore plan(db);
    const QList<shelving::ShelvingSlot> slots{{0, QTime(19, 0, 0), OffShelfJob, 10, 0x60}};
    ASSERT_TRUE(plan.save(u"shop_a"_s, slots));
    EXPECT_EQ(plan.load(u"shop_a"_s), slots);

    // ...and the history of shelving jobs.
    shelving::ShelvingHistory shelvingRuns(db);
    ASSERT_TRUE(shelvingRuns.available());
    const QDateTime at(QDate(2024, 6, 1), QTime(7, 0));
    shelvingRuns.addRun(u"shop_a"_s, {0, at, at.addSecs(5), UpShelfJob, u"一键上架"_s, 2, 40, u"完成"_s});
    EXPECT_EQ(shelvingRuns.latestRuns(u"shop_a"_s, 5).size(), 1);
    EXPECT_EQ(shelvingRuns.noteCount(u"shop_a"_s, {at, 10, 3}), 1);
}

TEST_P(SchemaUpgradeTest, OpeningAgainChangesNothing)
{
    {
        Database first;
        ASSERT_TRUE(first.open(oldFile, kPassword));
        items::PriceJobHistory(first).save(u"shop_a"_s, QDateTime::currentDateTime(), {{u"1001"_s, 12.5, 13.5}});
    }
    // The window's connection and the item worker's each open the file.
    Database window;
    Database worker;
    ASSERT_TRUE(window.open(oldFile, kPassword));
    ASSERT_TRUE(worker.open(oldFile, kPassword));
    EXPECT_EQ(version(worker), store::kSchemaVersion);
    const std::optional<items::PriceJobRecord> job = items::PriceJobHistory(worker).lastJob(u"shop_a"_s);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->changes.size(), 1);
}

TEST_P(SchemaUpgradeTest, AFileWithoutAVersionIsNotTouched)
{
    // Not a file this program built: no table is added to it.
    const QString schema = dir.filePath(u"other.sql"_s);
    QFile text(schema);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("CREATE TABLE users (ID INTEGER PRIMARY KEY, UserName TEXT);\n"
               "INSERT INTO users (UserName) VALUES ('Public');\n");
    text.close();
    const QString other = dir.filePath(u"other.dat"_s);
    ASSERT_TRUE(buildFile(schema, other));
    Database db;
    ASSERT_TRUE(db.open(other, kPassword));
    EXPECT_EQ(version(db), 0);
    EXPECT_EQ(layout(db), (QStringList{u"table users"_s, u"users.ID INTEGER"_s, u"users.UserName TEXT"_s}));
}

INSTANTIATE_TEST_SUITE_P(FromVersion, SchemaUpgradeTest, ::testing::Values(1, 2, 3, 4, 5, 6));
