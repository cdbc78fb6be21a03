#pragma once
// The history of shelving jobs per account in the database file: every
// up-shelf and off-shelf run, and the item counts seen on the lists (by the
// runs and the online checks). A count is kept only when it differs from
// the account's last kept one, so the online check every three minutes adds
// a row only when something changed.
//
// Each write also drops what the page no longer shows of that account, in
// the write's own transaction: runs past the newest kKeptRuns, and counts
// seen more than the chart's days before the one written, except the last
// of each kind before them (where the chart starts, and what the next count
// is held against). So the file does not grow on a program that runs for
// months, and the page reads what it read before.

#include "shelving/ShelvingRun.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

namespace store {
class Database;
}

namespace shelving {

class ShelvingHistory {
public:
    // The runs kept per account: as many as the shelving page shows.
    static constexpr int kKeptRuns = 50;

    explicit ShelvingHistory(store::Database &db) : m_db(db) {}

    // Whether the file has the history's tables.
    bool available();
    // Adds a run (its id is ignored) and returns its row's id. Throws
    // DatabaseError, and then keeps the history as it was.
    qint64 addRun(const QString &account, const ShelvingRun &run);
    // The account's latest `count` runs, newest first.
    QList<ShelvingRun> latestRuns(const QString &account, int count);
    // Keeps each count that differs from the last kept one of its kind;
    // returns how many rows were added. Throws DatabaseError, and then
    // keeps the history as it was.
    int noteCount(const QString &account, const ShelfCount &count);
    // The account's counts seen from `from` on, oldest first, preceded by
    // the last of each kind before it (so a chart knows where it starts).
    QList<ShelfCount> countsSince(const QString &account, const QDateTime &from);

private:
    std::optional<int> lastKept(const QString &account, const QString &column);
    // Runs `write` and `prune` in one transaction.
    void writeAndPrune(const std::function<void()> &write, const QString &prune, const QVariantList &params);

    store::Database &m_db;
};

// The history's columns as the page shows them, and one run's fields.
QStringList runCaptions();
QStringList runFields(const ShelvingRun &run);

} // namespace shelving
