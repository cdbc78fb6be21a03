// The database layer on real keyed files: finding and opening the file,
// failed opens and reconnecting, file modes, the query operations, and one
// connection shared by two threads.
#include "TestSupport.h"

#include "store/Database.h"
#include "store/Query.h"
#include "store/UserSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;
using store::Database;
using store::DatabaseError;
using store::Query;

namespace {

// Every open in these tests that is meant to succeed uses this password from the store header.
const QString kPassword = QString::fromLatin1(store::kDatabasePassword);


// Copies the keyed template database into folder, returning the new path, or an empty string when
// there is no template or the copy fails; QFile::copy also fails when target already exists.
QString copyDatabase(const QString &folder, const QString &name = u"kwdba.dat"_s)
{
    const QString target = QDir(folder).filePath(name);
    const QString source = testsupport::keyedDatabaseTemplate();
    if (source.isEmpty() || !QFile::copy(source, target))
        return {};
    return target;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns only the permission bits, or 0 when stat fails, so a missing file never matches an
// expected 0600.
mode_t fileMode(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Each test gets a fresh temporary folder with a keyed database copy at path and an unopened
// Database, which tests open when they need it.
class StoreDatabase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_FALSE(testsupport::sourceDir().isEmpty()) << "BV_SOURCE_DIR is not set";
        path = copyDatabase(dir.path());
        ASSERT_FALSE(path.isEmpty());
    }

    // Records a failed open with the library's error text rather than ending the test, and returns
    // that text, empty on success.
    QString open()
    {
        QString error;
        EXPECT_TRUE(db.open(path, kPassword, &error)) << error.toStdString();
        return error;
    }

    QTemporaryDir dir;
    QString path;
    Database db;
};

// --- finding the file ---------------------------------------------------

struct FindCase
{
    // Used as the test name suffix; files and folders are created before the search, and expected
    // is the name findDatabaseFile should return.
    const char *label;
    QStringList files;   // made as database copies
    QStringList folders; // made as folders
    QString expected;    // file name, or empty
};

class FindDatabaseFile : public ::testing::TestWithParam<FindCase>
{
};

// The cases show kwdba.dat wins over kwdb.dat, a folder with that name is passed over, and names
// match exactly, so other case or an added suffix is not found.
TEST_P(FindDatabaseFile, PrefersKwdbaThenKwdb)
{
    const FindCase &c = GetParam();
    QTemporaryDir dir;
    for (const QString &name : c.files)
        writeFile(QDir(dir.path()).filePath(name), "x");
    for (const QString &name : c.folders)
        ASSERT_TRUE(QDir(dir.path()).mkdir(name));
    const QString found = store::findDatabaseFile(dir.path());
    if (c.expected.isEmpty())
        EXPECT_TRUE(found.isEmpty()) << found.toStdString();
    else
        EXPECT_EQ(found, QDir(dir.path()).filePath(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindDatabaseFile,
    ::testing::Values(FindCase{"neither", {}, {}, {}},
                      FindCase{"only_kwdb", {u"kwdb.dat"_s}, {}, u"kwdb.dat"_s},
                      FindCase{"only_kwdba", {u"kwdba.dat"_s}, {}, u"kwdba.dat"_s},
                      FindCase{"both", {u"kwdb.dat"_s, u"kwdba.dat"_s}, {}, u"kwdba.dat"_s},
                      FindCase{"kwdba_is_a_folder", {u"kwdb.dat"_s}, {u"kwdba.dat"_s}, u"kwdb.dat"_s},
                      FindCase{"other_names_only", {u"KWDBA.DAT"_s, u"kwdba.dat.bak"_s}, {}, {}}),
    [](const auto &info) { return std::string(info.param.label); });

// The path is always quoted ahead of the library's text, even when it is empty, so the message
// shows which path failed.
TEST(OpenFailureMessage, QuotesThePathEvenWhenEmpty)
{
    EXPECT_EQ(store::openFailureMessage({}, u"unable to open database file"_s),
              u"找不到数据文件： \"\" unable to open database file"_s);
    EXPECT_EQ(store::openFailureMessage(u"/opt/bv/kwdba.dat"_s, u"file is encrypted or is not a database"_s),
              u"找不到数据文件： \"/opt/bv/kwdba.dat\" file is encrypted or is not a database"_s);
}

// --- opening --------------------------------------------------------------

TEST_F(StoreDatabase, StartUpOpenFindsTheFileOrSaysWhichPathFailed)
{
    // An empty message means the file was found and opened.
    EXPECT_EQ(store::openProgramDatabase(db, dir.path()), QString());
    EXPECT_TRUE(db.isOpen());

    QTemporaryDir empty;
    Database other;
    // With no database file the quoted path is empty and the text is SQLite's open failure.
    EXPECT_EQ(store::openProgramDatabase(other, empty.path()),
              u"找不到数据文件： \"\" unable to open database file"_s);
    EXPECT_FALSE(other.isOpen());

    // A damaged preferred file is not skipped for the other name.
    writeFile(QDir(empty.path()).filePath(u"kwdba.dat"_s), QByteArray(4096, 'x'));
    ASSERT_FALSE(copyDatabase(empty.path(), u"kwdb.dat"_s).isEmpty());
    // The expected error is for kwdba.dat itself, so the search stops at the first name found
    // instead of trying each name until one opens.
    EXPECT_EQ(store::openProgramDatabase(other, empty.path()),
              store::openFailureMessage(QDir(empty.path()).filePath(u"kwdba.dat"_s),
                                        u"file is encrypted or is not a database"_s));
}

TEST_F(StoreDatabase, OpensTheDeliveredFileAndReadsThePublicRow)
{
    open();
    EXPECT_TRUE(db.isOpen());
    Query q(db);
    q.open(u"SELECT * FROM users"_s);
    ASSERT_EQ(q.rowCount(), 1);
    // The delivered file holds exactly one users row, Public, whose comment settings are read here
    // with each field accessor.
    EXPECT_EQ(q.fieldText(u"UserName"_s), u"Public"_s);
    EXPECT_FALSE(q.fieldBool(u"AutoComment"_s));
    EXPECT_EQ(q.fieldInt(u"CommentType"_s), 1);
    EXPECT_FALSE(q.fieldText(u"CommentText"_s).isEmpty());
}

// Kinds of file that open must reject; each case below turns the fixture's good copy into one of
// them.
enum class BadFile { Missing, EmptyPath, WrongPassword, RandomBytes, PlainSqlite, ZeroBytes, Folder };

struct BadOpenCase
{
    const char *label;
    BadFile kind;
    const char *errorPart; // expected inside the error text
};

// Combines the fixture, with its good copy at path, with a case parameter, so every bad kind
// starts from a real database.
class StoreBadOpen : public StoreDatabase, public ::testing::WithParamInterface<BadOpenCase>
{
};

TEST_P(StoreBadOpen, FailsWithTheLibraryTextAndLeavesTheFileAlone)
{
    const BadOpenCase &c = GetParam();
    // target starts as the good copy; each case either points it elsewhere or overwrites it.
    QString target = path;
    QString password = kPassword;
    switch (c.kind) {
    case BadFile::Missing:
        target = dir.filePath(u"absent/kwdba.dat"_s);
        break;
    case BadFile::EmptyPath:
        target.clear();
        break;
    case BadFile::WrongPassword:
        // Any text other than kPassword serves here; the file itself is left intact.
        password = u"mowtrapinf"_s;
        break;
    case BadFile::RandomBytes: {
        // 8192 random bytes, which fail to read as a keyed database.
        QByteArray bytes(8192, '\0');
        for (char &b : bytes)
            b = char(QRandomGenerator::global()->bounded(256));
        writeFile(target, bytes);
        break;
    }
    case BadFile::PlainSqlite: {
        QFile::remove(target);
        // The SQLCipher shell without a key writes a plain SQLite file; it
        // is installed with the build's packages, unlike sqlite3.
        QProcess sqlite;
        // The test stops here with a message if the shell is missing, rather than passing without
        // a plain file.
        const QString shell = QStandardPaths::findExecutable(u"sqlcipher"_s);
        ASSERT_FALSE(shell.isEmpty()) << "the sqlcipher shell is not installed";
        sqlite.start(shell,
                     {target, u"CREATE TABLE users(UserName TEXT); INSERT INTO users VALUES('Public');"_s});
        // Waits up to 30000 ms, i.e. 30 seconds, for the shell to write the file and exit.
        ASSERT_TRUE(sqlite.waitForFinished(30000));
        ASSERT_EQ(sqlite.exitCode(), 0);
        break;
    }
    case BadFile::ZeroBytes:
        writeFile(target, {});
        break;
    case BadFile::Folder:
        QFile::remove(target);
        ASSERT_TRUE(QDir(dir.path()).mkdir(u"kwdba.dat"_s));
        break;
    }
    // readFile gives an empty array for a folder or a missing path, so before is empty in those
    // cases and the later comparison still holds.
    const QByteArray before = readFile(target);
    const QStringList entriesBefore = QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);

    QString error;
    EXPECT_FALSE(db.open(target, password, &error));
    EXPECT_FALSE(db.isOpen());
    // For the folder case errorPart is empty, and every string contains the empty string, so only
    // the failure is checked, not its text.
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.errorPart))) << error.toStdString();

    // A failed open writes nothing: no new file, no changed bytes.
    EXPECT_EQ(readFile(target), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), entriesBefore);

    // Every later query tries again, fails the same way, and says why.
    Query q(db);
    try {
        q.open(u"SELECT * FROM users"_s);
        ADD_FAILURE() << "query on an unusable file did not throw";
    } catch (const DatabaseError &e) {
        // The thrown error carries the same text as the failed open, both from message() and from
        // what().
        EXPECT_EQ(e.message(), error);
        EXPECT_STREQ(e.what(), error.toStdString().c_str());
    }
    EXPECT_FALSE(db.isOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreBadOpen,
    ::testing::Values(BadOpenCase{"missing", BadFile::Missing, "unable to open database file"},
                      BadOpenCase{"empty_path", BadFile::EmptyPath, "unable to open database file"},
                      BadOpenCase{"wrong_password", BadFile::WrongPassword, "file is encrypted or is not a database"},
                      BadOpenCase{"random_bytes", BadFile::RandomBytes, "file is encrypted or is not a database"},
                      BadOpenCase{"plain_sqlite", BadFile::PlainSqlite, "file is encrypted or is not a database"},
                      BadOpenCase{"zero_bytes", BadFile::ZeroBytes, "file is encrypted or is not a database"},
                      BadOpenCase{"folder", BadFile::Folder, ""}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(StoreDatabase, ReconnectsOnUseOnceTheFileAppears)
{
    const QString later = dir.filePath(u"later/kwdba.dat"_s);
    QString error;
    // The open fails because the folder later does not exist yet; the database keeps the path to
    // try again.
    ASSERT_FALSE(db.open(later, kPassword, &error));

    Query q(db);
    EXPECT_THROW(q.open(u"SELECT * FROM users"_s), DatabaseError);

    ASSERT_TRUE(QDir(dir.path()).mkdir(u"later"_s));
    ASSERT_TRUE(QFile::copy(path, later));
    // No explicit open follows: the query reopens the remembered path, and the bound value finds
    // the Public row.
    q.open(u"SELECT * FROM users WHERE UserName = ?"_s, {u"Public"_s});
    EXPECT_TRUE(db.isOpen());
    EXPECT_TRUE(q.hasRows());
    EXPECT_EQ(db.path(), later);
}

TEST_F(StoreDatabase, ReconnectsAfterClose)
{
    open();
    db.close();
    EXPECT_FALSE(db.isOpen());
    // exec after close reopens the same file; SellerItems is empty in the delivered file, so 0
    // rows are deleted.
    EXPECT_EQ(db.exec(u"DELETE FROM SellerItems"_s), 0);
    EXPECT_TRUE(db.isOpen());
}

TEST_F(StoreDatabase, FileAndJournalArePrivateWhateverTheUmask)
{
    // Starting from a world-readable file with umask 0 means the 0600 checked below can only come
    // from the database layer setting modes.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    const mode_t old = ::umask(0);
    open();
    // A write makes the -wal and -shm files appear beside the database when it runs in WAL mode,
    // which the loop below requires.
    db.exec(u"INSERT INTO SellerItems (ItemID) VALUES (?)"_s, {u"1"_s});
    ::umask(old);

    EXPECT_EQ(fileMode(path), mode_t(0600));
    for (const QString &suffix : {u"-wal"_s, u"-shm"_s}) {
        ASSERT_TRUE(QFileInfo::exists(path + suffix)) << "not in WAL mode: " << suffix.toStdString();
        EXPECT_EQ(fileMode(path + suffix), mode_t(0600)) << suffix.toStdString();
    }
}

TEST(StoreBuiltFile, IsBesideTheProgramKeyedAndPrivate)
{
    // Checks the kwdba.dat the build placed in the test program's own folder, not the template
    // copy the fixture uses.
    const QString built = QCoreApplication::applicationDirPath() + u"/kwdba.dat"_s;
    ASSERT_TRUE(QFileInfo(built).isFile()) << built.toStdString();
    EXPECT_EQ(fileMode(built), mode_t(0600));

    // A plain SQLite file starts with this header; a keyed one does not.
    EXPECT_FALSE(readFile(built).startsWith(QByteArrayLiteral("SQLite format 3\0")));

    QTemporaryDir dir;
    const QString copy = dir.filePath(u"kwdba.dat"_s);
    ASSERT_TRUE(QFile::copy(built, copy));
    Database db;
    QString error;
    // With a wrong password the open fails with SQLite's not-a-database text, which shows the
    // built file is keyed.
    EXPECT_FALSE(db.open(copy, u"not the password"_s, &error));
    EXPECT_TRUE(error.contains(u"file is encrypted or is not a database"_s)) << error.toStdString();
    ASSERT_TRUE(db.open(copy, kPassword, &error)) << error.toStdString();
    Query q(db);
    // count(*) is named n so fieldInt can read it; one Public user and no SellerItems rows is the
    // delivered state.
    q.open(u"SELECT count(*) AS n FROM users WHERE UserName = 'Public'"_s);
    EXPECT_EQ(q.fieldInt(u"n"_s), 1);
    q.open(u"SELECT count(*) AS n FROM SellerItems"_s);
    EXPECT_EQ(q.fieldInt(u"n"_s), 0);
}

// --- statements and queries ---------------------------------------------

TEST_F(StoreDatabase, ExecReportsTheLibraryError)
{
    open();
    try {
        db.exec(u"DELETE FROM NoSuchTable"_s);
        FAIL() << "no error";
    } catch (const DatabaseError &e) {
        // The message is the library's text alone, with no path or prefix added.
        EXPECT_EQ(e.message(), u"no such table: NoSuchTable"_s);
    }
    // A misspelled keyword is a syntax error and throws too.
    EXPECT_THROW(db.exec(u"DELETE FORM SellerItems"_s), DatabaseError);
    // Text after the one statement that takes the values is never silently dropped.
    EXPECT_THROW(db.exec(u"INSERT INTO SellerItems (ItemID) VALUES (?); DELETE FROM users"_s, {u"1"_s}),
                 DatabaseError);
    Query users(db);
    EXPECT_THROW(users.open(u"SELECT * FROM users WHERE UserName = ?; DELETE FROM users"_s, {u"x"_s}),
                 DatabaseError);
    // A trailing comment after the one statement is accepted; only a further statement is refused.
    users.open(u"SELECT * FROM users -- trailing comment\n"_s);
    EXPECT_EQ(users.rowCount(), 1);
    // Wrong number of values is a fault of the caller, not a NULL.
    EXPECT_THROW(db.exec(u"INSERT INTO SellerItems (ItemID, ItemName) VALUES (?, ?)"_s, {u"1"_s}), DatabaseError);
    // Without bound values a script of several statements runs in full: exec returns 1, while the
    // count below finds both rows.
    EXPECT_EQ(db.exec(u"INSERT INTO SellerItems (ItemID) VALUES ('a'); INSERT INTO SellerItems (ItemID) VALUES ('b');"_s), 1);
    Query q(db);
    q.open(u"SELECT count(*) AS n FROM SellerItems"_s);
    EXPECT_EQ(q.fieldInt(u"n"_s), 2);
}

TEST_F(StoreDatabase, ValuesAreBoundNeverPasted)
{
    open();
    // Values holding quotes, a statement end, a comment marker, a format specifier and a question
    // mark; each must be stored and found again as literal text.
    const QStringList hostile{u"O'Brien"_s, u"a\"b"_s, u"x'); DROP TABLE SellerItems; --"_s, u"%s\\n?"_s};
    for (const QString &value : hostile)
        db.exec(u"INSERT INTO SellerItems (ItemID, ItemName) VALUES (?, ?)"_s, {value, value});

    Query q(db);
    for (const QString &value : hostile) {
        q.open(u"SELECT * FROM SellerItems WHERE ItemName = ?"_s, {value});
        ASSERT_EQ(q.rowCount(), 1) << value.toStdString();
        // Column names match without regard to case: "itemid" reads ItemID.
        EXPECT_EQ(q.fieldText(u"itemid"_s), value);
    }

    q.setSql(u"SELECT * FROM SellerItems WHERE ItemID = :id AND ItemName = @name"_s);
    // bindValue takes the name with or without its prefix: "id" binds :id, and "@name" binds
    // @name.
    q.bindValue(u"id"_s, hostile.at(0));
    q.bindValue(u"@name"_s, hostile.at(0));
    q.open();
    EXPECT_EQ(q.rowCount(), 1);

    q.setSql(u"SELECT * FROM SellerItems WHERE ItemID = :id"_s);
    // Binding a name the statement lacks throws on open, and :id stays unbound.
    q.bindValue(u":other"_s, 1);
    EXPECT_THROW(q.open(), DatabaseError);
    q.setSql(u"SELECT * FROM SellerItems WHERE ItemID = ?"_s);
    EXPECT_THROW(q.open(), DatabaseError) << "an unbound parameter must not read as NULL";
}

// Each case stores a value in a column and reads it with every accessor.
struct FieldCase
{
    // Each asX field is what the matching accessor must return for the stored value, both before
    // and after a fresh select.
    const char *label;
    const char *column;
    QVariant stored;
    bool asBool;
    qint64 asInt;
    double asFloat;
    QString asText;
};

class StoreFieldRead : public StoreDatabase, public ::testing::WithParamInterface<FieldCase>
{
};

TEST_P(StoreFieldRead, ConvertsAndDefaultsMissingValues)
{
    const FieldCase &c = GetParam();
    open();
    Query q(db);
    // An unfiltered select on the table lets append and post insert a row with only the case's
    // column set.
    q.selectFrom(u"SellerItems"_s);
    q.append();
    q.setField(QString::fromLatin1(c.column), c.stored);
    q.post();

    // Read back both from the posted row and from a fresh select.
    Query fresh(db);
    // ID is the key the database gave on post, read back from q to find the same row.
    fresh.selectFrom(u"SellerItems"_s, u"WHERE ID = ?"_s, {q.fieldInt64(u"ID"_s)});
    ASSERT_EQ(fresh.rowCount(), 1);
    for (const Query *r : {&q, &fresh}) {
        const QString col = QString::fromLatin1(c.column);
        EXPECT_EQ(r->fieldBool(col), c.asBool);
        EXPECT_EQ(r->fieldInt64(col), c.asInt);
        EXPECT_DOUBLE_EQ(r->fieldFloat(col), c.asFloat);
        EXPECT_EQ(r->fieldText(col), c.asText);
        // By position, as row-by-row code reads it.
        const int at = r->fieldIndex(col);
        ASSERT_GE(at, 0);
        // Reading by position gives the same value as reading by name.
        EXPECT_EQ(r->value(at), r->value(col));
        EXPECT_DOUBLE_EQ(r->fieldFloat(at), c.asFloat);
        EXPECT_EQ(r->fieldText(at), c.asText);
        EXPECT_EQ(r->fieldInt(at), r->fieldInt(col));
        EXPECT_EQ(r->fieldIndex(u"NoSuchField"_s), -1);
        // Position -1 gives empty text rather than throwing.
        EXPECT_TRUE(r->fieldText(-1).isEmpty());
        // Columns that were never set, and names that do not exist.
        const QString unset = col == u"ItemName"_s ? u"ShangJiaBianMa"_s : u"ItemName"_s;
        for (const QString &missing : {unset, u"NoSuchField"_s}) {
            EXPECT_FALSE(r->fieldBool(missing));
            EXPECT_EQ(r->fieldInt(missing), 0);
            EXPECT_EQ(r->fieldFloat(missing), 0.0);
            EXPECT_TRUE(r->fieldText(missing).isEmpty());
            EXPECT_FALSE(r->fieldDateTime(missing).isValid());
        }
    }
}

// Traced examples: price 19.9 reads as 20 by fieldInt64, so reading rounds; text "12.50" gives
// 12.5 and 13; text with no leading number reads as 0 and false; stored true reads back as text
// "1".
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreFieldRead,
    ::testing::Values(
        FieldCase{"null", "Stock", QVariant(), false, 0, 0.0, {}},
        FieldCase{"bool_true", "Stock", QVariant(true), true, 1, 1.0, u"1"_s},
        FieldCase{"bool_false", "Stock", QVariant(false), false, 0, 0.0, u"0"_s},
        FieldCase{"negative_int", "NodeIndex", QVariant(-1), true, -1, -1.0, u"-1"_s},
        FieldCase{"big_int", "SellCount", QVariant(qlonglong(5000000000)), true, 5000000000, 5e9, u"5000000000"_s},
        FieldCase{"price", "Price", QVariant(19.9), true, 20, 19.9, u"19.9"_s},
        FieldCase{"zero_price", "Price", QVariant(0.0), false, 0, 0.0, u"0"_s},
        FieldCase{"digits_text", "ItemID", QVariant(u"520123456789"_s), true, 520123456789, 520123456789.0,
                  u"520123456789"_s},
        FieldCase{"decimal_text", "ItemName", QVariant(u"12.50"_s), true, 13, 12.5, u"12.50"_s},
        FieldCase{"chinese_text", "ItemName", QVariant(u"连衣裙 夏季"_s), false, 0, 0.0, u"连衣裙 夏季"_s},
        FieldCase{"empty_text", "ItemName", QVariant(u""_s), false, 0, 0.0, {}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(StoreDatabase, DateTimesRoundTripAsIsoTextWhateverTheLocale)
{
    open();
    const char *oldLocale = std::setlocale(LC_ALL, nullptr);
    const std::string saved = oldLocale ? oldLocale : "C";
    // A German locale writes decimals with a comma, so reading and writing must not follow the
    // locale.
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // decimal comma, if installed
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    // Includes a leap day and the date-time marked as zero, which must round-trip like any other.
    const QList<QDateTime> times{QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58)),
                                 QDateTime(QDate(1899, 12, 30), QTime(0, 0)), // the zero date-time
                                 QDateTime(QDate(2009, 1, 5), QTime(8, 3, 1))};
    Query q(db);
    q.selectFrom(u"SellerItems"_s);
    for (const QDateTime &t : times) {
        q.append();
        q.setField(u"PostTime"_s, t);
        q.setField(u"Price"_s, 1.5);
        q.post();
    }
    q.selectFrom(u"SellerItems"_s, u"ORDER BY ID"_s);
    ASSERT_EQ(q.rowCount(), int(times.size()));
    for (const QDateTime &t : times) {
        EXPECT_EQ(q.fieldDateTime(u"PostTime"_s), t);
        // Text comes back in yyyy-MM-dd hh:mm:ss form, and the price keeps its decimal point under
        // the German locale.
        EXPECT_EQ(q.fieldText(u"PostTime"_s), t.toString(u"yyyy-MM-dd hh:mm:ss"_s));
        EXPECT_EQ(q.fieldText(u"Price"_s), u"1.5"_s);
        q.next();
    }
    EXPECT_TRUE(q.eof());

    // Restores the locale; this is only reached when no ASSERT above ended the test early.
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(StoreDatabase, WalksRowsInOrder)
{
    open();
    for (int i = 0; i < 3; ++i)
        db.exec(u"INSERT INTO SellerItems (ItemID, Stock) VALUES (?, ?)"_s, {QString::number(i), i * 10});
    Query q(db);
    // Before any open, eof is true and hasRows false.
    EXPECT_TRUE(q.eof()) << "a closed query has no rows";
    EXPECT_FALSE(q.hasRows());
    q.open(u"SELECT * FROM SellerItems ORDER BY Stock"_s);
    QList<int> seen;
    for (q.first(); !q.eof(); q.next())
        seen << q.fieldInt(u"Stock"_s);
    EXPECT_EQ(seen, (QList<int>{0, 10, 20}));
    // Calling next at the end does not throw or wrap; first goes back to row "0".
    q.next(); // past the end stays at the end
    EXPECT_TRUE(q.eof());
    q.first();
    EXPECT_EQ(q.fieldText(u"ItemID"_s), u"0"_s);

    // An empty result: the query is open with no rows and eof at once, yet its column names are
    // known, matched here without regard to case.
    q.open(u"SELECT * FROM SellerItems WHERE ItemID = ?"_s, {u"12345600"_s});
    EXPECT_TRUE(q.isOpen());
    EXPECT_FALSE(q.hasRows());
    EXPECT_TRUE(q.eof());
    EXPECT_TRUE(q.hasField(u"itemname"_s));
}

TEST_F(StoreDatabase, EditAndAppendWriteTheRightRows)
{
    open();
    Query q(db);
    // The condition matches nothing, so the query starts empty yet knows its table and columns,
    // which append needs.
    q.selectFrom(u"SellerItems"_s, u"WHERE ItemID = ?"_s, {u"12345600"_s});
    EXPECT_FALSE(q.hasRows());
    for (const QString &id : {u"11"_s, u"22"_s, u"33"_s}) {
        q.append();
        q.setField(u"ItemID"_s, id);
        q.setField(u"NodeIndex"_s, -1);
        q.post();
        EXPECT_EQ(q.fieldText(u"ItemID"_s), id);
        EXPECT_GT(q.fieldInt64(u"ID"_s), 0) << "the key the database gave is read back";
    }
    EXPECT_EQ(q.rowCount(), 3);

    // first then next moves to the second appended row, ItemID 22.
    q.first();
    q.next();
    q.edit();
    q.setField(u"NodeIndex"_s, 7);
    EXPECT_EQ(q.fieldInt(u"NodeIndex"_s), 7) << "the pending value is what reads";
    q.post();

    Query check(db);
    check.open(u"SELECT ItemID, NodeIndex FROM SellerItems ORDER BY ID"_s);
    QStringList rows;
    for (; !check.eof(); check.next())
        rows << check.fieldText(u"ItemID"_s) + u'=' + check.fieldText(u"NodeIndex"_s);
    // Ordered by ID, the rows appear in insert order, and only the edited one changed.
    EXPECT_EQ(rows, (QStringList{u"11=-1"_s, u"22=7"_s, u"33=-1"_s}));

    // cancel drops the pending change
    q.edit();
    q.setField(u"NodeIndex"_s, 99);
    q.cancel();
    // cancel drops the pending 99, and the read returns the posted 7.
    EXPECT_EQ(q.fieldInt(u"NodeIndex"_s), 7);
}

TEST_F(StoreDatabase, MisuseThrowsInsteadOfWritingSomewhereElse)
{
    open();
    Query q(db);
    // With no select, every editing call throws rather than writing anywhere.
    EXPECT_THROW(q.edit(), DatabaseError);
    EXPECT_THROW(q.append(), DatabaseError);
    EXPECT_THROW(q.post(), DatabaseError);
    EXPECT_THROW(q.setField(u"ItemID"_s, 1), DatabaseError);

    q.open(u"SELECT * FROM SellerItems"_s);
    EXPECT_THROW(q.append(), DatabaseError) << "a plain select does not know its table";

    q.selectFrom(u"SellerItems"_s);
    // The table is empty, so after selectFrom there is no current row to edit.
    EXPECT_THROW(q.edit(), DatabaseError) << "no current row";
    q.append();
    EXPECT_THROW(q.setField(u"NoSuchColumn"_s, 1), DatabaseError);
    // A field position below zero or one past the last column throws.
    EXPECT_THROW(q.setField(-1, 1), DatabaseError);
    EXPECT_THROW(q.setField(int(q.fieldNames().size()), 1), DatabaseError);
    EXPECT_THROW(q.next(), DatabaseError) << "moving away would lose the pending row";
    EXPECT_THROW(q.selectFrom(u"NoSuchTable"_s), DatabaseError);
    // A table name that is unknown, or that holds a quote and statement text, is refused.
    EXPECT_THROW(q.selectFrom(u"users\" WHERE 1; --"_s), DatabaseError);
}

TEST_F(StoreDatabase, FailedPostKeepsThePendingRow)
{
    open();
    // A TEMP table with ItemID NOT NULL, so posting a NULL ItemID fails inside the database.
    db.exec(u"CREATE TEMP TABLE strict_items (ID INTEGER PRIMARY KEY, ItemID TEXT NOT NULL)"_s);
    Query q(db);
    q.selectFrom(u"strict_items"_s);
    q.append();
    q.setField(u"ItemID"_s, QVariant());
    EXPECT_THROW(q.post(), DatabaseError);
    // After the failed post the query stays in Insert with its pending values, so the field can be
    // set and the post tried again.
    EXPECT_EQ(q.state(), Query::State::Insert);
    q.setField(u"ItemID"_s, u"ok"_s);
    q.post();
    EXPECT_EQ(q.rowCount(), 1);
    // the reused insert statement was reset after the failure
    q.append();
    q.setField(u"ItemID"_s, u"ok2"_s);
    q.post();
    EXPECT_EQ(q.rowCount(), 2);
}

TEST_F(StoreDatabase, ManyAppendsThroughOneQuery)
{
    open();
    const int n = 20000;
    Query q(db);
    q.selectFrom(u"SellerItems"_s, u"WHERE ItemID = ?"_s, {u"12345600"_s});
    for (int i = 0; i < n; ++i) {
        // Reselects once more than 5000 rows are held, so the query never keeps all 20000 rows
        // while every insert still goes through it.
        if (q.rowCount() > 5000)
            q.selectFrom(u"SellerItems"_s, u"WHERE ItemID = ?"_s, {u"12345600"_s});
        q.append();
        q.setField(u"SellerName"_s, u"店主"_s);
        q.setField(u"SellerID"_s, QString());
        q.setField(u"ItemID"_s, QString::number(500000000000LL + i));
        q.setField(u"ItemName"_s, QString(u"宝贝 "_s + QString::number(i)));
        q.setField(u"Price"_s, i / 100.0);
        q.setField(u"Stock"_s, i % 7);
        q.setField(u"PostTime"_s, QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(i));
        q.setField(u"NodeIndex"_s, -1);
        q.post();
    }
    Query check(db);
    // A distinct ItemID count equal to n shows each append wrote its own row and none was written
    // twice.
    check.open(u"SELECT count(*) AS n, count(DISTINCT ItemID) AS ids, max(ID) AS top FROM SellerItems"_s);
    EXPECT_EQ(check.fieldInt(u"n"_s), n);
    EXPECT_EQ(check.fieldInt(u"ids"_s), n);
    check.open(u"SELECT * FROM SellerItems WHERE ItemID = ?"_s, {QString::number(500000000000LL + n - 1)});
    EXPECT_EQ(check.fieldText(u"ItemName"_s), u"宝贝 "_s + QString::number(n - 1));
}

// --- one connection, two threads -------------------------------------------

TEST_F(StoreDatabase, WorkerInsertsWhileTheWindowUsesSettings)
{
    open();
    const int rows = 3000;
    std::atomic<bool> workerFailed{false};
    QString workerError;

    // The worker uses the same Database object as the main thread, only through Query objects of
    // its own.
    QThread *worker = QThread::create([&] {
        try {
            Query items(db);
            items.selectFrom(u"SellerItems"_s, u"WHERE ItemID = ?"_s, {u"12345600"_s});
            for (int i = 0; i < rows; ++i) {
                items.append();
                items.setField(u"ItemID"_s, QString::number(i));
                items.setField(u"ItemName"_s, QString(u"title "_s + QString::number(i)));
                items.setField(u"NodeIndex"_s, -1);
                items.post();
                // Every 500 rows a second query on the shared connection must still find the first
                // row exactly once.
                if (i % 500 == 0) {
                    Query lookup(db);
                    lookup.open(u"SELECT * FROM SellerItems WHERE ItemName = ?"_s, {u"title 0"_s});
                    if (lookup.rowCount() != 1)
                        throw DatabaseError(u"lookup found "_s + QString::number(lookup.rowCount()));
                }
            }
        } catch (const DatabaseError &e) {
            // The worker's error is stored and checked after wait, since a failure inside the
            // thread cannot end the test there.
            workerError = e.message();
            workerFailed = true;
        }
    });
    worker->start();

    store::UserSettingsStore settings(db);
    int rounds = 0;
    try {
        // Runs while the worker runs and at least 20 rounds, so settings loads and saves overlap
        // the inserts.
        while (!worker->isFinished() || rounds < 20) {
            // Five account names in turn: after round five, saves update existing rows, so users
            // ends with Public plus 5.
            const QString account = u"account"_s + QString::number(rounds % 5);
            store::CommentSettings s = settings.load(account);
            s.commentText = u"谢谢 "_s + QString::number(rounds);
            settings.save(account, s);
            ++rounds;
        }
    } catch (const DatabaseError &e) {
        ADD_FAILURE() << "main thread: " << e.message().toStdString();
    }
    worker->wait();
    delete worker;

    EXPECT_FALSE(workerFailed) << workerError.toStdString();
    Query check(db);
    check.open(u"SELECT count(*) AS n FROM SellerItems"_s);
    EXPECT_EQ(check.fieldInt(u"n"_s), rows);
    check.open(u"SELECT count(*) AS n FROM users"_s);
    // One delivered Public row plus the five accounts saved by the main thread.
    EXPECT_EQ(check.fieldInt(u"n"_s), 1 + 5);
}

} // namespace
