/*
 * Stores the seller's own plan slots per account in the ShelvingSlots table, keyed by UserName,
 * with Position keeping their order. Both load and save first check that the table exists and do
 * nothing when it does not. save replaces the account's rows inside one transaction, and load
 * filters out rows that do not read as slots.
 */
#include "shelving/ShelvingPlanStore.h"

#include "store/Database.h"
#include "store/Query.h"

namespace shelving {

using namespace Qt::StringLiterals;

namespace {

const QString kTimeFormat = u"HH:mm:ss"_s;

} // namespace

bool ShelvingPlanStore::available()
{
    store::Query q(m_db);
    // A file without the table makes load return nothing and save return false, instead of failing
    // on the missing table.
    q.open(u"SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'ShelvingSlots'"_s);
    return q.hasRows();
}

QList<ShelvingSlot> ShelvingPlanStore::load(const QString &account)
{
    QList<ShelvingSlot> out;
    if (!available())
        return out;
    store::Query q(m_db);
    // Rows that share a Position fall back to their ID order.
    q.open(u"SELECT SlotTime, Job, KeepOnSale, Weekdays FROM ShelvingSlots WHERE UserName = ? ORDER BY Position, ID"_s,
           {account});
    for (; !q.eof(); q.next()) {
        ShelvingSlot s;
        s.time = QTime::fromString(q.fieldText(u"SlotTime"_s), kTimeFormat);
        const int job = q.fieldInt(u"Job"_s);
        s.keepOnSale = q.fieldInt(u"KeepOnSale"_s);
        // Bits above the seven days are dropped, so a stored 0xff reads as 0x7f.
        s.days = Weekdays(q.fieldInt(u"Weekdays"_s) & kEveryDay);
        // These are the same rules the plan model applies to its own slots. Kept slots leave id at
        // 0.
        if (!s.time.isValid() || (job != UpShelfJob && job != OffShelfJob) || s.days == 0 || s.keepOnSale < 0)
            continue;
        s.job = ShelvingJob(job);
        out << s;
    }
    return out;
}

bool ShelvingPlanStore::save(const QString &account, const QList<ShelvingSlot> &slots)
{
    if (!available())
        return false;
    // The delete and all inserts commit together or not at all, so a failed save leaves the old
    // rows.
    m_db.exec(u"BEGIN IMMEDIATE"_s);
    try {
        m_db.exec(u"DELETE FROM ShelvingSlots WHERE UserName = ?"_s, {account});
        for (qsizetype i = 0; i < slots.size(); ++i) {
            const ShelvingSlot &s = slots[i];
            m_db.exec(u"INSERT INTO ShelvingSlots (UserName, Position, SlotTime, Job, KeepOnSale, Weekdays) "
                      "VALUES (?, ?, ?, ?, ?, ?)"_s,
                      {account, qlonglong(i + 1), s.time.toString(kTimeFormat), int(s.job), s.keepOnSale,
                       int(s.days & kEveryDay)});
        }
        m_db.exec(u"COMMIT"_s);
    } catch (...) {
        // ROLLBACK runs only while the transaction is still open; the exception is then rethrown
        // to the caller.
        if (m_db.inTransaction())
            m_db.exec(u"ROLLBACK"_s);
        throw;
    }
    return true;
}

} // namespace shelving
