#pragma once
// The worker's side of the SellerItems table: empty it when a listing
// starts, keep it open for appending, store each listed row, and look rows
// up by title for the grouping mode.
//
// Runs on the worker thread over the program's shared Database. Rows go in
// by one prepared INSERT; none is kept in memory, so a listing of any size
// needs the same memory.

#include "items/SellerItem.h"

#include "store/PreparedInsert.h"
#include "store/Query.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace store {
class Database;
}

namespace items {

class SellerItemsTable
{
public:
    using LogFn = std::function<void(const QString &line)>;
    // Shows a stored row in the grid; gets the row as read back from the
    // table query.
    using ShowFn = std::function<void(const SellerItem &stored)>;

    SellerItemsTable(store::Database &db, LogFn log);

    // Settings for a connection that serves only the item table (the
    // worker's own); they change speed only, so a failure is ignored.
    static void tuneOwnConnection(store::Database &db);

    // Deletes every row. Failures are not caught (store::DatabaseError):
    // a listing that cannot empty its table does not run.
    void ClearItemTable();

    // Readies the emptied table for a listing. The title index serves only
    // the grouping mode's lookups, and keeping it in order cost a plain
    // listing a good part of its storing time; so it exists only while that
    // mode lists. The table is empty here, so dropping or building the index
    // costs nothing. A failure only costs speed and is not reported.
    void prepareForListing(bool titleLookups);

    // Copies what the write-ahead log holds into the file, for the worker
    // to call when a listing is done. Otherwise the copy falls on the next
    // commit past the log's limit, in the middle of the next listing, or on
    // the window's own next write, on its thread. A failure only leaves the
    // log as it was and is not reported.
    void checkpoint();

    // Readies the table for appending (prepares the insert). On failure logs
    // "open table error:" + the error and leaves it closed.
    bool OpenItemTable();

    // Appends one row, fields set in this order: SellerName, SellerID
    // (empty), ItemID, ItemName, ItemURL, Price, Stock, SellCount,
    // PostTime, NodeIndex, ShangJiaBianMa. Then runs show (when given) with
    // the row as a select would read it back.
    // Any failure on the way is logged as "保存宝贝异常：" + the error (a
    // full disk only once, see diskFull()) and followed by OpenItemTable();
    // the result is false then.
    bool storeItem(const SellerItem &item, const QString &sellerName, int nodeIndex = -1, const ShowFn &show = {});

    // Batches. The rows stored between beginBatch() and commitBatch() go
    // into one transaction, so the encrypted pages they share are written
    // once instead of once per row. A batch that cannot be committed (or
    // that the library rolled back) is logged as "保存宝贝异常：" + the
    // error, and its rows are stored again one by one, each failure logged
    // as usual; only the rows that reach the file are shown.
    // Rows stored in a batch are shown only once it has ended: showing a
    // row hands it to the window and waits, and the window's own writes
    // (settings) must never wait behind a transaction that waits for the
    // window. So a batch holds one page of rows, never a hand-over or a
    // network wait.
    // Only for a connection of the worker's own: a transaction on the
    // window's connection would take the window's writes into it.
    void beginBatch();
    bool inBatch() const { return m_batch.has_value(); }
    void commitBatch();

    bool isOpen() const { return m_insert.isPrepared(); }
    // Rows appended since the table was last opened.
    int rowsSinceOpen() const { return m_appended; }

    // The grouping mode's lookup: the first stored row (lowest ID) whose
    // ItemName equals the title or, when leadingChars > 0, begins with the
    // title's first leadingChars characters. Compared exactly (binary), by
    // bound parameters. Throws store::DatabaseError.
    struct StoredRow
    {
        qint64 id = 0;
        int nodeIndex = -1;
        SellerItem item;
    };
    std::optional<StoredRow> findFirstByTitle(const QString &title, int leadingChars);

    // True once a write failed because the disk is full. Its first error is
    // logged; later rows are then not tried (and not logged) at all, so the
    // caller can stop with one line instead of one per row.
    bool diskFull() const { return m_diskFull; }
    // The rows the file holds now; -1 (logged) when it cannot be read.
    int storedRowCount();

    // Writes a row's NodeIndex by its key. Throws store::DatabaseError.
    void setNodeIndex(qint64 id, int nodeIndex);

    // Where the row's fields stand in a query's rows (-1: absent).
    struct Columns {
        int sellerName = -1, sellerId = -1, itemId = -1, itemName = -1, itemUrl = -1, price = -1, stock = -1,
            sellCount = -1, postTime = -1, nodeIndex = -1, merchantCode = -1;
        static Columns of(const store::Query &q);
    };

private:
    struct StoredInBatch {
        SellerItem item;
        QString sellerName;
        int nodeIndex = -1;
        ShowFn show;
        SellerItem stored; // as read back, for show
    };
    struct Batch {
        std::vector<StoredInBatch> rows;
    };
    void log(const QString &line) const;
    std::optional<SellerItem> appendRow(const SellerItem &item, const QString &sellerName, int nodeIndex);
    bool append(const SellerItem &item, const QString &sellerName, int nodeIndex, const ShowFn &show);
    void storeAgain(const std::vector<StoredInBatch> &rows);
    // Logs a storing error; a full disk only the first time (see diskFull()).
    void failed(const std::exception &e);

    store::Database &m_db;
    LogFn m_log;
    store::PreparedInsert m_insert;
    store::Query m_lookup;
    int m_appended = 0;
    std::optional<Batch> m_batch;
    bool m_diskFull = false;
};

} // namespace items
