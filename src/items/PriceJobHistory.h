#pragma once
// The prices of each price job, saved before its first request, so the
// last job can be undone: per account, the job's time and for each item
// sent its ID, the price it had and the price it was given. A job that
// was undone is marked so; the next undo takes the job before it.
//
// The tables live in the delivered database file; a file delivered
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

    // Saves a job in one transaction; returns its number, or nothing when
    // the file has no history table. Throws DatabaseError.
    std::optional<qint64> save(const QString &account, const QDateTime &time, const QList<PriceChange> &changes);
    // The account's last job not undone yet. Throws DatabaseError.
    std::optional<PriceJobRecord> lastJob(const QString &account);
    void markUndone(qint64 jobId);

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
