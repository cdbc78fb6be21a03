#include "web/HtmlText.h"

#include "web/TBTools.h"

#include <libxml/HTMLparser.h>

#include <optional>

namespace {

// Longer names are no reference of HTML's set; a longer text between "&"
// and ";" is no reference at all (and is not searched through for one: a
// page of "&" would otherwise take a search to its end for each).
constexpr qsizetype kLongestName = 32;
constexpr qsizetype kLongestBody = 40;
constexpr char32_t kReplacement = 0xFFFD;

bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

int hexValue(char16_t c)
{
    if (isAsciiDigit(c))
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The code point of "#123" or "#x7B" (the text between "&" and ";");
// nothing when it is no numeric reference.
std::optional<char32_t> numericReference(QStringView body)
{
    if (body.size() < 2 || body.front() != u'#')
        return std::nullopt;
    const bool hex = body.at(1) == u'x' || body.at(1) == u'X';
    const QStringView digits = body.mid(hex ? 2 : 1);
    if (digits.isEmpty())
        return std::nullopt;
    char32_t code = 0;
    for (const QChar c : digits) {
        const int v = hex ? hexValue(c.unicode()) : (isAsciiDigit(c.unicode()) ? c.unicode() - u'0' : -1);
        if (v < 0)
            return std::nullopt;
        // Past the last code point it stays past it, without overflow.
        code = code > 0x10FFFF ? code : code * (hex ? 16 : 10) + char32_t(v);
    }
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return kReplacement;
    return code;
}

// The code point of a name of HTML's set ("amp", "quot"), from libxml2's
// table; nothing for any other text.
std::optional<char32_t> namedReference(QStringView body)
{
    if (body.isEmpty() || body.size() > kLongestName || !isAsciiLetter(body.front().unicode()))
        return std::nullopt;
    for (const QChar c : body)
        if (!isAsciiLetter(c.unicode()) && !isAsciiDigit(c.unicode()))
            return std::nullopt;
    const QByteArray name = body.toLatin1();
    const htmlEntityDesc *entity = htmlEntityLookup(reinterpret_cast<const xmlChar *>(name.constData()));
    if (!entity)
        return std::nullopt;
    return char32_t(entity->value);
}

} // namespace

QString htmlText(QStringView html)
{
    qsizetype amp = html.indexOf(u'&');
    if (amp < 0)
        return html.toString();
    QString out;
    out.reserve(html.size());
    qsizetype done = 0;
    for (; amp >= 0; amp = html.indexOf(u'&', amp + 1)) {
        const qsizetype length = html.mid(amp + 1, kLongestBody + 1).indexOf(u';');
        if (length < 0)
            continue;
        const QStringView body = html.mid(amp + 1, length);
        const qsizetype semicolon = amp + 1 + length;
        std::optional<char32_t> code = numericReference(body);
        if (!code)
            code = namedReference(body);
        if (!code)
            continue;
        out += html.mid(done, amp - done);
        out += QString::fromUcs4(&*code, 1);
        done = semicolon + 1;
        amp = semicolon;
    }
    out += html.mid(done);
    return out;
}

QString GetTextBetween(QStringView Str, QStringView StartStr, QStringView EndStr)
{
    QString text = GetStrBetween(Str, StartStr, EndStr);
    // Most values hold no reference: keep the string rather than copy it.
    if (!text.contains(u'&'))
        return text;
    return htmlText(text);
}
