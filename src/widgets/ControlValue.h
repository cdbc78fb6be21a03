#pragma once
// A control's value as text, so that choices made on the pages can be kept
// and put back: a line or text box gives its text, a time picker
// "HH:mm:ss", a date picker "yyyy-MM-dd", a drop-down list the position of
// its entry, a check box or radio button "1" or "0".

#include <QString>

#include <functional>

class QObject;
class QWidget;

namespace widgets {

// Whether the control is of a kind this can read and set.
bool hasControlValue(const QWidget *control);

// Empty for a control of another kind.
QString controlValue(const QWidget *control);

// Puts a value back. A text that is no value of the control (a time out of
// range, an entry past the list's end) leaves it as it is and gives false.
// A radio button is only ever switched on: its group switches the others
// off, and "0" leaves it alone.
bool setControlValue(QWidget *control, const QString &value);

// Calls `changed` after every change of the control's value, by the seller
// or by code, while `context` lives.
void onControlValueChanged(QWidget *control, const QObject *context, std::function<void()> changed);

} // namespace widgets
