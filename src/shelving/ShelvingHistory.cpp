/*
 * Reads and writes the ShelvingRuns and ShelfCounts tables. Every write goes through
 * writeAndPrune, which puts the insert and a pruning DELETE in one IMMEDIATE transaction and rolls
 * both back on any exception before rethrowing. Times are stored as zero-padded text, largest unit
 * first, so SQL comparisons and ORDER BY on SeenAt follow time order. countsSince rebuilds the
 * chart's input from the rows that noteCount keeps.
 */
#include "shelving/ShelvingHistory.h"

#include "shelving/ShelvingChartModel.h"
#include "store/Database.h"
#include "store/Query.h"

#include <algorithm>

namespace shelving {

using namespace Qt::StringLiterals;

namespace {

const QString kTimeFormat = u"yyyy-MM-dd hh:mm:ss"_s;

QVariant optionalValue(const std::optional<int> &v) { return v ? QVariant(*v) : QVariant(); }

// A NULL column reads as no count rather than 0.
std::optional<int> optionalField(const store::Query &q, const QString &name)
{
    if (q.value(name).isNull())
        return std::nullopt;
    return q.fieldInt(name);
}

QString jobText(ShelvingJob job) { return job == OffShelfJob ? u"下架"_s : u"上架"_s; }

} // namespace

QString buttonOrigin(ShelvingJob job) { return job == OffShelfJob ? u"一键下架"_s : u"一键上架"_s; }

QString slotOrigin(const QTime &slotTime) { return u"时段 "_s + slotTime.toString(u"HH:mm:ss"_s); }

bool ShelvingHistory::available()
{
    store::Query q(m_db);
    // A file that has only one of the two tables reads as unavailable.
    q.open(u"SELECT count(*) AS Tables FROM sqlite_master WHERE type = 'table' AND name IN ('ShelvingRuns', 'ShelfCounts')"_s);
    return q.fieldInt(u"Tables"_s) == 2;
}

void ShelvingHistory::writeAndPrune(const std::function<void()> &write, const QString &prune, const QVariantList &params)
{
    // IMMEDIATE takes the write lock at BEGIN, so a competing writer is stopped before anything is
    // written.
    m_db.exec(u"BEGIN IMMEDIATE"_s);
    try {
        write();
        m_db.exec(prune, params);
        m_db.exec(u"COMMIT"_s);
    } catch (...) {
        // The check skips ROLLBACK when the failure already ended the transaction, so the original
        // exception is the one rethrown.
        if (m_db.inTransaction())
            m_db.exec(u"ROLLBACK"_s);
        throw;
    }
}

qint64 ShelvingHistory::addRun(const QString &account, const ShelvingRun &run)
{
    qint64 id = 0;
    // Everything older than the account's newest kKeptRuns (the index on
    // UserName, ID finds the first of them).
    const QString prune = u"DELETE FROM ShelvingRuns WHERE UserName = ?1 AND ID <= "
                          "(SELECT ID FROM ShelvingRuns WHERE UserName = ?1 ORDER BY ID DESC LIMIT 1 OFFSET ?2)"_s;
    // OFFSET ?2 with kKeptRuns 50 picks the 51st newest ID, and deleting it and every lower ID
    // leaves the newest 50. With 50 runs or fewer the subquery is NULL and nothing is deleted.
    writeAndPrune(
        [&] {
            store::Query q(m_db);
            // WHERE 0 matches no rows, so the query opens on the table's columns without loading
            // any before append.
            q.selectFrom(u"ShelvingRuns"_s, u"WHERE 0"_s);
            q.append();
            q.setField(u"UserName"_s, account);
            q.setField(u"StartTime"_s, run.start.toString(kTimeFormat));
            q.setField(u"EndTime"_s, run.end.toString(kTimeFormat));
            q.setField(u"Job"_s, int(run.job));
            q.setField(u"Origin"_s, run.origin);
            q.setField(u"PagesRead"_s, run.pagesRead);
            q.setField(u"ItemsMoved"_s, run.itemsMoved);
            q.setField(u"Result"_s, run.result);
            q.post();
            id = q.fieldInt64(u"ID"_s);
        },
        prune, {account, kKeptRuns});
    return id;
}

QList<ShelvingRun> ShelvingHistory::latestRuns(const QString &account, int count)
{
    store::Query q(m_db);
    q.open(u"SELECT ID, StartTime, EndTime, Job, Origin, PagesRead, ItemsMoved, Result FROM ShelvingRuns "
           "WHERE UserName = ? ORDER BY ID DESC LIMIT ?"_s,
           {account, count});
    QList<ShelvingRun> out;
    for (; !q.eof(); q.next()) {
        ShelvingRun r;
        r.id = q.fieldInt64(u"ID"_s);
        r.start = QDateTime::fromString(q.fieldText(u"StartTime"_s), kTimeFormat);
        r.end = QDateTime::fromString(q.fieldText(u"EndTime"_s), kTimeFormat);
        // Any stored Job other than OffShelfJob's value reads as UpShelfJob.
        r.job = q.fieldInt(u"Job"_s) == OffShelfJob ? OffShelfJob : UpShelfJob;
        r.origin = q.fieldText(u"Origin"_s);
        r.pagesRead = q.fieldInt(u"PagesRead"_s);
        r.itemsMoved = q.fieldInt(u"ItemsMoved"_s);
        r.result = q.fieldText(u"Result"_s);
        out << r;
    }
    return out;
}

std::optional<int> ShelvingHistory::lastKept(const QString &account, const QString &column)
{
    store::Query q(m_db);
    // The column is one of two names written here, never a caller's text.
    q.open(u"SELECT "_s + column + u" AS Count FROM ShelfCounts WHERE UserName = ? AND "_s + column
               + u" IS NOT NULL ORDER BY ID DESC LIMIT 1"_s,
           {account});
    // No row with that kind gives nullopt, which differs from any count, so the first count of
    // each kind is always kept.
    if (!q.hasRows())
        return std::nullopt;
    return q.fieldInt(u"Count"_s);
}

int ShelvingHistory::noteCount(const QString &account, const ShelfCount &count)
{
    // Only the kinds that changed are copied in. If the last kept values are OnSale 12 and
    // Warehouse 3, a count of 12 and 5 inserts (time, NULL, 5).
    ShelfCount keep{count.seenAt, {}, {}};
    if (count.onSale && lastKept(account, u"OnSale"_s) != count.onSale)
        keep.onSale = count.onSale;
    if (count.warehouse && lastKept(account, u"Warehouse"_s) != count.warehouse)
        keep.warehouse = count.warehouse;
    if (!keep.onSale && !keep.warehouse)
        return 0;
    // Counts seen before the chart's days, up to this one, but the last of
    // each kind among them.
    const QString prune = u"DELETE FROM ShelfCounts WHERE UserName = ?1 AND SeenAt < ?2"
                          " AND ID NOT IN (SELECT ID FROM ShelfCounts WHERE UserName = ?1 AND SeenAt < ?2"
                          " AND OnSale IS NOT NULL ORDER BY SeenAt DESC, ID DESC LIMIT 1)"
                          " AND ID NOT IN (SELECT ID FROM ShelfCounts WHERE UserName = ?1 AND SeenAt < ?2"
                          " AND Warehouse IS NOT NULL ORDER BY SeenAt DESC, ID DESC LIMIT 1)"_s;
    // The cutoff is kDays before this count's own seenAt, not before the clock.
    writeAndPrune(
        [&] {
            m_db.exec(u"INSERT INTO ShelfCounts (UserName, SeenAt, OnSale, Warehouse) VALUES (?, ?, ?, ?)"_s,
                      {account, keep.seenAt.toString(kTimeFormat), optionalValue(keep.onSale),
                       optionalValue(keep.warehouse)});
        },
        prune, {account, keep.seenAt.addDays(-ShelvingChartModel::kDays).toString(kTimeFormat)});
    return 1;
}

QList<ShelfCount> ShelvingHistory::countsSince(const QString &account, const QDateTime &from)
{
    QList<ShelfCount> out;
    const QString since = from.toString(kTimeFormat);
    // The last of each kind before the window, then the window's own.
    for (const QString &column : {u"OnSale"_s, u"Warehouse"_s}) {
        store::Query before(m_db);
        // This is the newest row before `from` that has this kind set; the model treats its count
        // as holding from the chart's start.
        before.open(u"SELECT SeenAt, "_s + column + u" AS Count FROM ShelfCounts WHERE UserName = ? AND SeenAt < ? AND "_s
                        + column + u" IS NOT NULL ORDER BY SeenAt DESC, ID DESC LIMIT 1"_s,
                    {account, since});
        if (before.hasRows()) {
            ShelfCount c{QDateTime::fromString(before.fieldText(u"SeenAt"_s), kTimeFormat), {}, {}};
            (column == u"OnSale"_s ? c.onSale : c.warehouse) = before.fieldInt(u"Count"_s);
            out << c;
        }
    }
    // Sorting the two rows found before the window keeps the list oldest first ahead of the
    // window's rows.
    std::sort(out.begin(), out.end(), [](const ShelfCount &a, const ShelfCount &b) { return a.seenAt < b.seenAt; });
    store::Query q(m_db);
    // A row at exactly `from` belongs to the window; rows with the same SeenAt keep their
    // insertion order by ID.
    q.open(u"SELECT SeenAt, OnSale, Warehouse FROM ShelfCounts WHERE UserName = ? AND SeenAt >= ? ORDER BY SeenAt, ID"_s,
           {account, since});
    for (; !q.eof(); q.next())
        out << ShelfCount{QDateTime::fromString(q.fieldText(u"SeenAt"_s), kTimeFormat),
                          optionalField(q, u"OnSale"_s), optionalField(q, u"Warehouse"_s)};
    return out;
}

QStringList runCaptions()
{
    return {u"开始"_s, u"结束"_s, u"任务"_s, u"来源"_s, u"读取页数"_s, u"移动宝贝"_s, u"结果"_s};
}

QStringList runFields(const ShelvingRun &run)
{
    // The end column shows only the time of day.
    return {run.start.toString(kTimeFormat), run.end.toString(u"hh:mm:ss"_s), jobText(run.job), run.origin,
            QString::number(run.pagesRead), QString::number(run.itemsMoved), run.result};
}

} // namespace shelving
