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

// Whether text is "yyyy-MM-dd hh:mm:ss" naming dt's own date and time.
bool isSecondsTextOf(QStringView text, const QDateTime &dt)
{
    if (text.size() != 19 || text[4] != u'-' || text[7] != u'-' || text[10] != u' ' || text[13] != u':' ||
        text[16] != u':')
        return false;
    const auto number = [text](qsizetype at, qsizetype length) {
        int n = 0;
        for (qsizetype i = at; i < at + length; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9')
                return -1;
            n = n * 10 + int(c - u'0');
        }
        return n;
    };
    const QDate d = dt.date();
    const QTime t = dt.time();
    return number(0, 4) == d.year() && number(5, 2) == d.month() && number(8, 2) == d.day() &&
           number(11, 2) == t.hour() && number(14, 2) == t.minute() && number(17, 2) == t.second();
}

// Turning a stored post time text into a local date-time costs a
// time-zone look-up (the C library checks the zone file on every
// conversion), which made reading a just-stored row back for the grid cost
// about a third of storing it. When the stored text is the row's own local
// time to the second, reading it back yields that same wall-clock time, so
// the row's own is taken.
QDateTime storedPostTime(const store::Query &q, int column, const QDateTime *own)
{
    if (own && own->isValid() && own->timeSpec() == Qt::LocalTime && own->time().msec() == 0) {
        const QVariant text = q.value(column);
        if (text.typeId() == QMetaType::QString && isSecondsTextOf(text.toString(), *own))
            return *own;
    }
    return q.fieldDateTime(column);
}

// The current row of q. ownPostTime: the post time the row was stored with,
// when known.
SellerItem itemFrom(const store::Query &q, const SellerItemsTable::Columns &at,
                    const QDateTime *ownPostTime = nullptr)
{
    SellerItem item;
    item.itemId = q.fieldText(at.itemId);
    item.title = q.fieldText(at.itemName);
    item.itemUrl = q.fieldText(at.itemUrl);
    item.price = q.fieldFloat(at.price);
    item.stock = q.fieldInt(at.stock);
    item.sellCount = q.fieldInt(at.sellCount);
    item.postTime = storedPostTime(q, at.postTime, ownPostTime);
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
    : m_db(db), m_log(std::move(log)), m_table(db), m_lookup(db)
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
    m_table.close();
    m_appended = 0;
    m_table.execute(QStringLiteral("DELETE FROM SellerItems"));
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
    m_table.close();
    m_appended = 0;
    m_columns = {};
    try {
        // Selects nothing: the query only collects the rows appended to it.
        m_table.selectFrom(kTable, QStringLiteral("WHERE 0"));
        // Every row sets and reads the same fields: found by name once.
        m_columns = Columns::of(m_table);
        return true;
    } catch (const std::exception &e) {
        m_table.close();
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
        m_table.append();
        // A column the table lacks fails by its name, as a lookup by name
        // would.
        const auto set = [this](int column, const QString &name, const QVariant &value) {
            if (column >= 0)
                m_table.setField(column, value);
            else
                m_table.setField(name, value);
        };
        const Columns &at = m_columns;
        set(at.sellerName, QStringLiteral("SellerName"), sellerName);
        set(at.sellerId, QStringLiteral("SellerID"), QString());
        set(at.itemId, QStringLiteral("ItemID"), item.itemId);
        set(at.itemName, QStringLiteral("ItemName"), item.title);
        set(at.itemUrl, QStringLiteral("ItemURL"), item.itemUrl);
        set(at.price, QStringLiteral("Price"), item.price);
        set(at.stock, QStringLiteral("Stock"), item.stock);
        set(at.sellCount, QStringLiteral("SellCount"), item.sellCount);
        set(at.postTime, QStringLiteral("PostTime"), item.postTime);
        set(at.nodeIndex, QStringLiteral("NodeIndex"), nodeIndex);
        set(at.merchantCode, QStringLiteral("ShangJiaBianMa"), item.merchantCode);
        m_table.post();
        ++m_appended;
        SellerItem stored = itemFrom(m_table, at, &item.postTime);
        if (m_appended > kReopenAfterRows)
            OpenItemTable();
        return stored;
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
