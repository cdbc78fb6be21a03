#include "Charset.h"

#include <QLoggingCategory>
#include <QtEndian>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cstring>
#include <cwchar>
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

// What pages are decoded into: code points in native order. Where wchar_t
// holds them (the GNU C library), its name is iconv's own internal form, one
// step from any charset; UTF-16 would be a second step, which took as long
// again as the first.
#if defined(__STDC_ISO_10646__) && WCHAR_MAX > 0xFFFF
constexpr char kCodePointsNative[] = "WCHAR_T";
#elif Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr char kCodePointsNative[] = "UTF-32LE";
#else
constexpr char kCodePointsNative[] = "UTF-32BE";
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

namespace {

// Bytes below this value are always a character of their own in the
// charset, never part of a longer sequence (GBK trail bytes start at
// 0x40); 0 when nothing is known of the charset.
unsigned char singleByteBelow(const char *charset)
{
    if (qstricmp(charset, "GBK") == 0 || qstricmp(charset, "CP936") == 0)
        return 0x40;
    if (qstricmp(charset, "UTF-8") == 0 || qstricmp(charset, "UTF8") == 0)
        return 0x80;
    return 0;
}

// The end of the ASCII run at i: the first index from i on whose byte is
// 0x80 or above, or n. Sixteen bytes at a time: the top bits of a block
// are its mask.
size_t endOfAscii(const unsigned char *b, size_t i, size_t n)
{
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i))));
        if (mask)
            return i + size_t(__builtin_ctz(mask));
    }
#endif
    while (i < n && b[i] < 0x80)
        ++i;
    return i;
}

// The first index from i on whose byte is below limit (limit > 0), or n.
size_t firstBelow(const unsigned char *b, size_t i, size_t n, unsigned char limit)
{
#if defined(__SSE2__)
    // A byte is below limit when it is at most limit - 1, i.e. when the
    // smaller of it and limit - 1 is the byte itself.
    const __m128i highest = _mm_set1_epi8(char(limit - 1));
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, highest), v)));
        if (mask)
            return i + size_t(__builtin_ctz(mask));
    }
#endif
    while (i < n && b[i] >= limit)
        ++i;
    return i;
}

// The first index from i on whose byte is limit or above (limit > 0), or n.
size_t firstAtLeast(const unsigned char *b, size_t i, size_t n, unsigned char limit)
{
#if defined(__SSE2__)
    const __m128i highest = _mm_set1_epi8(char(limit - 1));
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
        const unsigned below = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, highest), v)));
        if (const unsigned mask = ~below & 0xFFFFu)
            return i + size_t(__builtin_ctz(mask));
    }
#endif
    while (i < n && b[i] < limit)
        ++i;
    return i;
}

// The first byte in [from, end) that starts no UTF-8 sequence iconv may
// see: F5 to FF, or F4 followed by 90 or more (past U+10FFFF).
const char *firstBeyondUnicode(const char *from, const char *end)
{
    const auto *b = reinterpret_cast<const unsigned char *>(from);
    const size_t n = size_t(end - from);
    for (size_t i = firstAtLeast(b, 0, n, 0xF4); i < n; i = firstAtLeast(b, i + 1, n, 0xF4)) {
        if (b[i] > 0xF4 || (i + 1 < n && b[i + 1] >= 0x90))
            return from + i;
    }
    return end;
}

// The UTF-16 text decoded so far. ASCII runs are widened by Qt's own
// vectorised Latin-1 conversion; iconv writes the other runs as code points
// into a scratch buffer first.
class Utf16Sink {
public:
    explicit Utf16Sink(qsizetype expectedUnits) { out_.reserve(expectedUnits); }

    // ASCII bytes as they are.
    void putAscii(const unsigned char *bytes, size_t n)
    {
        out_.append(QLatin1StringView(reinterpret_cast<const char *>(bytes), qsizetype(n)));
    }

    // Decodes bytes with iconv; invalid bytes become U+FFFD one by one, a
    // sequence cut off at the end becomes one U+FFFD. With utf8, lead bytes
    // of the old 5- and 6-byte forms and of values past U+10FFFF are
    // invalid bytes too: the C library's UTF-8 decoder would take them
    // (and give code points that are no characters).
    void putDecoded(iconv_t cd, const char *bytes, size_t n, bool utf8)
    {
        // One byte never yields more than one code point; E2BIG flushes.
        scratch_.resize(n + 16);
        const char *const end = bytes + n;
        const char *from = bytes;
        begin();
        while (from < end) {
            const char *stop = utf8 ? firstBeyondUnicode(from, end) : end;
            convert(cd, from, stop, stop == end);
            if (stop == end)
                break;
            putReplacement();
            from = stop + 1;
        }
        flush();
    }

    // Flushes a stateful decoder; harmless for GBK and UTF-8.
    QString finish(iconv_t cd)
    {
        scratch_.resize(16);
        begin();
        iconv(cd, nullptr, nullptr, &ptr_, &left_);
        flush();
        return std::move(out_);
    }

private:
    // Decodes [from, to). A sequence cut off at `to` is one U+FFFD at the
    // real end of the input, and invalid bytes one by one before a byte
    // that was taken out.
    void convert(iconv_t cd, const char *from, const char *to, bool atEnd)
    {
        char *in = const_cast<char *>(from);
        size_t inLeft = size_t(to - from);
        while (inLeft > 0) {
            if (iconv(cd, &in, &inLeft, &ptr_, &left_) != size_t(-1))
                break;
            switch (errno) {
            case E2BIG:
                flush();
                break;
            case EINVAL: // sequence cut off
                if (atEnd) {
                    putReplacement();
                    inLeft = 0;
                    break;
                }
                [[fallthrough]];
            case EILSEQ:
                // Replace the offending byte and resync on the next one, so
                // a bad lead byte does not swallow a valid ASCII byte after it.
                putReplacement();
                ++in;
                --inLeft;
                break;
            default:
                putReplacement();
                inLeft = 0;
                break;
            }
        }
    }

    void begin()
    {
        ptr_ = reinterpret_cast<char *>(scratch_.data());
        left_ = scratch_.size() * sizeof(char32_t);
    }

    // Moves what iconv wrote into the text, as UTF-16, and starts the
    // scratch afresh.
    void flush()
    {
        const char32_t *from = scratch_.data();
        const char32_t *const end = reinterpret_cast<const char32_t *>(ptr_);
        const qsizetype old = out_.size();
        out_.resize(old + 2 * (end - from)); // room for a surrogate pair each
        char16_t *to = reinterpret_cast<char16_t *>(out_.data()) + old;
        for (; from < end; ++from) {
            const char32_t c = *from;
            if (c < 0xD800) { // nearly every character: one test
                *to++ = char16_t(c);
            } else if (c > 0x10FFFF || c <= 0xDFFF) {
                // Past U+10FFFF or a surrogate: no character, whatever the
                // charset let through (a pair made of it would be a
                // character that is not in the bytes).
                *to++ = char16_t(0xFFFD);
            } else if (QChar::requiresSurrogates(c)) {
                *to++ = QChar::highSurrogate(c);
                *to++ = QChar::lowSurrogate(c);
            } else {
                *to++ = char16_t(c);
            }
        }
        out_.truncate(to - reinterpret_cast<const char16_t *>(out_.constData()));
        begin();
    }

    void putReplacement()
    {
        if (left_ < sizeof(char32_t))
            flush();
        const char32_t r = 0xFFFD;
        std::memcpy(ptr_, &r, sizeof r);
        ptr_ += sizeof r;
        left_ -= sizeof r;
    }

    QString out_;
    std::vector<char32_t> scratch_;
    char *ptr_ = nullptr;
    size_t left_ = 0;
};

} // namespace

QString decode(QByteArrayView bytes, const char *charset)
{
    if (bytes.isEmpty())
        return QString();
    iconv_t cd = converter(kCodePointsNative, charset);
    if (cd == kInvalid)
        return QString::fromUtf8(bytes);

    // One input byte never yields more than one UTF-16 unit for the
    // charsets we read (a 4-byte GB18030 sequence yields two), and so does a
    // replaced byte; the sink grows for anything else.
    Utf16Sink sink(bytes.size());
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t n = size_t(bytes.size());
    const unsigned char single = singleByteBelow(charset);
    // Such bytes are rare: one quick look at the whole page spares every
    // run the search for them.
    const bool utf8 = single == 0x80 && firstBeyondUnicode(bytes.data(), bytes.data() + n) != bytes.data() + n;
    if (single == 0) {
        sink.putDecoded(cd, bytes.data(), n, false);
        return sink.finish(cd);
    }
    // Marketplace pages are mostly ASCII markup. iconv is called only for
    // the runs that hold other bytes, each run ending just after a byte that
    // is a character of its own: both ends of a run are then character
    // boundaries, so the text is exactly what decoding it whole would give.
    size_t i = 0;
    while (i < n) {
        const size_t j = endOfAscii(b, i, n);
        sink.putAscii(b + i, j - i);
        if (j == n)
            break;
        const size_t boundary = firstBelow(b, j, n, single);
        const size_t k = boundary == n ? n : boundary + 1;
        sink.putDecoded(cd, bytes.data() + j, k - j, utf8);
        i = k;
    }
    return sink.finish(cd);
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
