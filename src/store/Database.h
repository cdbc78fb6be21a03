#pragma once
// One connection to the program's keyed database file.
//
// The connection is opened in serialized mode and shared by the UI thread
// and the item worker; every statement runs whole under the connection's
// own lock, so statements from different threads never interleave.
//
// Error handling: open() and ensureOpen() report failures as a value (the
// caller shows a message and goes on). Everything that runs a statement
// throws store::DatabaseError with the library's own error text: inside a
// worker that ends the job, in a window handler the caller shows it in a
// message box.

#include <QMutex>
#include <QString>
#include <QVariantList>

#include <stdexcept>

struct sqlite3;

namespace store {

class DatabaseError : public std::runtime_error
{
public:
    // code: the library's result code, 0 when the error is none of its.
    explicit DatabaseError(const QString &message, int code = 0);
    const QString &message() const { return m_message; }
    // The disk (or the file's size limit) is full: nothing more can be
    // written until room is made, so trying row after row only repeats it.
    bool isDiskFull() const;

private:
    QString m_message;
    int m_code = 0;
};

class Database
{
public:
    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens an existing file (never creates one), keys it with the password
    // and reads it once, so a wrong password or a file that is no database
    // fails here rather than at the first query. The path and password are
    // kept for ensureOpen() even when the open fails. On failure *error gets
    // the library's text and the connection stays closed.
    bool open(const QString &path, const QString &password, QString *error = nullptr);
    bool isOpen() const;
    // Closes the connection. Queries on it must not be running; statements
    // they still hold are released when those queries close.
    void close();
    // Connects again with the last path and password when closed.
    bool ensureOpen(QString *error = nullptr);

    QString path() const;

    // Whether a transaction begun with BEGIN is still open (the library
    // rolls one back by itself after some errors, a full disk among them).
    bool inTransaction() const;

    // Runs a statement without rows with positional parameters (or, without
    // parameters, several statements separated by ";"). Returns the number
    // of rows changed. Throws DatabaseError.
    int exec(const QString &sql, const QVariantList &params = {});

    // Whether the file holds a table of that name (a file of no version of
    // this program may lack the tables added since the first). Throws.
    bool hasTable(const QString &name);

    // For Query: the open handle (connecting first, throwing the connect
    // error) and a counter that changes whenever the handle changes, so
    // statements prepared on an earlier handle are not reused.
    sqlite3 *handle(quint64 *generation = nullptr);

private:
    bool openLocked(QString *error);
    void closeLocked();

    mutable QMutex m_mutex;
    sqlite3 *m_db = nullptr;
    quint64 m_generation = 0;
    QString m_path;
    QString m_password;
};

} // namespace store
