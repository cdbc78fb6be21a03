#include "store/Database.h"

#include "store/Query.h"
#include "store/SchemaUpgrade.h"
#include "store/SqliteUtil.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QMutexLocker>
#include <QHash>
#include <QMutex>
#include <QStringList>

#include <cerrno>
#include <limits>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcStore, "bv.store")

namespace store {

DatabaseError::DatabaseError(const QString &message, int code)
    : std::runtime_error(message.toStdString()), m_message(message), m_code(code)
{
}

bool DatabaseError::isDiskFull() const { return (m_code & 0xff) == SQLITE_FULL; }

namespace detail {

QString errorText(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

DatabaseError failure(sqlite3 *db)
{
    return DatabaseError(errorText(db), sqlite3_extended_errcode(db));
}

Statement prepare(sqlite3 *db, const QByteArray &sql, int *tailOffset)
{
    ConnectionLock lock(db);
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK)
        throw failure(db);
    if (tailOffset)
        *tailOffset = tail ? int(tail - sql.constData()) : int(sql.size());
    return Statement(stmt);
}

Statement prepareSingle(sqlite3 *db, const QByteArray &sql)
{
    int used = 0;
    Statement stmt = prepare(db, sql, &used);
    if (!stmt)
        throw DatabaseError(QStringLiteral("empty statement"));
    if (used < sql.size() && prepare(db, sql.mid(used)))
        throw DatabaseError(QStringLiteral("only one statement can be run with parameters"));
    return stmt;
}

// The value as it reads back from the file, so a posted row reads the same
// as after a new select.
// kDateTimeFormat, written out by hand: the general formatter looks up the
// calendar and the locale for every call, which showed when a listing
// stores thousands of rows.
QString dateTimeText(const QDateTime &dt)
{
    int year = 0;
    int month = 0;
    int day = 0;
    dt.date().getDate(&year, &month, &day); // one calendar conversion, not three
    const QTime t = dt.time();
    if (year < 1000 || year > 9999)
        return dt.toString(QLatin1StringView(kDateTimeFormat));
    char16_t text[19];
    const auto put = [&text](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + i] = char16_t(u'0' + value % 10);
    };
    put(0, year, 4);
    text[4] = u'-';
    put(5, month, 2);
    text[7] = u'-';
    put(8, day, 2);
    text[10] = u' ';
    put(11, t.hour(), 2);
    text[13] = u':';
    put(14, t.minute(), 2);
    text[16] = u':';
    put(17, t.second(), 2);
    return QString(reinterpret_cast<const QChar *>(text), 19);
}

QVariant storedForm(const QVariant &value)
{
    if (value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QVariant(qlonglong(value.toBool() ? 1 : 0));
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return QVariant(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return QVariant(value.toString());
        return QVariant(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return QVariant(value.toDouble());
    case QMetaType::QByteArray:
        return value;
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        return dt.isValid() ? QVariant(dateTimeText(dt)) : QVariant();
    }
    case QMetaType::QDate: {
        const QDate d = value.toDate();
        return d.isValid() ? QVariant(QDateTime(d, QTime(0, 0)).toString(QLatin1StringView(kDateTimeFormat)))
                           : QVariant();
    }
    default:
        return QVariant(value.toString());
    }
}

void bindOne(sqlite3 *, sqlite3_stmt *stmt, int position, const QVariant &value, std::vector<QByteArray> *keptText)
{
    // Bound in the form it is stored in, so what a query reads back equals
    // what a posted row holds. A posted row's values are in that form
    // already.
    QVariant converted;
    const int type = value.typeId();
    const bool inStoredForm = value.isNull() || type == QMetaType::LongLong || type == QMetaType::Double ||
                              type == QMetaType::QByteArray || type == QMetaType::QString;
    const QVariant &stored = inStoredForm ? value : (converted = storedForm(value));
    int rc = SQLITE_OK;
    switch (stored.typeId()) {
    case QMetaType::LongLong:
        rc = sqlite3_bind_int64(stmt, position, stored.toLongLong());
        break;
    case QMetaType::Double:
        rc = sqlite3_bind_double(stmt, position, stored.toDouble());
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = stored.toByteArray();
        rc = sqlite3_bind_blob(stmt, position, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QString: {
        QByteArray text = stored.toString().toUtf8();
        if (keptText) {
            // Moving a QByteArray leaves its bytes where they are.
            keptText->push_back(std::move(text));
            const QByteArray &kept = keptText->back();
            rc = sqlite3_bind_text(stmt, position, kept.constData(), int(kept.size()), SQLITE_STATIC);
        } else {
            rc = sqlite3_bind_text(stmt, position, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        }
        break;
    }
    default:
        rc = sqlite3_bind_null(stmt, position);
        break;
    }
    if (rc != SQLITE_OK)
        throw DatabaseError(QString::fromUtf8(sqlite3_errstr(rc)));
}

void bindAll(sqlite3 *db, sqlite3_stmt *stmt, const QVariantList &params)
{
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != params.size()) {
        throw DatabaseError(QStringLiteral("statement takes %1 parameters, %2 given")
                                .arg(expected)
                                .arg(params.size()));
    }
    for (int i = 0; i < params.size(); ++i)
        bindOne(db, stmt, i + 1, params.at(i));
}

QVariant columnValue(sqlite3_stmt *stmt, int column)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)));
    }
    case SQLITE_BLOB: {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(stmt, column));
        return QVariant(QByteArray(data, sqlite3_column_bytes(stmt, column)));
    }
    default:
        return QVariant();
    }
}

int runToEnd(sqlite3 *db, sqlite3_stmt *stmt, qint64 *lastInsertRowId)
{
    ConnectionLock lock(db);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        DatabaseError error = failure(db);
        sqlite3_reset(stmt);
        throw error;
    }
    const int changes = sqlite3_changes(db);
    if (lastInsertRowId)
        *lastInsertRowId = sqlite3_last_insert_rowid(db);
    sqlite3_reset(stmt);
    return changes;
}

int execute(sqlite3 *db, const QString &sql, const QVariantList &params)
{
    const QByteArray text = sql.toUtf8();
    if (!params.isEmpty()) {
        Statement stmt = prepareSingle(db, text);
        bindAll(db, stmt.get(), params);
        return runToEnd(db, stmt.get());
    }
    int changes = 0;
    int offset = 0;
    while (offset < text.size()) {
        int used = 0;
        Statement stmt = prepare(db, text.mid(offset), &used);
        offset += used;
        if (!stmt)
            break; // only blanks or comments left
        if (sqlite3_bind_parameter_count(stmt.get()) != 0)
            throw DatabaseError(QStringLiteral("statement takes parameters, none given"));
        changes = runToEnd(db, stmt.get());
    }
    return changes;
}

} // namespace detail

namespace {

// The file and its journal hold the seller's data: owner only, whatever
// the umask was when they were made. Only group and other bits are taken
// away, so a file the owner made read-only stays read-only.
void makePrivate(const QString &path)
{
    const QStringList files{path, path + u"-wal", path + u"-shm", path + u"-journal"};
    for (const QString &file : files) {
        const QByteArray name = QFile::encodeName(file);
        struct stat st {};
        if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const mode_t mode = st.st_mode & 07777;
        const mode_t wanted = mode & ~mode_t(S_IRWXG | S_IRWXO | S_ISUID | S_ISGID);
        if (mode == wanted)
            continue;
        if (::chmod(name.constData(), wanted) != 0)
            qCWarning(lcStore) << "cannot make" << file << "private:" << qt_error_string(errno);
    }
}

qint64 countSchemaEntries(sqlite3 *db)
{
    detail::Statement stmt = detail::prepare(db, QByteArrayLiteral("SELECT count(*) FROM sqlite_master"));
    detail::ConnectionLock lock(db);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW)
        throw detail::failure(db);
    return sqlite3_column_int64(stmt.get(), 0);
}

// Keying a connection with the passphrase makes the library derive the
// page key from it (64,000 rounds of PBKDF2 over the file's salt), which
// took longer than emptying and refilling the item table. The program keys
// the same file on several connections (the window's, each item worker's),
// so the derived key is worked out once per passphrase and file salt and
// handed over raw afterwards: "x'<key><salt>'", the library's own form.
// The library's defaults for the file format are assumed; should a raw key
// ever not open a file, the passphrase is used (see openLocked()).
constexpr int kKdfIterations = 64000;
constexpr int kKeyBytes = 32;
constexpr int kSaltBytes = 16;

QByteArray fileSalt(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray salt = file.read(kSaltBytes);
    return salt.size() == kSaltBytes ? salt : QByteArray();
}

QByteArray rawKeyFor(const QByteArray &passphrase, const QByteArray &salt)
{
    static QMutex lock;
    static QHash<QByteArray, QByteArray> derived; // salt + passphrase -> raw key text
    const QByteArray id = salt + passphrase;
    QMutexLocker locker(&lock);
    const auto known = derived.constFind(id);
    if (known != derived.cend())
        return known.value();
    unsigned char key[kKeyBytes];
    if (PKCS5_PBKDF2_HMAC_SHA1(passphrase.constData(), int(passphrase.size()),
                               reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                               kKdfIterations, kKeyBytes, key) != 1)
        return {};
    const QByteArray raw = "x'" + QByteArray(reinterpret_cast<const char *>(key), kKeyBytes).toHex() + salt.toHex() + "'";
    OPENSSL_cleanse(key, sizeof key);
    derived.insert(id, raw);
    return raw;
}

} // namespace

Database::Database() = default;

Database::~Database()
{
    QMutexLocker locker(&m_mutex);
    closeLocked();
}

bool Database::open(const QString &path, const QString &password, QString *error)
{
    QMutexLocker locker(&m_mutex);
    closeLocked();
    m_path = path;
    m_password = password;
    return openLocked(error);
}

bool Database::isOpen() const
{
    QMutexLocker locker(&m_mutex);
    return m_db != nullptr;
}

void Database::close()
{
    QMutexLocker locker(&m_mutex);
    closeLocked();
}

bool Database::ensureOpen(QString *error)
{
    QMutexLocker locker(&m_mutex);
    if (m_db)
        return true;
    return openLocked(error);
}

QString Database::path() const
{
    QMutexLocker locker(&m_mutex);
    return m_path;
}

sqlite3 *Database::handle(quint64 *generation)
{
    QMutexLocker locker(&m_mutex);
    if (!m_db) {
        QString error;
        if (!openLocked(&error))
            throw DatabaseError(error);
    }
    if (generation)
        *generation = m_generation;
    return m_db;
}

bool Database::inTransaction() const
{
    QMutexLocker lock(&m_mutex);
    return m_db && sqlite3_get_autocommit(m_db) == 0;
}

int Database::exec(const QString &sql, const QVariantList &params)
{
    return detail::execute(handle(), sql, params);
}

bool Database::hasTable(const QString &name)
{
    Query q(*this);
    q.open(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?"), {name});
    return q.hasRows();
}

bool Database::openLocked(QString *error)
{
    auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        qCInfo(lcStore) << "open of" << m_path << "failed:" << message;
        closeLocked();
        return false;
    };

    // An empty name would open a temporary database, and the program never
    // makes a file of its own: both count as a missing file.
    if (m_path.isEmpty())
        return fail(QString::fromUtf8(sqlite3_errstr(SQLITE_CANTOPEN)));

    const QByteArray name = QFile::encodeName(m_path);
    const QByteArray passphrase = m_password.toUtf8();
    const QByteArray salt = fileSalt(m_path);
    const QByteArray rawKey = salt.isEmpty() ? QByteArray() : rawKeyFor(passphrase, salt);

    // Opens and keys the file; the key is only checked when the first page
    // is read. An empty file would read as an empty database; it is a
    // damaged file here, and must not be turned into a database below.
    const auto connect = [&](const QByteArray &key) -> bool {
        sqlite3 *db = nullptr;
        const int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
        m_db = db;
        if (rc != SQLITE_OK)
            return fail(db ? detail::errorText(db) : QString::fromUtf8(sqlite3_errstr(rc)));
        ++m_generation;
        try {
            if (sqlite3_key(db, key.constData(), int(key.size())) != SQLITE_OK)
                return fail(detail::errorText(db));
            if (countSchemaEntries(db) == 0)
                return fail(QString::fromUtf8(sqlite3_errstr(SQLITE_NOTADB)));
        } catch (const DatabaseError &e) {
            return fail(e.message());
        }
        return true;
    };
    if ((rawKey.isEmpty() || !connect(rawKey)) && !connect(passphrase))
        return false;

    sqlite3 *db = m_db;
    try {
        makePrivate(m_path);
        sqlite3_busy_timeout(db, 5000);
        // WAL lets a reader and the worker's writes go on side by side;
        // NORMAL sync is safe in WAL and keeps bulk listing fast.
        detail::execute(db, QStringLiteral("PRAGMA journal_mode = WAL"));
        detail::execute(db, QStringLiteral("PRAGMA synchronous = NORMAL"));
        makePrivate(m_path);
    } catch (const DatabaseError &e) {
        return fail(e.message());
    }
    try {
        upgradeSchema(db);
    } catch (const DatabaseError &e) {
        // A file that cannot be written to (read-only, a full disk) still
        // opens: what it holds is readable, and the features whose tables
        // are missing say so where they are used.
        qCWarning(lcStore) << "cannot upgrade" << m_path << "to schema version" << kSchemaVersion << ":" << e.message();
    }
    return true;
}

void Database::closeLocked()
{
    if (!m_db)
        return;
    // close_v2 waits for statements that queries still hold.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    ++m_generation;
}

} // namespace store
