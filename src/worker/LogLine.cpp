#include "worker/LogLine.h"

#include "web/TBTools.h"

namespace {

// Log lines carry page text that strangers wrote (titles, buyer nicks): a
// line break in it would start a line of its own, one that could read like
// the program's success line, and a direction override would show the line
// other than it is. Line breaks become a visible mark, other control
// characters and the bidirectional embeddings, overrides and isolates the
// replacement character; a tab stays.
QString withoutLineControls(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value.at(i).unicode();
        if (c == u'\r' && i + 1 < value.size() && value.at(i + 1) == u'\n')
            continue; // CR LF is one break
        if (c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029)
            out += QChar(0x21B5); // ↵
        else if ((c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E)
                 || (c >= 0x2066 && c <= 0x2069))
            out += QChar(QChar::ReplacementCharacter);
        else
            out += QChar(c);
    }
    return out;
}

} // namespace

QString formatLogLine(const QTime &time, const QString &value)
{
    // A line may carry a command address or a whole reply (an answer's
    // text, a failed request's header lines): the form token in it and the
    // values of cookies a reply set are masked, as in a page dump.
    const QString shown = tbtools::withoutSetCookieValues(tbtools::withoutFormTokens(value));
    return time.toString(QStringLiteral("hh:mm:ss")) + QLatin1Char(' ') + withoutLineControls(shown);
}

LogTarget logTargetFor(int logType)
{
    if (logType >= 1 && logType <= 99)
        return LogTarget::ItemPane;
    if (logType == 100)
        return LogTarget::RatingStatus;
    return LogTarget::GeneralOnly;
}
