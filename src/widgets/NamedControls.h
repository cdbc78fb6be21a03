#pragma once
// How every window page makes its controls. Each control carries its
// objectName (found by tests and diagnostics) and an accessible name and
// description (seen by assistive technology and UI automation, which do not
// see objectName).

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace widgets {

template <typename W>
W *named(W *widget, const char *objectName, const QString &accessibleName)
{
    const QString name = QString::fromLatin1(objectName);
    widget->setObjectName(name);
    widget->setAccessibleName(accessibleName);
    widget->setAccessibleDescription(name);
    return widget;
}

QPushButton *button(const char *objectName, const QString &caption);
QCheckBox *checkBox(const char *objectName, const QString &caption);
QRadioButton *radio(const char *objectName, const QString &caption);
// A log or text pane: always a vertical scroll bar, no wrapping.
QPlainTextEdit *memo(const char *objectName, const QString &accessibleName, bool readOnly);
// A caption that names its control (and moves the focus to it).
QLabel *labelFor(const QString &text, QWidget *buddy);
// A label that shows a value or a result. It has no accessible name of its
// own: assistive technology then reads its text, as the seller does.
QLabel *label(const char *objectName, const QString &text = QString());

} // namespace widgets
