#include "store/SchemaUpgrade.h"

#include "store/SqliteUtil.h"

namespace store {

namespace {

// Each step brings a file from the version before it to its own version.
// The tables are written as schema.sql writes them; a file upgraded step by
// step ends with the same tables as a file built from schema.sql.
struct UpgradeStep {
    int version;
    const char *statements;
};

const UpgradeStep kSteps[] = {
    // The price jobs' limits and history, for undo.
    {2, "CREATE TABLE IF NOT EXISTS PriceLimits ("
        "  ID               INTEGER PRIMARY KEY,"
        "  UserName         TEXT,"
        "  MaxChangePercent REAL,"
        "  FloorOn          BOOLEAN,"
        "  FloorMargin      REAL,"
        "  MarginInPercent  BOOLEAN"
        ");"
        "CREATE TABLE IF NOT EXISTS PriceJobs ("
        "  ID       INTEGER PRIMARY KEY,"
        "  JobID    INTEGER,"
        "  UserName TEXT,"
        "  JobTime  DATETIME,"
        "  ItemID   TEXT,"
        "  OldPrice REAL,"
        "  NewPrice REAL,"
        "  Undone   BOOLEAN"
        ");"
        "CREATE INDEX IF NOT EXISTS PriceJobs_JobID ON PriceJobs (JobID);"},
    // The record of every rating attempt.
    {3, "CREATE TABLE IF NOT EXISTS RatingRecords ("
        "  ID        INTEGER PRIMARY KEY,"
        "  UserName  TEXT,"
        "  RateTime  DATETIME,"
        "  TradeID   TEXT,"
        "  BuyerNick TEXT,"
        "  RateText  TEXT,"
        "  Answer    TEXT,"
        "  LeftList  BOOLEAN"
        ");"
        "CREATE INDEX IF NOT EXISTS RatingRecords_UserName ON RatingRecords (UserName, ID);"},
    // What auto rating leaves alone, its daily limit, and the pool of texts.
    {4, "CREATE TABLE IF NOT EXISTS RatingRules ("
        "  ID         INTEGER PRIMARY KEY,"
        "  UserName   TEXT,"
        "  SkipBuyers TEXT,"
        "  SkipTrades TEXT,"
        "  DailyLimit INTEGER,"
        "  TextOrder  INTEGER"
        ");"
        "CREATE TABLE IF NOT EXISTS RatingTexts ("
        "  ID       INTEGER PRIMARY KEY,"
        "  UserName TEXT,"
        "  Position INTEGER,"
        "  Text     TEXT"
        ");"},
    // The choices remembered per account.
    {5, "CREATE TABLE IF NOT EXISTS RememberedChoices ("
        "  ID       INTEGER PRIMARY KEY,"
        "  UserName TEXT,"
        "  Name     TEXT,"
        "  Value    TEXT"
        ");"
        "CREATE UNIQUE INDEX IF NOT EXISTS RememberedChoices_UserName ON RememberedChoices (UserName, Name);"},
    // The seller's own slots of the shelving plan.
    {6, "CREATE TABLE IF NOT EXISTS ShelvingSlots ("
        "  ID         INTEGER PRIMARY KEY,"
        "  UserName   TEXT,"
        "  Position   INTEGER,"
        "  SlotTime   TEXT,"
        "  Job        INTEGER,"
        "  KeepOnSale INTEGER,"
        "  Weekdays   INTEGER"
        ");"
        "CREATE INDEX IF NOT EXISTS ShelvingSlots_UserName ON ShelvingSlots (UserName, Position);"},
    // The history of shelving jobs and the item counts they saw.
    {7, "CREATE TABLE IF NOT EXISTS ShelvingRuns ("
        "  ID         INTEGER PRIMARY KEY,"
        "  UserName   TEXT,"
        "  StartTime  DATETIME,"
        "  EndTime    DATETIME,"
        "  Job        INTEGER,"
        "  Origin     TEXT,"
        "  PagesRead  INTEGER,"
        "  ItemsMoved INTEGER,"
        "  Result     TEXT"
        ");"
        "CREATE INDEX IF NOT EXISTS ShelvingRuns_UserName ON ShelvingRuns (UserName, ID);"
        "CREATE TABLE IF NOT EXISTS ShelfCounts ("
        "  ID        INTEGER PRIMARY KEY,"
        "  UserName  TEXT,"
        "  SeenAt    DATETIME,"
        "  OnSale    INTEGER,"
        "  Warehouse INTEGER"
        ");"
        "CREATE INDEX IF NOT EXISTS ShelfCounts_UserName ON ShelfCounts (UserName, SeenAt);"},
};

bool needsUpgrade(int version) { return version >= 1 && version < kSchemaVersion; }

} // namespace

int schemaVersion(sqlite3 *db)
{
    detail::Statement stmt = detail::prepare(db, QByteArrayLiteral("PRAGMA user_version"));
    detail::ConnectionLock lock(db);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW)
        throw detail::failure(db);
    return sqlite3_column_int(stmt.get(), 0);
}

void upgradeSchema(sqlite3 *db)
{
    // Most opens find the file current: no write, no lock.
    if (!needsUpgrade(schemaVersion(db)))
        return;
    detail::execute(db, QStringLiteral("BEGIN IMMEDIATE"));
    try {
        // Another connection may have upgraded it meanwhile.
        const int from = schemaVersion(db);
        if (needsUpgrade(from)) {
            for (const UpgradeStep &step : kSteps) {
                if (step.version > from)
                    detail::execute(db, QString::fromUtf8(step.statements));
            }
            detail::execute(db, QStringLiteral("PRAGMA user_version = ") + QString::number(kSchemaVersion));
            qCInfo(lcStore) << "database file upgraded from version" << from << "to" << kSchemaVersion;
        }
        detail::execute(db, QStringLiteral("COMMIT"));
    } catch (...) {
        if (sqlite3_get_autocommit(db) == 0)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

} // namespace store
