#pragma once
// The seller's own slots of the shelving plan, per account, in the database
// file. The pickers' slots are not among them.

#include "shelving/ShelvingSlot.h"

#include <QList>
#include <QString>

namespace store {
class Database;
}

namespace shelving {

class ShelvingPlanStore {
public:
    explicit ShelvingPlanStore(store::Database &db) : m_db(db) {}

    // Whether the file has the plan's table.
    bool available();
    // The account's slots in the order saved (ids 0); none without the
    // table. A row that does not read as a slot (an unknown job, no day, a
    // time that is none) is left out. Throws DatabaseError.
    QList<ShelvingSlot> load(const QString &account);
    // Replaces the account's slots in one transaction; false (and nothing
    // stored) when the file has no plan table. Throws DatabaseError.
    bool save(const QString &account, const QList<ShelvingSlot> &slots);

private:
    store::Database &m_db;
};

} // namespace shelving
