#include "TBTools.h"

#include "Charset.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// A needle unit as a test on haystack units: (unit | orBits) == value. An
// ASCII letter matches both its cases (they differ only in bit 0x20); any
// other unit matches only itself.
struct UnitTest {
    char16_t orBits;
    char16_t value;
};

constexpr UnitTest unitTest(char16_t c) noexcept
{
    return isAsciiLetter(c) ? UnitTest{0x20, char16_t(c | 0x20)} : UnitTest{0, c};
}

// Whether the needle's units from 1 on stand at `at` (which is the
// haystack's place + 1): ASCII letters in either case, or exactly.
template <bool Caseless>
bool matchesAt(const char16_t *at, const char16_t *needle, qsizetype m) noexcept
{
    for (qsizetype j = 0; j < m; ++j) {
        if (Caseless ? asciiUpper(at[j]) != asciiUpper(needle[j]) : at[j] != needle[j])
            return false;
    }
    return true;
}

// A needle with the tests for its first and last units.
struct Needle {
    const char16_t *units;
    qsizetype size;
    UnitTest first;
    UnitTest final;
};

template <bool Caseless>
Needle needleOf(const char16_t *units, qsizetype size) noexcept
{
    const auto test = [](char16_t c) { return Caseless ? unitTest(c) : UnitTest{0, c}; };
    return Needle{units, size, test(units[0]), test(units[size - 1])};
}

template <bool Caseless>
bool fitsAt(const Needle &needle, const char16_t *at) noexcept
{
    return (at[0] | needle.first.orBits) == needle.first.value &&
           (at[needle.size - 1] | needle.final.orBits) == needle.final.value &&
           matchesAt<Caseless>(at + 1, needle.units + 1, needle.size - 1);
}

#if defined(__x86_64__)
// Whole-needle checks of the places marked in mask (two bits per unit,
// lowest place first) of the block starting at i.
template <bool Caseless>
inline qsizetype firstFitting(const char16_t *h, const Needle &needle, qsizetype i, unsigned mask)
{
    while (mask) {
        const qsizetype start = i + __builtin_ctz(mask) / 2;
        if (matchesAt<Caseless>(h + start + 1, needle.units + 1, needle.size - 1))
            return start;
        mask &= mask - 1;
        mask &= mask - 1;
    }
    return -1;
}

// Scans the places from i in blocks of eight; leaves i at the first place
// not scanned when nothing was found.
template <bool Caseless>
qsizetype scanSse2(const char16_t *h, qsizetype n, const Needle &needle, qsizetype &i)
{
    const qsizetype last = needle.size - 1;
    const __m128i firstOr = _mm_set1_epi16(short(needle.first.orBits));
    const __m128i firstValue = _mm_set1_epi16(short(needle.first.value));
    const __m128i finalOr = _mm_set1_epi16(short(needle.final.orBits));
    const __m128i finalValue = _mm_set1_epi16(short(needle.final.value));
    for (; i + 7 <= n - needle.size; i += 8) {
        const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + i));
        const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + i + last));
        const __m128i fit = _mm_and_si128(_mm_cmpeq_epi16(_mm_or_si128(heads, firstOr), firstValue),
                                          _mm_cmpeq_epi16(_mm_or_si128(tails, finalOr), finalValue));
        const qsizetype found = firstFitting<Caseless>(h, needle, i, unsigned(_mm_movemask_epi8(fit)));
        if (found >= 0)
            return found;
    }
    return -1;
}

// The same sixteen places at a time, on processors that have AVX2.
template <bool Caseless>
__attribute__((target("avx2"))) qsizetype scanAvx2(const char16_t *h, qsizetype n, const Needle &needle,
                                                   qsizetype &i)
{
    const qsizetype last = needle.size - 1;
    const __m256i firstOr = _mm256_set1_epi16(short(needle.first.orBits));
    const __m256i firstValue = _mm256_set1_epi16(short(needle.first.value));
    const __m256i finalOr = _mm256_set1_epi16(short(needle.final.orBits));
    const __m256i finalValue = _mm256_set1_epi16(short(needle.final.value));
    for (; i + 15 <= n - needle.size; i += 16) {
        const __m256i heads = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h + i));
        const __m256i tails = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h + i + last));
        const __m256i fit = _mm256_and_si256(_mm256_cmpeq_epi16(_mm256_or_si256(heads, firstOr), firstValue),
                                             _mm256_cmpeq_epi16(_mm256_or_si256(tails, finalOr), finalValue));
        const qsizetype found = firstFitting<Caseless>(h, needle, i, unsigned(_mm256_movemask_epi8(fit)));
        if (found >= 0)
            return found;
    }
    return scanSse2<Caseless>(h, n, needle, i);
}
#endif

// Candidates are the places where the needle's first and last units both
// fit, tested many places at a time; only those are compared whole.
// Markup markers begin and end with units ('<', '"', '>') that are common
// alone but rarely stand at the needle's distance, so a scan costs about
// one pass over the text however often they occur.
template <bool Caseless>
qsizetype indexOfUnits(QStringView haystack, QStringView needle, qsizetype from)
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
    const Needle wanted = needleOf<Caseless>(reinterpret_cast<const char16_t *>(needle.utf16()), m);
    qsizetype i = from;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const qsizetype found = avx2 ? scanAvx2<Caseless>(h, n, wanted, i) : scanSse2<Caseless>(h, n, wanted, i);
    if (found >= 0)
        return found;
#endif
    for (; i <= n - m; ++i) {
        if (fitsAt<Caseless>(wanted, h + i))
            return i;
    }
    return -1;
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

QString URLForDiagnostics(QStringView url)
{
    qsizetype end = url.size();
    for (const char16_t cut : {u'?', u'#'}) {
        const qsizetype at = url.indexOf(cut);
        if (at >= 0 && at < end)
            end = at;
    }
    QStringView shown = url.left(end);
    const qsizetype schemeEnd = shown.indexOf(u"://");
    const qsizetype hostStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    qsizetype pathStart = shown.indexOf(u'/', hostStart);
    if (pathStart < 0)
        pathStart = shown.size();
    const qsizetype at = shown.mid(hostStart, pathStart - hostStart).lastIndexOf(u'@');
    if (at < 0)
        return shown.toString();
    return shown.left(hostStart).toString() + shown.mid(hostStart + at + 1);
}

namespace tbtools {

qsizetype indexOfAsciiCi(QStringView haystack, QStringView needle, qsizetype from)
{
    return indexOfUnits<true>(haystack, needle, from);
}

qsizetype indexOfExact(QStringView haystack, QStringView needle, qsizetype from)
{
    return indexOfUnits<false>(haystack, needle, from);
}

QString withoutFormTokens(QString page)
{
    static constexpr QStringView kName = u"_tb_token_";
    static constexpr QStringView kMask = u"***";
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = indexOfAsciiCi(page, kName, from);
        if (at < 0)
            return page;
        const qsizetype after = at + kName.size();
        qsizetype start = -1;
        // In a query, a cookie line or JSON: "=value" or ":"value" right
        // after the name. This comes first: such a name may stand in a tag
        // whose own value attribute follows it.
        const QStringView rest = QStringView(page).mid(after);
        if (rest.startsWith(u'='))
            start = after + 1;
        else if (rest.startsWith(u"\":\"") || rest.startsWith(u"':'"))
            start = after + 3;
        // In a tag: the value attribute that follows the name, before the
        // tag ends, quoted or not.
        for (qsizetype q = after; start < 0 && q < page.size() && q < after + 80; ++q) {
            const QChar c = page.at(q);
            if (c == u'>' || c == u'<' || c == u'\n')
                break;
            if (indexOfAsciiCi(QStringView(page).mid(q, 6), u"value=") == 0) {
                start = q + 6;
                while (start < page.size() && page.at(start) == u' ')
                    ++start;
                if (start < page.size() && (page.at(start) == u'\'' || page.at(start) == u'"'))
                    ++start;
                break;
            }
        }
        // The next name may start inside this one (they can share the
        // "_" that joins them), so the search goes on from its second unit.
        from = at + 1;
        if (start < 0)
            continue;
        qsizetype end = start;
        while (end < page.size() && !QStringView(u"\"'&;<> \t\r\n").contains(page.at(end)))
            ++end;
        // Everything before the value stays where it was: a value
        // attribute found in its tag may lie past another name, which
        // needs masking of its own.
        page.replace(start, end - start, kMask.toString());
    }
}

QString withoutSetCookieValues(QString text)
{
    static constexpr QStringView kHeader = u"set-cookie:";
    static constexpr QStringView kMask = u"(hidden)";
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = indexOfAsciiCi(text, kHeader, from);
        if (at < 0)
            return text;
        from = at + kHeader.size();
        // Only a header line: at the start of the text or of a line.
        if (at > 0 && text.at(at - 1) != u'\n' && text.at(at - 1) != u'\r')
            continue;
        qsizetype lineEnd = from;
        while (lineEnd < text.size() && text.at(lineEnd) != u'\r' && text.at(lineEnd) != u'\n')
            ++lineEnd;
        // Keep the cookie's name (what a reader needs); hide the rest of
        // the line, whose attributes may repeat the value.
        const qsizetype eq = text.indexOf(u'=', from);
        const qsizetype start = (eq >= 0 && eq < lineEnd) ? eq + 1 : from;
        text.replace(start, lineEnd - start, kMask.toString());
        from = start + kMask.size();
    }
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
