#pragma once
// The item grid's model: top-level rows with a tick each, optional child
// rows below a top-level row, eight typed columns. Rows are only ever
// appended; nothing removes them for the life of the window.
//
// Row numbers come in two kinds. The functions taking a row number
// (isChecked, cellText, ...) and appendRow's result use a top-level row's
// position in the order the rows arrived, which never changes. The
// item-model interface (index, rowCount, ...) shows the rows in the order
// of the last sort(), arrival order until then; rowShownAt and shownPosition
// convert between the two. The model sorts itself rather than sitting
// behind a sorting proxy: the view lays out every row again whenever rows
// are added, and the proxy's index mapping made that walk three times as
// long at a hundred thousand rows.

#include "items/SellerItem.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class ItemModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column {
        ColItemId = 0,
        ColTitle,
        ColPrice,
        ColStock,
        ColSellCount,
        ColPostTime,
        ColMerchantCode,
        ColCorrespondingPrice,
        ColumnCount
    };

    explicit ItemModel(QObject *parent = nullptr);

    // Appends a top-level row; returns its position among the top-level rows.
    int appendRow(const SellerItem &item, bool checked);
    // Appends a child row below a top-level row; returns its position there.
    int appendChildRow(int parentRow, const SellerItem &item);
    // Removes every row (views are reset); the sort in force stays.
    void clear();

    // Grouped announcements. A listing hands rows over one at a time, and a
    // view lays itself out and repaints for every row announced to it, which
    // at tens of thousands of rows costs far more than the rows themselves.
    // While grouping is on, appended top-level rows are announced to views
    // together, groupInterval() after the first of them; turning it off
    // announces the rest at once. The functions taking row numbers (and
    // topLevelCount) see every row at all times; the item-model interface
    // below (rowCount, index, ...) sees the announced rows.
    void setGroupedAnnouncements(bool on);
    // A view lays every row out again for each group, so the groups grow
    // further apart as the rows grow: 100 ms at first, 350 ms at 100,000
    // rows, never more than 500 ms.
    static int groupInterval(int rowsAnnounced);

    int topLevelCount() const { return m_count; }
    // The top-level row shown at `shown` (among the rows views know of), or
    // -1; and the reverse.
    int rowShownAt(int shown) const;
    int shownPosition(int row) const;
    int childCount(int row) const;
    bool isChecked(int row) const;
    void setChecked(int row, bool checked);
    // The display text of a cell, as the actions read a row.
    QString cellText(int row, int column) const;
    QString childCellText(int row, int child, int column) const;
    QVariant cellValue(int row, int column) const;
    void setCellText(int row, int column, const QString &text);
    // Sets the price of every top-level row of the item; a text given to
    // the price column before gives way to it. A price not above 0 means
    // the price is not known: the column then says so.
    void setItemPrice(const QString &itemId, double price);
    // The top-level rows of an item.
    QList<int> rowsOfItem(const QString &itemId) const;

    // Display text of a typed value: numbers in the C locale's plain form,
    // dates as "yyyy-MM-dd hh:mm:ss" (empty for none).
    static QString displayText(const QVariant &value);
    static QString columnCaption(int column);
    static int columnWidth(int column);

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override; // asked of every row at each layout
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Numbers and dates sort as such, texts by their characters; equal
    // values keep their order. A column < 0 goes back to arrival order.
    // Rows added later go to their sorted place.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    // A row keeps its fields typed: a listing holds up to a hundred
    // thousand of them, and eight variants a row took about twice the room.
    // A row's children are kept only once it has some.
    struct Row {
        QString itemId;
        QString title;
        QString merchantCode;
        QString correspondingPrice;
        QDateTime postTime;
        double price = 0;
        int stock = 0;
        int sellCount = 0;
        bool checked = false;
        int arrival = 0; // a child row's place among its siblings as added
        std::unique_ptr<std::vector<Row>> children;
    };
    // Top-level rows in blocks of a fixed size: appending never moves the
    // rows already there (no copy of the whole grid as it grows) and rows
    // sit together in memory, which the view's layout walks row by row.
    static constexpr int kBlockBits = 12;
    static constexpr int kBlockSize = 1 << kBlockBits;
    Row &top(int row) const { return m_blocks[size_t(row) >> kBlockBits][size_t(row) & (kBlockSize - 1)]; }
    Row &checkedTop(int row) const;
    static void fill(Row &row, const SellerItem &item);
    static QVariant valueOf(const Row &row, int column);
    QVariant cellValueOf(const Row &row, int row_, int column) const;
    const Row *rowOf(const QModelIndex &index) const;

    void announcePending();
    // Runs `arrange`, which reorders the shown rows, as one layout change
    // that keeps every held index on its row.
    void reorderRows(const std::function<void()> &arrange);
    int storedRow(int shown) const { return m_shown.empty() ? shown : m_shown[size_t(shown)]; }
    // <0, 0, >0 as row a (top-level row aRow, or -1 for a child row) sorts
    // before, with or after row b in the column.
    int compareCells(const Row &a, int aRow, const Row &b, int bRow, int column) const;
    bool sortsBefore(const Row &a, int aRow, const Row &b, int bRow) const;
    void sortChildren(Row &parent);
    void rebuildShownPositions(size_t from);

    std::vector<std::unique_ptr<Row[]>> m_blocks;
    int m_count = 0;
    // Cells given a text by setCellText in columns that are not plain
    // text (rare: kept aside rather than making every row carry variants),
    // keyed by row * ColumnCount + column.
    QHash<qint64, QString> m_textOverrides;
    // Top-level rows by item ID, filled up to m_indexed on the first look-up
    // after rows were added (rows are never removed or moved).
    mutable QMultiHash<QString, int> m_rowsById;
    mutable int m_indexed = 0;
    int m_announced = 0; // top-level rows views know of
    // Whether any row has child rows: without, a layout's question to every
    // row needs no look at the row.
    bool m_anyChildren = false;
    bool m_grouping = false;
    QTimer m_announceTimer;
    // Shown position -> top-level row, and back, over the announced rows;
    // both empty while no sort is in force (the identity).
    std::vector<int> m_shown;
    std::vector<int> m_shownAt;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
