#pragma once
// The item page's grid: a tree view over an ItemModel, set up the way the
// page shows it (cell texts laid out once by ItemGridDelegate, one row
// height, sorted by a header click, read-only).
//
// A listing announces a group of rows several times a second. The tree
// view lays all rows out again for each group and then repaints everything
// on screen, although rows added below the last one on screen change
// nothing there: at 100,000 rows the repaint cost more than the layout.
// This view leaves the screen as it is when the only changes since the
// last layout were top-level rows added below the last row on screen.
// Anything else (rows added on screen or above it, removals, sorting, a
// reset, expanding, a new size or scroll position) repaints as before.

#include <QMap>
#include <QSet>
#include <QTreeView>

class ItemModel;

class ItemGridView : public QTreeView {
    Q_OBJECT
public:
    explicit ItemGridView(ItemModel *model, QWidget *parent = nullptr);

    void doItemsLayout() override;

    // Layouts that left the screen as it was (for tests and benchmarks).
    int layoutsWithoutRepaint() const { return m_layoutsWithoutRepaint; }

    // The width a column needs for its caption and the longest value it
    // holds (a 12-digit ID with its check box, a full date-time) at the
    // grid's font and style, and never less than its designed width.
    int fittingColumnWidth(int column) const;

    // The widths of the columns the seller has dragged (column, width), kept
    // for the next start; setSellerWidths puts such widths back and leaves
    // those columns to the seller from then on. A column or width out of
    // range is passed over.
    QMap<int, int> sellerWidths() const;
    void setSellerWidths(const QMap<int, int> &widths);

protected:
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void changeEvent(QEvent *event) override;

private:
    // The last top-level row on screen by the layout last made, or -1 when
    // the rows do not fill the screen (then every new row shows).
    int lastTopLevelRowOnScreen() const;
    void changedOnScreen() { m_otherChange = true; }
    // Gives every column the seller has not sized its fitting width; run
    // again when the font or the style changes.
    void fitColumns();

    // Since the last layout: the first position top-level rows were added
    // at (rows added later only push earlier ones down, so every new row
    // is at or below it), and whether anything else changed.
    int m_firstAdded = -1;
    bool m_otherChange = false;
    int m_layoutsWithoutRepaint = 0;
    bool m_fitting = false;
    QSet<int> m_sizedBySeller;
};
