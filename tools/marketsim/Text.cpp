/*
 * Text helpers for the simulator: charset conversion through iconv, UTF-8 checks, URL and
 * HTML/JSON escaping, query and cookie parsing, and number formatting. Conversions go through the
 * local convert, which resumes iconv after each byte or character it cannot convert, so broken or
 * foreign text never aborts a page. utf8ToGbk cuts the input at two reserved marker characters
 * before converting the pieces between them. The other helpers are independent, pure byte loops
 * apart from randomHex, which draws bytes from OpenSSL.
 */
#include "Text.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iconv.h>

namespace marketsim {

namespace {

// Declared ahead because convert needs it to measure a whole character iconv refused.
char32_t nextCodePoint(std::string_view s, std::size_t &i);

// Converts with iconv, replacing what cannot be converted by `replacement`
// and skipping one input byte each time. With `references` (UTF-8 input), a
// whole character the target charset lacks becomes its numeric character
// reference instead ("&#128512;"), as the marketplace's pages carry it.
std::string convert(std::string_view in, const char *to, const char *from, std::string_view replacement,
                    bool references = false)
{
    iconv_t cd = iconv_open(to, from);
    // When iconv cannot open the charset pair, the input comes back unconverted rather than empty.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(in);
    std::string out;
    out.reserve(in.size() * 3 / 2 + 16);
    char *src = const_cast<char *>(in.data());
    std::size_t srcLeft = in.size();
    char buffer[8192];
    while (srcLeft > 0) {
        char *dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        // iconv advances src and dst itself; whatever it wrote before stopping is kept by the next
        // line, even on error.
        const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        // Any return but -1 means every remaining input byte was converted.
        if (rc != static_cast<std::size_t>(-1))
            break;
        // E2BIG only means the 8 KiB buffer filled; it was just flushed, so converting goes on
        // from the same input position.
        if (errno == E2BIG)
            continue;
        if (references) {
            const std::string_view rest(src, srcLeft);
            std::size_t length = 0;
            const char32_t code = nextCodePoint(rest, length);
            // length counts the bytes nextCodePoint consumed, so a one-byte or malformed sequence
            // falls through to the replacement path. For example, U+1F600 is four valid bytes and
            // becomes "&#128512;".
            if (length > 1 && isValidUtf8(rest.substr(0, length))) {
                out += "&#" + std::to_string(code) + ";";
                src += length;
                srcLeft -= length;
                continue;
            }
        }
        // EILSEQ or EINVAL (cut-off sequence at the end): skip one byte.
        out.append(replacement);
        ++src;
        --srcLeft;
        // Compares text, so any pointer to "UTF-8" counts, not just this literal.
        if (from == std::string_view("UTF-8")) {
            // Skip the continuation bytes of the broken UTF-8 character too.
            while (srcLeft > 0 && (static_cast<unsigned char>(*src) & 0xC0) == 0x80) {
                ++src;
                --srcLeft;
            }
        }
    }
    char *dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    // With no input, iconv writes any closing shift sequence the target charset needs.
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    iconv_close(cd);
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes one UTF-8 character at s[i]; returns the code point and advances i.
char32_t nextCodePoint(std::string_view s, std::size_t &i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    int extra = 0;
    char32_t cp = b;
    // The lead byte sets how many continuation bytes follow and which of its low bits belong to
    // the code point; bytes below 0xC0 are taken whole. No validation is done here.
    if (b >= 0xF0) {
        extra = 3;
        cp = b & 0x07;
    } else if (b >= 0xE0) {
        extra = 2;
        cp = b & 0x0F;
    } else if (b >= 0xC0) {
        extra = 1;
        cp = b & 0x1F;
    }
    ++i;
    // Stops at the end of the string, so a cut-off sequence yields a partial code point without
    // reading past the input.
    for (int k = 0; k < extra && i < s.size(); ++k, ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return cp;
}

} // namespace

std::string utf8ToGbk(std::string_view utf8)
{
    // U+FDD0 and U+FDD1, which no page needs, come out as the bytes 0x81 (a
    // lead byte without its trail) and 0xFF (never GBK): the hostile shop's
    // way of serving text that is no GBK at all.
    static constexpr std::string_view kLead = "\xEF\xB7\x90";
    static constexpr std::string_view kNever = "\xEF\xB7\x91";
    std::string out;
    for (;;) {
        const std::size_t lead = utf8.find(kLead);
        const std::size_t never = utf8.find(kNever);
        // Each find returns npos when its marker is absent, so the minimum is npos only when
        // neither occurs.
        const std::size_t at = std::min(lead, never);
        if (at == std::string_view::npos)
            return out + convert(utf8, "GBK", "UTF-8", "?", true);
        out += convert(utf8.substr(0, at), "GBK", "UTF-8", "?", true);
        out.push_back(at == lead ? '\x81' : '\xFF');
        // Both markers are three bytes long, so kLead.size() drops either one. For example, "a" +
        // U+FDD0 + "b" becomes "a", 0x81, "b".
        utf8.remove_prefix(at + kLead.size());
    }
}

// The replacement is the UTF-8 encoding of U+FFFD.
std::string gbkToUtf8(std::string_view gbk) { return convert(gbk, "UTF-8", "GBK", "\xEF\xBF\xBD"); }

bool isValidUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        int extra;
        // The accepted lead bytes exclude 0xC0, 0xC1 and anything above 0xF4; each lead must then
        // be followed by exactly its count of 10xxxxxx bytes.
        if (b < 0x80)
            extra = 0;
        else if (b >= 0xC2 && b < 0xE0)
            extra = 1;
        else if (b >= 0xE0 && b < 0xF0)
            extra = 2;
        else if (b >= 0xF0 && b < 0xF5)
            extra = 3;
        else
            return false;
        // A sequence whose continuation bytes would run past the end makes the whole string
        // invalid.
        if (i + static_cast<std::size_t>(extra) >= s.size())
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80)
                return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

std::string toLower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Comparing sizes first skips both copies for strings of different length; lowering touches ASCII
// letters only.
bool iequals(std::string_view a, std::string_view b) { return a.size() == b.size() && toLower(a) == toLower(b); }

std::string trim(std::string_view s)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return std::string(s.substr(b, e - b));
}

std::string urlDecode(std::string_view s, bool plusAsSpace)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // A '%' needs two more characters that are both hex digits; otherwise it is kept
        // literally. So "%zz" and a trailing "%4" pass through unchanged.
        if (c == '%' && i + 2 < s.size()) {
            const int hi = hexValue(s[i + 1]);
            const int lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        // A '+' that came from "%2B" was decoded above and stays '+'.
        out.push_back(plusAsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

std::string urlEncode(std::string_view s)
{
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_'
            || b == '.' || b == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 15]);
        }
    }
    return out;
}

Params parseParams(std::string_view s)
{
    Params out;
    std::size_t pos = 0;
    // Using <= lets the final pair after the last '&' be read. Empty pairs, as in "a=1&&b=2" or a
    // trailing '&', are skipped.
    while (pos <= s.size()) {
        std::size_t amp = s.find('&', pos);
        if (amp == std::string_view::npos)
            amp = s.size();
        const std::string_view pair = s.substr(pos, amp - pos);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos)
                out.emplace_back(urlDecode(pair, true), std::string());
            else
                out.emplace_back(urlDecode(pair.substr(0, eq), true), urlDecode(pair.substr(eq + 1), true));
        }
        pos = amp + 1;
    }
    return out;
}

std::string param(const Params &params, std::string_view name, std::string fallback)
{
    // Returns the first match, so in "a=1&a=2" a lookup of "a" gives "1".
    for (const auto &[k, v] : params)
        if (k == name)
            return v;
    return fallback;
}

bool hasParam(const Params &params, std::string_view name)
{
    for (const auto &kv : params)
        if (kv.first == name)
            return true;
    return false;
}

std::map<std::string, std::string> parseCookies(const std::vector<std::string> &headerValues)
{
    std::map<std::string, std::string> out;
    for (const std::string &value : headerValues) {
        std::size_t pos = 0;
        while (pos < value.size()) {
            std::size_t semi = value.find(';', pos);
            if (semi == std::string::npos)
                semi = value.size();
            const std::string pair = trim(std::string_view(value).substr(pos, semi - pos));
            const std::size_t eq = pair.find('=');
            // Pieces without '=' or with an empty name are ignored.
            if (eq != std::string::npos && eq > 0)
                out.emplace(trim(pair.substr(0, eq)), trim(pair.substr(eq + 1)));
            pos = semi + 1;
        }
    }
    return out;
}

std::string htmlEscape(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // Both quote kinds are escaped, so the result can sit in single- or double-quoted
        // attributes.
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::string jsonEscape(std::string_view s)
{
    std::string out;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (b < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", b);
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string cookieEscapeNick(std::string_view utf8)
{
    std::string out;
    std::size_t i = 0;
    char buf[16];
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            const char c = static_cast<char>(b);
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
                || c == '.' || c == '@') {
                out.push_back(c);
            } else {
                // Other ASCII, a space for instance, becomes "%20".
                std::snprintf(buf, sizeof buf, "%%%02X", b);
                out += buf;
            }
            ++i;
            continue;
        }
        const char32_t cp = nextCodePoint(utf8, i);
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", static_cast<unsigned>(0xD800 + (v >> 10)),
                          static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
        } else {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
        }
        out += buf;
    }
    return out;
}

std::string base64(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    // EVP_EncodeBlock writes four characters per started group of three bytes plus a NUL, hence
    // the +1. For example, 5 bytes need 8 + 1.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
    // n excludes the NUL, which the resize drops.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string randomHex(std::size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    RAND_bytes(raw.data(), static_cast<int>(raw.size()));
    static const char *hex = "0123456789abcdef";
    std::string out;
    // Two lower-case hex digits per random byte, so the result is twice `bytes` long.
    for (const unsigned char b : raw) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

std::string formatCents(std::int64_t cents)
{
    char buf[32];
    const char *sign = cents < 0 ? "-" : "";
    // The magnitude is split into whole units and two-digit cents, with the sign written in front.
    // For example, 1250 gives "12.50" and -5 gives "-0.05".
    const std::int64_t a = cents < 0 ? -cents : cents;
    std::snprintf(buf, sizeof buf, "%s%lld.%02lld", sign, static_cast<long long>(a / 100), static_cast<long long>(a % 100));
    return buf;
}

bool parseDecimal(std::string_view s, double &out)
{
    const std::string t = trim(s);
    if (t.empty())
        return false;
    const char *b = t.data();
    const char *e = b + t.size();
    const auto [ptr, ec] = std::from_chars(b, e, out);
    // The whole trimmed text must be consumed, so "12.5x" is rejected. std::from_chars also
    // refuses a leading '+', and isfinite rejects "inf" and "nan".
    return ec == std::errc() && ptr == e && std::isfinite(out);
}

} // namespace marketsim
