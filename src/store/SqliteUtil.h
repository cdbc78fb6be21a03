#pragma once
// Helpers shared by Database and Query; not part of the store's interface.

#include "store/Database.h"

#include <sqlcipher/sqlite3.h>

#include <QLoggingCategory>
#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace store::detail {

// Dates are stored as text in this form, whatever the locale.
inline constexpr auto kDateTimeFormat = "yyyy-MM-dd hh:mm:ss";

// A value in the form the file keeps it: null, a 64-bit integer, a double,
// bytes or text (dates as kDateTimeFormat text).
QVariant storedForm(const QVariant &value);

// Holds the connection's lock so that the error text read after a failed
// call belongs to that call and not to another thread's statement.
class ConnectionLock
{
public:
    explicit ConnectionLock(sqlite3 *db) : m_mutex(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(m_mutex); }
    ~ConnectionLock() { sqlite3_mutex_leave(m_mutex); }
    ConnectionLock(const ConnectionLock &) = delete;
    ConnectionLock &operator=(const ConnectionLock &) = delete;

private:
    sqlite3_mutex *m_mutex;
};

// Owns a prepared statement.
class Statement
{
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt *stmt) : m_stmt(stmt) {}
    ~Statement() { reset(); }
    Statement(Statement &&other) noexcept : m_stmt(std::exchange(other.m_stmt, nullptr)) {}
    Statement &operator=(Statement &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_stmt = std::exchange(other.m_stmt, nullptr);
        }
        return *this;
    }
    void reset(sqlite3_stmt *stmt = nullptr)
    {
        if (m_stmt)
            sqlite3_finalize(m_stmt);
        m_stmt = stmt;
    }
    sqlite3_stmt *get() const { return m_stmt; }
    explicit operator bool() const { return m_stmt != nullptr; }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

QString errorText(sqlite3 *db);
// The connection's last error, with its result code.
DatabaseError failure(sqlite3 *db);

// Prepares one statement; *tailOffset (if given) gets where the unused
// rest of the text begins. An empty text yields an empty Statement. Throws DatabaseError.
Statement prepare(sqlite3 *db, const QByteArray &sql, int *tailOffset = nullptr);

// Prepares exactly one statement; text after it (other than blanks and
// comments) throws, so nothing is silently left unrun. Throws.
Statement prepareSingle(sqlite3 *db, const QByteArray &sql);

// Binds positional parameters 1..n; the count must match. Throws.
void bindAll(sqlite3 *db, sqlite3_stmt *stmt, const QVariantList &params);
// Binds one value at a 1-based position. Throws. With keptText, a text's
// UTF-8 bytes are moved there and bound without a copy: the caller keeps
// them until the statement has run and its bindings are cleared.
void bindOne(sqlite3 *db, sqlite3_stmt *stmt, int position, const QVariant &value,
             std::vector<QByteArray> *keptText = nullptr);

// The value of a result column: qlonglong, double, QString, QByteArray or
// a null QVariant.
QVariant columnValue(sqlite3_stmt *stmt, int column);

// Steps a statement that returns no rows to its end and resets it; returns
// sqlite3_changes. Throws with the statement's error.
int runToEnd(sqlite3 *db, sqlite3_stmt *stmt, qint64 *lastInsertRowId = nullptr);

// Runs statements without rows (see Database::exec). Throws.
int execute(sqlite3 *db, const QString &sql, const QVariantList &params = {});

} // namespace store::detail
