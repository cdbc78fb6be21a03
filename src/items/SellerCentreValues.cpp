#include "items/SellerCentreValues.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <system_error>
#include <type_traits>

namespace items {

namespace {

const QLocale &plainLocale()
{
    static const QLocale locale = [] {
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
        return c;
    }();
    return locale;
}

bool isBlank(QChar c)
{
    return c.isSpace();
}

QStringView trimmedView(QStringView text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    return text.mid(first, last - first);
}

// Reads up to maxDigits ASCII digits at pos; -1 when there is none.
int readDigits(QStringView text, qsizetype &pos, int minDigits, int maxDigits)
{
    int value = 0;
    int count = 0;
    while (pos < text.size() && count < maxDigits) {
        const char16_t c = text[pos].unicode();
        if (c < u'0' || c > u'9')
            break;
        value = value * 10 + (c - u'0');
        ++pos;
        ++count;
    }
    return count >= minDigits ? value : -1;
}

// Plain digits with at most one dot, the form nearly every price and count
// on a list page takes, read without the locale machinery (which cost more
// than cutting the row apart). Anything else is left to the locale reader;
// both read such a text alike. False when the text is not of that form.
template <typename Number>
bool readPlainNumber(QStringView t, Number &value)
{
    constexpr qsizetype kMaxPlain = 40;
    if (t.size() > kMaxPlain)
        return false;
    char ascii[kMaxPlain];
    bool dot = false;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c == u'.' && !dot && std::is_floating_point_v<Number>)
            dot = true;
        else if (c < u'0' || c > u'9')
            return false;
        ascii[i] = char(c);
    }
    const auto [end, error] = std::from_chars(ascii, ascii + t.size(), value);
    return error == std::errc() && end == ascii + t.size();
}

} // namespace

double readFloatOrZero(QStringView text)
{
    const QStringView t = trimmedView(text);
    if (t.isEmpty())
        return 0.0;
    double plain = 0.0;
    if (readPlainNumber(t, plain))
        return plain;
    bool ok = false;
    const double value = plainLocale().toDouble(t, &ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

int readIntOrZero(QStringView text)
{
    const QStringView t = trimmedView(text);
    if (t.isEmpty())
        return 0;
    int plain = 0;
    if (readPlainNumber(t, plain))
        return plain;
    bool ok = false;
    const int value = plainLocale().toInt(t, &ok);
    return ok ? value : 0;
}

QDateTime parseSellerCentreDateTime(QStringView text)
{
    const QStringView t = trimmedView(text);
    qsizetype pos = 0;

    const int year = readDigits(t, pos, 4, 4);
    if (year < 0 || pos >= t.size())
        return {};
    const QChar separator = t[pos];
    if (separator != u'-' && separator != u'/')
        return {};
    ++pos;
    const int month = readDigits(t, pos, 1, 2);
    if (month < 0 || pos >= t.size() || t[pos] != separator)
        return {};
    ++pos;
    const int day = readDigits(t, pos, 1, 2);
    if (day < 0)
        return {};

    const qsizetype blanksFrom = pos;
    while (pos < t.size() && isBlank(t[pos]))
        ++pos;
    if (pos == blanksFrom)
        return {};

    const int hour = readDigits(t, pos, 1, 2);
    if (hour < 0 || pos >= t.size() || t[pos] != u':')
        return {};
    ++pos;
    const int minute = readDigits(t, pos, 2, 2);
    if (minute < 0)
        return {};
    int second = 0;
    if (pos < t.size() && t[pos] == u':') {
        ++pos;
        second = readDigits(t, pos, 2, 2);
        if (second < 0)
            return {};
    }
    if (pos != t.size())
        return {};

    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

QString formatShortestNumber(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    if (value == 0.0)
        return QStringLiteral("0"); // also for -0
    // Plain digits for any price-like magnitude; the exponent form only
    // where plain digits would run very long.
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-5 && magnitude < 1e15)
        return QString::number(value, 'f', QLocale::FloatingPointShortest);
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace items
