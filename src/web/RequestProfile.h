#pragma once
// The one request routine every worker reads marketplace pages with, in the
// four fixed settings ("profiles") its callers use, and how each worker
// kind sets up its HTTP client. The client's header state carries over from
// one request to the next, so each profile sets exactly the fields it owns
// and leaves the rest as the previous request left them.
//
// Nothing here throws: every request gives a FetchResult. A request given
// up on the worker's stop flag (FetchSettings::stop) is a failure, never a
// part of a page taken as read.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <atomic>
#include <chrono>

class BrowserFallback;
class BrowserFetch;
class HttpClient;
class MarketSession;

enum class WorkerKind {
    Rating,      // the rating worker
    ItemWorker,  // the item worker (list reads, item actions, token reads)
    Shelving,    // the shelving worker
    PriceReader, // the corresponding-price reader
};

struct FetchResult {
    // 0 when a page was read, 1 when every attempt failed.
    int result = 1;
    // The decoded page; after a failure the failure text (URL, error,
    // reply headers).
    QString html;
    // The error of the last failed attempt; empty when the page was read.
    QString errMsg;

    bool ok() const { return result == 0; }
};

// Timing of the fixed pauses and waits. The shipped program always uses the
// defaults; tests shorten the pauses so they do not sit through them.
struct FetchSettings {
    double pauseScale = 1.0;
    // Multiplies the client's read and total time-outs for each request
    // (see HttpClient::setTimeoutScale); tests shorten them.
    double timeoutScale = 1.0;
    // How long the worker waits for the window to answer a browser page
    // request before it counts the load as failed. The window gives up on a
    // load after 60 s, so this only matters when the window never answers.
    std::chrono::milliseconds browserWait{70000};
    // The worker's stop flag (nullptr: none). Once it is true, a request on
    // the way is given up at once and fails, no further attempt starts and
    // pauses end.
    const std::atomic<bool> *stop = nullptr;

    bool stopped() const { return stop && stop->load(); }
    // Sleeps ms (scaled) on the calling thread, or less when stopped.
    void pause(int ms) const;
};

namespace RequestProfile {

// Header values the profiles send.
inline constexpr char16_t kIeUserAgent[] = u"Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko";
inline constexpr char16_t kChromeUserAgent[] =
    u"Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/31.0.1650.57 Safari/537.36";
inline constexpr char16_t kLegacyUserAgent[] = u"Mozilla/3.0 (compatible; Indy Library)";

// Per-request pauses after a failed attempt.
inline constexpr int kRetryPauseMs = 500;
inline constexpr int kShelvingRetryPauseMs = 600;

// The largest page a worker reads; a seller-centre page is 50 to 200 KB.
inline constexpr qint64 kMaxPageBytes = 8 * 1024 * 1024;

// Sets up a worker's client as its kind needs (read time-out, a total
// time-out of the same length so that a reply that trickles or never ends
// is given up too, the page size cap, and the header fields its first
// request starts from). First step of a worker's run, on the worker's
// thread.
void SetupHTTP(HttpClient &http, WorkerKind kind);

// Charset the list-read and rating profiles decode a reply with: UTF-8 for
// "utf-8"/"utf8" exactly or a URL on one of the two search hosts, else GBK.
enum class PageCharset { Gbk, Utf8 };
PageCharset listReadCharset(QStringView encode, QStringView url);
// The shelving profile only knows "utf8".
PageCharset shelvingCharset(QStringView encode);

// A request's result before its page is decoded. Decoding takes about a
// quarter of reading a list page; the listing decodes on the worker's
// thread, so the thread that fetches the pages ahead goes on with the next
// request meanwhile.
struct UndecodedFetch {
    // As the request gave it, but html stays empty for a page read: the
    // page is still in body.
    FetchResult result;
    QByteArray body;
    PageCharset charset = PageCharset::Gbk;

    // The result with a page read decoded into html.
    FetchResult decoded() &&;
};

// List reads (item list and category pages) on the item worker's client.
// The cookie line is built from the session's cookie string, read afresh
// for every request. A blank referer sends the URL itself; a blank postStr
// sends a GET. Two attempts, 500 ms apart.
FetchResult GetHTML(HttpClient &http, const MarketSession &session, const QString &encode, const QString &url,
                    const QString &referer, const QString &headerStr, const QString &postStr,
                    const FetchSettings &settings = {});
// The same request, the page left undecoded.
UndecodedFetch GetHTMLUndecoded(HttpClient &http, const MarketSession &session, const QString &encode,
                                const QString &url, const QString &referer, const QString &headerStr,
                                const QString &postStr, const FetchSettings &settings = {});

// The rating worker's request: as a list read, with the worker's own
// cookie string.
FetchResult GetRatingHTML(HttpClient &http, const QString &tbCookies, const QString &encode, const QString &url,
                          const QString &referer, const QString &headerStr, const QString &postStr,
                          const FetchSettings &settings = {});

// The shelving worker's request: at most `attempts` attempts, each only
// while `stop` is false, 600 ms apart; `stop` is the request's stop flag in
// place of settings.stop. A blank referer keeps the previous one. No
// attempt at all gives result 1 with empty html and errMsg.
FetchResult GetShelvingHTML(HttpClient &http, const QString &tbCookie, const std::atomic<bool> &stop,
                            const QString &encode, const QString &url, const QString &referer,
                            const QString &postStr, int attempts, const FetchSettings &settings = {});

// Item actions: a GET with the cookie line the last list read left on the
// client, at most `attempts` attempts 500 ms apart; a page that looks
// blocked (see BlockedPage.h) is then loaded through the window's browser,
// whose result replaces the HTTP one (errMsg empty). A reply holding
// `answerMarker` (when given) is the command's answer and never blocked:
// short JSON answers would otherwise send the command a second time.
FetchResult GetCheckedHTML(HttpClient &http, BrowserFallback &window, BrowserFetch &browser, const QString &url,
                           int attempts, const FetchSettings &settings = {}, QStringView answerMarker = {});

} // namespace RequestProfile
