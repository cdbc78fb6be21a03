#include "web/BlockedPage.h"

#include "web/BrowserFallback.h"
#include "web/BrowserFetch.h"
#include "web/HostTable.h"
#include "web/TBTools.h"

#include <QLoggingCategory>

#include <array>

namespace {
Q_LOGGING_CATEGORY(lcBlocked, "bv.web.blocked")
}

namespace {

using namespace Qt::StringLiterals;

// Markers of the marketplace's login form, in any of its shapes. Each is
// a plain, case-sensitive substring.
const QStringList &loginMarkers()
{
    static const QStringList markers{
        uR"(<div id="J_Login" class="login">)"_s,
        u"登录名："_s,
        u"使用其他账户登录"_s,
        uR"(<iframe id="J_loginIframe")"_s,
        u"<DIV class=login id=J_Login>"_s,
    };
    return markers;
}

// Markers of the other pages that are not the page asked for: throttling,
// security and verification steps.
const QStringList &otherBlockedMarkers()
{
    static const QStringList markers = [] {
        const QString security = HostTable::hostName(HostRole::SecurityHost);
        return QStringList{
            u">亲，访问受限了</"_s,
            u"亲，慢慢来，请先坐下来喝口水"_s,
            u"为保障安全，请确认密码"_s,
            u"请提交验证码后继续"_s,
            u"<title>SecurityMatrix</title>"_s,
            u"\"http%3A%2F%2F"_s + security + u"%2Fquery.htm%3F"_s,
            u"<script>window.location.href="_s,
            u"亲，这是个机器人猖狂的时代，请输入验证码证明咱是正常人"_s,
            u" id=checkcodeImg "_s,
        };
    }();
    return markers;
}

// Every marker is looked for in every page a worker reads: the fast exact
// search, not QStringView::contains (which took a third of a listing's
// time on these markers).
bool contains(QStringView page, QStringView marker)
{
    return tbtools::indexOfExact(page, marker) >= 0;
}

// The security query page counts only together with its submit button.
bool isSecurityQueryPage(QStringView page)
{
    static const QString link = u"//"_s + HostTable::hostName(HostRole::SecurityHost) + u"/query.htm"_s;
    return contains(page, link) && contains(page, uR"( class="submit" )"_s);
}

// A return address is a value taken from a page and is loaded in the
// logged-in browser: only an https address of the marketplace is followed,
// never a script link or another host.
bool isReturnAddress(const QString &url)
{
    return HostTable::isHttpsMarketUrl(url);
}

} // namespace

bool CheckBlockedPage(QStringView page)
{
    return page.size() < BlockedPage::kMinPageLength || HasBlockedMarker(page);
}

PageMarkers ReadPageMarkers(QStringView page)
{
    PageMarkers markers;
    markers.login = IsLoginPage(page);
    markers.blocked = markers.login;
    for (const QString &marker : otherBlockedMarkers()) {
        if (markers.blocked)
            break;
        markers.blocked = contains(page, marker);
    }
    if (!markers.blocked)
        markers.blocked = isSecurityQueryPage(page);
    return markers;
}

bool HasBlockedMarker(QStringView page)
{
    return ReadPageMarkers(page).blocked;
}

bool IsLoginPage(QStringView page)
{
    for (const QString &marker : loginMarkers()) {
        if (contains(page, marker))
            return true;
    }
    return false;
}

FetchResult GetHTMLByBrowser(BrowserFallback &window, BrowserFetch &fetch, const QString &url,
                             const FetchSettings &settings)
{
    FetchResult out;
    // The browser carries the seller's session: it loads marketplace pages
    // over https and nothing else, whoever built the address.
    if (!HostTable::isHttpsMarketUrl(url)) {
        qCWarning(lcBlocked).noquote() << "browser load outside the marketplace refused:" << URLForDiagnostics(url);
        return out;
    }
    fetch.begin(url);
    window.sendBrowserFetch(&fetch);
    settings.pause(BlockedPage::kBrowserSettlePauseMs);

    if (!fetch.waitForAnswer(settings.browserWait)) {
        // The last answer's page belongs to an earlier request: never hand
        // it out as this one's.
        qCWarning(lcBlocked).noquote() << "no browser answer for" << URLForDiagnostics(url) << "within"
                                       << settings.browserWait.count() << "ms";
        return out;
    }
    settings.pause(BlockedPage::kBrowserSettlePauseMs);
    out.html = fetch.codeHtml();
    out.result = out.html.isEmpty() ? 1 : 0;
    return out;
}

namespace BlockedPage {

bool isBrowserErrorPage(QStringView page)
{
    static const std::array<QString, 3> errorMarks = {
        u"<TITLE>Internet Explorer 无法显示该网页</TITLE>"_s,
        uR"(src="res://ieframe.dll")"_s,
        u"<TITLE>导航已取消</TITLE>"_s,
    };
    for (const QString &mark : errorMarks) {
        if (page.contains(mark))
            return true;
    }
    return false;
}

FetchResult loadThroughBrowser(BrowserFallback &window, BrowserFetch &fetch, const QString &url,
                               const FetchSettings &settings)
{
    FetchResult res = GetHTMLByBrowser(window, fetch, url, settings);
    if (isBrowserErrorPage(res.html)) {
        settings.pause(kBrowserErrorRetryPauseMs);
        res = GetHTMLByBrowser(window, fetch, url, settings);
    }
    if (res.html.size() < kReturnUrlSearchLength) {
        const QString returnUrl = GetStrBetween(res.html, uR"(smReturn:")"_s, u"\""_s).trimmed();
        if (isReturnAddress(returnUrl)) {
            settings.pause(kReturnUrlPauseMs);
            res = GetHTMLByBrowser(window, fetch, returnUrl, settings);
        } else if (!returnUrl.isEmpty()) {
            qCWarning(lcBlocked).noquote() << "return address outside the marketplace not loaded:"
                                           << URLForDiagnostics(returnUrl);
        }
    }
    res.errMsg.clear();
    return res;
}

} // namespace BlockedPage
