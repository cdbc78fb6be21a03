/*
 * Rewrites header lines, header values and form bodies for the request log, putting kRedacted in
 * place of secret values. Each entry point splits its input on a separator and hands each piece to
 * maskValue. maskValue keeps everything up to and including the first '=', or a lone value's
 * leading blanks, so names and separators come through byte for byte. redactHeaderLine splits off
 * the header name and passes the value to redactHeaderValue, which picks the cookie, set-cookie or
 * credential rule by a case-insensitive match on the name.
 */
#include "Redaction.h"

#include "Text.h"

namespace marketsim {

namespace {

// `s` with each piece between separators rewritten by `rewrite`.
template <typename Rewrite>
std::string rewritePieces(std::string_view s, char separator, const Rewrite &rewrite)
{
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = s.find(separator, pos);
        // When no separator is left, the rest of the string is the last piece. An empty input
        // still yields one empty piece, so `rewrite` runs at least once.
        out += rewrite(s.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (end == std::string_view::npos)
            return out;
        out += separator;
        pos = end + 1;
    }
}

// "name=value" with the value masked and the name as it was; a value
// alone (no "=") is masked whole; nothing is put where nothing was.
std::string maskValue(std::string_view pair)
{
    // A blank piece is kept as it was, such as the empty piece after a trailing ';'.
    if (trim(pair).empty())
        return std::string(pair);
    const std::size_t eq = pair.find('=');
    // A lone value keeps its leading blanks: " abc" becomes " (redacted)".
    if (eq == std::string_view::npos)
        return std::string(pair.substr(0, pair.find_first_not_of(" \t"))) + std::string(kRedacted);
    // "a= " stays as it is, while " b=2" becomes " b=(redacted)", keeping the leading blank as
    // part of the name.
    if (trim(pair.substr(eq + 1)).empty())
        return std::string(pair);
    return std::string(pair.substr(0, eq + 1)) + std::string(kRedacted);
}

bool isPasswordField(std::string_view encodedName)
{
    // The name is decoded and lowered before the substring test, so an encoded or capitalised
    // spelling such as "newPwd" also counts.
    const std::string name = toLower(urlDecode(encodedName, true));
    for (const char *word : {"password", "passwd", "pwd"})
        if (name.find(word) != std::string::npos)
            return true;
    return false;
}

} // namespace

std::string redactCookieLine(std::string_view value) { return rewritePieces(value, ';', maskValue); }

std::string redactSetCookieLine(std::string_view value)
{
    const std::size_t semi = value.find(';');
    // Only the piece before the first ';' is the cookie itself. The attributes after it are copied
    // unchanged.
    if (semi == std::string_view::npos)
        return maskValue(value);
    return maskValue(value.substr(0, semi)) + std::string(value.substr(semi));
}

std::string redactHeaderValue(std::string_view name, std::string_view value)
{
    if (iequals(name, "Cookie"))
        return redactCookieLine(value);
    if (iequals(name, "Set-Cookie"))
        return redactSetCookieLine(value);
    if (iequals(name, "Authorization") || iequals(name, "Proxy-Authorization"))
        return trim(value).empty() ? std::string(value) : std::string(kRedacted);
    return std::string(value);
}

std::string redactHeaderLine(std::string_view line)
{
    const std::size_t colon = line.find(':');
    // A line without a colon has no name to match, so it is returned unchanged.
    if (colon == std::string_view::npos)
        return std::string(line);
    std::size_t start = colon + 1;
    // Blanks after the colon stay in the copied prefix, so the value handed on starts at its first
    // non-blank byte.
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
        ++start;
    return std::string(line.substr(0, start)) + redactHeaderValue(line.substr(0, colon), line.substr(start));
}

std::string redactPasswordFields(std::string_view form)
{
    return rewritePieces(form, '&', [](std::string_view field) {
        const std::size_t eq = field.find('=');
        // A field without '=' has no name to test and is kept whole, unlike maskValue's rule for a
        // lone value.
        return eq != std::string_view::npos && isPasswordField(field.substr(0, eq)) ? maskValue(field) : std::string(field);
    });
}

} // namespace marketsim
