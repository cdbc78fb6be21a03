#pragma once
// Pages the marketplace gives a plain HTTP client instead of the one asked
// for (login forms, captchas, throttling and security checks), and the
// item worker's way around them: loading the page through the window's
// logged-in browser.

#include "web/RequestProfile.h"

#include <QString>
#include <QStringView>

class BrowserFallback;
class BrowserFetch;

// True when the page must be loaded through the browser: it is shorter
// than 10000 UTF-16 units, or it carries one of the blocked-page markers
// (exact, case-sensitive).
bool CheckBlockedPage(QStringView page);
// True when the page carries one of the blocked-page markers (a login,
// security or verification step came back instead of the page asked for),
// whatever its length: a short reply may be a real answer, this never is.
bool HasBlockedMarker(QStringView page);
// True when the page is the marketplace's login form (one of the blocked
// pages): a seller page answered with it means the session has ended.
bool IsLoginPage(QStringView page);
// Both of the above from one look at the page, for a reader that wants
// both of every page it reads.
struct PageMarkers {
    bool login = false;   // IsLoginPage
    bool blocked = false; // HasBlockedMarker
};
PageMarkers ReadPageMarkers(QStringView page);

// The item worker's side of a browser page load. Hands the request to the
// window (which answers into `fetch`, owned by the worker), pauses 500 ms,
// waits for the answer if it has not come yet, pauses 500 ms again and
// takes the page. Result 0 for a non-empty page, 1 otherwise; errMsg
// always empty. A window that does not answer within settings.browserWait
// counts as an empty page. An address that is not an https marketplace
// address is never handed to the window (result 1, nothing loaded).
FetchResult GetHTMLByBrowser(BrowserFallback &window, BrowserFetch &fetch, const QString &url,
                             const FetchSettings &settings = {});

namespace BlockedPage {

inline constexpr int kMinPageLength = 10000;
// Below this length a browser page is searched for a security step's
// return address.
inline constexpr int kReturnUrlSearchLength = 5000;
inline constexpr int kBrowserErrorRetryPauseMs = 800;
inline constexpr int kReturnUrlPauseMs = 600;
inline constexpr int kBrowserSettlePauseMs = 500;

// True for the browser's own "cannot display" and "navigation cancelled"
// pages.
bool isBrowserErrorPage(QStringView page);

// The browser fallback of an item action: load url in the browser, once
// more after 800 ms when the browser showed its own error page, then follow
// a security step's return address (smReturn) on a short page after 600 ms,
// when it is an https address of the marketplace (it comes from the page).
// The last load's result is the result.
FetchResult loadThroughBrowser(BrowserFallback &window, BrowserFetch &fetch, const QString &url,
                               const FetchSettings &settings = {});

} // namespace BlockedPage
