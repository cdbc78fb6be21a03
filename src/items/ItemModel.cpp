#include "items/ItemModel.h"

#include <QLocale>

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
    const int count = int(m_rows.size());
    if (m_announced >= count)
        return;
    beginInsertRows({}, m_announced, count - 1);
    m_announced = count;
    endInsertRows();
}

void ItemModel::fill(Row &row, const SellerItem &item)
{
    row.values[ColItemId] = item.itemId;
    row.values[ColTitle] = item.title;
    row.values[ColPrice] = item.price;
    row.values[ColStock] = item.stock;
    row.values[ColSellCount] = item.sellCount;
    row.values[ColPostTime] = item.postTime;
    row.values[ColMerchantCode] = item.merchantCode;
    row.values[ColCorrespondingPrice] = QString();
}

int ItemModel::appendRow(const SellerItem &item, bool checked)
{
    const int pos = int(m_rows.size());
    auto row = std::make_unique<Row>();
    fill(*row, item);
    row->checked = checked;
    row->indexInParent = pos;
    if (m_grouping) {
        m_rows.push_back(std::move(row));
        if (!m_announceTimer.isActive())
            m_announceTimer.start();
        return pos;
    }
    announcePending();
    beginInsertRows({}, pos, pos);
    m_rows.push_back(std::move(row));
    m_announced = int(m_rows.size());
    endInsertRows();
    return pos;
}

int ItemModel::appendChildRow(int parentRow, const SellerItem &item)
{
    Row *parent = m_rows.at(size_t(parentRow)).get();
    const int pos = int(parent->children.size());
    auto row = std::make_unique<Row>();
    fill(*row, item);
    row->parent = parent;
    row->indexInParent = pos;
    if (parentRow >= m_announced) {
        // Views learn of it with its parent.
        parent->children.push_back(std::move(row));
        return pos;
    }
    beginInsertRows(index(parentRow, 0), pos, pos);
    parent->children.push_back(std::move(row));
    endInsertRows();
    return pos;
}

int ItemModel::childCount(int row) const
{
    return int(m_rows.at(size_t(row))->children.size());
}

bool ItemModel::isChecked(int row) const { return m_rows.at(size_t(row))->checked; }

void ItemModel::setChecked(int row, bool checked)
{
    Row &r = *m_rows.at(size_t(row));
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
    return displayText(m_rows.at(size_t(row))->values[column]);
}

QString ItemModel::childCellText(int row, int child, int column) const
{
    return displayText(m_rows.at(size_t(row))->children.at(size_t(child))->values[column]);
}

QVariant ItemModel::cellValue(int row, int column) const { return m_rows.at(size_t(row))->values[column]; }

void ItemModel::setCellText(int row, int column, const QString &text)
{
    m_rows.at(size_t(row))->values[column] = text;
    if (row >= m_announced)
        return;
    const QModelIndex i = index(row, column);
    Q_EMIT dataChanged(i, i, {Qt::DisplayRole});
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

ItemModel::Row *ItemModel::rowOf(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    if (index.internalId() == kTopLevel)
        return m_rows.at(size_t(index.row())).get();
    // Child rows carry their parent's position + 1 as internal id.
    return m_rows.at(size_t(index.internalId() - 1))->children.at(size_t(index.row())).get();
}

QModelIndex ItemModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column < 0 || column >= ColumnCount || row < 0)
        return {};
    if (!parent.isValid())
        return row < m_announced ? createIndex(row, column, kTopLevel) : QModelIndex();
    if (parent.internalId() != kTopLevel)
        return {}; // two levels only
    const Row *p = m_rows.at(size_t(parent.row())).get();
    if (row >= int(p->children.size()))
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
    if (parent.column() != 0 || parent.internalId() != kTopLevel)
        return 0;
    return int(m_rows.at(size_t(parent.row()))->children.size());
}

int ItemModel::columnCount(const QModelIndex &) const { return ColumnCount; }

QVariant ItemModel::data(const QModelIndex &index, int role) const
{
    const Row *row = rowOf(index);
    if (!row)
        return {};
    const QVariant &value = row->values[index.column()];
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
