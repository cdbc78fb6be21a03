/*
 * Makes the window's controls through named, so each one carries its objectName as its accessible
 * description. Buttons and radio buttons take their caption as their accessible name.
 */
#include "widgets/NamedControls.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

namespace widgets {

QPushButton *button(const char *objectName, const QString &caption)
{
    return named(new QPushButton(caption), objectName, caption);
}

QCheckBox *checkBox(const char *objectName, const QString &caption)
{
    // The accessible name drops the caption's leading and trailing spaces: " Auto " is read as
    // "Auto".
    return named(new QCheckBox(caption), objectName, caption.trimmed());
}

QRadioButton *radio(const char *objectName, const QString &caption)
{
    return named(new QRadioButton(caption), objectName, caption);
}

QPlainTextEdit *memo(const char *objectName, const QString &accessibleName, bool readOnly)
{
    auto *edit = named(new QPlainTextEdit, objectName, accessibleName);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit->setReadOnly(readOnly);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    return edit;
}

QLabel *labelFor(const QString &text, QWidget *buddy)
{
    auto *label = new QLabel(text);
    // The buddy ties the label's mnemonic, as in "&Name", to the control.
    label->setBuddy(buddy);
    return label;
}

QLabel *label(const char *objectName, const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setAccessibleDescription(label->objectName());
    return label;
}

} // namespace widgets
