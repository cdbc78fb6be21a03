/*
 * Paints each cell of the item grid by letting the style draw everything but the text, then
 * drawing the text from a QStaticText kept by laidOut. paint leaves empty texts, middle eliding
 * and wrapped text to the stock delegate. laidOut keys its hash on width, elide mode and text. It
 * empties the hash when the font changes or when it holds kCacheLimit entries. The reference it
 * returns is used at once, before the next call can clear or grow the hash.
 */
#include "items/ItemGridDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

void ItemGridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The original option, not the filled copy, goes back to the base delegate, which fills it
    // again itself.
    if (opt.text.isEmpty() || opt.textElideMode == Qt::ElideMiddle || (opt.features & QStyleOptionViewItem::WrapText)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    const QString text = opt.text;
    // Without its text, the style draws the rest (background, tick,
    // selection, focus) and gives the text's place without measuring it.
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);

    // The text is kept in by the focus-frame margin plus one pixel on each side; a column so
    // narrow that nothing is left draws no text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    textRect.adjust(margin, 0, -margin, 0);
    if (textRect.width() <= 0)
        return;
    const QStaticText &laid = laidOut(text, opt.font, textRect.width(), opt.textElideMode);
    const QSizeF size = laid.size();
    const Qt::Alignment align = QStyle::visualAlignment(opt.direction, opt.displayAlignment);
    qreal x = textRect.left();
    // The laid-out size places the text: for a 100-pixel rect at left 10 and a 40-pixel text,
    // right alignment gives x = 109 + 1 - 40 = 70 and centring gives 10 + 30 = 40.
    if (align & Qt::AlignRight)
        x = textRect.right() + 1 - size.width();
    else if (align & Qt::AlignHCenter)
        x = textRect.left() + (textRect.width() - size.width()) / 2;
    const qreal y = textRect.top() + (textRect.height() - size.height()) / 2;

    // A disabled cell takes the disabled colours first; otherwise an active window takes Normal
    // and an inactive one Inactive.
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Normal
                                                                            : QPalette::Inactive;
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                   : QPalette::Text));
    // The clip stops a static text from painting past the margins into the next cell.
    painter->setClipRect(textRect);
    painter->drawStaticText(QPointF(x, y), laid);
    painter->restore();
}

const QStaticText &ItemGridDelegate::laidOut(const QString &text, const QFont &font, int width,
                                             Qt::TextElideMode elide) const
{
    // QFont comparison decides; any change of family, size or style drops every cached layout.
    if (font != m_font) { // another font lays every text out anew
        m_texts.clear();
        m_font = font;
    }
    // A separator character keeps the width, the elide mode and the text apart, so width 12 with
    // text "0abc" and width 120 with text "abc" give different keys.
    const QString key = QString::number(width) + QLatin1Char('\x1f') + QString::number(int(elide)) +
                        QLatin1Char('\x1f') + text;
    const auto it = m_texts.constFind(key);
    if (it != m_texts.cend())
        return *it;
    // The whole hash is dropped instead of single entries; the texts on screen are laid out again
    // on the next paints.
    if (m_texts.size() >= kCacheLimit)
        m_texts.clear();
    // The text is elided before it is cached, so each entry holds the shortened string for exactly
    // this width and mode.
    QStaticText laid(QFontMetrics(font).elidedText(text, elide, width));
    laid.setTextFormat(Qt::PlainText);
    laid.setPerformanceHint(QStaticText::AggressiveCaching);
    // Preparing with an identity transform and the font does the layout work here, once, rather
    // than at the first draw.
    laid.prepare(QTransform(), font);
    return *m_texts.insert(key, laid);
}
