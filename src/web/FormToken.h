#pragma once
// The marketplace's anti-forgery form token (_tb_token_) as the item worker
// holds it: a first value from the item list pages, refreshed from the
// item-management page before each batch of item actions, and put into the
// action URL templates. Belongs to the item worker's thread alone.

#include "web/BrowserFallback.h"
#include "web/RequestProfile.h"

#include <QString>
#include <QStringView>

class BrowserFetch;
class HttpClient;

// What a token refresh needs of the window: the management page loaded in
// its browser, and a line in the log for every outcome.
class TokenWindow : public BrowserFallback {
public:
    // LogType: the item worker's current job number.
    virtual void log(const QString &value, int logType) = 0;
};

class FormToken {
public:
    // What the action URL templates carry in place of the token.
    static constexpr char16_t kPlaceholder[] = u"{tbtoken}";

    // Log lines go to `window` with the log type each call is given (the
    // item worker's current job number).
    explicit FormToken(TokenWindow &window);

    const QString &value() const { return m_value; }
    // Emptied when the item worker's thread starts its run.
    void clear() { m_value.clear(); }

    // After each list page: the first page that carries a token fills it,
    // as found (untrimmed); later pages leave it alone.
    void takeFromListPage(QStringView page);

    // Refreshes from the item-management page loaded through the window's
    // browser. A failed load or a page without a token keeps the old value;
    // every outcome is logged.
    void GetTokenByBrowser(BrowserFetch &fetch, int logType, const FetchSettings &settings = {});

    // Refreshes by a plain GET of the item-management page on the item
    // worker's client, with whatever header state its last request left
    // (the cookie line of the last list read among it). A failed GET keeps
    // the old value and logs the failure line like a page without a token.
    void GetTokenByHTTP(HttpClient &http, int logType);

    // urlTemplate with every placeholder replaced by the current token.
    QString fillTemplate(const QString &urlTemplate) const;

    // The token of a refresh page, trimmed; empty when it has none.
    static QString fromManagementPage(QStringView page);
    // The same from a page the browser loaded, which comes back in the
    // browser's own serialization (double-quoted attributes).
    static QString fromBrowserManagementPage(QStringView page);
    // The token of a list page as found; empty when it has none.
    static QString fromListPage(QStringView page);
    // The item-management page a refresh reads.
    static QString managementPageUrl();
    // A token as a log line shows it: never its text, only its length
    // ("***(13位)"); empty for an empty token. With the cookies the token
    // lets a request act for the seller, and logs are read and passed on.
    static QString maskedForLog(QStringView token);

private:
    void refreshFrom(const QString &fresh, int logType, QStringView successPrefix, QStringView failurePrefix);

    TokenWindow &m_window;
    QString m_value;
};
