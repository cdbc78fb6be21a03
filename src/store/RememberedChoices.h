#pragma once
// The choices a seller makes on the window's pages (shelving times and the
// keep count, price bands, selection values, the price operation), kept
// per account in the database file while that account's switch
// "记住上次的设置" is on. The switch is off for an account that never set it,
// and then every choice starts from its default at every program start.
//
// A choice is a name (the control's name, e.g. "dtpUpItem") and its value
// as text; what the text means is the business of whoever reads it. Values
// are kept whatever the switch says, so switching it off and on again loses
// nothing; only restore() looks at the switch.
//
// Runs on the UI thread over the window's connection. Every call throws
// DatabaseError when the file cannot be read or written. A file without the
// table (one of no version of this program) reads as "switch off, nothing
// stored", and writes to it store nothing and return false.

#include <QHash>
#include <QString>

namespace store {

class Database;

class RememberedChoices
{
public:
    using Values = QHash<QString, QString>; // name -> value

    explicit RememberedChoices(Database &db) : m_db(db) {}

    bool available();

    // The account's switch.
    bool isOn(const QString &account);
    bool setOn(const QString &account, bool on);

    // The values to put back at the account's login: those stored when its
    // switch is on, none when it is off.
    Values restore(const QString &account);
    // Every value stored for the account, whatever its switch says.
    Values stored(const QString &account);
    // Stores the values in one transaction, each replacing the account's
    // earlier value of that name; names not given keep theirs.
    bool save(const QString &account, const Values &values);

private:
    void put(const QString &account, const QString &name, const QString &value);

    Database &m_db;
};

} // namespace store
