// The text helpers every reader stands on: the marker search and
// GetStrBetween against a plain search, the two URL encoders, link
// completion, the diagnostics form of a URL, and the form-token mask of
// page dumps. Bits 1-3 of the selector byte pick the helper.
#include "FuzzSupport.h"

#include "web/TBTools.h"

using namespace Qt::StringLiterals;

namespace {

// GetStrBetween as its comment describes it, on the plain search.
QString referenceBetween(QStringView str, QStringView start, QStringView end)
{
    // Mirrors GetStrBetween using the ASCII-case-insensitive reference search; with no markers at
    // all the result is empty.
    if (start.isEmpty() && end.isEmpty())
        return {};
    // Without a start marker the result is everything before the first end marker, or empty when
    // the end marker is absent.
    if (start.isEmpty()) {
        const qsizetype e = fuzz::naiveIndexOfCi(str, end);
        return e < 0 ? QString() : str.left(e).toString();
    }
    const qsizetype s = fuzz::naiveIndexOfCi(str, start);
    if (s < 0)
        return {};
    const qsizetype from = s + start.size();
    if (end.isEmpty())
        return str.mid(from).toString();
    // The end marker is searched only after the start marker: for "aXbYc" with start "x" and end
    // "y", s=1, from=2 and e=3, giving "b".
    const qsizetype e = fuzz::naiveIndexOfCi(str, end, from);
    return e < 0 ? QString() : str.mid(from, e - from).toString();
}

// Haystack and needles: parts split at U+0001; where the input gives no
// needles they are taken from the haystack itself with the case of their
// letters flipped, so that most searches find something.
struct Parts {
    QString haystack;
    QString start;
    QString end;
};

// Swaps the case of ASCII letters only; every other unit, including non-ASCII letters, is left
// unchanged.
QString flipCase(QString s)
{
    for (QChar &c : s) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z')
            c = QChar(char16_t(u - 32));
        else if (u >= u'A' && u <= u'Z')
            c = QChar(char16_t(u + 32));
    }
    return s;
}

Parts split(const QString &page, uint8_t selector)
{
    Parts p;
    const QStringList parts = page.split(u'\x01');
    p.haystack = parts.value(0);
    // With three or more parts, the second and third are the needles and any later parts are
    // ignored; with exactly two, the second is dropped and the needles are derived.
    if (parts.size() >= 3) {
        p.start = parts[1];
        p.end = parts[2];
        return p;
    }
    const qsizetype n = p.haystack.size();
    // An empty haystack leaves both needles empty, which reaches the both-empty branch of
    // referenceBetween.
    if (n == 0)
        return p;
    // For n=10 and selector 5: a=35%10=5 and b=(5+5+5)%10=5, so start takes 1+5%5=1 unit and end
    // takes 1+5%3=3 units, both from offset 5; mid stops at the end of the haystack.
    const qsizetype a = (selector * 7) % n;
    const qsizetype b = (a + n / 2 + selector) % n;
    p.start = flipCase(p.haystack.mid(a, 1 + selector % 5));
    p.end = flipCase(p.haystack.mid(b, 1 + selector % 3));
    return p;
}

void checkSearch(const fuzz::Input &in)
{
    const Parts p = split(in.page, in.selector);
    for (const QString &needle : {p.start, p.end}) {
        // The from values include -1 and size+1 to test the bounds, and size itself, where only an
        // empty needle can be found.
        for (qsizetype from : {qsizetype(-1), qsizetype(0), qsizetype(1), qsizetype(in.selector),
                               p.haystack.size() / 2, p.haystack.size(), p.haystack.size() + 1}) {
            const qsizetype got = tbtools::indexOfAsciiCi(p.haystack, needle, from);
            // An empty needle is expected exactly at from when from lies in 0..size, and -1
            // otherwise.
            const qsizetype want = needle.isEmpty() ? (from >= 0 && from <= p.haystack.size() ? from : -1)
                                                    : fuzz::naiveIndexOfCi(p.haystack, needle, from);
            FUZZ_CHECK(got == want, u"from %1: %2, plain search %3; needle %4"_s.arg(from).arg(got).arg(want).arg(needle));
        }
    }
    // Each check runs with both markers, then with the start dropped, then with the end dropped.
    for (const auto &[s, e] : {std::pair{p.start, p.end}, std::pair{QString(), p.end}, std::pair{p.start, QString()}}) {
        const QString got = GetStrBetween(p.haystack, s, e);
        const QString want = referenceBetween(p.haystack, s, e);
        FUZZ_CHECK(got == want, u"between [%1] and [%2]: [%3], expected [%4]"_s.arg(s, e, got, want));
    }
}

bool isHex(QChar c)
{
    // Only uppercase hex digits pass, so an escape such as %2f fails the escape check below.
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

void checkEncoders(const QString &text)
{
    // For URLEncodeStr only the output alphabet is checked (letters, digits, "+" and "%"); the
    // shape of its escapes is not.
    const QString str = URLEncodeStr(text);
    for (const QChar c : str) {
        FUZZ_CHECK((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'+'
                       || c == u'%',
                   str);
    }

    // URLEncodeAnsi: only unreserved bytes, "+" and escapes, and undoing
    // them gives exactly the GBK bytes of the text.
    const QString ansi = URLEncodeAnsi(text);
    QByteArray bytes;
    for (qsizetype i = 0; i < ansi.size(); ++i) {
        const char16_t c = ansi[i].unicode();
        if (c == u'%') {
            // An escape needs two hex digits after "%", and i+2 < size ensures both exist before
            // they are read.
            FUZZ_CHECK(i + 2 < ansi.size() && isHex(ansi[i + 1]) && isHex(ansi[i + 2]), ansi);
            // Two hex digits give a value from 0 to 255, stored as one byte: "%C4" yields 0xC4.
            bytes += char(ansi.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else if (c == u'+') {
            // "+" stands for a space, so a literal "+" in the text must come out escaped.
            bytes += ' ';
        } else {
            FUZZ_CHECK(c < 0x80 && (QChar(c).isLetterOrNumber() || QStringView(u"!$'()*-.@_").contains(QChar(c))),
                       ansi);
            bytes += char(c);
        }
    }
    // The decoded bytes must equal the GBK encoding of the whole text, byte for byte.
    FUZZ_CHECK(bytes == Charset::encodeGbk(text), ansi);
}

void checkUrls(const QString &text)
{
    const QString complete = CompleteURL(text);
    FUZZ_CHECK(complete.isEmpty() || complete.contains(u"://"_s), complete);
    // Units of 32 or below are spaces and controls, so neither end of a completed link may be one.
    FUZZ_CHECK(complete.isEmpty() || (complete.front().unicode() > 32 && complete.back().unicode() > 32), complete);

    const QString shown = URLForDiagnostics(text);
    FUZZ_CHECK(!shown.contains(u'?') && !shown.contains(u'#'), shown);
    const qsizetype scheme = shown.indexOf(u"://"_s);
    // Without a scheme the host part starts at 0; it runs to the next "/" or to the end, and it
    // may hold no "@".
    const qsizetype hostStart = scheme < 0 ? 0 : scheme + 3;
    qsizetype hostEnd = shown.indexOf(u'/', hostStart);
    if (hostEnd < 0)
        hostEnd = shown.size();
    FUZZ_CHECK(!shown.mid(hostStart, hostEnd - hostStart).contains(u'@'), shown);
}

void checkTokenMask(const QString &page)
{
    const QString masked = tbtools::withoutFormTokens(page);
    static constexpr QStringView kName = u"_tb_token_";
    for (qsizetype at = fuzz::naiveIndexOfCi(masked, kName); at >= 0;
         at = fuzz::naiveIndexOfCi(masked, kName, at + 1)) {
        const QStringView rest = QStringView(masked).mid(at + kName.size());
        // Only the forms name=, "name":" and 'name': must have *** as their value; any other
        // occurrence is not checked.
        if (rest.startsWith(u'='))
            FUZZ_CHECK(rest.mid(1).startsWith(u"***"), masked.mid(at, 120));
        else if (rest.startsWith(u"\":\"") || rest.startsWith(u"':'"))
            FUZZ_CHECK(rest.mid(3).startsWith(u"***"), masked.mid(at, 120));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::Input in = fuzz::readInput(data, size);
    // The shift drops the charset bit, and % 4 picks the check: selector 6 gives 3, which is the
    // token mask.
    switch ((in.selector >> 1) % 4) {
    case 0:
        checkSearch(in);
        break;
    case 1:
        // Only the first 4096 units of the page reach the encoders and the URL helpers.
        checkEncoders(in.page.left(4096));
        break;
    case 2:
        checkUrls(in.page.left(4096));
        break;
    default:
        checkTokenMask(in.page);
        break;
    }
    return 0;
}
