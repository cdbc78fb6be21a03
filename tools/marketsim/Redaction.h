#pragma once
// What the request log keeps in place of secrets. Anyone on the machine can
// read /__sim/requests, so passwords typed into a form and cookie values are
// replaced there by a mark; field and cookie names, order and separators
// stay, so a test still sees which cookies and fields were sent.

#include <string>
#include <string_view>

namespace marketsim {

inline constexpr std::string_view kRedacted = "(redacted)";

// "a=1; b=2" -> "a=(redacted); b=(redacted)"; an empty value stays empty.
std::string redactCookieLine(std::string_view value);
// "a=1; Path=/; HttpOnly" -> "a=(redacted); Path=/; HttpOnly".
std::string redactSetCookieLine(std::string_view value);
// A header's value as the log keeps it: cookies as above, credentials
// (Authorization) masked whole, anything else unchanged.
std::string redactHeaderValue(std::string_view name, std::string_view value);
// A header line as received ("Name: value"), its value as above.
std::string redactHeaderLine(std::string_view line);
// A query or form body with the values of fields named like a password
// ("password", "passwd" or "pwd" in the decoded name, any case) masked;
// every other byte unchanged.
std::string redactPasswordFields(std::string_view form);

} // namespace marketsim
