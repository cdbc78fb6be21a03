/*
 * Reads and writes a widget's value as text by trying each supported kind in a fixed order: line
 * edit, plain text edit, time edit, date edit, combo box, then any checkable button. The first
 * match decides. controlValue and setControlValue use the same texts, so a value read from a
 * control can be set back on it. Times and dates go through the C locale, so the text does not
 * change with the user's language.
 */
#include "widgets/ControlValue.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTimeEdit>

using namespace Qt::Literals::StringLiterals;

namespace widgets {

namespace {

const QString kTimeFormat = u"HH:mm:ss"_s;
const QString kDateFormat = u"yyyy-MM-dd"_s;

// Push buttons that cannot be checked do not count, so a plain button has no value.
const QAbstractButton *checkable(const QWidget *control)
{
    const auto *b = qobject_cast<const QAbstractButton *>(control);
    return b && b->isCheckable() ? b : nullptr;
}

} // namespace

bool hasControlValue(const QWidget *control)
{
    return qobject_cast<const QLineEdit *>(control) || qobject_cast<const QPlainTextEdit *>(control)
           || qobject_cast<const QTimeEdit *>(control) || qobject_cast<const QDateEdit *>(control)
           || qobject_cast<const QComboBox *>(control) || checkable(control);
}

QString controlValue(const QWidget *control)
{
    if (const auto *e = qobject_cast<const QLineEdit *>(control))
        return e->text();
    if (const auto *m = qobject_cast<const QPlainTextEdit *>(control))
        return m->toPlainText();
    if (const auto *t = qobject_cast<const QTimeEdit *>(control))
        return QLocale::c().toString(t->time(), kTimeFormat);
    if (const auto *d = qobject_cast<const QDateEdit *>(control))
        return QLocale::c().toString(d->date(), kDateFormat);
    // The entry's position, not its text: "2" for the third entry. An empty list gives "-1", which
    // setControlValue rejects.
    if (const auto *c = qobject_cast<const QComboBox *>(control))
        return QString::number(c->currentIndex());
    if (const QAbstractButton *b = checkable(control))
        return b->isChecked() ? u"1"_s : u"0"_s;
    return {};
}

bool setControlValue(QWidget *control, const QString &value)
{
    if (auto *e = qobject_cast<QLineEdit *>(control)) {
        e->setText(value);
        return true;
    }
    if (auto *m = qobject_cast<QPlainTextEdit *>(control)) {
        m->setPlainText(value);
        return true;
    }
    if (auto *t = qobject_cast<QTimeEdit *>(control)) {
        // A text not in this format gives an invalid time and false. The bounds are inclusive, so
        // the minimum and maximum themselves are accepted.
        const QTime time = QTime::fromString(value, kTimeFormat);
        if (!time.isValid() || time < t->minimumTime() || time > t->maximumTime())
            return false;
        t->setTime(time);
        return true;
    }
    if (auto *d = qobject_cast<QDateEdit *>(control)) {
        const QDate date = QDate::fromString(value, kDateFormat);
        if (!date.isValid() || date < d->minimumDate() || date > d->maximumDate())
            return false;
        d->setDate(date);
        return true;
    }
    if (auto *c = qobject_cast<QComboBox *>(control)) {
        // Rejects non-numbers and positions outside 0..count-1: with three entries, "3" and "-1"
        // both give false.
        bool ok = false;
        const int index = value.toInt(&ok);
        if (!ok || index < 0 || index >= c->count())
            return false;
        c->setCurrentIndex(index);
        return true;
    }
    if (checkable(control)) {
        // checkable has already shown this is a button; the cast only regains write access.
        auto *b = static_cast<QAbstractButton *>(control);
        if (value != u"1"_s && value != u"0"_s)
            return false;
        if (value == u"1"_s)
            b->setChecked(true);
        else if (!qobject_cast<QRadioButton *>(b))
            b->setChecked(false);
        return true;
    }
    return false;
}

void onControlValueChanged(QWidget *control, const QObject *context, std::function<void()> changed)
{
    // The lambdas drop the signal's arguments, and QDateTimeEdit covers both time and date edits.
    // A connection ends when the control or the context is destroyed. toggled fires when a button
    // is checked and when it is unchecked, so a radio button switched off by its group also
    // reports.
    if (auto *e = qobject_cast<QLineEdit *>(control))
        QObject::connect(e, &QLineEdit::textChanged, context, [changed] { changed(); });
    else if (auto *m = qobject_cast<QPlainTextEdit *>(control))
        QObject::connect(m, &QPlainTextEdit::textChanged, context, [changed] { changed(); });
    else if (auto *t = qobject_cast<QDateTimeEdit *>(control))
        QObject::connect(t, &QDateTimeEdit::dateTimeChanged, context, [changed] { changed(); });
    else if (auto *c = qobject_cast<QComboBox *>(control))
        QObject::connect(c, &QComboBox::currentIndexChanged, context, [changed] { changed(); });
    else if (const QAbstractButton *b = checkable(control))
        QObject::connect(b, &QAbstractButton::toggled, context, [changed] { changed(); });
}

} // namespace widgets
