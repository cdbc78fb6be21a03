#include "items/ItemModel.h"

#include <QLocale>

#include <stdexcept>
#include <string>

namespace {
const quintptr kTopLevel = 0;
}

ItemModel::ItemModel(QObject *parent) : QAbstractItemModel(parent)
{
    m_announceTimer.setSingleShot(true);
    m_announceTimer.setInterval(kGroupIntervalMs);
    connect(&m_announceTimer, &QTimer::timeout, this, &ItemModel::announcePending);
}

void ItemModel::setGroupedAnnouncements(bool on)
{
    m_grouping = on;
    if (!on)
        announcePending();
}

void ItemModel::announcePending()
{
    m_announceTimer.stop();
    const int count = m_count;
    if (m_announced >= count)
        return;
    beginInsertRows({}, m_announced, count - 1);
    m_announced = count;
    endInsertRows();
}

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
    if (topRow >= 0 && !m_textOverrides.isEmpty()) {
        const auto it = m_textOverrides.constFind(qint64(topRow) * ColumnCount + column);
        if (it != m_textOverrides.cend())
            return *it;
    }
    return valueOf(row, column);
}

ItemModel::Row &ItemModel::checkedTop(int row) const
{
    if (row < 0 || row >= m_count)
        throw std::out_of_range("ItemModel: no top-level row " + std::to_string(row));
    return top(row);
}

int ItemModel::appendRow(const SellerItem &item, bool checked)
{
    const int pos = m_count;
    if (size_t(pos >> kBlockBits) == m_blocks.size())
        m_blocks.push_back(std::make_unique<Row[]>(kBlockSize));
    Row &row = top(pos);
    fill(row, item);
    row.checked = checked;
    if (m_grouping) {
        ++m_count;
        if (!m_announceTimer.isActive())
            m_announceTimer.start();
        return pos;
    }
    announcePending();
    beginInsertRows({}, pos, pos);
    ++m_count;
    m_announced = m_count;
    endInsertRows();
    return pos;
}

int ItemModel::appendChildRow(int parentRow, const SellerItem &item)
{
    Row &parent = checkedTop(parentRow);
    if (!parent.children)
        parent.children = std::make_unique<std::vector<Row>>();
    const int pos = int(parent.children->size());
    Row row;
    fill(row, item);
    if (parentRow >= m_announced) {
        // Views learn of it with its parent.
        parent.children->push_back(std::move(row));
        return pos;
    }
    beginInsertRows(index(parentRow, 0), pos, pos);
    parent.children->push_back(std::move(row));
    endInsertRows();
    return pos;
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
    if (row >= m_announced)
        return;
    const QModelIndex i = index(row, 0);
    Q_EMIT dataChanged(i, i, {Qt::CheckStateRole});
}

QString ItemModel::cellText(int row, int column) const
{
    return displayText(cellValueOf(checkedTop(row), row, column));
}

QString ItemModel::childCellText(int row, int child, int column) const
{
    const Row &r = checkedTop(row);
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
        if (column < 0 || column >= ColumnCount)
            return;
        // A typed column given a text shows and sorts that text from now on.
        m_textOverrides.insert(qint64(row) * ColumnCount + column, text);
        break;
    }
    if (row >= m_announced)
        return;
    const QModelIndex i = index(row, column);
    Q_EMIT dataChanged(i, i, {Qt::DisplayRole});
}

QList<int> ItemModel::rowsOfItem(const QString &itemId) const
{
    for (; m_indexed < m_count; ++m_indexed)
        m_rowsById.insert(top(m_indexed).itemId, m_indexed);
    return m_rowsById.values(itemId);
}

void ItemModel::setItemPrice(const QString &itemId, double price)
{
    for (const int row : rowsOfItem(itemId)) {
        Row &r = top(row);
        // A row whose ID was since given another text is not that item.
        if (r.itemId != itemId)
            continue;
        r.price = price;
        m_textOverrides.remove(qint64(row) * ColumnCount + ColPrice);
        if (row < m_announced) {
            const QModelIndex i = index(row, ColPrice);
            Q_EMIT dataChanged(i, i, {Qt::DisplayRole});
        }
    }
}

QString ItemModel::displayText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
        return QLocale::c().toString(value.toDouble(), 'g', 15);
    case QMetaType::Int:
        return QString::number(value.toInt());
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        return dt.isValid() ? dt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString();
    }
    default:
        return value.toString();
    }
}

QString ItemModel::columnCaption(int column)
{
    static const char16_t *const captions[ColumnCount] = {u"宝贝ID", u"宝贝标题", u"价格", u"库存",
                                                          u"总销量", u"发布时间", u"商家编码", u"对应价格"};
    return column >= 0 && column < ColumnCount ? QString::fromUtf16(captions[column]) : QString();
}

int ItemModel::columnWidth(int column)
{
    static const int widths[ColumnCount] = {110, 280, 60, 65, 68, 120, 100, 100};
    return column >= 0 && column < ColumnCount ? widths[column] : 100;
}

const ItemModel::Row *ItemModel::rowOf(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    if (index.internalId() == kTopLevel)
        return &top(index.row());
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
    const Row &p = top(parent.row());
    if (!p.children || row >= int(p.children->size()))
        return {};
    return createIndex(row, column, quintptr(parent.row()) + 1);
}

QModelIndex ItemModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == kTopLevel)
        return {};
    return createIndex(int(child.internalId() - 1), 0, kTopLevel);
}

int ItemModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_announced;
    if (parent.column() != 0 || parent.internalId() != kTopLevel || parent.row() >= m_announced)
        return 0;
    const Row &p = top(parent.row());
    return p.children ? int(p.children->size()) : 0;
}

int ItemModel::columnCount(const QModelIndex &) const { return ColumnCount; }

QVariant ItemModel::data(const QModelIndex &index, int role) const
{
    const Row *row = rowOf(index);
    if (!row)
        return {};
    const QVariant value =
        cellValueOf(*row, index.internalId() == kTopLevel ? index.row() : -1, index.column());
    switch (role) {
    case Qt::DisplayRole:
        return displayText(value);
    case Qt::EditRole:
    case Qt::UserRole: // typed value, used for sorting
        return value;
    case Qt::CheckStateRole:
        if (index.column() == 0 && index.internalId() == kTopLevel)
            return row->checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::TextAlignmentRole:
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Int)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

bool ItemModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || index.column() != 0 || !index.isValid() || index.internalId() != kTopLevel)
        return false;
    setChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags ItemModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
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
    if (role == Qt::TextAlignmentRole && section <= ColSellCount)
        return int(Qt::AlignCenter);
    return {};
}
