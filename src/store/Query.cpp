/*
 * Runs SQL with positional and named parameters and, for a select, reads every row into memory,
 * after which first/next move a cursor over that copy. selectFrom() also fetches each row's rowid
 * and finds a single INTEGER PRIMARY KEY column, which makes the result editable. edit() and
 * append() copy a row (or an all-null row) into m_buffer, setField() records which columns changed
 * and in what order, and post() writes either an UPDATE by rowid or an INSERT through a statement
 * cached per connection generation, table and column list. The state moves Closed → Browse →
 * Edit/Insert → Browse, and the cursor may only move while browsing. The field accessors convert
 * loosely, falling back to 0, false, empty text or an invalid date.
 */
#include "store/Query.h"

#include "store/Database.h"
#include "store/SqliteUtil.h"

#include <QSet>

#include <algorithm>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace store {

using detail::ConnectionLock;
using detail::Statement;

// The cached insert is reused only while the connection generation, the table and the exact
// ordered list of set columns all match.
struct Query::InsertCache
{
    quint64 generation = 0;
    QString table;
    QList<int> columns;
    Statement stmt;
    // The UTF-8 texts bound to stmt while it runs (bound without a copy).
    std::vector<QByteArray> texts;
};

namespace {

QString quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(u'"', u"\"\""_s);
    return u'"' + quoted + u'"';
}


// The trimmed text is tried against each format in order and the first valid parse wins. Text that
// fits none of them gives an invalid QDateTime.
QDateTime parseDateTime(const QString &text)
{
    static const char *const formats[] = {
        detail::kDateTimeFormat, "yyyy-MM-dd hh:mm:ss.zzz", "yyyy-MM-ddThh:mm:ss",
        "yyyy-MM-ddThh:mm:ss.zzz", "yyyy-MM-dd hh:mm", "yyyy-MM-dd",
    };
    const QString trimmed = text.trimmed();
    for (const char *format : formats) {
        const QDateTime dt = QDateTime::fromString(trimmed, QLatin1StringView(format));
        if (dt.isValid())
            return dt;
    }
    return {};
}

[[noreturn]] void fail(const QString &message)
{
    throw DatabaseError(message);
}

} // namespace

Query::Query(Database &db) : m_db(db) {}

Query::~Query() = default;

// The SQL text, its bound parameters and the cached insert survive close(), so open() can run the
// same statement again.
void Query::close()
{
    m_state = State::Closed;
    m_table.clear();
    m_columns.clear();
    m_columnIndex.clear();
    m_columnByName.clear();
    m_keyColumn = -1;
    m_rows.clear();
    m_current = 0;
    m_buffer.clear();
    m_setColumns.clear();
}

void Query::setSql(const QString &sql)
{
    close();
    m_sql = sql;
    // A new statement starts with no bindings, so values bound for the previous SQL never carry
    // over.
    m_positional.clear();
    m_named.clear();
}

void Query::bindValue(int position, const QVariant &value)
{
    m_positional.insert(position, value);
}

void Query::bindValue(const QString &name, const QVariant &value)
{
    // A bare name gets a ':' prefix, so "id" binds ":id" while "@id" and "$id" are kept as
    // written. The library looks parameters up by their full name, prefix included.
    const bool prefixed = name.startsWith(u':') || name.startsWith(u'@') || name.startsWith(u'$');
    m_named.insert(prefixed ? name : u':' + name, value);
}

void Query::open()
{
    run(m_sql.toUtf8(), {});
}

void Query::open(const QString &sql, const QVariantList &params)
{
    setSql(sql);
    // The list maps to 1-based positions: params[0] binds ?1.
    for (int i = 0; i < params.size(); ++i)
        bindValue(i + 1, params.at(i));
    open();
}

void Query::selectFrom(const QString &table, const QString &clauses, const QVariantList &params)
{
    if (table.isEmpty())
        fail(QStringLiteral("no table given"));
    // rowid comes first so run() can read it as column 0 and leave it out of the visible columns.
    // The clauses are appended as written after a space, for example "WHERE shop = ? ORDER BY
    // name".
    setSql(u"SELECT rowid, * FROM "_s + quoteIdentifier(table) + u' ' + clauses);
    for (int i = 0; i < params.size(); ++i)
        bindValue(i + 1, params.at(i));
    run(m_sql.toUtf8(), table);
}

int Query::execute()
{
    // Rows already read are discarded. The return value is runToEnd's count, which postUpdate also
    // reads as the number of rows changed.
    close();
    sqlite3 *db = m_db.handle();
    Statement stmt = prepareBound(db, m_sql.toUtf8());
    return detail::runToEnd(db, stmt.get());
}

detail::Statement Query::prepareBound(sqlite3 *db, const QByteArray &sql) const
{
    Statement stmt = detail::prepareSingle(db, sql);
    QSet<int> bound;
    // Positional values are bound first and named ones after. A name that resolves to an index
    // already bound positionally binds it again, and the named value wins.
    for (auto it = m_positional.cbegin(); it != m_positional.cend(); ++it) {
        detail::bindOne(db, stmt.get(), it.key(), it.value());
        bound.insert(it.key());
    }
    for (auto it = m_named.cbegin(); it != m_named.cend(); ++it) {
        const int index = sqlite3_bind_parameter_index(stmt.get(), it.key().toUtf8().constData());
        // Index 0 means the statement has no parameter of that name, for example a typo in the
        // name.
        if (index == 0)
            fail(u"no such parameter: "_s + it.key());
        detail::bindOne(db, stmt.get(), index, it.value());
        bound.insert(index);
    }
    // An unbound parameter would silently read as NULL.
    const int count = sqlite3_bind_parameter_count(stmt.get());
    // Every index from 1 to the statement's parameter count must have been bound. A statement with
    // two ? and one value therefore fails with "parameter 2 … is not bound".
    for (int i = 1; i <= count; ++i) {
        if (!bound.contains(i))
            fail(QStringLiteral("parameter %1 of the statement is not bound").arg(i));
    }
    return stmt;
}

int Query::execute(const QString &sql, const QVariantList &params)
{
    setSql(sql);
    for (int i = 0; i < params.size(); ++i)
        bindValue(i + 1, params.at(i));
    return execute();
}

void Query::run(const QByteArray &sql, const QString &table)
{
    close();
    sqlite3 *db = m_db.handle();
    Statement stmt = prepareBound(db, sql);

    // Only selectFrom passes a table; open() passes none, so its result is read-only and has no
    // rowid column to skip.
    const bool editable = !table.isEmpty();
    const int firstColumn = editable ? 1 : 0; // column 0 is the rowid
    const int columnCount = sqlite3_column_count(stmt.get());
    QStringList columns;
    for (int c = firstColumn; c < columnCount; ++c)
        columns << QString::fromUtf8(sqlite3_column_name(stmt.get(), c));

    std::vector<Row> rows;
    {
        // The lock is held through every step and through reading the failure, so the error that
        // is reported belongs to this statement's run.
        ConnectionLock lock(db);
        int rc;
        // The whole result is read at once, so a large select costs memory in proportion to its
        // rows.
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            Row row;
            if (editable)
                row.rowId = sqlite3_column_int64(stmt.get(), 0);
            row.values.reserve(columnCount - firstColumn);
            for (int c = firstColumn; c < columnCount; ++c)
                row.values << detail::columnValue(stmt.get(), c);
            rows.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE)
            throw detail::failure(db);
    }

    int keyColumn = -1;
    if (editable) {
        // The INTEGER PRIMARY KEY column is the rowid: an appended row gets
        // its value from the insert.
        Statement info = detail::prepare(db, (u"PRAGMA table_info("_s + quoteIdentifier(table) + u')').toUtf8());
        QString keyName;
        int keyParts = 0;
        ConnectionLock lock(db);
        int rc;
        while ((rc = sqlite3_step(info.get())) == SQLITE_ROW) {
            // In table_info, column 5 is the column's place in the primary key (0 when it is not
            // part of it), column 2 its declared type and column 1 its name.
            if (sqlite3_column_int(info.get(), 5) > 0) {
                ++keyParts;
                const QString type = detail::columnValue(info.get(), 2).toString();
                if (type.compare(u"INTEGER"_s, Qt::CaseInsensitive) == 0)
                    keyName = detail::columnValue(info.get(), 1).toString();
            }
        }
        if (rc != SQLITE_DONE)
            throw detail::failure(db);
        // Only a key of one column declared INTEGER counts. With "id INTEGER PRIMARY KEY",
        // keyColumn becomes id's place among the visible columns; with a two-column key or a TEXT
        // key it stays -1.
        if (keyParts == 1 && !keyName.isEmpty())
            keyColumn = int(columns.indexOf(keyName));
    }

    m_table = table;
    m_columns = columns;
    m_columnIndex.clear();
    m_columnByName.clear();
    for (int i = 0; i < m_columns.size(); ++i) {
        // Two maps are kept: exact names for the usual lookup and lowercased names for the
        // case-insensitive fallback in columnIndex.
        m_columnIndex.insert(m_columns.at(i).toLower(), i);
        m_columnByName.insert(m_columns.at(i), i);
    }
    m_keyColumn = keyColumn;
    m_rows = std::move(rows);
    m_current = 0;
    // The state becomes Browse only at the end. Because close() ran first, a throw anywhere above
    // leaves the query Closed with no rows.
    m_state = State::Browse;
}

bool Query::eof() const
{
    // m_current may equal the row count, which is the position just past the last row.
    return m_state == State::Closed || m_current >= int(m_rows.size());
}

void Query::first()
{
    requireOpen("first");
    if (m_state != State::Browse)
        fail(QStringLiteral("post or cancel the pending row before moving"));
    m_current = 0;
}

void Query::next()
{
    requireOpen("next");
    if (m_state != State::Browse)
        fail(QStringLiteral("post or cancel the pending row before moving"));
    // next() at the end stays at the end instead of going further.
    if (m_current < int(m_rows.size()))
        ++m_current;
}

int Query::columnIndex(const QString &name) const
{
    // Callers nearly always spell a name as the table does; only other
    // spellings pay for folding the case.
    const auto exact = m_columnByName.constFind(name);
    if (exact != m_columnByName.cend())
        return exact.value();
    return m_columnIndex.value(name.toLower(), -1);
}

const QVariantList *Query::currentValues() const
{
    // While editing or inserting, reads return the buffer, so values set but not yet posted are
    // already visible.
    if (m_state == State::Edit || m_state == State::Insert)
        return &m_buffer;
    if (eof())
        return nullptr;
    return &m_rows[size_t(m_current)].values;
}

bool Query::hasField(const QString &name) const
{
    return columnIndex(name) >= 0;
}

QVariant Query::value(const QString &name) const
{
    const int index = columnIndex(name);
    const QVariantList *values = currentValues();
    if (index < 0 || !values)
        return {};
    return values->at(index);
}

namespace {

// Null and any other types give 0. A double outside the qint64 range, NaN included because every
// comparison with it is false, also gives 0; otherwise it is rounded, so 2.5 gives 3. Text is
// first parsed as an integer and then as a number: "12.6" gives 13 and "abc" gives 0.
qint64 int64Of(const QVariant &v)
{
    if (v.isNull())
        return 0;
    switch (v.typeId()) {
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (!(d >= double(std::numeric_limits<qint64>::min()) && d <= double(std::numeric_limits<qint64>::max())))
            return 0;
        return qRound64(d);
    }
    case QMetaType::QString: {
        const QString text = v.toString().trimmed();
        bool ok = false;
        const qint64 n = text.toLongLong(&ok);
        if (ok)
            return n;
        const double d = text.toDouble(&ok);
        if (ok && d >= double(std::numeric_limits<qint64>::min()) && d <= double(std::numeric_limits<qint64>::max()))
            return qRound64(d);
        return 0;
    }
    default:
        return 0;
    }
}

int intOf(const QVariant &v)
{
    // The value is clamped rather than wrapped, so 5000000000 gives 2147483647.
    return int(std::clamp<qint64>(int64Of(v), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

double floatOf(const QVariant &v)
{
    if (v.isNull())
        return 0.0;
    switch (v.typeId()) {
    case QMetaType::LongLong:
        return double(v.toLongLong());
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::QString: {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    default:
        return 0.0;
    }
}

QString textOf(const QVariant &v)
{
    if (v.isNull())
        return {};
    switch (v.typeId()) {
    case QMetaType::Double:
        // The shortest text that reads back as the same double is used, so 0.1 gives "0.1" rather
        // than a long run of digits.
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QByteArray:
        return QString::fromUtf8(v.toByteArray());
    default:
        return v.toString();
    }
}

QDateTime dateTimeOf(const QVariant &v)
{
    // Only text is parsed, because the stored form of a date is text. Numbers and blobs give an
    // invalid date.
    if (v.typeId() != QMetaType::QString)
        return {};
    return parseDateTime(v.toString());
}

} // namespace

QVariant Query::value(int index) const
{
    const QVariantList *values = currentValues();
    if (index < 0 || !values || index >= values->size())
        return {};
    return values->at(index);
}

int Query::fieldInt(int index) const { return intOf(value(index)); }
double Query::fieldFloat(int index) const { return floatOf(value(index)); }
QString Query::fieldText(int index) const { return textOf(value(index)); }
QDateTime Query::fieldDateTime(int index) const { return dateTimeOf(value(index)); }
// Passes a value through the stored form and back, giving the date a later read of that column
// would return.
QDateTime Query::storedDateTime(const QDateTime &value) { return dateTimeOf(detail::storedForm(value)); }

bool Query::fieldBool(const QString &name) const
{
    const QVariant v = value(name);
    if (v.isNull())
        return false;
    switch (v.typeId()) {
    case QMetaType::LongLong:
        return v.toLongLong() != 0;
    case QMetaType::Double:
        return v.toDouble() != 0.0;
    case QMetaType::QString: {
        const QString text = v.toString().trimmed();
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (ok)
            return number != 0.0;
        // Numeric text counts as true when it is non-zero. Other text counts as true only for
        // "true" in any case, so "yes" is false.
        return text.compare(u"true"_s, Qt::CaseInsensitive) == 0;
    }
    default:
        return false;
    }
}

qint64 Query::fieldInt64(const QString &name) const { return int64Of(value(name)); }
int Query::fieldInt(const QString &name) const { return intOf(value(name)); }
double Query::fieldFloat(const QString &name) const { return floatOf(value(name)); }
QString Query::fieldText(const QString &name) const { return textOf(value(name)); }
QDateTime Query::fieldDateTime(const QString &name) const { return dateTimeOf(value(name)); }

void Query::requireOpen(const char *operation) const
{
    if (m_state == State::Closed)
        fail(QStringLiteral("%1: the query is not open").arg(QLatin1StringView(operation)));
}

void Query::requireEditable(const char *operation) const
{
    requireOpen(operation);
    // Only selectFrom sets m_table, so a query opened with open() can never be edited.
    if (m_table.isEmpty())
        fail(QStringLiteral("%1: the query is read-only").arg(QLatin1StringView(operation)));
    if (m_state != State::Browse)
        fail(QStringLiteral("%1: post or cancel the pending row first").arg(QLatin1StringView(operation)));
}

void Query::edit()
{
    requireEditable("edit");
    if (eof())
        fail(QStringLiteral("edit: there is no current row"));
    // The row in m_rows stays unchanged until post() succeeds; cancel() only drops the copy.
    m_buffer = m_rows[size_t(m_current)].values;
    startEditing(State::Edit);
}

void Query::append()
{
    requireEditable("append");
    // Every column of an appended row starts out null.
    m_buffer = QVariantList(m_columns.size());
    startEditing(State::Insert);
}

void Query::startEditing(State state)
{
    m_setColumns.clear();
    // m_isSet keeps m_setColumns free of repeats and in the order the columns were first set. That
    // order fixes the SQL column order and the insert cache's key.
    m_isSet.assign(size_t(m_columns.size()), false);
    m_state = state;
}

void Query::setField(const QString &name, const QVariant &value)
{
    if (m_state != State::Edit && m_state != State::Insert)
        fail(u"set field "_s + name + u": the query is not in edit mode"_s);
    const int index = columnIndex(name);
    if (index < 0)
        fail(u"no such column: "_s + name);
    setField(index, value);
}

void Query::setField(int index, const QVariant &value)
{
    if (m_state != State::Edit && m_state != State::Insert)
        fail(u"set field "_s + QString::number(index) + u": the query is not in edit mode"_s);
    if (index < 0 || index >= m_buffer.size())
        fail(u"no column at position "_s + QString::number(index));
    // The value is converted to its stored form here, so the buffer and the in-memory row
    // afterwards hold what the table holds.
    m_buffer[index] = detail::storedForm(value);
    if (!m_isSet[size_t(index)]) {
        m_isSet[size_t(index)] = true;
        m_setColumns << index;
    }
}

void Query::post()
{
    if (m_state == State::Edit)
        postUpdate();
    else if (m_state == State::Insert)
        postInsert();
    else
        fail(QStringLiteral("post: the query is not in edit mode"));
}

void Query::cancel()
{
    // In any other state this does nothing. The browsed row was never changed, so nothing needs to
    // be restored.
    if (m_state == State::Edit || m_state == State::Insert) {
        m_buffer.clear();
        m_setColumns.clear();
        m_state = State::Browse;
    }
}

void Query::postUpdate()
{
    Row &row = m_rows[size_t(m_current)];
    // With no field set, no SQL runs; the row is left as it was and the query goes back to
    // browsing.
    if (!m_setColumns.isEmpty()) {
        QString sql = u"UPDATE "_s + quoteIdentifier(m_table) + u" SET "_s;
        for (int i = 0; i < m_setColumns.size(); ++i) {
            if (i > 0)
                sql += u", "_s;
            sql += quoteIdentifier(m_columns.at(m_setColumns.at(i))) + u" = ?"_s;
        }
        sql += u" WHERE rowid = ?"_s;

        sqlite3 *db = m_db.handle();
        Statement stmt = detail::prepare(db, sql.toUtf8());
        int position = 1;
        for (const int column : std::as_const(m_setColumns))
            detail::bindOne(db, stmt.get(), position++, m_buffer.at(column));
        detail::bindOne(db, stmt.get(), position, QVariant(row.rowId));
        // No changed row means the row has been deleted meanwhile. The throw leaves the query in
        // Edit with its buffer, so the caller can still cancel().
        if (detail::runToEnd(db, stmt.get()) == 0)
            fail(QStringLiteral("the row to update is no longer in table %1").arg(m_table));
        // Setting the INTEGER PRIMARY KEY column changes the rowid itself, so id = 42 makes later
        // updates of this row target rowid 42.
        if (m_keyColumn >= 0 && m_setColumns.contains(m_keyColumn))
            row.rowId = m_buffer.at(m_keyColumn).toLongLong();
    }
    row.values = m_buffer;
    m_buffer.clear();
    m_setColumns.clear();
    m_state = State::Browse;
}

void Query::postInsert()
{
    quint64 generation = 0;
    sqlite3 *db = m_db.handle(&generation);
    // The column list is compared in order, so setting b then a prepares a new statement after a
    // then b.
    if (!m_insert || m_insert->generation != generation || m_insert->table != m_table
        || m_insert->columns != m_setColumns) {
        QString sql = u"INSERT INTO "_s + quoteIdentifier(m_table);
        if (m_setColumns.isEmpty()) {
            // With nothing set, every column takes its default and the key takes a new rowid.
            sql += u" DEFAULT VALUES"_s;
        } else {
            QString names;
            QString marks;
            for (int i = 0; i < m_setColumns.size(); ++i) {
                if (i > 0) {
                    names += u", "_s;
                    marks += u", "_s;
                }
                names += quoteIdentifier(m_columns.at(m_setColumns.at(i)));
                marks += u'?';
            }
            sql += u" ("_s + names + u") VALUES ("_s + marks + u')';
        }
        auto cache = std::make_unique<InsertCache>();
        cache->stmt = detail::prepare(db, sql.toUtf8());
        cache->generation = generation;
        cache->table = m_table;
        cache->columns = m_setColumns;
        m_insert = std::move(cache);
    }

    sqlite3_stmt *stmt = m_insert->stmt.get();
    std::vector<QByteArray> &texts = m_insert->texts;
    // The statement lets go of the texts before they are freed, also when
    // binding or running it throws.
    struct ClearBindings {
        sqlite3_stmt *stmt;
        std::vector<QByteArray> &texts;
        ~ClearBindings()
        {
            sqlite3_clear_bindings(stmt);
            texts.clear();
        }
    } clearBindings{stmt, texts};
    int position = 1;
    for (const int column : std::as_const(m_setColumns))
        detail::bindOne(db, stmt, position++, m_buffer.at(column), &texts);
    qint64 rowId = 0;
    // If this throws, the query stays in Insert with its buffer, and nothing is added to m_rows.
    detail::runToEnd(db, stmt, &rowId);

    Row row;
    row.rowId = rowId;
    row.values = m_buffer;
    // An unset INTEGER PRIMARY KEY would otherwise stay null in memory even though the table has
    // given it the new rowid.
    if (m_keyColumn >= 0)
        row.values[m_keyColumn] = QVariant(qlonglong(rowId));
    m_rows.push_back(std::move(row));
    // The cursor moves to the new row, which is placed last whatever the select's ORDER BY.
    m_current = int(m_rows.size()) - 1;
    m_buffer.clear();
    m_setColumns.clear();
    m_state = State::Browse;
}

} // namespace store
