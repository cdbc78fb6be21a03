#pragma once
// One compiled PCRE2 pattern (8-bit, JIT when the platform has it) with its
// own match data, walking every match of a UTF-8 subject in order.
//
// The patterns the page readers use begin and end with ASCII characters, so
// a match never starts or ends inside a multi-byte sequence and the subject
// is matched byte-wise (no UTF mode, no validity check needed).
//
// Every match runs under a match limit and a depth limit (see
// PcreMatcher.cpp): a pattern that backtracks without end on some page
// stops with an error instead of holding the worker.
//
// One object belongs to one thread at a time: compile it where it is used.

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace items {

class PcreMatcher
{
public:
    // Options are PCRE2 compile options (PCRE2_CASELESS, PCRE2_DOTALL, ...).
    // Throws std::runtime_error when the pattern does not compile.
    PcreMatcher(const char *pattern, uint32_t options);
    ~PcreMatcher();
    PcreMatcher(const PcreMatcher &) = delete;
    PcreMatcher &operator=(const PcreMatcher &) = delete;

    // Calls onMatch with every match from the start of the subject, left to
    // right, each search starting where the previous match ended. Returns
    // false when matching stopped on a matcher error (a resource limit);
    // the matches found before it have been reported, and errorText()
    // says why it stopped.
    bool forEachMatch(QByteArrayView subject, const std::function<void(QByteArrayView match)> &onMatch);

    // The same for a pattern whose every match ends with endMarker (ASCII,
    // compared without regard to case): the search stops after the
    // marker's last occurrence. A page full of unterminated match starts
    // then costs one pass instead of one pass per start.
    bool forEachMatch(QByteArrayView subject, QByteArrayView endMarker,
                      const std::function<void(QByteArrayView match)> &onMatch);

    // End of the last occurrence of an ASCII marker in the subject, compared
    // without regard to ASCII case; -1 when there is none.
    static qsizetype endOfLastMarker(QByteArrayView subject, QByteArrayView marker);

    bool usesJit() const;

    // Why the last forEachMatch stopped early; empty after one that
    // walked the whole subject.
    const QString &errorText() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace items
