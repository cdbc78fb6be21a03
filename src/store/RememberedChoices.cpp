/*
 * Keeps per-account choices as name/value text rows in the RememberedChoices table, with one
 * reserved name whose row holds the account's switch as "1" or "0". Each public call first asks
 * available(), so a file without the table reads as off and empty, and writes to it return false.
 * put() writes a single value as an update, falling back to an insert, and save() runs many puts
 * inside one immediate transaction that rolls back and rethrows on any failure. restore() returns
 * stored() only while isOn() holds.
 */
#include "store/RememberedChoices.h"

#include "store/Database.h"
#include "store/Query.h"

using namespace Qt::Literals::StringLiterals;

namespace store {

namespace {

const QString kTable = u"RememberedChoices"_s;
// The switch's own row: no control has this name.
const QString kSwitch = u"记住上次的设置"_s;

} // namespace

bool RememberedChoices::available() { return m_db.hasTable(kTable); }

bool RememberedChoices::isOn(const QString &account)
{
    if (!available())
        return false;
    Query q(m_db);
    q.open(u"SELECT Value FROM RememberedChoices WHERE UserName = ? AND Name = ?"_s, {account, kSwitch});
    // Only the exact text "1" counts as on; no switch row (an account that never set it) or "0"
    // reads as off.
    return q.hasRows() && q.fieldText(u"Value"_s) == u"1"_s;
}

bool RememberedChoices::setOn(const QString &account, bool on)
{
    if (!available())
        return false;
    put(account, kSwitch, on ? u"1"_s : u"0"_s);
    return true;
}

RememberedChoices::Values RememberedChoices::restore(const QString &account)
{
    return isOn(account) ? stored(account) : Values();
}

RememberedChoices::Values RememberedChoices::stored(const QString &account)
{
    Values values;
    if (!available())
        return values;
    Query q(m_db);
    // The switch row is left out, so the map holds only control choices.
    q.open(u"SELECT Name, Value FROM RememberedChoices WHERE UserName = ? AND Name <> ?"_s, {account, kSwitch});
    for (; !q.eof(); q.next())
        values.insert(q.fieldText(u"Name"_s), q.fieldText(u"Value"_s));
    return values;
}

bool RememberedChoices::save(const QString &account, const Values &values)
{
    if (!available())
        return false;
    if (values.isEmpty())
        return true;
    // IMMEDIATE takes the write lock before the first put, so all the values are committed
    // together or none are.
    m_db.exec(u"BEGIN IMMEDIATE"_s);
    try {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            if (it.key() != kSwitch) // the switch changes only through setOn()
                put(account, it.key(), it.value());
        m_db.exec(u"COMMIT"_s);
    } catch (...) {
        // SQLite treats a ROLLBACK with no open transaction as an error, which would replace the
        // error being rethrown.
        if (m_db.inTransaction())
            m_db.exec(u"ROLLBACK"_s);
        throw;
    }
    return true;
}

void RememberedChoices::put(const QString &account, const QString &name, const QString &value)
{
    // exec() returns the rows changed; 0 means the account has no row of that name yet, so one is
    // inserted.
    if (m_db.exec(u"UPDATE RememberedChoices SET Value = ? WHERE UserName = ? AND Name = ?"_s, {value, account, name})
        == 0)
        m_db.exec(u"INSERT INTO RememberedChoices (UserName, Name, Value) VALUES (?, ?, ?)"_s, {account, name, value});
}

} // namespace store
