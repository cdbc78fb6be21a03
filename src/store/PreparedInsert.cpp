/*
 * Builds one INSERT for the given table and columns, prepares it on the shared connection and runs
 * it once per row. Every bind goes through statement(), which at a row's first value prepares the
 * statement again if there is none or if the connection's generation has changed since it was
 * prepared. Text values are bound without a copy, so their UTF-8 bytes are kept in m_texts until
 * run() has stepped the statement. run() then clears the bindings, the kept texts and the in-row
 * flag, even when it throws. Callers bind a row's values and then call run(), row after row.
 */
#include "store/PreparedInsert.h"

#include "store/SqliteUtil.h"

#include <utility>

namespace store {

PreparedInsert::PreparedInsert(Database &db, QString table, QStringList columns)
    : m_db(db), m_table(std::move(table)), m_columns(std::move(columns))
{
}

PreparedInsert::~PreparedInsert() = default;

void PreparedInsert::close()
{
    m_stmt.reset();
    m_texts.clear();
    m_inRow = false;
}

void PreparedInsert::prepare()
{
    // close() also clears m_inRow, so calling prepare() in the middle of a row drops the values
    // already bound for it.
    close();
    quint64 generation = 0;
    sqlite3 *db = m_db.handle(&generation);
    // Doubles any embedded quote and wraps the result in quotes, so the name my"col becomes
    // "my""col" and cannot end the identifier early.
    const auto quoted = [](const QString &name) {
        QString text = name;
        text.replace(u'"', QStringLiteral("\"\""));
        text.prepend(u'"');
        text.append(u'"');
        return text;
    };
    QString names;
    QString marks;
    for (const QString &column : std::as_const(m_columns)) {
        if (!names.isEmpty()) {
            names += QStringLiteral(", ");
            marks += QStringLiteral(", ");
        }
        names += quoted(column);
        marks += u'?';
    }
    QString sql = QStringLiteral("INSERT INTO ");
    sql += quoted(m_table);
    sql += QStringLiteral(" (");
    sql += names;
    sql += QStringLiteral(") VALUES (");
    sql += marks;
    sql += u')';
    m_stmt = std::make_unique<detail::Statement>(detail::prepareSingle(db, sql.toUtf8()));
    // Recording the generation lets statement() and run() tell that this statement belongs to an
    // earlier handle.
    m_generation = generation;
    m_texts.reserve(size_t(m_columns.size()));
}

sqlite3_stmt *PreparedInsert::statement()
{
    // Checked at a row's first value only: preparing again would drop the
    // values already bound.
    if (!m_inRow) {
        quint64 generation = 0;
        // handle() connects first if the connection is closed, so a reopened connection shows up
        // here as a new generation and leads to a fresh prepare.
        m_db.handle(&generation);
        if (!m_stmt || generation != m_generation)
            prepare();
        m_inRow = true;
    }
    return m_stmt->get();
}

void PreparedInsert::check(int rc) const
{
    // sqlite3_errstr gives only the generic text for the result code, not the connection's
    // detailed message.
    if (rc != SQLITE_OK)
        throw DatabaseError(QString::fromUtf8(sqlite3_errstr(rc)), rc);
}

void PreparedInsert::bind(int position, const QString &text)
{
    sqlite3_stmt *stmt = statement();
    // Moving a QByteArray leaves its bytes where they are.
    m_texts.push_back(text.toUtf8());
    const QByteArray &kept = m_texts.back();
    // SQLITE_STATIC means the library reads the bytes in place, which is why they live in m_texts
    // until run() clears the bindings. Positions are 0-based and library parameters are 1-based,
    // so position 0 binds ?1.
    check(sqlite3_bind_text(stmt, position + 1, kept.constData(), int(kept.size()), SQLITE_STATIC));
}

void PreparedInsert::bind(int position, double value)
{
    check(sqlite3_bind_double(statement(), position + 1, value));
}

void PreparedInsert::bind(int position, qint64 value)
{
    check(sqlite3_bind_int64(statement(), position + 1, value));
}

void PreparedInsert::bind(int position, const QDateTime &value)
{
    // The date takes the same stored form a Query gives it. A null stored form binds NULL; any
    // other form is bound through the text overload, so its bytes are kept like every other text.
    const QVariant stored = detail::storedForm(QVariant(value));
    if (stored.isNull()) {
        check(sqlite3_bind_null(statement(), position + 1));
    } else {
        bind(position, stored.toString());
    }
}

qint64 PreparedInsert::run()
{
    sqlite3_stmt *stmt = statement();
    // The statement lets go of the texts before they are freed, also when
    // running it throws.
    struct EndRow {
        PreparedInsert &insert;
        sqlite3_stmt *stmt;
        ~EndRow()
        {
            sqlite3_clear_bindings(stmt);
            insert.m_texts.clear();
            insert.m_inRow = false;
        }
    } endRow{*this, stmt};
    quint64 generation = 0;
    sqlite3 *db = m_db.handle(&generation);
    // A handle that changed after the row's first bind means the values sit on a statement of the
    // old connection. The row is refused rather than run, and EndRow still clears it.
    if (generation != m_generation)
        throw DatabaseError(QStringLiteral("the connection was opened again while a row was being bound"));
    qint64 rowId = 0;
    // runToEnd steps the statement to completion and writes the new row's rowid into rowId.
    detail::runToEnd(db, stmt, &rowId);
    return rowId;
}

} // namespace store
