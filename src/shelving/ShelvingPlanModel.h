#pragma once
// The shelving plan as the page's table shows it: the two pickers' slots
// first (changed only through the pickers and the keep box), then the
// seller's own slots in the order of their times. Each row shows the time,
// the job with its keep count, and the weekdays.

#include "shelving/ShelvingSlot.h"

#include <QAbstractTableModel>
#include <QList>

namespace shelving {

class ShelvingPlanModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { TimeColumn, JobColumn, DaysColumn, ColumnCount };

    explicit ShelvingPlanModel(QObject *parent = nullptr);

    // The whole plan in its order: pickers first.
    const QList<ShelvingSlot> &slots() const { return m_slots; }
    // The seller's own slots alone.
    QList<ShelvingSlot> ownSlots() const;
    const ShelvingSlot *slotById(int id) const;

    // What the pickers and the keep box show now.
    void setPickers(QTime upShelf, QTime offShelf, int keepOnSale);
    // Replaces the seller's own slots (ids are given anew).
    void setOwnSlots(const QList<ShelvingSlot> &slots);
    // Adds one of the seller's slots and returns its id; -1 when the slot
    // is no up-shelf or off-shelf slot, runs on no day, or has a keep count
    // below 0.
    int addSlot(ShelvingSlot slot);
    // Removes the seller's slot in that row; the pickers' rows stay. False
    // when the row holds no slot of the seller's.
    bool removeSlotAt(int row);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    // The seller's own slots changed (added, removed, replaced).
    void ownSlotsChanged();

private:
    void sortOwnSlots();

    QList<ShelvingSlot> m_slots;
    int m_nextId = kOffPickerSlot + 1;
};

} // namespace shelving
