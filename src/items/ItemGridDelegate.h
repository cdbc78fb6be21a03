#pragma once
// Paints the item grid's cells with their texts laid out once. A listing
// adds rows every tenth of a second and the grid repaints its visible rows
// each time; laying out a Chinese title (font fallback, shaping, eliding)
// anew for every cell of every repaint took most of the window thread's
// time. Here each cell text is laid out once per column width and kept
// while it is on screen.

#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

class ItemGridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    const QStaticText &laidOut(const QString &text, const QFont &font, int width, Qt::TextElideMode elide) const;

    // Enough for several screens of rows; emptied when full.
    static constexpr int kCacheLimit = 4000;
    mutable QHash<QString, QStaticText> m_texts;
    mutable QFont m_font;
};
