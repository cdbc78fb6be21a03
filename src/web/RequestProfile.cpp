/*
 * Sets up the shared HttpClient's header state for each kind of page read, then runs a bounded
 * series of attempts and returns the raw reply bytes, which decoded() turns into text as GBK or
 * UTF-8. Each public entry point writes the header fields and extra lines it needs and fills an
 * AttemptPlan. runAttempts then sends a POST or GET, pausing after every failure. The client keeps
 * its header state between calls, so anything an entry point does not set carries over from the
 * previous request. SetupHTTP sets the time-outs for each worker kind once, and the fetch
 * functions rely on them.
 */
#include "web/RequestProfile.h"

#include "session/MarketSession.h"
#include "web/BlockedPage.h"
#include "web/Charset.h"
#include "web/HostTable.h"
#include "web/HttpClient.h"
#include "web/TBTools.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <exception>
#include <optional>

namespace {

using namespace Qt::StringLiterals;
using RequestProfile::PageCharset;

constexpr char16_t kListAccept[] = u"text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8";
constexpr char16_t kPlainAccept[] = u"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
constexpr char16_t kListAcceptLanguage[] = u"zh-CN,zh;q=0.8,en-US;q=0.5,en;q=0.3";
constexpr char16_t kCrLf2[] = u"\r\n\r\n";

// List and rating reads get two tries, and the retry pause also follows the second failure.
constexpr int kListReadAttempts = 2;
constexpr int kRatingTimeoutMs = 90000;
constexpr int kShelvingTimeoutMs = 90000;
// Milliseconds; SetupHTTP also uses them as the total time-out, so 300000 caps an item worker's
// request at five minutes.
constexpr int kItemWorkerTimeoutMs = 300000;

bool isBlank(const QString &s) { return s.trimmed().isEmpty(); }

QString cookieLine(const QString &cookies) { return u"Cookie: "_s + cookies; }

// What one run of attempts needs to know beyond the client's header state.
struct AttemptPlan {
    QString url;
    PageCharset charset = PageCharset::Gbk;
    QString postStr;
    int attempts = 1;
    int pauseMs = RequestProfile::kRetryPauseMs;
    // When false, the failure text starts with the error instead of the URL.
    bool urlInFailureText = true;
};

// Success sets result to 0 and moves the body out, leaving html empty until decoded(). Each
// failure sets result 1, errMsg and the failure text, and the last failure is what is returned. If
// the stop is already set before the first attempt, nothing is sent and the result stays
// default-constructed.
RequestProfile::UndecodedFetch runAttempts(HttpClient &http, const AttemptPlan &plan, const FetchSettings &settings)
{
    RequestProfile::UndecodedFetch undecoded;
    FetchResult &out = undecoded.result;
    // Callers have percent-encoded every value: the body goes out as its
    // characters, byte for byte (a blank body is a GET).
    const std::optional<QByteArray> body = HttpClient::formBody(plan.postStr);
    // The worker's stop gives up the request on the way as well.
    const HttpClient::StopScope stopping(http, settings.stop);
    // Unlike the stop flag, which the scope restores, this scale stays on the client after the
    // call returns.
    http.setTimeoutScale(settings.timeoutScale);

    for (int attempt = 0; attempt < plan.attempts; ++attempt) {
        if (settings.stopped())
            break;
        HttpReply reply;
        // Any std::exception becomes an ordinary failed attempt, with its text as the error, so
        // the retry loop still runs.
        try {
            reply = body ? http.post(plan.url, *body) : http.get(plan.url);
        } catch (const std::exception &e) {
            reply = HttpReply();
            reply.error = QString::fromLocal8Bit(e.what());
        }
        if (reply.ok) {
            out.result = 0;
            out.errMsg.clear();
            out.html.clear();
            undecoded.body = std::move(reply.body);
            // Recorded so that decoded() knows which decoder to apply.
            undecoded.charset = plan.charset;
            return undecoded;
        }
        out.result = 1;
        out.errMsg = reply.error;
        out.html.clear();
        if (plan.urlInFailureText)
            out.html += plan.url + QStringView(kCrLf2);
        // A failed 404 gives, for example, "url\r\n\r\nHTTP/1.1 404 Not Found\r\n\r\n" followed by
        // the status and header lines, each ending in CR LF.
        out.html += reply.error + QStringView(kCrLf2) + reply.headerText();
        if (reply.abandoned || settings.stopped())
            break; // given up by the caller: no pause, no second attempt
        // The pause also follows the last failed attempt.
        settings.pause(plan.pauseMs);
    }
    return undecoded;
}

// Header fields and extra lines of the list-read and rating profiles.
void prepareListRead(HttpClient &http, const QString &url, const QString &referer, const QString &headerStr,
                     const QString &cookies)
{
    http.resetHeaderFields();
    HttpRequestFields &f = http.request();
    // A blank referer falls back to the requested URL itself.
    f.referer = isBlank(referer) ? url : referer;
    f.connection = u"keep-alive"_s;
    f.accept = QString::fromUtf16(kListAccept);
    f.contentType = u"text/html"_s;
    f.acceptLanguage = QString::fromUtf16(kListAcceptLanguage);
    f.userAgent = QString::fromUtf16(RequestProfile::kIeUserAgent);
    http.setCookiesEnabled(true);

    QStringList &lines = http.extraLines();
    const auto onDomain = [&url](const QString &domain) { return url.contains(u'.' + domain, Qt::CaseInsensitive); };
    // On the main and mall domains, the extra lines are rebuilt from scratch: first the caller's
    // header line, then the cookie line.
    if (onDomain(HostTable::mainCookieDomain()) || onDomain(HostTable::mallCookieDomain())) {
        lines.clear();
        if (!isBlank(headerStr))
            lines.append(headerStr);
    }
    // The affiliate domain keeps what earlier requests left.
    if (onDomain(HostTable::affiliateCookieDomain()) && !isBlank(headerStr))
        lines.append(headerStr);
    // Appended on every call, even when cookies is empty, which then sends "Cookie: " with no
    // value.
    lines.append(cookieLine(cookies));
}

RequestProfile::UndecodedFetch listReadRequest(HttpClient &http, const QString &cookies, const QString &encode,
                                               const QString &rawUrl, const QString &referer,
                                               const QString &headerStr, const QString &postStr,
                                               const FetchSettings &settings)
{
    AttemptPlan plan;
    plan.url = CompleteURL(rawUrl);
    // Chosen from the completed URL, so a relative URL is judged by the host that CompleteURL
    // gives it.
    plan.charset = RequestProfile::listReadCharset(encode, plan.url);
    prepareListRead(http, plan.url, referer, headerStr, cookies);
    plan.postStr = postStr;
    plan.attempts = kListReadAttempts;
    return runAttempts(http, plan, settings);
}

} // namespace

void FetchSettings::pause(int ms) const
{
    // pauseScale shortens pauses; for example, 1000 ms at a scale of 0.0005 gives 0.5 and no pause
    // at all.
    const double scaled = ms * pauseScale;
    if (scaled < 1.0)
        return;
    if (!stop) {
        QThread::msleep(static_cast<unsigned long>(scaled));
        return;
    }
    // In short steps, so that a stop ends the pause at once.
    const QDeadlineTimer deadline(static_cast<qint64>(scaled));
    while (!stop->load()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, 20)));
    }
}

namespace RequestProfile {

// Only the Rating kind gets fixed header fields and a DNT line; the other kinds change only their
// read time-out from what the client already had.
void SetupHTTP(HttpClient &http, WorkerKind kind)
{
    http.setFollowRedirects(true);
    http.setCookiesEnabled(true);
    http.setMaxBodyBytes(kMaxPageBytes);
    switch (kind) {
    case WorkerKind::Rating: {
        http.setReadTimeoutMs(kRatingTimeoutMs);
        HttpRequestFields &f = http.request();
        f.userAgent = QString::fromUtf16(kIeUserAgent);
        f.connection = u"Keep-Alive"_s;
        f.accept = QString::fromUtf16(kPlainAccept);
        f.acceptLanguage = u"zh-CN"_s;
        f.referer = HostTable::url(Scheme::Https, HostRole::PortalHost, u"/");
        http.extraLines() = QStringList{u"DNT: 1"_s};
        break;
    }
    case WorkerKind::Shelving:
        http.setReadTimeoutMs(kShelvingTimeoutMs);
        break;
    case WorkerKind::ItemWorker:
    case WorkerKind::PriceReader:
        http.setReadTimeoutMs(kItemWorkerTimeoutMs);
        break;
    }
    // However steadily a reply trickles in, it is given up once it has
    // taken as long as the read time-out allows for silence.
    http.setTotalTimeoutMs(http.readTimeoutMs());
}

PageCharset listReadCharset(QStringView encode, QStringView url)
{
    // Only the exact lowercase spellings count here; "UTF-8" goes on to the URL check.
    if (encode == u"utf-8" || encode == u"utf8")
        return PageCharset::Utf8;
    for (const HostRole role : {HostRole::SearchHost, HostRole::ShopSearchHost}) {
        const QString marker = u"//"_s + HostTable::hostName(role) + u'/';
        if (url.contains(marker))
            return PageCharset::Utf8;
    }
    return PageCharset::Gbk;
}

PageCharset shelvingCharset(QStringView encode)
{
    // Only "utf8" selects UTF-8 here, while "utf-8" gives GBK, unlike in listReadCharset.
    return encode == u"utf8" ? PageCharset::Utf8 : PageCharset::Gbk;
}

// Callable only on an rvalue. It decodes only a successful body, and clears the body in every case
// so the bytes are not held twice.
FetchResult UndecodedFetch::decoded() &&
{
    FetchResult out = std::move(result);
    if (out.ok())
        out.html = charset == PageCharset::Utf8 ? Charset::decodeUtf8(body) : Charset::decodeGbk(body);
    body.clear();
    return out;
}

UndecodedFetch GetHTMLUndecoded(HttpClient &http, const MarketSession &session, const QString &encode,
                                const QString &url, const QString &referer, const QString &headerStr,
                                const QString &postStr, const FetchSettings &settings)
{
    // One consistent copy: the window may replace the cookies meanwhile.
    const QString cookies = session.sessionCookies();
    // Uses the copied cookies, so one request sends a single consistent set.
    return listReadRequest(http, cookies, encode, url, referer, headerStr, postStr, settings);
}

FetchResult GetHTML(HttpClient &http, const MarketSession &session, const QString &encode, const QString &url,
                    const QString &referer, const QString &headerStr, const QString &postStr,
                    const FetchSettings &settings)
{
    return GetHTMLUndecoded(http, session, encode, url, referer, headerStr, postStr, settings).decoded();
}

FetchResult GetRatingHTML(HttpClient &http, const QString &tbCookies, const QString &encode, const QString &url,
                          const QString &referer, const QString &headerStr, const QString &postStr,
                          const FetchSettings &settings)
{
    return listReadRequest(http, tbCookies, encode, url, referer, headerStr, postStr, settings).decoded();
}

FetchResult GetShelvingHTML(HttpClient &http, const QString &tbCookie, const std::atomic<bool> &stop,
                            const QString &encode, const QString &url, const QString &referer,
                            const QString &postStr, int attempts, const FetchSettings &settings)
{
    // Does not reset the header fields, so Content-Type, Accept-Encoding and, when the referer is
    // blank, Referer carry over from earlier requests.
    HttpRequestFields &f = http.request();
    if (!isBlank(referer))
        f.referer = referer;
    f.connection = u"Keep-Alive"_s;
    f.accept = QString::fromUtf16(kPlainAccept);
    f.userAgent = QString::fromUtf16(kLegacyUserAgent);
    // Replaces all extra lines, dropping any left by list reads.
    http.extraLines() = QStringList{u"DNT: 1"_s, cookieLine(tbCookie)};

    AttemptPlan plan;
    plan.url = url;
    plan.charset = shelvingCharset(encode);
    plan.postStr = postStr;
    plan.attempts = attempts;
    plan.pauseMs = kShelvingRetryPauseMs;
    plan.urlInFailureText = false;
    // A copy, so the caller's settings are untouched. The stop argument replaces settings.stop for
    // both the pauses and the request.
    FetchSettings stoppable = settings;
    stoppable.stop = &stop;
    return runAttempts(http, plan, stoppable).decoded();
}

FetchResult GetCheckedHTML(HttpClient &http, BrowserFallback &window, BrowserFetch &browser, const QString &url,
                           int attempts, const FetchSettings &settings, QStringView answerMarker)
{
    HttpRequestFields &f = http.request();
    // The page is its own referer.
    f.referer = url;
    f.connection = u"keep-alive"_s;
    f.accept = QString::fromUtf16(kListAccept);
    f.contentType = u"text/html"_s;
    f.userAgent = QString::fromUtf16(kChromeUserAgent);
    http.setCookiesEnabled(true);

    AttemptPlan plan;
    plan.url = url;
    plan.charset = PageCharset::Gbk;
    plan.attempts = attempts;
    FetchResult res = runAttempts(http, plan, settings).decoded();
    // An empty marker never counts as answered. A page that contains the marker skips the
    // blocked-page check.
    const bool answered = !answerMarker.isEmpty() && res.html.contains(answerMarker, Qt::CaseInsensitive);
    // Only a successful page without the marker that CheckBlockedPage flags is fetched again
    // through the browser; failures come back as they are.
    if (res.ok() && !answered && CheckBlockedPage(res.html))
        return BlockedPage::loadThroughBrowser(window, browser, url, settings);
    return res;
}

} // namespace RequestProfile
