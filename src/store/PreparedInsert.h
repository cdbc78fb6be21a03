#pragma once
// One INSERT into named columns of a table, prepared once and run for many
// rows, values bound by position. For appending many rows that nobody
// reads back at once (a listing's rows): unlike an appending Query it keeps
// no copy of the rows and no per-row value list.
//
// Values go in the form a Query stores them (dates as "yyyy-MM-dd hh:mm:ss"
// text), so a later select reads them as if a Query had appended them.
// Every failure throws store::DatabaseError with the library's text. A
// connection that was closed meanwhile is opened again, and the statement
// prepared again, by the next run().

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

struct sqlite3_stmt;

namespace store {

class Database;
namespace detail {
class Statement;
}

class PreparedInsert
{
public:
    PreparedInsert(Database &db, QString table, QStringList columns);
    ~PreparedInsert();
    PreparedInsert(const PreparedInsert &) = delete;
    PreparedInsert &operator=(const PreparedInsert &) = delete;

    // Prepares the statement now, so a missing table or column shows before
    // the first row. Throws.
    void prepare();
    bool isPrepared() const { return m_stmt != nullptr; }
    void close();

    // The next row's values, by position (0: the first of the columns).
    // A column left unbound is NULL. Throw.
    void bind(int position, const QString &text);
    void bind(int position, double value);
    void bind(int position, qint64 value);
    void bind(int position, int value) { bind(position, qint64(value)); }
    // An invalid date-time is NULL.
    void bind(int position, const QDateTime &value);

    // Inserts the row and clears the values for the next one; returns the
    // new row's rowid. Throws.
    qint64 run();

private:
    sqlite3_stmt *statement();
    void check(int rc) const;

    Database &m_db;
    QString m_table;
    QStringList m_columns;
    std::unique_ptr<detail::Statement> m_stmt;
    quint64 m_generation = 0;
    // The bound texts' UTF-8 bytes, kept until the row has run.
    std::vector<QByteArray> m_texts;
    bool m_inRow = false; // values of a row bound, not yet run
};

} // namespace store
