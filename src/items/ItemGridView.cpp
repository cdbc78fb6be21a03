#include "items/ItemGridView.h"

#include "items/ItemGridDelegate.h"
#include "items/ItemModel.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

ItemGridView::ItemGridView(ItemModel *model, QWidget *parent) : QTreeView(parent)
{
    setModel(model);
    setItemDelegate(new ItemGridDelegate(this));
    setUniformRowHeights(true);
    setSortingEnabled(true);
    sortByColumn(-1, Qt::AscendingOrder);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAlternatingRowColors(true);
    setStyleSheet(QStringLiteral("QTreeView::item { border: 1px solid #d8d8d8; }"));
    fitColumns();
    // A column the seller drags keeps its width from then on. The last
    // column is stretched to the grid's edge by the header, not sized.
    connect(header(), &QHeaderView::sectionResized, this, [this](int column) {
        if (!m_fitting && column != ItemModel::ColumnCount - 1)
            m_sizedBySeller.insert(column);
    });

    // Every change but rows added below the screen repaints. Marked when
    // the model is about to change, before any layout it leads to.
    const auto other = [this] { changedOnScreen(); };
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, other);
    connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, other);
    connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, other);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, other);
    connect(model, &QAbstractItemModel::columnsAboutToBeInserted, this, other);
    connect(model, &QAbstractItemModel::columnsAboutToBeRemoved, this, other);
    connect(model, &QAbstractItemModel::columnsAboutToBeMoved, this, other);
    connect(this, &QTreeView::expanded, this, other);
    connect(this, &QTreeView::collapsed, this, other);
    connect(header(), &QHeaderView::sectionResized, this, other);
    connect(header(), &QHeaderView::sectionMoved, this, other);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, other);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, other);
}

int ItemGridView::lastTopLevelRowOnScreen() const
{
    // The view's own layout as last painted: rows below the viewport's
    // bottom edge are not on screen.
    QModelIndex last = indexAt(QPoint(1, viewport()->height() - 1));
    if (!last.isValid())
        return -1;
    while (last.parent().isValid())
        last = last.parent();
    return last.row();
}

void ItemGridView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    if (parent.isValid())
        changedOnScreen();
    else
        m_firstAdded = m_firstAdded < 0 ? start : std::min(m_firstAdded, start);
    QTreeView::rowsInserted(parent, start, end);
}

void ItemGridView::doItemsLayout()
{
    // Decided on the layout still shown, with the screen's size and scroll
    // position as they are now: rows above the first added one kept their
    // places, so when it lies below the screen the screen is unchanged.
    const int lastOnScreen = lastTopLevelRowOnScreen();
    const bool keepScreen = !m_otherChange && m_firstAdded >= 0 && lastOnScreen >= 0 && m_firstAdded > lastOnScreen;
    m_firstAdded = -1;
    m_otherChange = false;
    QWidget *screen = viewport();
    if (!keepScreen || !screen->updatesEnabled()) {
        QTreeView::doItemsLayout();
        return;
    }
    // The layout ends by repainting the whole viewport; the viewport's
    // updates are held back for it, as setUpdatesEnabled(false) would hold
    // them, without the repaint that setUpdatesEnabled(true) makes.
    const QSize size = screen->size();
    const int top = verticalScrollBar()->value();
    screen->setAttribute(Qt::WA_UpdatesDisabled, true);
    QTreeView::doItemsLayout();
    screen->setAttribute(Qt::WA_UpdatesDisabled, false);
    if (screen->size() != size || verticalScrollBar()->value() != top)
        screen->update();
    else
        ++m_layoutsWithoutRepaint;
}

int ItemGridView::fittingColumnWidth(int column) const
{
    // The longest value each column shows: item IDs and merchant codes
    // have up to 12 digits, prices and counts fit in these.
    static const char16_t *const longest[ItemModel::ColumnCount] = {
        u"888888888888", u"", u"88888.88", u"888888", u"888888", u"8888-88-88 88:88:88", u"888888888888",
        u"88888.88"};
    int width = ItemModel::columnWidth(column);
    width = std::max(width, header()->sectionSizeHint(column));
    if (column < 0 || column >= ItemModel::ColumnCount || !longest[column][0])
        return width;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = QString::fromUtf16(longest[column]);
    if (column == ItemModel::ColItemId)
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
    int value = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width();
    // The first column also holds the rows' tree indentation.
    if (header()->visualIndex(column) == 0 && rootIsDecorated())
        value += indentation();
    return std::max(width, value);
}

QMap<int, int> ItemGridView::sellerWidths() const
{
    QMap<int, int> widths;
    for (const int column : m_sizedBySeller)
        widths.insert(column, columnWidth(column));
    return widths;
}

void ItemGridView::setSellerWidths(const QMap<int, int> &widths)
{
    // Wide enough to take hold of again, never wider than a few screens.
    constexpr int kNarrowest = 16;
    constexpr int kWidest = 4000;
    for (auto it = widths.cbegin(); it != widths.cend(); ++it) {
        // The last column is stretched to the grid's edge, not sized.
        if (it.key() < 0 || it.key() >= ItemModel::ColumnCount - 1 || it.value() < kNarrowest || it.value() > kWidest)
            continue;
        m_sizedBySeller.insert(it.key());
        setColumnWidth(it.key(), it.value());
    }
}

void ItemGridView::fitColumns()
{
    ensurePolished(); // the style sheet's cell borders count
    m_fitting = true;
    for (int c = 0; c < ItemModel::ColumnCount; ++c)
        if (!m_sizedBySeller.contains(c))
            setColumnWidth(c, fittingColumnWidth(c));
    m_fitting = false;
}

void ItemGridView::changeEvent(QEvent *event)
{
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitColumns();
}
