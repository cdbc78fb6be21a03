#pragma once
// Free text and URL helpers shared by every page reader. All are pure and
// thread-safe; positions and lengths count UTF-16 code units.

#include <QString>
#include <QStringView>

// The text between the first StartStr and the next EndStr after it, matched
// without regard to ASCII letter case and cut from Str in its own case.
// Empty StartStr: the text before the first EndStr. Empty EndStr: the rest
// after the first StartStr. Empty when a marker is missing or both are empty.
QString GetStrBetween(QStringView Str, QStringView StartStr, QStringView EndStr);

// Percent-encodes by UTF-16 code units: space -> "+", ASCII letters and
// digits kept, everything else "%" + upper-case hex (at least two digits).
QString URLEncodeStr(QStringView text);

// Percent-encodes the GBK bytes of the text: unreserved bytes
// (A-Z a-z 0-9 ! $ ' ( ) * - . @ _) kept, space -> "+", others "%XX".
QString URLEncodeAnsi(QStringView text);

// Gives a link found in a page an "http://" scheme where it has none;
// empty for links that cannot be made absolute (javascript:, bare words).
QString CompleteURL(QStringView link);

// The URL as diagnostics (stderr) may show it: without its query and
// fragment, where command addresses carry the form token, and without user
// name and password. The log lines the window shows keep whole URLs.
QString URLForDiagnostics(QStringView url);

namespace tbtools {

// First position >= from where needle occurs in haystack, comparing ASCII
// letters without case and every other code unit exactly; -1 if none.
// An empty needle is found at from (when from <= haystack size).
qsizetype indexOfAsciiCi(QStringView haystack, QStringView needle, qsizetype from = 0);

// The same with every code unit compared exactly (QStringView::indexOf
// with case), at the speed of the search above: page checks look for
// a dozen markers in every page read.
qsizetype indexOfExact(QStringView haystack, QStringView needle, qsizetype from = 0);

// The page with the value of every "_tb_token_" (form input, query or
// JSON pair) replaced by "***": page dumps are for reading afterwards, and
// the token would let anyone who reads one post in the seller's name.
QString withoutFormTokens(QString page);

// The text with the value of every "Set-Cookie:" header line replaced by
// "(hidden)": a failed request's text carries the reply's header lines, and
// a dump of it must not hand the session to whoever reads the file.
QString withoutSetCookieValues(QString text);

} // namespace tbtools
