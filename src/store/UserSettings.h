#pragma once
// The auto-rating settings of the logged-in account, kept in the users
// table: one row per account that saved its settings, plus the "Public"
// row with the defaults for every other account.

#include "store/Query.h"

#include <QString>

namespace store {

class Database;

struct CommentSettings
{
    bool autoComment = false; // start auto rating right after login
    int commentType = 0;      // 0: trades the buyer rated; 1: trades that need my rating
    QString commentText;

    friend bool operator==(const CommentSettings &, const CommentSettings &) = default;
};

inline constexpr auto kDatabasePassword = "mowtrapine";
inline constexpr auto kPublicUserName = "Public";

// The database file in folder ("kwdba.dat" before "kwdb.dat"), or an
// empty path when neither exists.
QString findDatabaseFile(const QString &folder);

// The message shown when the database cannot be opened at start-up.
QString openFailureMessage(const QString &path, const QString &errorText);

// Finds the database file in folder and opens it with the program's
// password. Returns an empty text on success, else the message to show;
// the connection then stays closed and reconnects on its next use.
QString openProgramDatabase(Database &db, const QString &folder);

// The comment text as stored: without leading and trailing blanks and
// control characters (everything up to U+0020, line breaks included).
QString trimCommentText(const QString &text);

// The settings query of the window: holds the row loaded last, and saving
// works on that row. Runs on the UI thread. Throws DatabaseError.
class UserSettingsStore
{
public:
    explicit UserSettingsStore(Database &db);

    // Loads the account's own row (the name compares exactly and goes in
    // as a parameter), else the "Public" row. Without either, the settings
    // are false / 0 / empty. A stored CommentType other than 0 reads as 1.
    CommentSettings load(const QString &accountName);

    // Writes into the loaded row when it is the account's own row, else
    // appends a row for the account (the "Public" row is never changed),
    // then loads again. Saving before any load throws and stores nothing.
    void save(const QString &accountName, const CommentSettings &settings);

    bool isLoaded() const { return m_query.isOpen(); }
    // The account name of the loaded row ("Public" for the defaults),
    // empty when no row is loaded.
    QString loadedUserName() const;

private:
    CommentSettings current() const;

    Query m_query;
    QString m_loadedFor; // the account name the loaded row was looked up for
};

} // namespace store
