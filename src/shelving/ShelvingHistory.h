#pragma once
// The history of shelving jobs per account in the database file: every
// up-shelf and off-shelf run, and the item counts seen on the lists (by the
// runs and the online checks). A count is kept only when it differs from
// the account's last kept one, so the online check every three minutes adds
// a row only when something changed.

#include "shelving/ShelvingRun.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace store {
class Database;
}

namespace shelving {

class ShelvingHistory {
public:
    explicit ShelvingHistory(store::Database &db) : m_db(db) {}

    // Whether the file has the history's tables.
    bool available();
    // Adds a run (its id is ignored) and returns its row's id. Throws
    // DatabaseError.
    qint64 addRun(const QString &account, const ShelvingRun &run);
    // The account's latest `count` runs, newest first.
    QList<ShelvingRun> latestRuns(const QString &account, int count);
    // Keeps each count that differs from the last kept one of its kind;
    // returns how many rows were added.
    int noteCount(const QString &account, const ShelfCount &count);
    // The account's counts seen from `from` on, oldest first, preceded by
    // the last of each kind before it (so a chart knows where it starts).
    QList<ShelfCount> countsSince(const QString &account, const QDateTime &from);

private:
    std::optional<int> lastKept(const QString &account, const QString &column);

    store::Database &m_db;
};

// The history's columns as the page shows them, and one run's fields.
QStringList runCaptions();
QStringList runFields(const ShelvingRun &run);

} // namespace shelving
