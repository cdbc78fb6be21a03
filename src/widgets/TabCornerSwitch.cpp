#include "widgets/TabCornerSwitch.h"

#include <QEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>

namespace widgets {

TabCornerSwitch::TabCornerSwitch(const QString &caption, QWidget *parent)
    : QCheckBox(caption, parent), m_caption(caption)
{
    // Assistive technology reads the caption whether it is shown or not.
    setAccessibleName(caption);
}

void TabCornerSwitch::placeBeside(QTabWidget *tabs)
{
    if (m_tabs)
        m_tabs->removeEventFilter(this);
    m_tabs = tabs;
    tabs->setCornerWidget(this, Qt::TopRightCorner);
    // Before the tab widget lays out its new size: it gives its corner the
    // size the switch asks for, and the tabs the rest.
    tabs->installEventFilter(this);
    fitRoom();
}

void TabCornerSwitch::setExplanation(const QString &text)
{
    m_explanation = text;
    showExplanation();
}

QSize TabCornerSwitch::sizeHint() const { return sizeFor(text()); }

QSize TabCornerSwitch::minimumSizeHint() const { return sizeFor(QString()); }

bool TabCornerSwitch::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_tabs && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        fitRoom();
    return QCheckBox::eventFilter(watched, event);
}

// The size of the switch showing this text: as a check box measures it, as
// high as with its caption (the box alone stands where it stood beside it),
// and with a margin to the window's edge.
QSize TabCornerSwitch::sizeFor(const QString &text) const
{
    ensurePolished();
    QStyleOptionButton option;
    initStyleOption(&option);
    const auto measure = [&](const QString &shown) {
        option.text = shown;
        const QSize textSize =
            style()->itemTextRect(fontMetrics(), QRect(), Qt::TextShowMnemonic, false, shown).size();
        return style()->sizeFromContents(QStyle::CT_CheckBox, &option, textSize, this);
    };
    const QSize shown = measure(text);
    const int margin = style()->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, this);
    return {shown.width() + margin, std::max(shown.height(), measure(m_caption).height())};
}

void TabCornerSwitch::fitRoom()
{
    if (!m_tabs)
        return;
    const int room = m_tabs->width() - m_tabs->tabBar()->sizeHint().width();
    setBoxOnly(room < sizeFor(m_caption).width());
}

void TabCornerSwitch::setBoxOnly(bool boxOnly)
{
    if (boxOnly == m_boxOnly)
        return;
    m_boxOnly = boxOnly;
    setText(boxOnly ? QString() : m_caption);
    showExplanation();
}

void TabCornerSwitch::showExplanation()
{
    if (!m_boxOnly)
        setToolTip(m_explanation);
    else if (m_explanation.isEmpty())
        setToolTip(m_caption);
    else
        setToolTip(m_caption + QLatin1Char('\n') + m_explanation);
}

} // namespace widgets
