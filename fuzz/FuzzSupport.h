#pragma once
// What every fuzz target shares: a check that stops the run with a message
// when a property fails, and the input turned into a page the way the
// program reads one.
//
// Input layout: the first byte chooses (bit 0) the page's charset, GBK as
// the marketplace sends most pages or UTF-8, and (the other bits) whatever
// the target reads it for; the rest are the page's bytes.

#include "web/Charset.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

[[noreturn]] inline void fail(const char *file, int line, const char *what, const QString &detail)
{
    std::fprintf(stderr, "%s:%d: property failed: %s\n  %s\n", file, line, what,
                 detail.left(2000).toUtf8().constData());
    std::abort();
}

#define FUZZ_CHECK(cond, detail)                                                                                     \
    do {                                                                                                             \
        if (!(cond))                                                                                                 \
            ::fuzz::fail(__FILE__, __LINE__, #cond, (detail));                                                       \
    } while (0)

struct Input {
    uint8_t selector = 0;
    QByteArrayView bytes;
    bool utf8 = false;
    QString page;
};

inline Input readInput(const uint8_t *data, size_t size)
{
    Input in;
    if (size == 0)
        return in;
    in.selector = data[0];
    in.bytes = QByteArrayView(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    in.utf8 = (in.selector & 1) != 0;
    in.page = in.utf8 ? Charset::decodeUtf8(in.bytes) : Charset::decodeGbk(in.bytes);
    return in;
}

// A form value as the program encodes it: letters, digits, the few marks
// it leaves as they are, and %XX escapes; nothing that could start a pair.
inline bool isFormEncoded(QStringView value)
{
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z')
            || QStringView(u"!$'()*-.@_+%").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

// Plain references the readers are compared with: ASCII letters compared
// without case, every other unit exactly, by std::u16string's own search on
// copies with the letters folded.
inline char16_t foldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

inline std::u16string folded(QStringView text)
{
    std::u16string out(size_t(text.size()), u'\0');
    for (qsizetype i = 0; i < text.size(); ++i)
        out[size_t(i)] = foldAscii(text[i].unicode());
    return out;
}

inline qsizetype naiveIndexOfCi(QStringView haystack, QStringView needle, qsizetype from = 0)
{
    if (from < 0 || from > haystack.size())
        return -1;
    const size_t at = folded(haystack).find(folded(needle), size_t(from));
    return at == std::u16string::npos ? -1 : qsizetype(at);
}

inline qsizetype countCi(QStringView haystack, QStringView needle)
{
    const std::u16string h = folded(haystack);
    const std::u16string n = folded(needle);
    qsizetype count = 0;
    for (size_t at = h.find(n); at != std::u16string::npos; at = h.find(n, at + 1))
        ++count;
    return count;
}

// True when the text is valid UTF-16: every surrogate in a pair.
inline bool isWellFormed(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

} // namespace fuzz
