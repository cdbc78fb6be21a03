// Both page charsets, GBK and UTF-8: the decoder (which hands iconv only
// the non-ASCII runs) against decoding in one go, against iconv itself, and
// against the bytes it was given.
#include "FuzzSupport.h"

#include <cerrno>
#include <iconv.h>

using namespace Qt::StringLiterals;

namespace {

// The whole buffer through iconv at once; nullopt when iconv stops on a
// byte it cannot convert (the decoder then replaces, iconv has no answer).
std::optional<QString> iconvWhole(QByteArrayView bytes, const char *charset)
{
    iconv_t cd = iconv_open("UTF-16LE", charset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        fuzz::fail(__FILE__, __LINE__, "iconv_open", QString::fromLatin1(charset));
    QByteArray out(bytes.size() * 4 + 16, '\0');
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    char *to = out.data();
    size_t toLeft = size_t(out.size());
    const size_t rc = iconv(cd, &in, &inLeft, &to, &toLeft);
    iconv_close(cd);
    if (rc == size_t(-1) || inLeft != 0)
        return std::nullopt;
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(out.constData()), (to - out.data()) / 2);
}

QString below(QStringView text, char16_t limit)
{
    QString out;
    for (const QChar c : text) {
        if (c.unicode() < limit)
            out += c;
    }
    return out;
}

QString bytesBelow(QByteArrayView bytes, unsigned char limit)
{
    QString out;
    for (const char b : bytes) {
        if (static_cast<unsigned char>(b) < limit)
            out += QChar(char16_t(static_cast<unsigned char>(b)));
    }
    return out;
}

void check(QByteArrayView bytes, uint8_t selector, bool utf8)
{
    const char *charset = utf8 ? "UTF-8" : "GBK";
    // Bytes below this are characters of their own in the charset.
    const unsigned char single = utf8 ? 0x80 : 0x40;
    const QString whole = utf8 ? Charset::decodeUtf8(bytes) : Charset::decodeGbk(bytes);

    FUZZ_CHECK(fuzz::isWellFormed(whole), u"a surrogate outside a pair"_s);
    // Such bytes always come through, in order, and nothing else gives
    // such characters (a bad byte does not swallow the one after it).
    FUZZ_CHECK(below(whole, single) == bytesBelow(bytes, single), whole.left(200));

    // Split after a byte that is a character of its own, both halves
    // decoded apart give the text decoded whole.
    if (!bytes.isEmpty()) {
        qsizetype cut = qsizetype(selector >> 1) * bytes.size() / 128;
        while (cut < bytes.size() && static_cast<unsigned char>(bytes[cut]) >= single)
            ++cut;
        if (cut < bytes.size()) {
            const QByteArrayView a = bytes.first(cut + 1);
            const QByteArrayView b = bytes.sliced(cut + 1);
            const QString parts = utf8 ? Charset::decodeUtf8(a) + Charset::decodeUtf8(b)
                                       : Charset::decodeGbk(a) + Charset::decodeGbk(b);
            FUZZ_CHECK(parts == whole, u"split after byte %1"_s.arg(cut));
        }
    }

    // Where iconv takes the whole buffer, the text is exactly iconv's.
    if (const std::optional<QString> reference = iconvWhole(bytes, charset)) {
        FUZZ_CHECK(*reference == whole, u"differs from iconv"_s);
        if (utf8)
            FUZZ_CHECK(QString::fromUtf8(bytes) == whole, u"differs from Qt's UTF-8 decoder"_s);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    check(bytes, data[0], (data[0] & 1) != 0);
    return 0;
}
