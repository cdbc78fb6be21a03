#pragma once
// Numbers and dates as the seller centre writes them, read and written the
// same way whatever the process locale is: "." as the decimal separator, no
// thousands separators, dates "yyyy-MM-dd hh:mm" or "yyyy/M/d H:mm", with
// or without seconds.

#include <QDateTime>
#include <QString>
#include <QStringView>

namespace items {

// A floating-point number, or 0 when the text is not one (blanks around it
// are allowed; infinities, NaN and out-of-range values are not numbers).
double readFloatOrZero(QStringView text);

// A whole number that fits an int, or 0 when the text is not one.
int readIntOrZero(QStringView text);

// A date and time in one of the seller centre's forms (local time); an
// invalid QDateTime (the "zero" date-time) when the text is not one.
// Date and time may be separated by any run of blanks; seconds are
// optional; the date parts are checked (no 2023-02-30).
QDateTime parseSellerCentreDateTime(QStringView text);

// A number in its shortest general form: 0, 50.01, 100000.
QString formatShortestNumber(double value);

} // namespace items
