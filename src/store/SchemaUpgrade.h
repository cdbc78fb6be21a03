#pragma once
// The database file knows the version of its tables (PRAGMA user_version).
// A file delivered by an earlier version of the program, or kept by a
// reinstall, is brought up to the current version when it is opened: the
// tables added since are created, and every existing row stays.

struct sqlite3;

namespace store {

// The version schema.sql builds.
inline constexpr int kSchemaVersion = 7;

// Reads the file's version (0 when it says none).
int schemaVersion(sqlite3 *db);

// Adds what the versions after the file's own added, in one transaction,
// so two connections opening an old file at once upgrade it once. A file
// without a version (no file of this program) or of a later version is
// left alone. Throws DatabaseError; the file is then as it was.
void upgradeSchema(sqlite3 *db);

} // namespace store
