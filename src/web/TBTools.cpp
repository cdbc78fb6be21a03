#include "TBTools.h"

#include "Charset.h"

#include <QVarLengthArray>

#include <array>

namespace {

// ASCII-only upper-casing: a text and its upper-cased copy keep the same
// length and positions, and non-ASCII letters never match another case.
constexpr char16_t asciiUpper(char16_t c) noexcept
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - (u'a' - u'A')) : c;
}

constexpr bool isAsciiLetter(char16_t c) noexcept
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// How often a unit turns up in HTML markup, roughly: lower is rarer.
int markupFrequency(char16_t c) noexcept
{
    switch (c) {
    case u' ':
    case u'"':
        return 6;
    case u'<':
    case u'>':
    case u'=':
        return 5;
    case u'/':
    case u'\n':
    case u'\t':
        return 4;
    default:
        return c < 0x80 ? 3 : 1;
    }
}

// The needle unit to search for first: the rarest that is no ASCII letter
// (so its case cannot vary), or -1 when the needle is all letters.
qsizetype anchorIndex(const char16_t *needle, qsizetype m) noexcept
{
    qsizetype best = -1;
    int bestFrequency = 0;
    for (qsizetype j = 0; j < m; ++j) {
        if (isAsciiLetter(needle[j]))
            continue;
        const int frequency = markupFrequency(needle[j]);
        if (best < 0 || frequency < bestFrequency) {
            best = j;
            bestFrequency = frequency;
        }
    }
    return best;
}

constexpr char hexDigits[] = "0123456789ABCDEF";

void appendPercentByte(QString &out, unsigned char b)
{
    out += QLatin1Char('%');
    out += QLatin1Char(hexDigits[b >> 4]);
    out += QLatin1Char(hexDigits[b & 0xF]);
}

bool isAsciiAlnum(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

} // namespace

namespace tbtools {

qsizetype indexOfAsciiCi(QStringView haystack, QStringView needle, qsizetype from)
{
    const qsizetype n = haystack.size();
    const qsizetype m = needle.size();
    if (from < 0 || from > n)
        return -1;
    if (m == 0)
        return from;
    if (m > n - from)
        return -1;

    const char16_t *h = reinterpret_cast<const char16_t *>(haystack.utf16());
    const char16_t *p = reinterpret_cast<const char16_t *>(needle.utf16());

    // A needle unit that is no ASCII letter matches only itself, so it can
    // be looked for with Qt's vectorised exact search; each hit is then
    // checked whole. Page markers nearly always hold one ('=', '-', '%',
    // a Chinese character); the rarest in markup is taken.
    const qsizetype a = anchorIndex(p, m);
    if (a >= 0) {
        const QChar anchor(p[a]);
        qsizetype at = from + a;
        while (at <= n - (m - a)) {
            const qsizetype hit = haystack.indexOf(anchor, at);
            if (hit < 0 || hit > n - (m - a))
                return -1;
            const qsizetype start = hit - a;
            qsizetype j = 0;
            while (j < m && asciiUpper(h[start + j]) == asciiUpper(p[j]))
                ++j;
            if (j == m)
                return start;
            at = hit + 1;
        }
        return -1;
    }

    if (m == 1) {
        const char16_t c = asciiUpper(p[0]);
        for (qsizetype i = from; i < n; ++i) {
            if (asciiUpper(h[i]) == c)
                return i;
        }
        return -1;
    }

    // Horspool over the folded code units. The skip table is keyed by the
    // low byte, so units sharing a low byte take the smallest shift: still
    // safe, only a little less far.
    QVarLengthArray<char16_t, 64> folded(m);
    for (qsizetype j = 0; j < m; ++j)
        folded[j] = asciiUpper(p[j]);

    std::array<qsizetype, 256> skip;
    skip.fill(m);
    for (qsizetype j = 0; j + 1 < m; ++j)
        skip[folded[j] & 0xFF] = m - 1 - j;

    const char16_t last = folded[m - 1];
    qsizetype i = from;
    while (i <= n - m) {
        const char16_t t = asciiUpper(h[i + m - 1]);
        if (t == last) {
            qsizetype j = 0;
            while (j < m - 1 && asciiUpper(h[i + j]) == folded[j])
                ++j;
            if (j == m - 1)
                return i;
        }
        i += skip[t & 0xFF];
    }
    return -1;
}

} // namespace tbtools

QString GetStrBetween(QStringView Str, QStringView StartStr, QStringView EndStr)
{
    using tbtools::indexOfAsciiCi;

    if (StartStr.isEmpty() && EndStr.isEmpty())
        return {};

    if (StartStr.isEmpty()) {
        const qsizetype end = indexOfAsciiCi(Str, EndStr);
        return end < 0 ? QString() : Str.left(end).toString();
    }

    const qsizetype start = indexOfAsciiCi(Str, StartStr);
    if (start < 0)
        return {};
    const qsizetype from = start + StartStr.size();

    if (EndStr.isEmpty())
        return Str.mid(from).toString();

    const qsizetype end = indexOfAsciiCi(Str, EndStr, from);
    if (end < 0)
        return {};
    return Str.mid(from, end - from).toString();
}

QString URLEncodeStr(QStringView text)
{
    QString out;
    out.reserve(text.size() * 3);
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == u' ') {
            out += QLatin1Char('+');
        } else if (isAsciiAlnum(c)) {
            out += qc;
        } else {
            out += QLatin1Char('%');
            // At least two digits; larger code units take as many as needed.
            out += QString::number(uint(c), 16).toUpper().rightJustified(2, u'0');
        }
    }
    return out;
}

QString URLEncodeAnsi(QStringView text)
{
    const QByteArray bytes = Charset::encodeGbk(text);
    QString out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        switch (b) {
        case '!': case '$': case '\'': case '(': case ')':
        case '*': case '-': case '.': case '@': case '_':
            out += QLatin1Char(ch);
            break;
        case ' ':
            out += QLatin1Char('+');
            break;
        default:
            if (b < 0x80 && isAsciiAlnum(b))
                out += QLatin1Char(ch);
            else
                appendPercentByte(out, b);
        }
    }
    return out;
}

QString CompleteURL(QStringView link)
{
    // Only code units up to 32 count as blanks here, not Unicode spaces.
    qsizetype first = 0;
    qsizetype last = link.size();
    while (first < last && link[first].unicode() <= 32)
        ++first;
    while (last > first && link[last - 1].unicode() <= 32)
        --last;
    const QStringView url = link.mid(first, last - first);
    if (url.isEmpty())
        return {};

    const QString http = QStringLiteral("http://");
    const bool hasScheme = url.contains(u"http://") || url.contains(u"https://")
        || url.contains(u"HTTPS://") || url.contains(u"HTTP://");
    if (hasScheme) {
        if (url.size() > 2 && url.startsWith(u"//"))
            return http + url.mid(2);
        return url.toString();
    }

    if (url.startsWith(u"//"))
        return http + url.mid(2);
    if (url.startsWith(u'/'))
        return http + url.mid(1);
    if (url.contains(u"javascript:"))
        return {};
    if (url.indexOf(u'.') >= 1 && !url.contains(u' '))
        return http + url;
    return {};
}
