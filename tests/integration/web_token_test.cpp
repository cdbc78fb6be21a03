// The form token against the simulator, whose item-management page renews
// the seller's token each time it is read: the first fill from a list page,
// the refresh by plain GET and by the browser, and what a failed refresh
// leaves behind.
#include "session/MarketSession.h"
#include "web/BrowserFetch.h"
#include "web/Charset.h"
#include "web/FormToken.h"
#include "web/HttpClient.h"
#include "web/RequestProfile.h"
#include "web/SimulatorRedirect.h"

#include "RecordingWindow.h"
#include "SimulatorProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace Qt::StringLiterals;
using nlohmann::json;
using testsupport::SimulatorProcess;

constexpr int kJob = 6; // the item worker's job number, used as the log type
const QString kListUrl = u"https://sell.taobao.com/auction/merchandise/auction_list.htm?type=11"_s;

class TokenOnTheWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
        cookies = QString::fromStdString(sim.login("seller")["cookie_header"].get<std::string>());
        session.setSessionCookies(cookies);
        http = newClient();
    }

    std::unique_ptr<HttpClient> newClient()
    {
        auto c = std::make_unique<HttpClient>();
        c->setSimulatorRedirect(SimulatorRedirect::parse(sim.redirectSetting(), sim.caFile()));
        RequestProfile::SetupHTTP(*c, WorkerKind::ItemWorker);
        return c;
    }

    // The seller's current token as the simulator holds it.
    QString serverToken() { return QString::fromStdString(sim.state()["sessions"][0]["token"].get<std::string>()); }

    void readListPage()
    {
        const FetchResult res = RequestProfile::GetHTML(*http, session, {}, kListUrl, {}, {}, {});
        ASSERT_EQ(res.result, 0) << res.errMsg.toStdString();
        token.takeFromListPage(res.html);
    }

    QStringList logLines() const
    {
        QStringList out;
        for (const auto &e : window.logs()) {
            EXPECT_EQ(e.logType, kJob) << e.text.toStdString();
            out << e.text;
        }
        return out;
    }

    SimulatorProcess sim;
    QString cookies;
    MarketSession session;
    std::unique_ptr<HttpClient> http;
    RecordingWindow window;
    FormToken token{window};
};

TEST_F(TokenOnTheWire, ListPageFillsThenHttpRefreshRenews)
{
    readListPage();
    const QString first = token.value();
    EXPECT_FALSE(first.isEmpty());
    EXPECT_EQ(first, serverToken());

    token.GetTokenByHTTP(*http, kJob);
    const QString renewed = serverToken();
    EXPECT_NE(renewed, first) << "the management page renews the token";
    EXPECT_EQ(token.value(), renewed);
    // The line says the token changed; it never shows the token.
    EXPECT_EQ(logLines(), QStringList{u"获取token成功，原来："_s + FormToken::maskedForLog(first) + u" , 现在："_s
                                      + FormToken::maskedForLog(renewed) + u"，已更换"_s});
    EXPECT_FALSE(logLines().join(u'\n').contains(first) || logLines().join(u'\n').contains(renewed));

    // The refresh went out with the cookie line the list read left.
    const json last = sim.requests()["requests"].back();
    EXPECT_EQ(last["target"], "/auction/merchandise/auction_list.htm");
    EXPECT_EQ(last["method"], "GET");

    // A later list page with the renewed token does not replace it.
    readListPage();
    EXPECT_EQ(token.value(), renewed);
}

TEST_F(TokenOnTheWire, RefreshWithoutTheSessionCookieKeepsTheOldToken)
{
    readListPage();
    const QString first = token.value();
    // A client that never made a list read has no cookie line: the
    // marketplace sends it to the login page, which has no token.
    auto bare = newClient();
    token.GetTokenByHTTP(*bare, kJob);
    EXPECT_EQ(token.value(), first);
    EXPECT_EQ(logLines(), QStringList{u"获取token失败，继续用原来的："_s + FormToken::maskedForLog(first)});
}

TEST_F(TokenOnTheWire, FailedRefreshKeepsTheTokenEvenWhenItIsEmpty)
{
    sim.misbehave({{"kind", "status"}, {"status", 502}, {"count", 1}});
    token.GetTokenByHTTP(*http, kJob);
    EXPECT_EQ(token.value(), QString());

    readListPage();
    const QString first = token.value();
    sim.misbehave({{"kind", "cut"}, {"cut_at", 500}, {"count", 1}});
    token.GetTokenByHTTP(*http, kJob);
    EXPECT_EQ(token.value(), first);
    EXPECT_EQ(logLines(),
              (QStringList{u"获取token失败，继续用原来的："_s, u"获取token失败，继续用原来的："_s + FormToken::maskedForLog(first)}));
}

TEST_F(TokenOnTheWire, BrowserRefreshLoadsTheManagementPage)
{
    readListPage();
    const QString first = token.value();
    auto browser = newClient();
    browser->extraLines() = QStringList{u"Cookie: "_s + cookies};
    window.browserAnswer = [&browser](const QString &url) {
        const HttpReply reply = browser->get(url);
        return reply.ok ? Charset::decodeGbk(reply.body) : QString();
    };
    BrowserFetch fetch;
    token.GetTokenByBrowser(fetch, kJob, FetchSettings{0.0});

    EXPECT_EQ(window.browserRequests(), QStringList{u"https://sell.taobao.com/auction/merchandise/auction_list.htm"_s});
    EXPECT_EQ(token.value(), serverToken());
    EXPECT_EQ(logLines(), QStringList{u"Webbrowser获取token成功，原来："_s + FormToken::maskedForLog(first)
                                      + u" , 现在："_s + FormToken::maskedForLog(serverToken()) + u"，已更换"_s});
}

TEST_F(TokenOnTheWire, ActionsCarryTheCurrentTokenAndAStaleOneIsRefused)
{
    readListPage();
    const QString stale = token.value();
    token.GetTokenByHTTP(*http, kJob);
    const QString tmpl = u"https://sell.taobao.com/auction/merchandise/auction_list.json?"
                         u"action=goodsmanager/GoodsPriceEditAction&event_submit_do_edit_item=1"
                         u"&itemId=1&newItemPrice=9.90&_tb_token_={tbtoken}"_s;
    RecordingWindow browserless; // the JSON reply is short, so it goes to a browser that loads nothing
    BrowserFetch fetch;
    RequestProfile::GetCheckedHTML(*http, browserless, fetch, token.fillTemplate(tmpl), 1, FetchSettings{0.0});

    FormToken old(window);
    old.takeFromListPage(QString(u"name=\"_tb_token_\" value=\""_s + stale + u'"'));
    RequestProfile::GetCheckedHTML(*http, browserless, fetch, old.fillTemplate(tmpl), 1, FetchSettings{0.0});

    const json actions = sim.state()["actions"];
    ASSERT_EQ(actions.size(), 2u) << actions.dump(1);
    EXPECT_EQ(actions[0]["token_ok"], true);
    EXPECT_EQ(actions[1]["token_ok"], false);
    EXPECT_EQ(actions[1]["error"], "TOKEN_INVALID");
}

} // namespace
