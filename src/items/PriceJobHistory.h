#pragma once
// The prices of each price job, saved row by row just before the row's
// request, so the last job can be undone: per account, the job's time and
// for each item sent its ID, the price it really had and the price it was
// given. A row is marked undone once its old price is confirmed on the item
// page, or once the seller gives up undoing it; a job stays on offer for
// undo while any of its rows is not marked.
//
// Files of an earlier version get the tables when they are opened; a file
// without them keeps no history (and offers no undo).

#include "items/PricePlan.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace store {
class Database;
}

namespace items {

struct PriceChange {
    QString itemId;
    double oldPrice = 0;
    double newPrice = 0;
};

struct PriceJobRecord {
    qint64 jobId = 0;
    QDateTime time;
    QList<PriceChange> changes;
};

class PriceJobHistory {
public:
    explicit PriceJobHistory(store::Database &db) : m_db(db) {}

    // Whether the file has the history table.
    bool available();

    // The number of a new job; nothing when the file has no history table.
    // Throws DatabaseError.
    std::optional<qint64> newJob();
    // Saves one row of a job. Throws DatabaseError.
    void addChange(qint64 jobId, const QString &account, const QDateTime &time, const PriceChange &change);
    // Saves a whole job in one transaction; returns its number, or nothing
    // when the file has no history table. Throws DatabaseError.
    std::optional<qint64> save(const QString &account, const QDateTime &time, const QList<PriceChange> &changes);
    // The account's last job with rows not back at their old prices, with
    // those rows only. Throws DatabaseError.
    std::optional<PriceJobRecord> lastJob(const QString &account);
    // The item's row of the job is back at its old price (or never left it).
    void markUndone(qint64 jobId, const QString &itemId);
    // The seller gives up undoing the rest of the job (rows whose price
    // someone else changed since stay on offer until then): its rows are
    // no longer offered. Returns how many were given up. Throws
    // DatabaseError.
    int giveUp(qint64 jobId);

private:
    store::Database &m_db;
};

// The limits of each account; an account without a row of its own has
// the defaults.
class PriceLimitsStore {
public:
    explicit PriceLimitsStore(store::Database &db) : m_db(db) {}

    bool available();
    // The account's limits, the defaults when it has none or the file has
    // no limits table. Throws DatabaseError.
    PriceLimits load(const QString &account);
    // Returns false (and stores nothing) when the file has no limits table.
    bool save(const QString &account, const PriceLimits &limits);

private:
    store::Database &m_db;
};

} // namespace items
