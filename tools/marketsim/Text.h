#pragma once
// Byte-level text helpers of the simulator: charsets, URL and HTML escaping,
// query and cookie parsing. Strings hold UTF-8 unless a name says otherwise.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace marketsim {

// UTF-8 to GBK through iconv; a character GBK lacks becomes its numeric
// character reference ("&#128512;"), as the marketplace's pages carry it,
// except U+FDD0 and U+FDD1, which become the bytes 0x81 and 0xFF (text that
// is no GBK, for the hostile shop); broken UTF-8 becomes "?".
std::string utf8ToGbk(std::string_view utf8);
// GBK to UTF-8; invalid bytes become U+FFFD.
std::string gbkToUtf8(std::string_view gbk);
bool isValidUtf8(std::string_view s);

std::string toLower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
std::string trim(std::string_view s);

// Percent-decoding; with plusAsSpace, "+" stands for a blank (form bodies).
std::string urlDecode(std::string_view s, bool plusAsSpace);
// Percent-encoding of everything but unreserved ASCII (RFC 3986).
std::string urlEncode(std::string_view s);

// name=value pairs of a query string or form body, decoded, in order.
using Params = std::vector<std::pair<std::string, std::string>>;
Params parseParams(std::string_view s);
// First value of a name, or fallback.
std::string param(const Params &params, std::string_view name, std::string fallback = {});
bool hasParam(const Params &params, std::string_view name);

// Cookies of all "Cookie" header values, name to value, first one wins.
std::map<std::string, std::string> parseCookies(const std::vector<std::string> &headerValues);

std::string htmlEscape(std::string_view s);
std::string jsonEscape(std::string_view s); // without the surrounding quotes

// Non-ASCII as \uXXXX (lower-case hex, UTF-16 units), ASCII letters, digits
// and "-_.@" unchanged, any other ASCII byte %XX: the way the marketplace
// writes an account name into a cookie value.
std::string cookieEscapeNick(std::string_view utf8);

std::string base64(std::string_view bytes);
std::string randomHex(std::size_t bytes);

// Price in cents written with two decimals ("12.50").
std::string formatCents(std::int64_t cents);
// "12.5", "50.01", "100000": a decimal number; false when it is none.
bool parseDecimal(std::string_view s, double &out);

} // namespace marketsim
