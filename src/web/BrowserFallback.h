#pragma once
// What the page fetchers of this folder need of the window: a page loaded in
// its logged-in browser, for the pages a plain HTTP client is refused. The
// main window implements it by loading the page in a hidden browser page;
// tests implement it with a recording fake.

class BrowserFetch;

class BrowserFallback {
public:
    virtual ~BrowserFallback() = default;

    // WM_BROWSER_FETCH: handed over; the window answers into the request
    // later and never waits for the worker.
    virtual void sendBrowserFetch(BrowserFetch *request) = 0;
};

// The private message number of a browser page request, kept for the log and
// diagnostics.
inline constexpr int WM_BROWSER_FETCH = 3015;
