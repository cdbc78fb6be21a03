// The worker's item table on a real keyed database file: emptying, storing
// rows in full, the bounded table query, failures that are logged and
// followed by a reopen, and the grouping mode's title lookup.
#include "items/SellerItemsTable.h"

#include "store/Database.h"
#include "store/Query.h"
#include "store/UserSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <vector>

using namespace Qt::StringLiterals;

// Lets gtest print QString values as quoted text in failure messages.
void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

using items::SellerItemsTable;

// Each test gets its own copy of the database file that sits beside the test program, so tests can
// add triggers, drop the table or cap the file size without affecting each other; the table logs
// into m_logs, which tests compare line by line.
class ItemTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(u"kwdba.dat"_s);
        const QString source = QCoreApplication::applicationDirPath() + u"/kwdba.dat"_s;
        // QFile::copy does not overwrite, but the directory is new for each test, so a failure
        // here means the source file is missing.
        ASSERT_TRUE(QFile::copy(source, m_path)) << "no database file beside the test program";
        QString error;
        ASSERT_TRUE(m_db.open(m_path, QString::fromLatin1(store::kDatabasePassword), &error)) << error.toStdString();
        // m_table is declared after m_db, so it is destroyed before the database it was given.
        m_table = std::make_unique<SellerItemsTable>(m_db, [this](const QString &line) { m_logs << line; });
    }

    // Sets every stored field from the id (price 12.34, stock 5, sales 3, a fixed post time), so a
    // stored row can be checked field by field.
    static SellerItem item(const QString &id, const QString &title = u"标题"_s)
    {
        SellerItem it;
        it.itemId = id;
        it.title = title;
        it.itemUrl = u"http://item.taobao.com/item.htm?id="_s + id;
        it.price = 12.34;
        it.stock = 5;
        it.sellCount = 3;
        it.postTime = QDateTime(QDate(2023, 5, 1), QTime(12, 30));
        it.merchantCode = u"M-"_s + id;
        return it;
    }

    // Counts rows through the fixture's own connection, independently of anything the table
    // reports about itself.
    int tableRows()
    {
        store::Query q(m_db);
        q.open(u"SELECT count(*) AS n FROM SellerItems"_s);
        return q.fieldInt(u"n"_s);
    }

    // Ordering by ID shows the order in which rows reached the file; a row stored again after a
    // rollback appears after rows stored later.
    QStringList storedIds()
    {
        store::Query q(m_db);
        q.open(u"SELECT ItemID FROM SellerItems ORDER BY ID"_s);
        QStringList ids;
        for (; !q.eof(); q.next())
            ids << q.fieldText(u"ItemID"_s);
        return ids;
    }

    // m_dir is declared first and destroyed last, so the directory holding the file is removed
    // only after the database and table are gone.
    QTemporaryDir m_dir;
    QString m_path;
    store::Database m_db;
    QStringList m_logs;
    std::unique_ptr<SellerItemsTable> m_table;
};

TEST_F(ItemTable, StoresEveryFieldAndShowsTheStoredRow)
{
    // Every listing clears the table first and then opens it; OpenItemTable returns false if the
    // table cannot be opened.
    m_table->ClearItemTable();
    ASSERT_TRUE(m_table->OpenItemTable());

    std::vector<SellerItem> shown;
    const auto show = [&](const SellerItem &stored) { shown.push_back(stored); };
    SellerItem full = item(u"1001"_s, u"他说\"好\"的 T恤"_s);
    SellerItem bare = item(u"1002"_s);
    // bare has no post time, no merchant code and a zero price, to show how missing values are
    // stored.
    bare.postTime = QDateTime();
    bare.merchantCode.clear();
    bare.price = 0.0;
    EXPECT_TRUE(m_table->storeItem(full, u"卖家甲"_s, -1, show));
    EXPECT_TRUE(m_table->storeItem(bare, u"卖家甲"_s, -1, show));
    EXPECT_TRUE(m_logs.isEmpty()) << m_logs.join(u'\n').toStdString();

    store::Query q(m_db);
    // typeof() shows the stored SQLite type, which fieldText would hide: SellerID must be empty
    // text rather than NULL, and a missing post time must be NULL.
    q.open(u"SELECT *, typeof(SellerID) AS sidType, typeof(PostTime) AS ptType FROM SellerItems ORDER BY ID"_s);
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.fieldText(u"ItemID"_s), u"1001"_s);
    EXPECT_EQ(q.fieldText(u"ItemName"_s), u"他说\"好\"的 T恤"_s);
    EXPECT_EQ(q.fieldText(u"ItemURL"_s), u"http://item.taobao.com/item.htm?id=1001"_s);
    EXPECT_DOUBLE_EQ(q.fieldFloat(u"Price"_s), 12.34);
    EXPECT_EQ(q.fieldInt(u"Stock"_s), 5);
    EXPECT_EQ(q.fieldInt(u"SellCount"_s), 3);
    // The post time is stored as text in the form "yyyy-MM-dd HH:mm:ss".
    EXPECT_EQ(q.fieldText(u"PostTime"_s), u"2023-05-01 12:30:00"_s);
    EXPECT_EQ(q.fieldText(u"ShangJiaBianMa"_s), u"M-1001"_s);
    EXPECT_EQ(q.fieldText(u"SellerName"_s), u"卖家甲"_s);
    EXPECT_EQ(q.fieldText(u"sidType"_s), u"text"_s);
    EXPECT_EQ(q.fieldText(u"SellerID"_s), QString());
    EXPECT_EQ(q.fieldInt(u"NodeIndex"_s), -1);
    EXPECT_GT(q.fieldInt64(u"ID"_s), 0);
    q.next();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.fieldText(u"ptType"_s), u"null"_s);
    EXPECT_EQ(q.fieldText(u"ShangJiaBianMa"_s), QString());

    // The show callback runs once per stored row, and the item it receives must carry the same
    // values that were passed in.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].itemId, full.itemId);
    EXPECT_EQ(shown[0].title, full.title);
    EXPECT_DOUBLE_EQ(shown[0].price, full.price);
    EXPECT_EQ(shown[0].stock, full.stock);
    EXPECT_EQ(shown[0].sellCount, full.sellCount);
    EXPECT_EQ(shown[0].postTime, full.postTime);
    EXPECT_EQ(shown[0].merchantCode, full.merchantCode);
    EXPECT_FALSE(shown[1].postTime.isValid());
    EXPECT_EQ(shown[1].merchantCode, QString());
}

TEST_F(ItemTable, ShownPostTimeIsTheOneASelectReadsBack)
{
    m_table->ClearItemTable();
    ASSERT_TRUE(m_table->OpenItemTable());
    // The cases cover whole seconds, milliseconds (12:30:15.250 is expected back as 12:30:15), a
    // UTC time and a three-digit year; for each, the shown time and its time spec must match what
    // is read back.
    const QDateTime times[] = {
        QDateTime(QDate(2023, 5, 1), QTime(12, 30, 15)),
        QDateTime(QDate(2023, 5, 1), QTime(12, 30, 15, 250)), // stored to the second
        QDateTime(QDate(2023, 5, 1), QTime(23, 30), QTimeZone::utc()),
        QDateTime(QDate(999, 1, 1), QTime(1, 2, 3)),
    };
    std::vector<QDateTime> shown;
    int n = 0;
    for (const QDateTime &t : times) {
        SellerItem it = item(QString::number(++n));
        it.postTime = t;
        ASSERT_TRUE(m_table->storeItem(it, u"s"_s, -1, [&](const SellerItem &stored) { shown.push_back(stored.postTime); }));
    }
    store::Query q(m_db);
    q.open(u"SELECT PostTime FROM SellerItems ORDER BY ID"_s);
    ASSERT_EQ(shown.size(), std::size(times));
    // q.next() advances together with i, so row i of the SELECT is compared with the i-th
    // callback.
    for (size_t i = 0; i < shown.size(); ++i, q.next()) {
        ASSERT_FALSE(q.eof());
        const QDateTime readBack = q.fieldDateTime(u"PostTime"_s);
        EXPECT_EQ(shown[i], readBack) << i << " " << shown[i].toString(Qt::ISODateWithMs).toStdString() << " vs "
                                      << readBack.toString(Qt::ISODateWithMs).toStdString();
        EXPECT_EQ(shown[i].timeSpec(), readBack.timeSpec()) << i;
    }
}

// Two listings in a row: the second ClearItemTable must remove the first listing's rows, leaving
// ids 0, 1 and 2 once each.
TEST_F(ItemTable, ClearKeepsOnlyTheNewListing)
{
    for (int listing = 0; listing < 2; ++listing) {
        m_table->ClearItemTable();
        ASSERT_TRUE(m_table->OpenItemTable());
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(m_table->storeItem(item(QString::number(i)), u"s"_s));
    }
    EXPECT_EQ(storedIds(), (QStringList{u"0"_s, u"1"_s, u"2"_s}));
}

// 6000 rows after a single OpenItemTable: rowsSinceOpen counts all of them, the table stays open
// and nothing is logged.
TEST_F(ItemTable, ManyRowsAreStoredAndShownOnOneOpening)
{
    m_table->ClearItemTable();
    ASSERT_TRUE(m_table->OpenItemTable());
    int shownCount = 0;
    const auto show = [&](const SellerItem &) { ++shownCount; };
    for (int i = 1; i <= 6000; ++i)
        ASSERT_TRUE(m_table->storeItem(item(QString::number(i)), u"s"_s, -1, show));
    EXPECT_EQ(shownCount, 6000);
    EXPECT_EQ(m_table->rowsSinceOpen(), 6000);
    EXPECT_TRUE(m_table->isOpen());
    EXPECT_EQ(tableRows(), 6000);
    EXPECT_TRUE(m_logs.isEmpty()) << m_logs.join(u'\n').toStdString();
}

TEST_F(ItemTable, RowThatCannotBeStoredIsLoggedAndTheListingGoesOn)
{
    // The trigger aborts only the insert of item "bad", standing in for a row the database refuses
    // while other rows still pass.
    m_db.exec(u"CREATE TRIGGER refuse BEFORE INSERT ON SellerItems WHEN NEW.ItemID = 'bad' "
              u"BEGIN SELECT RAISE(ABORT, 'row refused'); END"_s);
    m_table->ClearItemTable();
    ASSERT_TRUE(m_table->OpenItemTable());

    QStringList shown;
    const auto show = [&](const SellerItem &stored) { shown << stored.itemId; };
    EXPECT_TRUE(m_table->storeItem(item(u"1"_s), u"s"_s, -1, show));
    // A refused row returns false, logs one line made of the store-failure prefix and the database
    // message, and is not shown.
    EXPECT_FALSE(m_table->storeItem(item(u"bad"_s), u"s"_s, -1, show));
    EXPECT_TRUE(m_table->isOpen()); // reopened
    // The failure is followed by a reopen, which restarts the count of rows since opening at 0.
    EXPECT_EQ(m_table->rowsSinceOpen(), 0);
    EXPECT_TRUE(m_table->storeItem(item(u"2"_s), u"s"_s, -1, show));

    EXPECT_EQ(m_logs, QStringList{u"保存宝贝异常：row refused"_s});
    EXPECT_EQ(shown, (QStringList{u"1"_s, u"2"_s}));
    EXPECT_EQ(storedIds(), (QStringList{u"1"_s, u"2"_s}));
}

TEST_F(ItemTable, BatchReachesTheFileOnlyWhenCommittedAndStaysInOrder)
{
    // What another connection (the window's) sees of the file.
    store::Database other;
    // A second connection to the same file sees only what has been committed.
    ASSERT_TRUE(other.open(m_path, QString::fromLatin1(store::kDatabasePassword)));
    const auto rowsSeenByOther = [&other] {
        store::Query q(other);
        q.open(u"SELECT count(*) AS n FROM SellerItems"_s);
        return q.fieldInt(u"n"_s);
    };

    m_table->OpenItemTable();
    m_table->beginBatch();
    ASSERT_TRUE(m_table->inBatch());
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(m_table->storeItem(item(QString::number(i)), u"shop"_s));
    // Rows of an open batch stay invisible to the other connection (0 rows) until commitBatch
    // makes all 3 visible.
    EXPECT_EQ(rowsSeenByOther(), 0);
    m_table->commitBatch();
    EXPECT_FALSE(m_table->inBatch());
    EXPECT_EQ(rowsSeenByOther(), 3);
    EXPECT_EQ(storedIds(), (QStringList{u"1"_s, u"2"_s, u"3"_s}));
    EXPECT_TRUE(m_logs.isEmpty()) << m_logs.join(u'\n').toStdString();
}

// The library rolls a transaction back by itself after some failures (a
// full disk); here the rollback is issued by hand. Either way the rows
// already shown must not be lost, nor stored twice.
TEST_F(ItemTable, RowsOfABatchThatWasRolledBackAreStoredAgain)
{
    m_table->OpenItemTable();
    m_table->beginBatch();
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(m_table->storeItem(item(QString::number(i)), u"shop"_s));
    // The rollback discards rows 1 to 3 without the table being told, while it still counts itself
    // as inside a batch.
    m_db.exec(u"ROLLBACK"_s);
    // Noticed at the next row...
    ASSERT_TRUE(m_table->storeItem(item(u"4"_s), u"shop"_s));
    // The expected result after row 4: the batch is over and the IDs run 4, 1, 2, 3, so the lost
    // rows come back once, after the row that noticed the loss.
    EXPECT_FALSE(m_table->inBatch());
    EXPECT_EQ(storedIds(), (QStringList{u"4"_s, u"1"_s, u"2"_s, u"3"_s}));
    // The lost batch produces exactly one store-failure line.
    ASSERT_EQ(m_logs.size(), 1);
    EXPECT_TRUE(m_logs[0].startsWith(u"保存宝贝异常："_s)) << m_logs[0].toStdString();

    // ...or by the commit itself.
    m_logs.clear();
    m_table->beginBatch();
    ASSERT_TRUE(m_table->storeItem(item(u"5"_s), u"shop"_s));
    m_db.exec(u"ROLLBACK"_s);
    // Here the commit finds the transaction gone and stores row 5 again itself, logging once.
    m_table->commitBatch();
    EXPECT_EQ(storedIds(), (QStringList{u"4"_s, u"1"_s, u"2"_s, u"3"_s, u"5"_s}));
    ASSERT_EQ(m_logs.size(), 1);
    EXPECT_TRUE(m_logs[0].startsWith(u"保存宝贝异常："_s)) << m_logs[0].toStdString();
}

TEST_F(ItemTable, AFullFileIsReportedOnceAndOnlyStoredRowsAreShown)
{
    // The file may not grow past its current size plus a few pages: a full
    // disk as the library reports it.
    store::Query pages(m_db);
    // page_count is read first so the cap can be set relative to the current file: 30 pages more
    // than it has now.
    pages.open(u"PRAGMA page_count"_s);
    const int now = pages.fieldInt(u"page_count"_s);
    pages.close();
    m_db.exec(u"PRAGMA max_page_count = %1"_s.arg(now + 30));

    m_table->ClearItemTable();
    ASSERT_TRUE(m_table->OpenItemTable());
    QStringList shown;
    const auto show = [&](const SellerItem &stored) { shown << stored.itemId; };
    // Long titles make the 30 extra pages fill up within the 20 batches of 10 rows.
    const QString longTitle(200, u'满');
    for (int batch = 0; batch < 20; ++batch) {
        m_table->beginBatch();
        for (int i = 0; i < 10; ++i)
            m_table->storeItem(item(QString::number(batch * 10 + i), longTitle), u"shop"_s, -1, show);
        m_table->commitBatch();
    }
    EXPECT_TRUE(m_table->diskFull());
    // However many rows fail after the file fills, only one log line mentions "full".
    EXPECT_EQ(m_logs.filter(u"full"_s).size(), 1) << m_logs.join(u'\n').toStdString();
    EXPECT_LE(m_logs.size(), 2) << "at most the error and the rolled-back batch";
    const QStringList ids = storedIds();
    EXPECT_GT(ids.size(), 0) << m_logs.join(u'\n').toStdString();
    EXPECT_LT(ids.size(), 200);
    // Equality rules out both a row that was shown and then lost with a rolled-back batch, and a
    // row that was stored twice.
    EXPECT_EQ(shown, ids) << "shown rows are exactly the stored ones";
    EXPECT_EQ(m_table->storedRowCount(), ids.size());

    // Later rows are not tried at all.
    m_logs.clear();
    // Once diskFull is set, storeItem fails without writing another log line.
    EXPECT_FALSE(m_table->storeItem(item(u"x"_s), u"shop"_s, -1, show));
    EXPECT_TRUE(m_logs.isEmpty());
}

TEST_F(ItemTable, TitleIndexExistsOnlyWhileTheGroupingModeLists)
{
    const auto hasIndex = [this] {
        store::Query q(m_db);
        // The index is looked up by name in sqlite_master, so the check depends only on its
        // existence and not on its definition.
        q.open(u"SELECT count(*) AS n FROM sqlite_master WHERE type = 'index' AND name = 'SellerItems_ItemName'"_s);
        return q.fieldInt(u"n"_s) == 1;
    };
    // The detail column of EXPLAIN QUERY PLAN names an index when SQLite uses it; the values "a"
    // and "b" fill the two placeholders.
    const auto lookupPlan = [this](const QString &where) {
        store::Query q(m_db);
        q.open(u"EXPLAIN QUERY PLAN SELECT * FROM SellerItems WHERE "_s + where + u" ORDER BY ID LIMIT 1"_s,
               {u"a"_s, u"b"_s});
        QStringList steps;
        for (; !q.eof(); q.next())
            steps << q.fieldText(u"detail"_s);
        return steps.join(u" / "_s);
    };
    ASSERT_TRUE(hasIndex()) << "the delivered file has it";
    m_table->ClearItemTable();
    // prepareForListing(false) drops the title index and prepareForListing(true) creates it again.
    m_table->prepareForListing(false);
    EXPECT_FALSE(hasIndex());
    m_table->prepareForListing(true);
    ASSERT_TRUE(hasIndex());
    // Both lookups of the grouping mode go through it.
    EXPECT_TRUE(lookupPlan(u"ItemName = ? AND ? IS NOT NULL"_s).contains(u"SellerItems_ItemName"_s));
    // The prefix form bounds ItemName from both sides so the index range can be used, rather than
    // a LIKE pattern.
    EXPECT_TRUE(lookupPlan(u"ItemName >= ? AND ItemName < CAST(? AS TEXT)"_s).contains(u"SellerItems_ItemName"_s));
}

TEST_F(ItemTable, FailureWhileShowingKeepsTheStoredRowAndReopens)
{
    m_table->ClearItemTable();
    ASSERT_TRUE(m_table->OpenItemTable());
    EXPECT_FALSE(m_table->storeItem(item(u"1"_s), u"s"_s, -1,
                                    [](const SellerItem &) { throw std::runtime_error("grid gone"); }));
    // The logged line is the store-failure prefix followed by the exception text.
    EXPECT_EQ(m_logs, QStringList{u"保存宝贝异常：grid gone"_s});
    EXPECT_TRUE(m_table->isOpen());
    // The row was stored before it was shown, so it stays in the file.
    EXPECT_EQ(storedIds(), QStringList{u"1"_s});
}

TEST_F(ItemTable, MissingTableFailsEveryStepWithItsLine)
{
    m_db.exec(u"DROP TABLE SellerItems"_s);

    // Unlike the other steps, ClearItemTable reports a failure by throwing store::DatabaseError
    // rather than by logging.
    EXPECT_THROW(m_table->ClearItemTable(), store::DatabaseError);

    // OpenItemTable logs one "open table error:" line that names the table, and leaves the table
    // closed.
    EXPECT_FALSE(m_table->OpenItemTable());
    ASSERT_EQ(m_logs.size(), 1);
    EXPECT_TRUE(m_logs[0].startsWith(u"open table error:"_s)) << m_logs[0].toStdString();
    EXPECT_TRUE(m_logs[0].contains(u"SellerItems"_s)) << m_logs[0].toStdString();
    EXPECT_FALSE(m_table->isOpen());

    // Each append then fails, is logged, and is followed by another open.
    m_logs.clear();
    bool shown = false;
    // Even with the table closed, storeItem still tries the row: this gives one store-failure
    // line, then a second line from the reopen that follows, and the row is not shown.
    EXPECT_FALSE(m_table->storeItem(item(u"1"_s), u"s"_s, -1, [&](const SellerItem &) { shown = true; }));
    EXPECT_FALSE(shown);
    ASSERT_EQ(m_logs.size(), 2);
    EXPECT_TRUE(m_logs[0].startsWith(u"保存宝贝异常："_s)) << m_logs[0].toStdString();
    EXPECT_TRUE(m_logs[1].startsWith(u"open table error:"_s)) << m_logs[1].toStdString();
}

TEST_F(ItemTable, ClosedConnectionIsOpenedAgainByTheNextRow)
{
    m_table->ClearItemTable();
    ASSERT_TRUE(m_table->OpenItemTable());
    ASSERT_TRUE(m_table->storeItem(item(u"1"_s), u"s"_s));
    // Closing the shared connection behind the table's back; the next storeItem must open it again
    // without logging anything.
    m_db.close();
    EXPECT_TRUE(m_table->storeItem(item(u"2"_s), u"s"_s));
    EXPECT_TRUE(m_logs.isEmpty()) << m_logs.join(u'\n').toStdString();
    EXPECT_EQ(storedIds(), (QStringList{u"1"_s, u"2"_s}));
}

TEST_F(ItemTable, DamagedFileFailsAndALaterReopenRecovers)
{
    // A database whose file is garbage: every step fails with its line.
    const QString damaged = m_dir.filePath(u"damaged.dat"_s);
    {
        QFile junk(damaged);
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        // The file is filled with one repeated byte, so it is not a database that opens with the
        // store's key.
        junk.write(QByteArray(8192, '\x5A'));
    }
    store::Database db;
    ASSERT_FALSE(db.open(damaged, QString::fromLatin1(store::kDatabasePassword)));
    QStringList logs;
    // The table is built on a connection whose open failed, to show that each step still reports
    // its failure instead of stopping the listing.
    SellerItemsTable table(db, [&](const QString &line) { logs << line; });

    EXPECT_THROW(table.ClearItemTable(), store::DatabaseError);
    EXPECT_FALSE(table.OpenItemTable());
    EXPECT_FALSE(table.storeItem(item(u"1"_s), u"s"_s));
    // Three lines: ClearItemTable threw without logging, OpenItemTable logged one line, and
    // storeItem logged its failure followed by the reopen's failure.
    ASSERT_EQ(logs.size(), 3) << logs.join(u'\n').toStdString();
    EXPECT_TRUE(logs[0].startsWith(u"open table error:"_s)) << logs[0].toStdString();
    EXPECT_TRUE(logs[1].startsWith(u"保存宝贝异常："_s)) << logs[1].toStdString();
    EXPECT_TRUE(logs[2].startsWith(u"open table error:"_s)) << logs[2].toStdString();

    // A good file takes its place: the reopen after the next failure works,
    // and the rows after it are stored.
    ASSERT_TRUE(QFile::remove(damaged));
    // The good file takes the damaged file's path, so a reopen of the same path now reaches a
    // readable database.
    ASSERT_TRUE(QFile::copy(m_path, damaged));
    logs.clear();
    // The first store after the swap still fails, but the reopen that follows succeeds, so only
    // the store-failure line is logged.
    EXPECT_FALSE(table.storeItem(item(u"2"_s), u"s"_s));
    ASSERT_EQ(logs.size(), 1) << logs.join(u'\n').toStdString();
    EXPECT_TRUE(logs[0].startsWith(u"保存宝贝异常："_s));
    EXPECT_TRUE(table.isOpen());
    EXPECT_TRUE(table.storeItem(item(u"3"_s), u"s"_s));

    store::Query q(db);
    q.open(u"SELECT group_concat(ItemID) AS ids FROM SellerItems"_s);
    // Only item 3 is in the file: it was stored after the reopen that succeeded.
    EXPECT_EQ(q.fieldText(u"ids"_s), u"3"_s);
}

// ---------------------------------------------------------------------------
// The grouping mode's lookup.

struct LookupCase
{
    // Names the case for gtest output, through the name generator of the instantiation below.
    const char *name;
    QString title;
    // 0 asks for an exact title match; a positive count asks for a match on that many leading
    // characters of the title, e.g. 7 on "纯棉T恤 男款 红色" keeps "纯棉T恤 男款" and finds row 1.
    int leadingChars;
    QString expectedId; // empty: no match
};

// Reuses the ItemTable fixture, so every lookup case runs on its own fresh copy of the file.
class TitleLookup : public ItemTable, public ::testing::WithParamInterface<LookupCase>
{};

TEST_P(TitleLookup, FindsTheFirstStoredRow)
{
    // Row ids are the list position plus one; row 10 repeats row 1's title, so an exact lookup has
    // to return the earlier row.
    const QStringList titles{
        u"纯棉T恤 男款 白色"_s,          // 1
        u"纯棉T恤 男款 黑色"_s,          // 2
        u"他说\"好\"的 T恤"_s,            // 3
        u"it's a 'quoted' title"_s,       // 4
        u"100xx棉 短袖"_s,                // 5: what LIKE '100%_棉%' would also take
        u"100%_棉 短袖"_s,                // 6
        u"Cotton Shirt"_s,                // 7
        u"😀表情 款"_s,                   // 8
        u"😀表情 另一款"_s,               // 9
        u"纯棉T恤 男款 白色"_s,          // 10: same title again
    };
    m_table->ClearItemTable();
    ASSERT_TRUE(m_table->OpenItemTable());
    for (int i = 0; i < titles.size(); ++i)
        ASSERT_TRUE(m_table->storeItem(item(QString::number(i + 1), titles[i]), u"s"_s));

    const LookupCase &c = GetParam();
    const auto found = m_table->findFirstByTitle(c.title, c.leadingChars);
    if (c.expectedId.isEmpty()) {
        EXPECT_FALSE(found.has_value()) << found->item.itemId.toStdString();
    } else {
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->item.itemId, c.expectedId);
        // Every row was stored with node index -1, and the lookup returns it unchanged.
        EXPECT_EQ(found->nodeIndex, -1);
    }
}

// "%" and "_" in a prefix match literally: 4 leading characters "100%" find row 6, not row 5
// ("100xx棉"), which a LIKE pattern would also take.
INSTANTIATE_TEST_SUITE_P(
    Table, TitleLookup,
    ::testing::Values(
        LookupCase{"exact_first_of_two", u"纯棉T恤 男款 白色"_s, 0, u"1"_s},
        LookupCase{"exact_no_match", u"纯棉T恤 男款"_s, 0, QString()},
        LookupCase{"exact_with_double_quotes", u"他说\"好\"的 T恤"_s, 0, u"3"_s},
        LookupCase{"exact_with_single_quotes", u"it's a 'quoted' title"_s, 0, u"4"_s},
        LookupCase{"exact_is_case_sensitive", u"cotton shirt"_s, 0, QString()},
        LookupCase{"prefix_of_seven", u"纯棉T恤 男款 红色"_s, 7, u"1"_s},
        LookupCase{"prefix_too_long_to_match", u"纯棉T恤 男款 红色"_s, 9, QString()},
        LookupCase{"prefix_longer_than_title", u"纯棉T恤"_s, 50, u"1"_s},
        LookupCase{"wildcards_in_prefix_are_plain", u"100%_棉 长袖"_s, 6, u"6"_s},
        LookupCase{"wildcards_do_not_widen", u"100%_棉"_s, 4, u"6"_s},
        LookupCase{"prefix_with_quote", u"他说\"好\"的 衬衫"_s, 5, u"3"_s},
        LookupCase{"prefix_cut_inside_surrogate_pair", u"😀表情 第三款"_s, 1, u"8"_s},
        LookupCase{"nothing_stored_with_prefix", u"羊毛衫"_s, 2, QString()}),
    [](const ::testing::TestParamInfo<LookupCase> &info) { return std::string(info.param.name); });

TEST_F(ItemTable, NodeIndexWrittenByKeyIsSeenByTheNextLookup)
{
    m_table->ClearItemTable();
    ASSERT_TRUE(m_table->OpenItemTable());
    ASSERT_TRUE(m_table->storeItem(item(u"1"_s, u"连衣裙 A"_s), u"s"_s));
    ASSERT_TRUE(m_table->storeItem(item(u"2"_s, u"连衣裙 A"_s), u"s"_s));

    auto first = m_table->findFirstByTitle(u"连衣裙 A"_s, 0);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->nodeIndex, -1);
    // The node index is written by row id, and the next lookup must read the new value.
    m_table->setNodeIndex(first->id, 17);

    // A prefix of 3 characters, "连衣裙", finds the same first row, now carrying node index 17.
    const auto again = m_table->findFirstByTitle(u"连衣裙 B"_s, 3);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->id, first->id);
    EXPECT_EQ(again->nodeIndex, 17);
}

TEST_F(ItemTable, LookupFindsRowsStoredBeforeTheQueryWasReopened)
{
    m_table->ClearItemTable();
    ASSERT_TRUE(m_table->OpenItemTable());
    ASSERT_TRUE(m_table->storeItem(item(u"first"_s, u"最早的宝贝"_s), u"s"_s));
    // Opening again restarts rowsSinceOpen, yet the lookup has to search every stored row, not
    // only those since the last open.
    ASSERT_TRUE(m_table->OpenItemTable()); // as after a row that failed
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(m_table->storeItem(item(QString::number(i), u"其他 "_s + QString::number(i)), u"s"_s));
    ASSERT_EQ(m_table->rowsSinceOpen(), 10);

    const auto found = m_table->findFirstByTitle(u"最早的宝贝"_s, 0);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->item.itemId, u"first"_s);
}

} // namespace
