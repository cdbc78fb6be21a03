// The item worker's side of browser page loads (waiting for the window's
// answer, the error-page retry, the security step's return address) and the
// form token rules, against a recording window.
#include "web/BlockedPage.h"
#include "web/BrowserFetch.h"
#include "web/FormToken.h"

#include "RecordingWindow.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Zero in the first setting. Every test that does not time the loads passes this. The two tests
// that leave the settings out (PausesTwiceHalfASecond and BrowserFallbackPauses) see at least a
// second of pauses per load.
const FetchSettings kNoPauses{0.0};
// An https address on the marketplace host, so it passes the check that keeps other hosts, plain
// http and script links away from the window.
const QString kItemUrl = u"https://sell.taobao.com/auction/merchandise/auction_list.json?itemId=1"_s;
// The page GetTokenByBrowser asks the window for, and the path that the return address kBack
// shares.
const QString kManageUrl = u"https://sell.taobao.com/auction/merchandise/auction_list.htm"_s;

// Pads the body with 12000 letters so the page counts as long. CheckBlockedPage calls pages under
// 10000 units blocked, and the fallback ignores a return address in any page of 5000 units or more
// (return_address_on_long_page).
QString longPage(const QString &body = u"ok"_s)
{
    return u"<html><body>"_s + body + QString(12000, u'x') + u"</body></html>"_s;
}

// The upper-case TITLE tags matter: BlockedPage::isBrowserErrorPage recognises this title only in
// that form. A recognised error page makes the fallback load the same address once more.
const QString kIeError = u"<html><head><TITLE>Internet Explorer 无法显示该网页</TITLE></head></html>"_s;
// The other recognised error title; after it the fallback also retries once
// (cancelled_then_empty).
const QString kCancelled = u"<html><head><TITLE>导航已取消</TITLE></head></html>"_s;

// Puts the address between smReturn:" and the next quote, where the fallback looks for the
// security step's return address. The page stays short, so the address is read.
QString smReturnPage(const QString &url)
{
    return u"<html><script>var cfg = {smReturn:\""_s + url + u"\", t:1};</script></html>"_s;
}

// Answers the n-th browser request with the n-th page (then empty pages).
void scriptBrowser(RecordingWindow &window, const QStringList &pages)
{
    // The counter is shared, so every copy of the stored lambda advances the same index. Past the
    // list, QStringList::value yields an empty page, which the loaders treat as a failed load.
    auto next = std::make_shared<int>(0);
    window.browserAnswer = [pages, next](const QString &) { return pages.value((*next)++); };
}

// A window that answers from another thread after a delay, or never, as
// the real window does from its own thread.
class DelayedWindow : public RecordingWindow {
public:
    // How long each answering thread sleeps before it answers.
    std::chrono::milliseconds delay{0};
    // When false, requests are recorded in sent but never answered, so the loader has to give up
    // after FetchSettings::browserWait.
    bool answers = true;
    // The page that every answer carries; it is copied into the thread when the request is sent.
    QString page;

    // Joins every answering thread, so none outlives the window and the test that made it.
    ~DelayedWindow() override
    {
        for (std::thread &t : threads)
            t.join();
    }
    void sendBrowserFetch(BrowserFetch *request) override
    {
        // Recorded before the answers check, so unanswered requests still show up in sent.
        sent.push_back(request->codeUrl());
        if (!answers)
            return;
        // Delay and page are captured by value, so a later change to either reaches only requests
        // sent after it.
        threads.emplace_back([request, d = delay, p = page] {
            std::this_thread::sleep_for(d);
            request->answer(p);
        });
    }

    QStringList sent;

private:
    std::vector<std::thread> threads;
};

// ---------------------------------------------------------------- GetHTMLByBrowser

TEST(GetHTMLByBrowser, HandsTheUrlToTheWindowAndTakesItsPage)
{
    RecordingWindow window;
    window.browserAnswer = [](const QString &url) { return longPage(url); };
    BrowserFetch fetch;
    const FetchResult res = GetHTMLByBrowser(window, fetch, kItemUrl, kNoPauses);
    EXPECT_EQ(res.result, 0);
    EXPECT_EQ(res.html, longPage(kItemUrl));
    EXPECT_TRUE(res.errMsg.isEmpty());
    EXPECT_EQ(window.browserRequests(), QStringList{kItemUrl});
    // The fetch object keeps the address it carried, and a completed load leaves it unpaused.
    EXPECT_EQ(fetch.codeUrl(), kItemUrl);
    EXPECT_FALSE(fetch.isPause());
}

// The logged-in browser loads nothing but the marketplace over https.
TEST(GetHTMLByBrowser, AddressOutsideTheMarketplaceIsNeverHandedToTheWindow)
{
    // Four ways out: another host, plain http, a host that only looks like the marketplace's, and
    // a script link. Each fails with result 1 before any request reaches the window.
    for (const QString &url : {u"https://evil.example/x"_s, u"http://sell.taobao.com/x"_s,
                               u"https://sell-taobao.com/x"_s, u"javascript:alert(1)"_s}) {
        RecordingWindow window;
        window.browserAnswer = [](const QString &) { return longPage(); };
        BrowserFetch fetch;
        const FetchResult res = GetHTMLByBrowser(window, fetch, url, kNoPauses);
        EXPECT_EQ(res.result, 1) << url.toStdString();
        EXPECT_TRUE(res.html.isEmpty()) << url.toStdString();
        EXPECT_TRUE(window.browserRequests().isEmpty()) << url.toStdString();
    }
}

TEST(GetHTMLByBrowser, EmptyPageIsAFailureWithoutErrorText)
{
    RecordingWindow window; // answers every request with an empty page
    BrowserFetch fetch;
    const FetchResult res = GetHTMLByBrowser(window, fetch, kItemUrl, kNoPauses);
    // Result 1 while errMsg stays empty: the empty page itself is the only sign of failure.
    EXPECT_EQ(res.result, 1);
    EXPECT_TRUE(res.html.isEmpty());
    EXPECT_TRUE(res.errMsg.isEmpty());
}

TEST(GetHTMLByBrowser, WaitsForAnAnswerThatComesLater)
{
    DelayedWindow window;
    // 300 ms late, so the loader has to wait for the answer instead of reading the page as soon as
    // the request is sent.
    window.delay = 300ms;
    window.page = longPage(u"late"_s);
    BrowserFetch fetch;
    const FetchResult res = GetHTMLByBrowser(window, fetch, kItemUrl, kNoPauses);
    EXPECT_EQ(res.result, 0);
    EXPECT_EQ(res.html, longPage(u"late"_s));
}

TEST(GetHTMLByBrowser, WindowThatNeverAnswersGivesAnEmptyPageNotTheLastOne)
{
    DelayedWindow window;
    // One BrowserFetch serves both loads, so the first answer's page is still inside it when the
    // second load runs out of time.
    BrowserFetch fetch;
    FetchSettings settings = kNoPauses;
    // Caps the wait for an answer; 200 ms keeps the unanswered load short.
    settings.browserWait = 200ms;

    window.page = longPage(u"first"_s);
    ASSERT_EQ(GetHTMLByBrowser(window, fetch, kManageUrl, settings).result, 0);

    window.answers = false;
    const FetchResult res = GetHTMLByBrowser(window, fetch, kItemUrl, settings);
    EXPECT_EQ(res.result, 1);
    EXPECT_TRUE(res.html.isEmpty()) << "the earlier request's page was handed out again";
    EXPECT_EQ(window.sent, (QStringList{kManageUrl, kItemUrl}));
}

TEST(GetHTMLByBrowser, UnansweredLoadIsReportedWithoutTheQueryString)
{
    DelayedWindow window;
    window.answers = false;
    BrowserFetch fetch;
    FetchSettings settings = kNoPauses;
    settings.browserWait = 100ms;
    // Collects the diagnostic messages written during the failed load.
    testsupport::DiagnosticsCapture diagnostics;
    // A command address whose query carries a form token. The timeout message may show only the
    // part before the '?'.
    const QString command = kManageUrl + u"?event_submit_do_delete=1&_tb_token_=tk7secret"_s;
    EXPECT_EQ(GetHTMLByBrowser(window, fetch, command, settings).result, 1);
    const QString all = diagnostics.messages().join(u'\n');
    EXPECT_TRUE(all.contains(kManageUrl)) << all.toStdString();
    EXPECT_FALSE(all.contains(u"tk7secret"_s)) << all.toStdString();
    EXPECT_FALSE(all.contains(u"event_submit"_s)) << all.toStdString();
}

TEST(GetHTMLByBrowser, PausesTwiceHalfASecond)
{
    RecordingWindow window;
    window.browserAnswer = [](const QString &) { return longPage(); };
    BrowserFetch fetch;
    QElapsedTimer timer;
    timer.start();
    // Default settings: two pauses of 500 ms per load, so at least a second passes even though the
    // window answers at once.
    EXPECT_EQ(GetHTMLByBrowser(window, fetch, kItemUrl).result, 0);
    EXPECT_GE(timer.elapsed(), 1000);
}

// ---------------------------------------------------------------- fallback

struct FallbackCase {
    const char *name;
    QStringList answers;      // what the browser shows, request by request
    QStringList expectedUrls; // the addresses the worker asks for
    // Expected result: 0 when a page came back, 1 in every row whose final load was empty.
    int result;
    int finalAnswer; // index into answers of the page handed back, -1 none
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const FallbackCase &c, std::ostream *os) { *os << c.name; }

class BrowserFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(BrowserFallback, LoadsAsScripted)
{
    const FallbackCase &c = GetParam();
    RecordingWindow window;
    scriptBrowser(window, c.answers);
    BrowserFetch fetch;
    // The fallback path. In the table it is one load, then at most one retry of a browser error
    // page and at most one load of a return address, each visible in browserRequests.
    const FetchResult res = BlockedPage::loadThroughBrowser(window, fetch, kItemUrl, kNoPauses);
    EXPECT_EQ(window.browserRequests(), c.expectedUrls);
    EXPECT_EQ(res.result, c.result);
    // -1 expects an empty page; any other index expects that answer, so the test sees which load's
    // page was handed back.
    EXPECT_EQ(res.html, c.finalAnswer >= 0 ? c.answers.value(c.finalAnswer) : QString());
    EXPECT_TRUE(res.errMsg.isEmpty());
}

// Same host and path as kManageUrl with a query; used as the return address throughout the table.
const QString kBack = u"https://sell.taobao.com/auction/merchandise/auction_list.htm?back=1"_s;

// Reading a row: ie_error_then_good answers the first kItemUrl with kIeError, so the worker asks
// for kItemUrl again and returns answers[1] with result 0. return_address_at_4999 pads the return
// page to 4999 units, so kBack is followed, and with no second answer scripted the empty page
// gives result 1. At 5000 units the address is ignored and the padded page itself comes back with
// result 0.
INSTANTIATE_TEST_SUITE_P(Table, BrowserFallback, ::testing::Values(
    FallbackCase{"good_page", {longPage()}, {kItemUrl}, 0, 0},
    FallbackCase{"empty_page", {QString()}, {kItemUrl}, 1, -1},
    FallbackCase{"short_page_without_return", {u"{\"success\":true}"_s}, {kItemUrl}, 0, 0},
    FallbackCase{"ie_error_then_good", {kIeError, longPage()}, {kItemUrl, kItemUrl}, 0, 1},
    FallbackCase{"cancelled_then_empty", {kCancelled, QString()}, {kItemUrl, kItemUrl}, 1, -1},
    // No third try: the second error page is what comes back.
    FallbackCase{"ie_error_twice", {kIeError, kIeError, longPage()}, {kItemUrl, kItemUrl}, 0, 1},
    FallbackCase{"return_address", {smReturnPage(kBack), longPage()}, {kItemUrl, kBack}, 0, 1},
    FallbackCase{"return_address_trimmed", {smReturnPage(u"  "_s + kBack + u" "_s), longPage()}, {kItemUrl, kBack}, 0, 1},
    FallbackCase{"return_address_empty", {smReturnPage(u" "_s)}, {kItemUrl}, 0, 0},
    FallbackCase{"return_address_script_link", {smReturnPage(u"javascript:document.forms[0].submit()"_s)}, {kItemUrl}, 0, 0},
    FallbackCase{"return_address_upper_scheme", {smReturnPage(u"HTTPS://sell.taobao.com/x"_s), longPage()},
                 {kItemUrl, u"HTTPS://sell.taobao.com/x"_s}, 0, 1},
    FallbackCase{"return_address_fails", {smReturnPage(kBack), QString()}, {kItemUrl, kBack}, 1, -1},
    // An address from the page is loaded in the logged-in browser only
    // when it is the marketplace's, over https.
    FallbackCase{"return_address_lookalike", {smReturnPage(u"https://sell-taobao.com/x"_s)}, {kItemUrl}, 0, 0},
    FallbackCase{"return_address_other_host", {smReturnPage(u"https://taobao.com.evil.example/x"_s)}, {kItemUrl}, 0, 0},
    FallbackCase{"return_address_user_part", {smReturnPage(u"https://evil.example\\@sell.taobao.com/x"_s)}, {kItemUrl}, 0, 0},
    FallbackCase{"return_address_plain_http", {smReturnPage(u"http://sell.taobao.com/x"_s)}, {kItemUrl}, 0, 0},
    FallbackCase{"return_address_other_port", {smReturnPage(u"https://sell.taobao.com:8443/x"_s)}, {kItemUrl}, 0, 0},
    FallbackCase{"return_address_on_long_page", {longPage(smReturnPage(kBack))}, {kItemUrl}, 0, 0},
    FallbackCase{"return_address_at_4999",
                 {smReturnPage(kBack).leftJustified(4999, u' ')}, {kItemUrl, kBack}, 1, -1},
    FallbackCase{"return_address_at_5000", {smReturnPage(kBack).leftJustified(5000, u' ')}, {kItemUrl}, 0, 0},
    FallbackCase{"error_then_return_address", {kIeError, smReturnPage(kBack), longPage()},
                 {kItemUrl, kItemUrl, kBack}, 0, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// The pauses between loads, measured from one request to the next: two
// 500 ms pauses of each load, then 800 ms before the retry of an error page
// or 600 ms before the return address.
TEST(BrowserFallbackPauses, BetweenLoads)
{
    // minGapMs is the least time allowed between the first and second request.
    struct Row {
        QStringList answers;
        qint64 minGapMs;
    };
    // Error page then good page: 1000 ms for the first load's pauses plus 800 ms before the retry.
    // Return page then good page: 1000 ms plus 600 ms.
    for (const Row &row : {Row{{kIeError, longPage()}, 1000 + 800}, Row{{smReturnPage(kBack), longPage()}, 1000 + 600}}) {
        RecordingWindow window;
        // Guards the timestamps that the answer function appends.
        std::mutex lock;
        std::vector<qint64> at;
        QElapsedTimer timer;
        timer.start();
        auto next = std::make_shared<int>(0);
        // Stamps each request's time as it arrives and answers with the row's pages in order.
        window.browserAnswer = [&, answers = row.answers](const QString &) {
            std::lock_guard guard(lock);
            at.push_back(timer.elapsed());
            return answers.value((*next)++);
        };
        BrowserFetch fetch;
        BlockedPage::loadThroughBrowser(window, fetch, kItemUrl);
        // Exactly two loads: in neither row does the fallback ask a third time.
        ASSERT_EQ(at.size(), 2u);
        EXPECT_GE(at[1] - at[0], row.minGapMs);
        EXPECT_GE(timer.elapsed() - at[1], 1000) << "both 500 ms pauses after the last load";
    }
}

// ---------------------------------------------------------------- form token

TEST(FormTokenListFill, FirstListPageWithATokenWinsUntrimmed)
{
    RecordingWindow window;
    FormToken token(window);
    token.takeFromListPage(u"<html>no token here</html>"_s);
    EXPECT_EQ(token.value(), QString());
    // The field matches with double quotes and any case of NAME, and the value is kept with its
    // blanks.
    token.takeFromListPage(u"<input type=\"hidden\" NAME=\"_tb_token_\" value=\" e3f1 \" />"_s);
    EXPECT_EQ(token.value(), u" e3f1 "_s);
    // A token is already held, so later list pages change nothing.
    token.takeFromListPage(u"<input name=\"_tb_token_\" value=\"other\" />"_s);
    EXPECT_EQ(token.value(), u" e3f1 "_s);
    // Reading a token from a list page writes no log line.
    EXPECT_TRUE(window.logs().empty());

    // clear empties the token, so the next list page may set it again.
    token.clear();
    // The management page's single quotes are not the list pages' field.
    token.takeFromListPage(u"<input name='_tb_token_' type='hidden' value='abc'>"_s);
    EXPECT_EQ(token.value(), QString());
}

struct RefreshCase {
    const char *name;
    // Token seeded from a list page before the refresh.
    QString old;
    // What the window returns for the management page.
    QString page;
    QString expected;
    // The single log line expected. The token is shown only as *** and its length in units, e.g.
    // a1 as 2 and b2c as 3.
    QString logLine;
};

void PrintTo(const RefreshCase &c, std::ostream *os) { *os << c.name; }

class TokenByBrowser : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(TokenByBrowser, RefreshesOrKeeps)
{
    const RefreshCase &c = GetParam();
    RecordingWindow window;
    window.browserAnswer = [&c](const QString &) { return c.page; };
    FormToken token(window);
    // Seeds the old token through the list-page form; an empty old value leaves the token empty,
    // as the assertion checks.
    token.takeFromListPage(QString(u"name=\"_tb_token_\" value=\""_s + c.old + u'"'));
    ASSERT_EQ(token.value(), c.old);
    BrowserFetch fetch;
    // The second argument, 3, is the type the refresh's log line carries, as logs[0].logType
    // checks.
    token.GetTokenByBrowser(fetch, 3, kNoPauses);

    // In every row, the refresh loads the management page exactly once, whatever that page holds.
    EXPECT_EQ(window.browserRequests(), QStringList{kManageUrl});
    EXPECT_EQ(token.value(), c.expected);
    const auto logs = window.logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].text, c.logLine);
    EXPECT_EQ(logs[0].logType, 3);
}

// The refresh reads a field written name, then type hidden, then value, in single or double
// quotes, and trims the value (' b2 ' becomes b2). list_page_field's type-first field and a blank
// value both keep a1 and log a failure. An empty load logs the read failure, and an empty old
// value is logged without any mask.
INSTANTIATE_TEST_SUITE_P(Table, TokenByBrowser, ::testing::Values(
    RefreshCase{"fresh_token", u"a1"_s, u"<input name='_tb_token_' type='hidden' value='b2c'>"_s, u"b2c"_s,
                u"Webbrowser获取token成功，原来：***(2位) , 现在：***(3位)，已更换"_s},
    RefreshCase{"trimmed", u"a1"_s, u"<input name='_tb_token_' type='hidden' value=' b2 '>"_s, u"b2"_s,
                u"Webbrowser获取token成功，原来：***(2位) , 现在：***(2位)，已更换"_s},
    RefreshCase{"same_token", u"a1"_s, u"<input name='_tb_token_' type='hidden' value='a1'>"_s, u"a1"_s,
                u"Webbrowser获取token成功，原来：***(2位) , 现在：***(2位)，未变"_s},
    RefreshCase{"no_old_value", QString(), u"<input name='_tb_token_' type='hidden' value='b2'>"_s, u"b2"_s,
                u"Webbrowser获取token成功，原来： , 现在：***(2位)"_s},
    // The browser hands back its own serialization, with double quotes.
    RefreshCase{"browser_serialization", u"a1"_s, u"<input name=\"_tb_token_\" type=\"hidden\" value=\"b2\">"_s,
                u"b2"_s, u"Webbrowser获取token成功，原来：***(2位) , 现在：***(2位)，已更换"_s},
    RefreshCase{"list_page_field", u"a1"_s, u"<input type=\"hidden\" name=\"_tb_token_\" value=\"b2\">"_s, u"a1"_s,
                u"Webbrowser获取token失败，继续用原来的：***(2位)"_s},
    RefreshCase{"blank_value", u"a1"_s, u"<input name='_tb_token_' type='hidden' value='  '>"_s, u"a1"_s,
                u"Webbrowser获取token失败，继续用原来的：***(2位)"_s},
    RefreshCase{"load_failed", u"a1"_s, QString(), u"a1"_s, u"Webbrowser读取token失败:"_s}),
    [](const auto &info) { return std::string(info.param.name); });

// Each {tbtoken} is replaced, with nothing while no token is held; text without the placeholder
// comes back unchanged.
TEST(FormTokenTemplate, ReplacesEveryPlaceholder)
{
    RecordingWindow window;
    FormToken token(window);
    const QString tmpl = u"https://sell.taobao.com/a.htm?_tb_token_={tbtoken}&x=1&t={tbtoken}"_s;
    EXPECT_EQ(token.fillTemplate(tmpl), u"https://sell.taobao.com/a.htm?_tb_token_=&x=1&t="_s);
    token.takeFromListPage(u"name=\"_tb_token_\" value=\"e9\""_s);
    EXPECT_EQ(token.fillTemplate(tmpl), u"https://sell.taobao.com/a.htm?_tb_token_=e9&x=1&t=e9"_s);
    EXPECT_EQ(token.fillTemplate(u"no placeholder"_s), u"no placeholder"_s);
}

// The token is percent-encoded as UTF-8 before it goes in, so &, =, #, space, % and 中 cannot split
// or end the query. a&price=0.01 stays one value instead of adding a price parameter.
TEST(FormTokenTemplate, TokenFromThePageStaysOneEncodedValue)
{
    RecordingWindow window;
    FormToken token(window);
    token.takeFromListPage(u"name=\"_tb_token_\" value=\"a&price=0.01#x y%=中\""_s);
    EXPECT_EQ(token.fillTemplate(u"https://sell.taobao.com/a.htm?_tb_token_={tbtoken}&x=1"_s),
              u"https://sell.taobao.com/a.htm?_tb_token_=a%26price%3D0.01%23x%20y%25%3D%E4%B8%AD&x=1"_s);
}

} // namespace
