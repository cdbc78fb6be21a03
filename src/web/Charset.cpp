#include "Charset.h"

#include <QLoggingCategory>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <string>
#include <vector>

namespace {
Q_LOGGING_CATEGORY(lcCharset, "bv.web.charset")
}

namespace {

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr char kUtf16Native[] = "UTF-16LE";
#else
constexpr char kUtf16Native[] = "UTF-16BE";
#endif

const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);

// Opening a descriptor costs a gconv lookup per call; pages are decoded
// many times per second by each worker, so every thread keeps its own.
// A descriptor is not thread-safe, hence no sharing across threads.
class ConverterCache {
public:
    ~ConverterCache()
    {
        for (Entry &e : entries_)
            iconv_close(e.cd);
    }

    iconv_t get(const char *to, const char *from)
    {
        for (Entry &e : entries_) {
            if (e.to == to && e.from == from) {
                iconv(e.cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state
                return e.cd;
            }
        }
        iconv_t cd = iconv_open(to, from);
        if (cd == kInvalid) {
            qCWarning(lcCharset) << "iconv cannot convert from" << from << "to" << to << ":" << std::strerror(errno);
            return kInvalid;
        }
        entries_.push_back({to, from, cd});
        return cd;
    }

private:
    struct Entry {
        std::string to;
        std::string from;
        iconv_t cd;
    };
    std::vector<Entry> entries_;
};

iconv_t converter(const char *to, const char *from)
{
    thread_local ConverterCache cache;
    return cache.get(to, from);
}

} // namespace

namespace Charset {

QString decode(QByteArrayView bytes, const char *charset)
{
    if (bytes.isEmpty())
        return QString();
    iconv_t cd = converter(kUtf16Native, charset);
    if (cd == kInvalid)
        return QString::fromUtf8(bytes);

    // One input byte never yields more than one UTF-16 unit for the
    // charsets we read (a 4-byte GB18030 sequence yields two), and so does a
    // replaced byte; growth below covers anything else.
    QString out;
    out.resize(bytes.size());
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    auto *base = reinterpret_cast<char *>(out.data());
    char *outPtr = base;
    size_t outLeft = size_t(out.size()) * 2;

    auto grow = [&](qsizetype minUnits) {
        const qsizetype used = qsizetype(outPtr - base) / 2;
        out.resize(qMax(out.size() * 2, used + minUnits) + 16);
        base = reinterpret_cast<char *>(out.data());
        outPtr = base + used * 2;
        outLeft = size_t(out.size() - used) * 2;
    };
    auto putReplacement = [&] {
        if (outLeft < 2)
            grow(1);
        const char16_t r = 0xFFFD;
        std::memcpy(outPtr, &r, 2);
        outPtr += 2;
        outLeft -= 2;
    };

    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != size_t(-1))
            break;
        switch (errno) {
        case E2BIG:
            grow(qsizetype(inLeft) + 1);
            break;
        case EILSEQ:
            // Replace the offending byte and resync on the next one, so a
            // bad lead byte does not swallow a valid ASCII byte after it.
            putReplacement();
            ++in;
            --inLeft;
            break;
        case EINVAL: // sequence cut off at the end of the input
        default:
            putReplacement();
            inLeft = 0;
            break;
        }
    }
    // Flush a stateful decoder; harmless for GBK and UTF-8.
    if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == size_t(-1) && errno == E2BIG) {
        grow(8);
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    }
    out.resize(qsizetype(outPtr - base) / 2);
    return out;
}

QByteArray encode(QStringView text, const char *charset)
{
    if (text.isEmpty())
        return QByteArray();
    iconv_t cd = converter(charset, kUtf16Native);
    if (cd == kInvalid)
        return text.toUtf8();

    QByteArray out;
    out.resize(text.size() * 2 + 16);
    char *in = reinterpret_cast<char *>(const_cast<char16_t *>(text.utf16()));
    size_t inLeft = size_t(text.size()) * 2;
    char *base = out.data();
    char *outPtr = base;
    size_t outLeft = size_t(out.size());

    auto grow = [&](qsizetype minBytes) {
        const qsizetype used = qsizetype(outPtr - base);
        out.resize(qMax(out.size() * 2, used + minBytes) + 16);
        base = out.data();
        outPtr = base + used;
        outLeft = size_t(out.size() - used);
    };
    auto putQuestionMark = [&] {
        if (outLeft < 1)
            grow(1);
        *outPtr++ = '?';
        --outLeft;
    };

    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != size_t(-1))
            break;
        switch (errno) {
        case E2BIG:
            grow(qsizetype(inLeft) * 2 + 4);
            break;
        case EILSEQ: {
            // A character the charset lacks, or a lone surrogate: one "?"
            // per character, so a surrogate pair gives one "?" too.
            putQuestionMark();
            char16_t unit;
            std::memcpy(&unit, in, 2);
            size_t skip = 2;
            if (QChar::isHighSurrogate(unit) && inLeft >= 4) {
                char16_t next;
                std::memcpy(&next, in + 2, 2);
                if (QChar::isLowSurrogate(next))
                    skip = 4;
            }
            in += skip;
            inLeft -= skip;
            break;
        }
        case EINVAL: // a high surrogate at the very end
        default:
            putQuestionMark();
            inLeft = 0;
            break;
        }
    }
    if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == size_t(-1) && errno == E2BIG) {
        grow(16);
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    }
    out.resize(qsizetype(outPtr - base));
    return out;
}

QString decodeGbk(QByteArrayView bytes) { return decode(bytes, "GBK"); }
QByteArray encodeGbk(QStringView text) { return encode(text, "GBK"); }
QString decodeUtf8(QByteArrayView bytes) { return decode(bytes, "UTF-8"); }

const char *localeCharset()
{
    static const std::string name = [] {
        // Read the environment's locale without touching the process one.
        std::string codeset;
        if (locale_t loc = newlocale(LC_CTYPE_MASK, "", locale_t(nullptr))) {
            codeset = nl_langinfo_l(CODESET, loc);
            freelocale(loc);
        }
        if (codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII")
            codeset = "UTF-8";
        return codeset;
    }();
    return name.c_str();
}

QString decodeLocale(QByteArrayView bytes) { return decode(bytes, localeCharset()); }
QByteArray encodeLocale(QStringView text) { return encode(text, localeCharset()); }

} // namespace Charset
