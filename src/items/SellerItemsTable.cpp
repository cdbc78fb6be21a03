#include "items/SellerItemsTable.h"

#include "store/Database.h"

#include <QByteArray>

#include <exception>
#include <utility>

namespace items {

namespace {

const QString kTable = QStringLiteral("SellerItems");

QString errorText(const std::exception &e)
{
    if (const auto *db = dynamic_cast<const store::DatabaseError *>(&e))
        return db->message();
    return QString::fromLocal8Bit(e.what());
}

// The row as a select reads it back once stored: the post time to the
// second, as local time. Converting the time through its stored text costs
// a time-zone look-up (the C library checks the zone file on every
// conversion), about a third of storing a row; a local time already to the
// second reads back as itself.
SellerItem storedForm(const SellerItem &item)
{
    SellerItem stored = item;
    const QDateTime &own = item.postTime;
    const int year = own.date().year();
    if (!(own.isValid() && own.timeSpec() == Qt::LocalTime && own.time().msec() == 0 && year >= 1000 && year <= 9999))
        stored.postTime = store::Query::storedDateTime(own);
    return stored;
}

// The current row of q.
SellerItem itemFrom(const store::Query &q, const SellerItemsTable::Columns &at)
{
    SellerItem item;
    item.itemId = q.fieldText(at.itemId);
    item.title = q.fieldText(at.itemName);
    item.itemUrl = q.fieldText(at.itemUrl);
    item.price = q.fieldFloat(at.price);
    item.stock = q.fieldInt(at.stock);
    item.sellCount = q.fieldInt(at.sellCount);
    item.postTime = q.fieldDateTime(at.postTime);
    item.merchantCode = q.fieldText(at.merchantCode);
    return item;
}

// The leading characters of a title, never ending on half of a surrogate
// pair (which would not survive the trip to UTF-8).
QString leadingPart(const QString &title, int count)
{
    qsizetype n = qMin<qsizetype>(count, title.size());
    if (n > 0 && n < title.size() && title.at(n - 1).isHighSurrogate())
        ++n;
    return title.left(n);
}

} // namespace

SellerItemsTable::SellerItemsTable(store::Database &db, LogFn log)
    : m_db(db), m_log(std::move(log)),
      m_insert(db, kTable,
               {QStringLiteral("SellerName"), QStringLiteral("SellerID"), QStringLiteral("ItemID"),
                QStringLiteral("ItemName"), QStringLiteral("ItemURL"), QStringLiteral("Price"), QStringLiteral("Stock"),
                QStringLiteral("SellCount"), QStringLiteral("PostTime"), QStringLiteral("NodeIndex"),
                QStringLiteral("ShangJiaBianMa")}),
      m_lookup(db)
{
}

void SellerItemsTable::tuneOwnConnection(store::Database &db)
{
    try {
        // Zeroing every freed page of the previous listing doubled the
        // writes of emptying the table, for rows that are encrypted in the
        // file anyway and whose pages the new listing takes over at once. A
        // batch of rows fits the larger page cache whole. Copying the log
        // into the file less often copies a page once for several batches
        // (the log grows to about 10 MB before it is copied).
        db.exec(QStringLiteral("PRAGMA secure_delete = OFF; PRAGMA cache_size = -8192; "
                               "PRAGMA wal_autocheckpoint = 10000"));
    } catch (const std::exception &) {
    }
}

void SellerItemsTable::log(const QString &line) const
{
    if (m_log)
        m_log(line);
}

void SellerItemsTable::ClearItemTable()
{
    m_insert.close();
    m_appended = 0;
    m_db.exec(QStringLiteral("DELETE FROM SellerItems"));
}

void SellerItemsTable::prepareForListing(bool titleLookups)
{
    try {
        m_db.exec(titleLookups ? QStringLiteral("CREATE INDEX IF NOT EXISTS SellerItems_ItemName ON SellerItems (ItemName)")
                               : QStringLiteral("DROP INDEX IF EXISTS SellerItems_ItemName"));
    } catch (const std::exception &) {
    }
}

void SellerItemsTable::checkpoint()
{
    try {
        // PASSIVE: the window's connection is never waited for.
        m_db.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    } catch (const std::exception &) {
    }
}

SellerItemsTable::Columns SellerItemsTable::Columns::of(const store::Query &q)
{
    Columns at;
    at.sellerName = q.fieldIndex(QStringLiteral("SellerName"));
    at.sellerId = q.fieldIndex(QStringLiteral("SellerID"));
    at.itemId = q.fieldIndex(QStringLiteral("ItemID"));
    at.itemName = q.fieldIndex(QStringLiteral("ItemName"));
    at.itemUrl = q.fieldIndex(QStringLiteral("ItemURL"));
    at.price = q.fieldIndex(QStringLiteral("Price"));
    at.stock = q.fieldIndex(QStringLiteral("Stock"));
    at.sellCount = q.fieldIndex(QStringLiteral("SellCount"));
    at.postTime = q.fieldIndex(QStringLiteral("PostTime"));
    at.nodeIndex = q.fieldIndex(QStringLiteral("NodeIndex"));
    at.merchantCode = q.fieldIndex(QStringLiteral("ShangJiaBianMa"));
    return at;
}

bool SellerItemsTable::OpenItemTable()
{
    m_insert.close();
    m_appended = 0;
    try {
        m_insert.prepare();
        return true;
    } catch (const std::exception &e) {
        m_insert.close();
        log(QStringLiteral("open table error:") + errorText(e));
        return false;
    }
}

bool SellerItemsTable::storeItem(const SellerItem &item, const QString &sellerName, int nodeIndex, const ShowFn &show)
{
    if (!m_batch)
        return append(item, sellerName, nodeIndex, show);
    std::optional<SellerItem> stored = appendRow(item, sellerName, nodeIndex);
    // Some failures (a full disk) make the library roll the whole
    // transaction back: the batch's earlier rows are then gone from the
    // file, and this row, if stored, went in on its own.
    if (!m_db.inTransaction()) {
        log(QStringLiteral("保存宝贝异常：") + QStringLiteral("the rows of the current batch were rolled back"));
        Batch rolledBack = std::move(*std::exchange(m_batch, std::nullopt));
        storeAgain(rolledBack.rows);
        if (stored && show)
            show(*stored);
    } else if (stored) {
        m_batch->rows.push_back({item, sellerName, nodeIndex, show, std::move(*stored)});
    }
    return stored.has_value();
}

std::optional<SellerItem> SellerItemsTable::appendRow(const SellerItem &item, const QString &sellerName, int nodeIndex)
{
    // Once the disk is full every further row would fail the same way.
    if (m_diskFull)
        return std::nullopt;
    try {
        // A table that could not be opened stays closed until the reopen
        // that follows this failure.
        if (!m_insert.isPrepared())
            throw store::DatabaseError(QStringLiteral("append: the item table is not open"));
        // In the order of the columns m_insert was made with.
        int at = 0;
        m_insert.bind(at++, sellerName);
        m_insert.bind(at++, QString());
        m_insert.bind(at++, item.itemId);
        m_insert.bind(at++, item.title);
        m_insert.bind(at++, item.itemUrl);
        m_insert.bind(at++, item.price);
        m_insert.bind(at++, item.stock);
        m_insert.bind(at++, item.sellCount);
        m_insert.bind(at++, item.postTime);
        m_insert.bind(at++, nodeIndex);
        m_insert.bind(at++, item.merchantCode);
        m_insert.run();
        ++m_appended;
        return storedForm(item);
    } catch (const std::exception &e) {
        failed(e);
        OpenItemTable();
        return std::nullopt;
    }
}

bool SellerItemsTable::append(const SellerItem &item, const QString &sellerName, int nodeIndex, const ShowFn &show)
{
    const std::optional<SellerItem> stored = appendRow(item, sellerName, nodeIndex);
    if (!stored)
        return false;
    if (!show)
        return true;
    try {
        show(*stored);
        return true;
    } catch (const std::exception &e) {
        // The row is in the file all the same.
        failed(e);
        OpenItemTable();
        return false;
    }
}

void SellerItemsTable::failed(const std::exception &e)
{
    const auto *dbError = dynamic_cast<const store::DatabaseError *>(&e);
    if (dbError && dbError->isDiskFull()) {
        if (m_diskFull)
            return;
        m_diskFull = true;
    }
    log(QStringLiteral("保存宝贝异常：") + errorText(e));
}

void SellerItemsTable::beginBatch()
{
    if (m_batch || m_diskFull)
        return;
    try {
        m_db.exec(QStringLiteral("BEGIN IMMEDIATE"));
    } catch (const std::exception &e) {
        // The rows are then stored one by one, each in its own commit.
        failed(e);
        return;
    }
    m_batch.emplace();
}

void SellerItemsTable::commitBatch()
{
    if (!m_batch)
        return;
    Batch batch = std::move(*std::exchange(m_batch, std::nullopt));
    bool committed = false;
    try {
        m_db.exec(QStringLiteral("COMMIT"));
        committed = true;
    } catch (const std::exception &e) {
        failed(e);
    }
    if (committed) {
        for (const StoredInBatch &row : batch.rows)
            if (row.show)
                row.show(row.stored);
        return;
    }
    try {
        if (m_db.inTransaction())
            m_db.exec(QStringLiteral("ROLLBACK"));
    } catch (const std::exception &e) {
        failed(e);
    }
    storeAgain(batch.rows);
}

void SellerItemsTable::storeAgain(const std::vector<StoredInBatch> &rows)
{
    // Only the rows that reach the file are shown.
    OpenItemTable();
    for (const StoredInBatch &row : rows)
        append(row.item, row.sellerName, row.nodeIndex, row.show);
}

int SellerItemsTable::storedRowCount()
{
    try {
        store::Query count(m_db);
        count.open(QStringLiteral("SELECT count(*) AS n FROM SellerItems"));
        return count.eof() ? 0 : count.fieldInt(QStringLiteral("n"));
    } catch (const std::exception &e) {
        log(QStringLiteral("保存宝贝异常：") + errorText(e));
        return -1;
    }
}

std::optional<SellerItemsTable::StoredRow> SellerItemsTable::findFirstByTitle(const QString &title, int leadingChars)
{
    if (leadingChars > 0) {
        // A range on the indexed column instead of LIKE: no wildcard in a
        // title can widen the match, and the index keeps it fast. Every
        // text that begins with the prefix sorts below prefix + the bytes
        // F4 90, which no valid UTF-8 text contains.
        const QString prefix = leadingPart(title, leadingChars);
        const QByteArray upper = prefix.toUtf8() + QByteArrayLiteral("\xF4\x90\x80\x80");
        m_lookup.open(QStringLiteral("SELECT * FROM SellerItems WHERE ItemName >= ? AND ItemName < CAST(? AS TEXT) "
                                     "ORDER BY ID LIMIT 1"),
                      {prefix, upper});
    } else {
        m_lookup.open(QStringLiteral("SELECT * FROM SellerItems WHERE ItemName = ? ORDER BY ID LIMIT 1"), {title});
    }
    if (m_lookup.eof()) {
        m_lookup.close();
        return std::nullopt;
    }
    StoredRow row;
    row.id = m_lookup.fieldInt64(QStringLiteral("ID"));
    row.nodeIndex = m_lookup.value(QStringLiteral("NodeIndex")).isNull() ? -1
                                                                         : m_lookup.fieldInt(QStringLiteral("NodeIndex"));
    row.item = itemFrom(m_lookup, Columns::of(m_lookup));
    m_lookup.close();
    return row;
}

void SellerItemsTable::setNodeIndex(qint64 id, int nodeIndex)
{
    m_lookup.execute(QStringLiteral("UPDATE SellerItems SET NodeIndex = ? WHERE ID = ?"), {nodeIndex, id});
}

} // namespace items
