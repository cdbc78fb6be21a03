/*
 * Keeps each price job's per-item changes in the PriceJobs table so the job can be undone, and
 * each account's price limits in the PriceLimits table. Every method first checks that its table
 * exists; without it, it returns nothing, zero, false or default limits and leaves the database
 * alone. A job's number is one more than the largest so far, and its rows start with Undone 0.
 * Undoing sets Undone to 1 for one item or a whole job, and lastJob finds the account's newest job
 * that still has rows not undone.
 */
#include "items/PriceJobHistory.h"

#include "store/Database.h"
#include "store/Query.h"

namespace items {

namespace {

// lastJob parses JobTime with this same format, so writing and reading must keep to it.
const char kTimeFormat[] = "yyyy-MM-dd hh:mm:ss";

} // namespace

bool PriceJobHistory::available() { return m_db.hasTable(QStringLiteral("PriceJobs")); }

std::optional<qint64> PriceJobHistory::newJob()
{
    if (!available())
        return std::nullopt;
    store::Query last(m_db);
    // coalesce turns an empty table into 0, so the first job is 1; with a largest JobID of 7 the
    // next job is 8.
    last.open(QStringLiteral("SELECT coalesce(max(JobID), 0) AS LastJob FROM PriceJobs"));
    return last.fieldInt64(QStringLiteral("LastJob")) + 1;
}

void PriceJobHistory::addChange(qint64 jobId, const QString &account, const QDateTime &time, const PriceChange &change)
{
    m_db.exec(QStringLiteral("INSERT INTO PriceJobs (JobID, UserName, JobTime, ItemID, OldPrice, NewPrice, Undone) "
                             "VALUES (?, ?, ?, ?, ?, ?, 0)"),
              {jobId, account, time.toString(QString::fromLatin1(kTimeFormat)), change.itemId, change.oldPrice,
               change.newPrice});
}

std::optional<qint64> PriceJobHistory::save(const QString &account, const QDateTime &time, const QList<PriceChange> &changes)
{
    if (!available())
        return std::nullopt;
    // The job number is read and all its rows written in one transaction, so a failure leaves none
    // of the job's rows behind.
    m_db.exec(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        const qint64 jobId = *newJob();
        for (const PriceChange &change : changes)
            addChange(jobId, account, time, change);
        m_db.exec(QStringLiteral("COMMIT"));
        return jobId;
    } catch (...) {
        // Rolls back only while a transaction is still open, then rethrows so the caller gets the
        // database error.
        if (m_db.inTransaction())
            m_db.exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

std::optional<PriceJobRecord> PriceJobHistory::lastJob(const QString &account)
{
    if (!available())
        return std::nullopt;
    store::Query q(m_db);
    // The inner query picks the account's highest job with rows not undone; the outer one returns
    // only that job's rows not undone, in insertion order.
    q.open(QStringLiteral("SELECT JobID, JobTime, ItemID, OldPrice, NewPrice FROM PriceJobs WHERE Undone = 0 AND JobID = "
                          "(SELECT max(JobID) FROM PriceJobs WHERE UserName = ? AND Undone = 0) ORDER BY ID"),
           {account});
    if (!q.hasRows())
        return std::nullopt;
    PriceJobRecord job;
    job.jobId = q.fieldInt64(QStringLiteral("JobID"));
    job.time = QDateTime::fromString(q.fieldText(QStringLiteral("JobTime")), QString::fromLatin1(kTimeFormat));
    // The first row is already current after open, so the loop reads every row once.
    for (; !q.eof(); q.next())
        job.changes.append({q.fieldText(QStringLiteral("ItemID")), q.fieldFloat(QStringLiteral("OldPrice")),
                            q.fieldFloat(QStringLiteral("NewPrice"))});
    return job;
}

void PriceJobHistory::markUndone(qint64 jobId, const QString &itemId)
{
    if (available())
        m_db.exec(QStringLiteral("UPDATE PriceJobs SET Undone = 1 WHERE JobID = ? AND ItemID = ?"), {jobId, itemId});
}

int PriceJobHistory::giveUp(qint64 jobId)
{
    if (!available())
        return 0;
    // Returns the number of rows this call marked undone; rows already undone are not counted.
    return m_db.exec(QStringLiteral("UPDATE PriceJobs SET Undone = 1 WHERE JobID = ? AND Undone = 0"), {jobId});
}

bool PriceLimitsStore::available() { return m_db.hasTable(QStringLiteral("PriceLimits")); }

PriceLimits PriceLimitsStore::load(const QString &account)
{
    PriceLimits limits;
    if (!available())
        return limits;
    store::Query q(m_db);
    q.open(QStringLiteral("SELECT * FROM PriceLimits WHERE UserName = ? ORDER BY ID"), {account});
    if (!q.hasRows())
        return limits;
    // When an account has several rows, only the first by ID is read.
    limits.maxChangePercent = q.fieldFloat(QStringLiteral("MaxChangePercent"));
    limits.floorOn = q.fieldBool(QStringLiteral("FloorOn"));
    limits.floorMargin = q.fieldFloat(QStringLiteral("FloorMargin"));
    limits.marginInPercent = q.fieldBool(QStringLiteral("MarginInPercent"));
    return limits;
}

bool PriceLimitsStore::save(const QString &account, const PriceLimits &limits)
{
    if (!available())
        return false;
    const QVariantList values{limits.maxChangePercent, limits.floorOn, limits.floorMargin, limits.marginInPercent, account};
    // When the update changes no row, the account has no limits row yet, so one is inserted with
    // the same values in the same order.
    if (m_db.exec(QStringLiteral("UPDATE PriceLimits SET MaxChangePercent = ?, FloorOn = ?, FloorMargin = ?, "
                                 "MarginInPercent = ? WHERE UserName = ?"),
                  values) == 0)
        m_db.exec(QStringLiteral("INSERT INTO PriceLimits (MaxChangePercent, FloorOn, FloorMargin, MarginInPercent, "
                                 "UserName) VALUES (?, ?, ?, ?, ?)"),
                  values);
    return true;
}

} // namespace items
