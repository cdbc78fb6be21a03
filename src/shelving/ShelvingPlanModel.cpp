/*
 * Keeps the plan as one list whose rows 0 and 1 are always the up and off picker slots, followed
 * by the seller's own slots sorted by time. Own slots enter only through setOwnSlots or addSlot,
 * which drop invalid slots, cut times to whole seconds and give fresh ids from m_nextId. Changes
 * to own slots reset the view or remove a row, then emit ownSlotsChanged. Picker changes only
 * repaint the two picker rows and emit no signal.
 */
#include "shelving/ShelvingPlanModel.h"

#include <algorithm>

namespace shelving {

using namespace Qt::StringLiterals;

namespace {

// removeSlotAt refuses these rows and sortOwnSlots starts after them, so the pickers never move.
constexpr int kPickerRows = 2;

// Dropping milliseconds lets setPickers compare with stored times and keeps times to the second.
QTime wholeSeconds(QTime t) { return QTime(t.hour(), t.minute(), t.second()); }

bool validOwnSlot(const ShelvingSlot &s)
{
    // days is masked first, so a value with only the bit above Sunday (0x80) counts as no day.
    // keepOnSale must be 0 or more even for up-shelf slots.
    return s.time.isValid() && (s.job == UpShelfJob || s.job == OffShelfJob) && (s.days & kEveryDay) != 0
           && s.keepOnSale >= 0;
}

} // namespace

ShelvingPlanModel::ShelvingPlanModel(QObject *parent)
    : QAbstractTableModel(parent),
      m_slots{{kUpPickerSlot, QTime(7, 0, 0), UpShelfJob, kDefaultKeepOnSale, kEveryDay},
              {kOffPickerSlot, QTime(18, 0, 0), OffShelfJob, kDefaultKeepOnSale, kEveryDay}}
{
}

QList<ShelvingSlot> ShelvingPlanModel::ownSlots() const { return m_slots.mid(kPickerRows); }

const ShelvingSlot *ShelvingPlanModel::slotById(int id) const
{
    // Linear search over all rows; the pointer is only good until m_slots next changes.
    for (const ShelvingSlot &s : m_slots)
        if (s.id == id)
            return &s;
    return nullptr;
}

void ShelvingPlanModel::setPickers(QTime upShelf, QTime offShelf, int keepOnSale)
{
    // Called at every tick of the schedule: only a change repaints.
    if (m_slots[0].time == wholeSeconds(upShelf) && m_slots[1].time == wholeSeconds(offShelf)
        && m_slots[1].keepOnSale == keepOnSale)
        return;
    // The up picker's keep count is left as it is; only the off picker carries the keep box's
    // value.
    m_slots[0].time = wholeSeconds(upShelf);
    m_slots[1].time = wholeSeconds(offShelf);
    m_slots[1].keepOnSale = keepOnSale;
    // Only the two picker rows repaint; ownSlotsChanged is not emitted for picker changes.
    Q_EMIT dataChanged(index(0, 0), index(kPickerRows - 1, ColumnCount - 1));
}

void ShelvingPlanModel::setOwnSlots(const QList<ShelvingSlot> &slots)
{
    beginResetModel();
    // Shrinking to two rows drops every own slot. Ids are given anew and m_nextId keeps counting,
    // so ids from before no longer resolve through slotById.
    m_slots.resize(kPickerRows);
    for (ShelvingSlot s : slots) {
        if (!validOwnSlot(s))
            continue;
        s.id = m_nextId++;
        s.time = wholeSeconds(s.time);
        m_slots.append(s);
    }
    sortOwnSlots();
    endResetModel();
    Q_EMIT ownSlotsChanged();
}

int ShelvingPlanModel::addSlot(ShelvingSlot slot)
{
    if (!validOwnSlot(slot))
        return -1;
    slot.id = m_nextId++;
    slot.time = wholeSeconds(slot.time);
    beginResetModel();
    m_slots.append(slot);
    // A full reset is used because the new row's position is only known after sorting.
    sortOwnSlots();
    endResetModel();
    Q_EMIT ownSlotsChanged();
    return slot.id;
}

bool ShelvingPlanModel::removeSlotAt(int row)
{
    // Rows 0 and 1 are the pickers and out-of-range rows hold nothing, so both return false
    // without touching the model.
    if (row < kPickerRows || row >= m_slots.size())
        return false;
    beginRemoveRows({}, row, row);
    m_slots.removeAt(row);
    endRemoveRows();
    Q_EMIT ownSlotsChanged();
    return true;
}

void ShelvingPlanModel::sortOwnSlots()
{
    // By time; at the same time up-shelf first, as the schedule starts them.
    std::stable_sort(m_slots.begin() + kPickerRows, m_slots.end(), [](const ShelvingSlot &a, const ShelvingSlot &b) {
        if (a.time != b.time)
            return a.time < b.time;
        // The sort is stable, so two off-shelf slots at 08:00:00 keep the order they were added
        // in.
        return a.job == UpShelfJob && b.job != UpShelfJob;
    });
}

int ShelvingPlanModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_slots.size()); }

int ShelvingPlanModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ShelvingPlanModel::data(const QModelIndex &index, int role) const
{
    // Rows past the end give an empty value rather than reading outside the list.
    if (!index.isValid() || index.row() >= m_slots.size())
        return {};
    const ShelvingSlot &s = m_slots[index.row()];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case TimeColumn:
            return s.time.toString(u"HH:mm:ss"_s);
        case JobColumn:
            return slotJobText(s);
        case DaysColumn:
            // The pickers' rows say where they are set.
            return s.isPicker() ? weekdaysText(s.days) + u"（上方设置）"_s : weekdaysText(s.days);
        default:
            return {};
        }
    }
    if (role == Qt::ToolTipRole && s.isPicker())
        return u"由上方的上架时间、下架时间和保留数量设置"_s;
    return {};
}

QVariant ShelvingPlanModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case TimeColumn:
        return u"时间"_s;
    case JobColumn:
        return u"任务"_s;
    case DaysColumn:
        return u"星期"_s;
    default:
        return {};
    }
}

} // namespace shelving
