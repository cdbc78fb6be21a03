/*
 * Keeps an item grid's rows and serves them to views through the Qt item-model interface.
 * Top-level rows sit in fixed-size blocks indexed by arrival order, and each row may hold a vector
 * of child rows. A sort builds a permutation (m_shown maps a shown position to an arrival row, and
 * m_shownAt maps back) that every model-interface call goes through, while the row-number API uses
 * arrival rows directly. Appended rows are counted at once but reach views either immediately or
 * in timed groups through announcePending, which also puts them in their sorted place; every
 * reordering runs inside reorderRows so that persistent indexes follow their rows. Typed cells
 * given a text are kept in a side hash that display and comparison consult before the row's own
 * field.
 */
#include "items/ItemModel.h"

#include "items/PricePlan.h"

#include <QLocale>

#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace {
// Internal id of a top-level index. A child index carries its parent's arrival row plus 1, so it
// is never 0 and the two kinds can be told apart.
const quintptr kTopLevel = 0;

// Gives -1, 0 or 1 from two less-than tests. For example, threeWay(3, 5) gives 0 - 1 = -1. Nothing
// is subtracted, so large values cannot overflow.
template <typename T> int threeWay(T a, T b) { return (b < a) - (a < b); }

// A number that cannot be ordered sorts first, so every value has a place.
double orderable(double v) { return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v; }

// An invalid date maps to minus infinity, so rows with no post time come before every real time in
// ascending order and after them in descending order.
double timeKey(const QDateTime &t)
{
    return t.isValid() ? double(t.toMSecsSinceEpoch()) : -std::numeric_limits<double>::infinity();
}
} // namespace

ItemModel::ItemModel(QObject *parent) : QAbstractItemModel(parent)
{
    // The timer is single-shot, and appendRow starts it only when it is idle, so each group is
    // flushed once, timed from its first pending row.
    m_announceTimer.setSingleShot(true);
    connect(&m_announceTimer, &QTimer::timeout, this, &ItemModel::announcePending);
}

void ItemModel::setGroupedAnnouncements(bool on)
{
    m_grouping = on;
    // Turning grouping off flushes whatever the timer was still holding; turning it on only
    // affects later appends.
    if (!on)
        announcePending();
}

void ItemModel::announcePending()
{
    // Stopped first because a direct call announces the pending group now, which leaves its
    // timeout with nothing to do.
    m_announceTimer.stop();
    const int count = m_count;
    if (m_announced >= count)
        return;
    // With no sort in force, shown order is arrival order, so the pending rows are simply
    // appended. For example, 10 rows announced and 13 counted inserts rows 10 to 12.
    if (m_sortColumn < 0) {
        beginInsertRows({}, m_announced, count - 1);
        m_announced = count;
        endInsertRows();
        return;
    }
    // Sorted: the group joins at the end, then takes its sorted place in
    // one reordering, a merge after the rows equal to it. One insertion per
    // row moved every later position each time, which at 100,000 rows held
    // the window for a tenth of a second per group.
    const int first = m_announced;
    // The new rows are first announced at the end, at shown positions equal to their arrival rows,
    // which matches the identity entries pushed below.
    beginInsertRows({}, first, count - 1);
    for (int row = first; row < count; ++row) {
        Row &r = top(row);
        // Children of rows that were not yet announced were appended unsorted, so they take the
        // current sort now.
        if (r.children)
            sortChildren(r);
        // Before the merge, each new row's shown position equals its arrival row, since m_shown
        // already holds exactly `first` entries.
        m_shownAt.push_back(int(m_shown.size()));
        m_shown.push_back(row);
    }
    m_announced = count;
    endInsertRows();
    // Runs as one layout change so that persistent indexes on old rows and just-inserted rows are
    // carried to their new positions.
    reorderRows([this, first] {
        const auto before = [this](int a, int b) { return sortsBefore(top(a), a, top(b), b); };
        const auto group = m_shown.begin() + first;
        // inplace_merge needs both halves ordered by the same predicate, so the new group is
        // sorted on its own first; stable_sort keeps equal new rows in arrival order.
        std::stable_sort(group, m_shown.end(), before);
        std::inplace_merge(m_shown.begin(), group, m_shown.end(), before);
        // The merge can move any earlier row, so the inverse map is rebuilt from position 0 rather
        // than from `first`.
        rebuildShownPositions(0);
    });
}

// Requires m_shownAt to already have an entry for every row in m_shown; only the entries for
// positions from `from` on are rewritten.
void ItemModel::rebuildShownPositions(size_t from)
{
    for (size_t i = from; i < m_shown.size(); ++i)
        m_shownAt[size_t(m_shown[i])] = int(i);
}

int ItemModel::rowShownAt(int shown) const
{
    // Only announced rows have a shown position. Anything else, including appended rows still
    // waiting for their group, gives -1.
    return shown >= 0 && shown < m_announced ? storedRow(shown) : -1;
}

int ItemModel::shownPosition(int row) const
{
    if (row < 0 || row >= m_announced)
        return -1;
    // An empty permutation means no sort is in force, so a row's shown position is the same as its
    // arrival position.
    return m_shown.empty() ? row : m_shownAt[size_t(row)];
}

int ItemModel::compareCells(const Row &a, int aRow, const Row &b, int bRow, int column) const
{
    // Child rows pass -1 as their row, so they never match an override; only top-level cells can
    // carry one.
    if (!m_textOverrides.isEmpty()) {
        // A number column's cell given a text sorts after every number, by
        // its text among such cells (one order for all, whatever the texts).
        const auto textOf = [&](int row) -> const QString * {
            if (row < 0)
                return nullptr;
            // Key of a cell: for example, row 5 in the price column (2) gives 5 * 8 + 2 = 42 with
            // eight columns.
            const auto it = m_textOverrides.constFind(qint64(row) * ColumnCount + column);
            return it == m_textOverrides.cend() ? nullptr : &*it;
        };
        const QString *ta = textOf(aRow);
        const QString *tb = textOf(bRow);
        if (ta || tb) {
            if (ta && tb)
                return ta->compare(*tb);
            // When exactly one side has a text, that side sorts after the plain value in ascending
            // order.
            return ta ? 1 : -1;
        }
    }
    switch (column) {
    case ColItemId:
        return a.itemId.compare(b.itemId);
    case ColTitle:
        return a.title.compare(b.title);
    case ColPrice:
        // NaN compares false both ways, which would break the strict ordering the sorts rely on,
        // so it is turned into minus infinity first.
        return threeWay(orderable(a.price), orderable(b.price));
    case ColStock:
        return threeWay(a.stock, b.stock);
    case ColSellCount:
        return threeWay(a.sellCount, b.sellCount);
    case ColPostTime:
        return threeWay(timeKey(a.postTime), timeKey(b.postTime));
    case ColMerchantCode:
        // Text columns compare with QString::compare: case-sensitive, by UTF-16 code unit.
        return a.merchantCode.compare(b.merchantCode);
    case ColCorrespondingPrice:
        return a.correspondingPrice.compare(b.correspondingPrice);
    default:
        // Out-of-range columns compare equal, including -1 when no sort is in force, which leaves
        // order to stable sorts and tie-breaks.
        return 0;
    }
}

bool ItemModel::sortsBefore(const Row &a, int aRow, const Row &b, int bRow) const
{
    const int c = compareCells(a, aRow, b, bRow, m_sortColumn);
    // Descending flips the test rather than negating c, so equal cells give false in both orders
    // and stable sorts keep them in arrival order.
    return m_sortOrder == Qt::AscendingOrder ? c < 0 : c > 0;
}

void ItemModel::sortChildren(Row &parent)
{
    std::vector<Row> &children = *parent.children;
    // A plain std::sort is enough here: the arrival tie-break makes every comparison decisive, and
    // with no sort column it restores the order in which the children were added.
    std::sort(children.begin(), children.end(), [this](const Row &a, const Row &b) {
        if (m_sortColumn >= 0) {
            const int c = compareCells(a, -1, b, -1, m_sortColumn);
            if (c != 0)
                return m_sortOrder == Qt::AscendingOrder ? c < 0 : c > 0;
        }
        return a.arrival < b.arrival;
    });
}

void ItemModel::reorderRows(const std::function<void()> &arrange)
{
    // Announced before anything moves, so views still hold the old layout while the persistent
    // indexes are read.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // What each persistent index points at, in terms a sort leaves alone:
    // a top-level row's arrival position, a child row's parent and arrival.
    const QModelIndexList before = persistentIndexList();
    struct Anchor {
        int row;
        int childArrival; // -1 for a top-level row
    };
    std::vector<Anchor> anchors;
    anchors.reserve(size_t(before.size()));
    for (const QModelIndex &i : before) {
        // Top-level persistent indexes hold shown rows. storedRow turns them into arrival rows
        // using the permutation as it was before `arrange` runs.
        if (i.internalId() == kTopLevel) {
            anchors.push_back({storedRow(i.row()), -1});
        } else {
            // A child's internal id is already its parent's arrival row, which no reorder changes;
            // only the child's place among its siblings needs recording, by its arrival number.
            const int parentRow = int(i.internalId() - 1);
            anchors.push_back({parentRow, (*top(parentRow).children)[size_t(i.row())].arrival});
        }
    }

    // May change the sort column, the permutation and the order of children; the anchors above do
    // not depend on any of these.
    arrange();

    QModelIndexList after;
    after.reserve(before.size());
    for (size_t n = 0; n < anchors.size(); ++n) {
        const int column_ = before[qsizetype(n)].column();
        const Anchor &a = anchors[n];
        if (a.childArrival < 0) {
            // shownPosition reads the new permutation and turns the saved arrival row into the
            // row's new shown row; the column is kept as it was.
            after << createIndex(shownPosition(a.row), column_, kTopLevel);
            continue;
        }
        const std::vector<Row> &children = *top(a.row).children;
        // Arrival numbers are unique among siblings, so this finds the one child the index pointed
        // at, wherever the sort moved it.
        const auto at = std::find_if(children.begin(), children.end(),
                                     [&a](const Row &c) { return c.arrival == a.childArrival; });
        after << createIndex(int(at - children.begin()), column_, quintptr(a.row) + 1);
    }
    // The old and new lists pair up index for index, in the order persistentIndexList gave.
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ItemModel::sort(int column, Qt::SortOrder order)
{
    // A column past the last one leaves the sort unchanged; any negative column means arrival
    // order.
    if (column >= ColumnCount)
        return;
    reorderRows([&] {
        // Assigned inside `arrange` so that reorderRows records the held indexes under the old
        // order first.
        m_sortColumn = column < 0 ? -1 : column;
        m_sortOrder = order;
        // Both maps empty means identity, which is what a negative column asks for.
        m_shown.clear();
        m_shownAt.clear();
        if (m_sortColumn >= 0) {
            // Only announced rows are sorted here; rows still pending enter later through
            // announcePending's merge.
            m_shown.resize(size_t(m_announced));
            std::iota(m_shown.begin(), m_shown.end(), 0);
            bool textInColumn = false;
            // A key's column is key % ColumnCount; for example, 42 % 8 = 2, the price column. Any
            // override text in the sort column sends the sort down the general path, which knows
            // about such texts.
            for (auto it = m_textOverrides.cbegin(); it != m_textOverrides.cend() && !textInColumn; ++it)
                textInColumn = it.key() % ColumnCount == m_sortColumn;
            const bool numeric = m_sortColumn == ColPrice || m_sortColumn == ColStock || m_sortColumn == ColSellCount ||
                                 m_sortColumn == ColPostTime;
            if (numeric && !textInColumn) {
                // One key per row up front: a date's conversion per comparison
                // would cost more than the sort itself.
                std::vector<double> key(static_cast<size_t>(m_announced));
                // Keys are indexed by arrival row, which is what m_shown holds.
                for (int row = 0; row < m_announced; ++row) {
                    const Row &r = top(row);
                    key[size_t(row)] = m_sortColumn == ColPrice     ? orderable(r.price)
                                       : m_sortColumn == ColStock   ? double(r.stock)
                                       : m_sortColumn == ColSellCount ? double(r.sellCount)
                                                                    : timeKey(r.postTime);
                }
                // Descending uses > on the keys, so equal keys still keep arrival order under
                // stable_sort.
                if (order == Qt::AscendingOrder)
                    std::stable_sort(m_shown.begin(), m_shown.end(),
                                     [&key](int a, int b) { return key[size_t(a)] < key[size_t(b)]; });
                else
                    std::stable_sort(m_shown.begin(), m_shown.end(),
                                     [&key](int a, int b) { return key[size_t(a)] > key[size_t(b)]; });
            } else {
                // General path: each comparison goes through compareCells, which handles text
                // columns and override texts.
                std::stable_sort(m_shown.begin(), m_shown.end(),
                                 [this](int a, int b) { return sortsBefore(top(a), a, top(b), b); });
            }
            // Sized to cover every announced row before the inverse is written, as
            // rebuildShownPositions requires.
            m_shownAt.assign(size_t(m_announced), 0);
            rebuildShownPositions(0);
        }
        // Children are re-sorted in every case, including a negative column, where sortChildren
        // falls back to arrival order.
        for (int row = 0; row < m_announced; ++row) {
            Row &r = top(row);
            if (r.children)
                sortChildren(r);
        }
    });
}

// Copies the listing's fields only; checked, arrival, correspondingPrice and children are left as
// they are.
void ItemModel::fill(Row &row, const SellerItem &item)
{
    row.itemId = item.itemId;
    row.title = item.title;
    row.price = item.price;
    row.stock = item.stock;
    row.sellCount = item.sellCount;
    row.postTime = item.postTime;
    row.merchantCode = item.merchantCode;
}

// Unknown columns give an invalid QVariant, which displayText turns into an empty string.
QVariant ItemModel::valueOf(const Row &row, int column)
{
    switch (column) {
    case ColItemId:
        return row.itemId;
    case ColTitle:
        return row.title;
    case ColPrice:
        return row.price;
    case ColStock:
        return row.stock;
    case ColSellCount:
        return row.sellCount;
    case ColPostTime:
        return row.postTime;
    case ColMerchantCode:
        return row.merchantCode;
    case ColCorrespondingPrice:
        return row.correspondingPrice;
    default:
        return {};
    }
}

QVariant ItemModel::cellValueOf(const Row &row, int topRow, int column) const
{
    // Overrides apply only to top-level rows (topRow >= 0), and the isEmpty test skips the hash
    // lookup while no cell has been given a text.
    if (topRow >= 0 && !m_textOverrides.isEmpty()) {
        const auto it = m_textOverrides.constFind(qint64(topRow) * ColumnCount + column);
        if (it != m_textOverrides.cend())
            return *it;
    }
    return valueOf(row, column);
}

ItemModel::Row &ItemModel::checkedTop(int row) const
{
    // Accepts every counted row, including ones not yet announced to views; anything else throws
    // std::out_of_range naming the row.
    if (row < 0 || row >= m_count)
        throw std::out_of_range("ItemModel: no top-level row " + std::to_string(row));
    return top(row);
}

int ItemModel::appendRow(const SellerItem &item, bool checked)
{
    const int pos = m_count;
    // A new block is needed exactly when pos starts past the last block. For example, pos 4096
    // gives block 1 while one block exists. Rows already stored never move.
    if (size_t(pos >> kBlockBits) == m_blocks.size())
        m_blocks.push_back(std::make_unique<Row[]>(kBlockSize));
    Row &row = top(pos);
    fill(row, item);
    row.checked = checked;
    // While grouping, the row is counted at once, so the row-number API sees it, but views learn
    // of it only when the timer fires.
    if (m_grouping) {
        ++m_count;
        if (!m_announceTimer.isActive())
            m_announceTimer.start(groupInterval(m_announced));
        return pos;
    }
    // Without grouping, each row is announced on its own: one insertion, and under a sort one
    // layout change, per row.
    ++m_count;
    announcePending();
    return pos;
}

int ItemModel::appendChildRow(int parentRow, const SellerItem &item)
{
    // Throws for an out-of-range parent; the child vector is created on first use.
    Row &parent = checkedTop(parentRow);
    if (!parent.children)
        parent.children = std::make_unique<std::vector<Row>>();
    // Cleared only by clear(), so hasChildren can skip looking at rows until the first child
    // arrives.
    m_anyChildren = true;
    std::vector<Row> &children = *parent.children;
    Row row;
    fill(row, item);
    // The sibling count before insertion (0, 1, 2, ... for each parent), so arrival numbers are
    // unique among siblings and unaffected by sorts.
    row.arrival = int(children.size());
    if (parentRow >= m_announced) {
        // Views learn of it with its parent (and it takes its sorted place then).
        children.push_back(std::move(row));
        return int(children.size()) - 1;
    }
    auto at = children.end();
    // upper_bound places the new child after every sibling it ties with, which matches the arrival
    // tie-break in sortChildren; with no sort it goes to the end.
    if (m_sortColumn >= 0)
        at = std::upper_bound(children.begin(), children.end(), row,
                              [this](const Row &a, const Row &b) { return sortsBefore(a, -1, b, -1); });
    const int pos = int(at - children.begin());
    // The parent is addressed by its shown row, as views know it.
    beginInsertRows(index(shownPosition(parentRow), 0), pos, pos);
    children.insert(at, std::move(row));
    endInsertRows();
    return pos;
}

void ItemModel::clear()
{
    beginResetModel();
    m_announceTimer.stop();
    m_blocks.clear();
    // The sort column, sort order and grouping are left as they were, so rows added after a clear
    // are sorted and grouped as before.
    m_count = 0;
    m_announced = 0;
    m_textOverrides.clear();
    m_rowsById.clear();
    // Resetting m_indexed together with the hash makes the next rowsOfItem index again from row 0.
    m_indexed = 0;
    m_anyChildren = false;
    // With no rows, an empty permutation is correct even under a sort; announcePending rebuilds it
    // entry by entry.
    m_shown.clear();
    m_shownAt.clear();
    endResetModel();
}

int ItemModel::childCount(int row) const
{
    const Row &r = checkedTop(row);
    return r.children ? int(r.children->size()) : 0;
}

bool ItemModel::isChecked(int row) const { return checkedTop(row).checked; }

void ItemModel::setChecked(int row, bool checked)
{
    Row &r = checkedTop(row);
    if (r.checked == checked)
        return;
    r.checked = checked;
    // A row not yet announced is updated silently, since views hold no index for it yet.
    if (row >= m_announced)
        return;
    const QModelIndex i = index(shownPosition(row), 0);
    Q_EMIT dataChanged(i, i, {Qt::CheckStateRole});
}

QString ItemModel::cellText(int row, int column) const
{
    // The row is an arrival row and may still be pending; override texts apply.
    return displayText(cellValueOf(checkedTop(row), row, column));
}

QString ItemModel::childCellText(int row, int child, int column) const
{
    const Row &r = checkedTop(row);
    // A missing child list throws like a bad row, and a bad child index throws through vector::at.
    // Child cells take no override texts.
    if (!r.children)
        throw std::out_of_range("ItemModel: row " + std::to_string(row) + " has no child rows");
    return displayText(valueOf(r.children->at(size_t(child)), column));
}

QVariant ItemModel::cellValue(int row, int column) const { return cellValueOf(checkedTop(row), row, column); }

void ItemModel::setCellText(int row, int column, const QString &text)
{
    Row &r = checkedTop(row);
    switch (column) {
    case ColItemId:
        // m_rowsById keeps the row under the ID it had when indexed; setItemPrice checks each
        // row's current ID for that reason.
        r.itemId = text;
        break;
    case ColTitle:
        r.title = text;
        break;
    case ColMerchantCode:
        r.merchantCode = text;
        break;
    case ColCorrespondingPrice:
        r.correspondingPrice = text;
        break;
    default:
        // Columns out of range are ignored and no signal is sent.
        if (column < 0 || column >= ColumnCount)
            return;
        // A typed column given a text shows and sorts that text from now on.
        m_textOverrides.insert(qint64(row) * ColumnCount + column, text);
        break;
    }
    // The sort is not redone here, so an edited row keeps its shown place until the next sort.
    if (row >= m_announced)
        return;
    const QModelIndex i = index(shownPosition(row), column);
    Q_EMIT dataChanged(i, i, {Qt::DisplayRole});
}

QList<int> ItemModel::rowsOfItem(const QString &itemId) const
{
    // Rows appended since the last call are hashed from m_indexed on, so each row is indexed once;
    // the members are mutable to allow this from a const method.
    for (; m_indexed < m_count; ++m_indexed)
        m_rowsById.insert(top(m_indexed).itemId, m_indexed);
    return m_rowsById.values(itemId);
}

void ItemModel::setItemPrice(const QString &itemId, double price)
{
    // An unknown ID gives an empty list, and nothing changes.
    for (const int row : rowsOfItem(itemId)) {
        Row &r = top(row);
        // A row whose ID was since given another text is not that item.
        if (r.itemId != itemId)
            continue;
        // A price not known (not read back) shows as such: the row's old
        // price may no longer be the item's, and nothing may take it as one.
        if (price > 0) {
            // Zero, negative and NaN prices all fail the test above. A known price replaces the
            // field and drops any override text, including an earlier unknown-price text, so the
            // cell is typed again.
            r.price = price;
            m_textOverrides.remove(qint64(row) * ColumnCount + ColPrice);
        } else {
            m_textOverrides.insert(qint64(row) * ColumnCount + ColPrice, QString::fromUtf16(items::kUnknownPriceText));
        }
        // Rows still waiting for their group get no signal; views read the new value when the
        // group is announced.
        if (row < m_announced) {
            const QModelIndex i = index(shownPosition(row), ColPrice);
            Q_EMIT dataChanged(i, i, {Qt::DisplayRole});
        }
    }
}

QString ItemModel::displayText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
        // Up to 15 significant digits in the C locale, with no group separators: 19.9 shows as
        // "19.9" and 1234567.0 as "1234567".
        return QLocale::c().toString(value.toDouble(), 'g', 15);
    case QMetaType::Int:
        return QString::number(value.toInt());
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        // A row with no post time shows an empty cell.
        return dt.isValid() ? dt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString();
    }
    default:
        // Strings land here, override texts included, as do invalid values, which give an empty
        // text.
        return value.toString();
    }
}

QString ItemModel::columnCaption(int column)
{
    static const char16_t *const captions[ColumnCount] = {u"宝贝ID", u"宝贝标题", u"价格", u"库存",
                                                          u"总销量", u"发布时间", u"商家编码", u"对应价格"};
    // Columns outside 0 to ColumnCount - 1 get an empty caption.
    return column >= 0 && column < ColumnCount ? QString::fromUtf16(captions[column]) : QString();
}

int ItemModel::columnWidth(int column)
{
    static const int widths[ColumnCount] = {110, 280, 60, 65, 68, 120, 100, 100};
    // Unknown columns get 100.
    return column >= 0 && column < ColumnCount ? widths[column] : 100;
}

const ItemModel::Row *ItemModel::rowOf(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    // A top-level index holds a shown row, which is mapped to the arrival row. A child index's row
    // is already its position in the child vector, so it needs no mapping.
    if (index.internalId() == kTopLevel)
        return &top(storedRow(index.row()));
    // Child rows carry their parent's position + 1 as internal id.
    return &(*top(int(index.internalId() - 1)).children)[size_t(index.row())];
}

QModelIndex ItemModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column < 0 || column >= ColumnCount || row < 0)
        return {};
    if (!parent.isValid())
        return row < m_announced ? createIndex(row, column, kTopLevel) : QModelIndex();
    if (parent.internalId() != kTopLevel)
        return {}; // two levels only
    if (parent.row() >= m_announced)
        return {};
    // The child's internal id is built from the parent's arrival row, not its shown row, so it
    // stays right when a sort moves the parent.
    const int parentRow = storedRow(parent.row());
    const Row &p = top(parentRow);
    if (!p.children || row >= int(p.children->size()))
        return {};
    return createIndex(row, column, quintptr(parentRow) + 1);
}

QModelIndex ItemModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == kTopLevel)
        return {};
    // Maps the parent's arrival row back to its current shown row.
    return createIndex(shownPosition(int(child.internalId() - 1)), 0, kTopLevel);
}

int ItemModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_announced;
    // Only column 0 of a top-level row has children, as tree views expect.
    if (parent.column() != 0 || parent.internalId() != kTopLevel || parent.row() >= m_announced)
        return 0;
    const Row &p = top(storedRow(parent.row()));
    return p.children ? int(p.children->size()) : 0;
}

bool ItemModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_announced > 0;
    // While no row has children, this answers without looking at any row.
    if (!m_anyChildren)
        return false;
    if (parent.column() != 0 || parent.internalId() != kTopLevel || parent.row() >= m_announced)
        return false;
    const Row &p = top(storedRow(parent.row()));
    return p.children && !p.children->empty();
}

int ItemModel::groupInterval(int rowsAnnounced)
{
    // For example, 40,000 rows announced gives 100 + 100 = 200 ms; the 500 ms cap is reached at
    // 160,000 rows.
    return std::min(500, 100 + rowsAnnounced / 400);
}

int ItemModel::columnCount(const QModelIndex &) const { return ColumnCount; }

QVariant ItemModel::data(const QModelIndex &index, int role) const
{
    const Row *row = rowOf(index);
    if (!row)
        return {};
    // Child cells pass -1, so only top-level cells show override texts.
    const QVariant value =
        cellValueOf(*row, index.internalId() == kTopLevel ? storedRow(index.row()) : -1, index.column());
    switch (role) {
    case Qt::DisplayRole:
        return displayText(value);
    case Qt::EditRole:
    case Qt::UserRole: // typed value, used for sorting
        return value;
    case Qt::CheckStateRole:
        // Only column 0 of a top-level row has a tick, matching flags and setData.
        if (index.column() == 0 && index.internalId() == kTopLevel)
            return row->checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::TextAlignmentRole:
        // Override texts are strings, so they align like text even in a number column.
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Int)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

bool ItemModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only the tick of column 0 of a top-level row can be set; every other role and cell is
    // refused.
    if (role != Qt::CheckStateRole || index.column() != 0 || !index.isValid() || index.internalId() != kTopLevel)
        return false;
    // Only Qt::Checked ticks the row; Unchecked and PartiallyChecked both clear it.
    setChecked(storedRow(index.row()), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags ItemModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // The same cells that data and setData treat as having a tick.
    if (index.column() == 0 && index.internalId() == kTopLevel)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant ItemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole)
        return columnCaption(section);
    // Sections up to ColSellCount are centred; later headers keep the view's default alignment.
    if (role == Qt::TextAlignmentRole && section <= ColSellCount)
        return int(Qt::AlignCenter);
    return {};
}
