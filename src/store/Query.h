#pragma once
// A query over the shared Database, with the record-set operations the
// program uses: select, walk rows, read fields by name, edit or append a
// row and post it, and statements without rows.
//
// Every operation that touches the database throws store::DatabaseError
// carrying the library's error text (an error in a worker ends that job; a
// window handler shows it in a message box). A query on a closed database
// first connects again with the database's last path and password and
// throws that connect error when it fails.
//
// Values always go in as parameters: "?" (bound in order) or named ones
// (":name", "@name", "$name"), never pasted into the text.
//
// Reading: a field that is NULL or absent from the result reads as false, 0,
// empty text or an invalid date-time. Field names ignore ASCII case. Dates
// are stored as text "yyyy-MM-dd hh:mm:ss" (local time, locale-free).
//
// Editing needs the table: open the query with selectFrom(). post() writes
// an edited row with an UPDATE by rowid and an appended row with an INSERT;
// the INSERT statement is prepared once and reused while the appended rows
// set the same fields in the same order, so many appends stay fast.
//
// A Query belongs to one thread at a time; the Database it runs on must
// outlive it.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <vector>

struct sqlite3;

namespace store {

class Database;
namespace detail {
class Statement;
}

class Query
{
public:
    enum class State { Closed, Browse, Edit, Insert };

    explicit Query(Database &db);
    ~Query();
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    // Drops the rows and any pending edit; the text and bound values stay.
    void close();
    bool isOpen() const { return m_state != State::Closed; }
    State state() const { return m_state; }

    // Sets the statement text (closing the query) and forgets bound values.
    void setSql(const QString &sql);
    QString sql() const { return m_sql; }
    // Binds by 1-based position or by name as written in the text
    // (":name"; a name without prefix is looked up as ":name").
    void bindValue(int position, const QVariant &value);
    void bindValue(const QString &name, const QVariant &value);

    // Runs the text as a select and keeps its rows (read-only); the current
    // row is the first. Throws DatabaseError.
    void open();
    void open(const QString &sql, const QVariantList &params = {});
    // "SELECT * FROM table " + clauses, editable: clauses is the rest of the
    // statement, e.g. "WHERE UserName = ? ORDER BY ID". Throws.
    void selectFrom(const QString &table, const QString &clauses = {}, const QVariantList &params = {});

    // Runs the text as a statement without rows; returns the rows changed.
    int execute();
    int execute(const QString &sql, const QVariantList &params = {});

    // Rows held. hasRows() and eof() are false/true on a closed query.
    bool hasRows() const { return !m_rows.empty(); }
    int rowCount() const { return int(m_rows.size()); }
    bool eof() const;
    void first();
    void next();

    bool hasField(const QString &name) const;
    QStringList fieldNames() const { return m_columns; }
    // The current row's value (the pending one while editing/appending),
    // a null QVariant when absent.
    QVariant value(const QString &name) const;
    bool fieldBool(const QString &name) const;
    int fieldInt(const QString &name) const;
    qint64 fieldInt64(const QString &name) const;
    double fieldFloat(const QString &name) const;
    QString fieldText(const QString &name) const;
    QDateTime fieldDateTime(const QString &name) const;

    // A field's position in this query's rows, found by name once for
    // code that reads or sets it row after row; -1 when absent. Valid
    // until the query is opened again. The readers and setField by
    // position behave as those by name.
    int fieldIndex(const QString &name) const { return columnIndex(name); }
    QVariant value(int index) const;
    int fieldInt(int index) const;
    double fieldFloat(int index) const;
    QString fieldText(int index) const;
    QDateTime fieldDateTime(int index) const;
    // A date-time as a select reads it back once it is stored (to the
    // second, as local time).
    static QDateTime storedDateTime(const QDateTime &value);

    // Puts the current row into edit mode. Throws when closed, read-only
    // or without a current row.
    void edit();
    // Starts a new row (all fields NULL until set). Throws when closed or
    // read-only.
    void append();
    // Sets a field of the row being edited or appended. Throws when not
    // editing or when the table has no such column.
    void setField(const QString &name, const QVariant &value);
    // Throws when not editing or when index is no field's position.
    void setField(int index, const QVariant &value);
    // Writes the row. After an append the new row (with the key the
    // database gave it) becomes the current row. On failure the row stays
    // in edit mode with its values. Throws.
    void post();
    // Drops a pending edit or append.
    void cancel();

private:
    struct Row
    {
        qint64 rowId = 0;
        QVariantList values;
    };
    struct InsertCache;

    int columnIndex(const QString &name) const;
    void startEditing(State state);
    const QVariantList *currentValues() const;
    void run(const QByteArray &sql, const QString &table);
    detail::Statement prepareBound(sqlite3 *db, const QByteArray &sql) const;
    void requireOpen(const char *operation) const;
    void requireEditable(const char *operation) const;
    void postUpdate();
    void postInsert();

    Database &m_db;
    QString m_sql;
    QHash<int, QVariant> m_positional;
    QHash<QString, QVariant> m_named;

    State m_state = State::Closed;
    QString m_table; // empty: read-only
    QStringList m_columns;
    QHash<QString, int> m_columnIndex;  // lower-case name -> column
    QHash<QString, int> m_columnByName; // name as the table spells it -> column
    int m_keyColumn = -1;              // the column that is the rowid, if any
    std::vector<Row> m_rows;
    int m_current = 0;

    QVariantList m_buffer;   // the row being edited or appended
    QList<int> m_setColumns; // fields set on it, in the order they were set
    std::vector<bool> m_isSet; // by column: whether m_setColumns holds it

    std::unique_ptr<InsertCache> m_insert;
};

} // namespace store
