#include "items/ItemGridView.h"

#include "items/ItemGridDelegate.h"
#include "items/ItemModel.h"

#include <QHeaderView>
#include <QScrollBar>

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
    for (int c = 0; c < ItemModel::ColumnCount; ++c)
        setColumnWidth(c, ItemModel::columnWidth(c));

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
