// The simulator's login: the login page, the session cookies it sets, the
// account home it leads to, and the seller pages that want a session.

#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <map>
#include <string>
#include <vector>

using testsupport::SimulatorProcess;

namespace {

const std::string kLoginTarget = "/member/login.jhtml?from=taobaoindex&f=top&style=&sub=true&redirect_url="
                                 "https%3A%2F%2Fi.taobao.com%2Fmy_taobao.htm%3Fsns%3Dtrue%26single%3Dtrue";

struct SetCookie {
    std::string value;
    std::string attributes; // everything after the first ";"
    bool has(const std::string &attribute) const { return attributes.find("; " + attribute) != std::string::npos; }
};

std::map<std::string, SetCookie> setCookies(const testsupport::RawReply &res)
{
    std::map<std::string, SetCookie> out;
    for (const std::string &line : res.headerValues("Set-Cookie")) {
        const std::size_t semi = line.find(';');
        const std::string pair = line.substr(0, semi);
        const std::size_t eq = pair.find('=');
        out[pair.substr(0, eq)] = {pair.substr(eq + 1), semi == std::string::npos ? std::string() : line.substr(semi)};
    }
    return out;
}

std::string cookieHeader(const std::map<std::string, SetCookie> &cookies)
{
    std::string out;
    for (const auto &[name, c] : cookies)
        out += (out.empty() ? "" : "; ") + name + "=" + c.value;
    return out;
}

std::string htmlEscaped(const std::string &s)
{
    std::string out;
    for (const char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::string formBody(const std::string &account, const std::string &password)
{
    return "TPL_username=" + httplib::detail::encode_query_param(account)
           + "&TPL_password=" + httplib::detail::encode_query_param(password);
}

class LoginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new SimulatorProcess();
        ASSERT_TRUE(sim->start()) << sim->errorString().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override { ASSERT_NE(sim, nullptr); }

    testsupport::RawReply postLogin(const std::string &target, const std::string &body)
    {
        return sim->post("login.taobao.com", target, body);
    }

    static SimulatorProcess *sim;
};

SimulatorProcess *LoginTest::sim = nullptr;

TEST_F(LoginTest, LoginPageIsAFormWithTheLoginMarkers)
{
    const auto res = sim->get("login.taobao.com", kLoginTarget);
    ASSERT_TRUE(res.ok) << res.error;
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
    const std::string &page = res.body;
    for (const std::string part : {"<title>", "<form id=\"J_Form\"", "method=\"post\"", "name=\"TPL_username\"",
                                   "name=\"TPL_password\"", "type=\"password\"", "type=\"submit\"",
                                   "<div id=\"J_Login\" class=\"login\">", "登录名：",
                                   "redirect_url=https%3A%2F%2Fi.taobao.com%2Fmy_taobao.htm%3Fsns%3Dtrue%26single%3Dtrue"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
    // A logged-in page is known by this link; the login page must not look like one.
    EXPECT_EQ(page.find("i.taobao.com/my_taobao.htm"), std::string::npos);
}

TEST_F(LoginTest, PostingTheFormSetsSessionCookiesAndLeadsToTheAccountHome)
{
    const struct {
        std::string account;
        std::string escaped;
    } cases[] = {
        {"shopA", "shopA"},
        {"张三的小店", "\\u5f20\\u4e09\\u7684\\u5c0f\\u5e97"},
        {"a b;c\"d", "a%20b%3Bc%22d"},
        {"tb_88.x-y@z", "tb_88.x-y@z"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.account);
        const auto res = postLogin(kLoginTarget, formBody(c.account, "secret"));
        ASSERT_TRUE(res.ok) << res.error;
        EXPECT_EQ(res.status, 302);
        EXPECT_EQ(res.header("Location"), "https://i.taobao.com/my_taobao.htm?sns=true&single=true");

        const auto cookies = setCookies(res);
        for (const std::string name : {"tracknick", "_nk_", "lgc", "cookie2", "t", "_tb_token_"}) {
            ASSERT_TRUE(cookies.count(name)) << name;
            EXPECT_TRUE(cookies.at(name).has("Domain=.taobao.com")) << name;
            EXPECT_TRUE(cookies.at(name).has("Path=/")) << name;
        }
        for (const std::string name : {"tracknick", "_nk_", "lgc", "cookie2"})
            EXPECT_TRUE(cookies.at(name).has("HttpOnly")) << name;
        for (const std::string name : {"t", "_tb_token_"})
            EXPECT_FALSE(cookies.at(name).has("HttpOnly")) << name;
        EXPECT_TRUE(cookies.at("cookie2").has("Secure"));
        for (const std::string name : {"tracknick", "_nk_", "lgc"})
            EXPECT_EQ(cookies.at(name).value, c.escaped) << name;

        const auto home = sim->get("i.taobao.com", "/my_taobao.htm?sns=true&single=true", {"Cookie: " + cookieHeader(cookies)});
        ASSERT_TRUE(home.ok) << home.error;
        EXPECT_EQ(home.status, 200);
        const std::size_t titleAt = home.body.find("<title>");
        const std::string title = home.body.substr(titleAt, home.body.find("</title>") - titleAt);
        EXPECT_NE(title.find("我的淘宝"), std::string::npos) << title;
        EXPECT_NE(home.body.find("data-nick=\"" + htmlEscaped(c.account) + "\""), std::string::npos);
    }
}

TEST_F(LoginTest, AccountHomeShowsTheAccountName)
{
    const auto res = postLogin(kLoginTarget, formBody("小明<&>", "pw"));
    const auto home = sim->get("i.taobao.com", "/my_taobao.htm", {"Cookie: " + cookieHeader(setCookies(res))});
    ASSERT_TRUE(home.ok) << home.error;
    EXPECT_NE(home.body.find(">小明&lt;&amp;&gt;</a>"), std::string::npos) << home.body.substr(0, 600);
}

TEST_F(LoginTest, MissingAccountOrPasswordGivesTheLoginPageAgain)
{
    const std::pair<std::string, std::string> cases[] = {{"", "pw"}, {"shopA", ""}, {"   ", "pw"}, {"", ""}};
    for (const auto &[account, password] : cases) {
        SCOPED_TRACE(account + "/" + password);
        const auto res = postLogin(kLoginTarget, formBody(account, password));
        ASSERT_TRUE(res.ok) << res.error;
        EXPECT_EQ(res.status, 200);
        EXPECT_TRUE(res.headerValues("Set-Cookie").empty());
        EXPECT_NE(res.body.find("name=\"TPL_password\""), std::string::npos);
    }
}

TEST_F(LoginTest, RedirectGoesBackOnlyToMarketplaceHosts)
{
    const std::string home = "https://i.taobao.com/my_taobao.htm";
    const std::pair<std::string, std::string> cases[] = {
        {"https://sell.taobao.com/auction/merchandise/auction_list.htm?type=11",
         "https://sell.taobao.com/auction/merchandise/auction_list.htm?type=11"},
        {"http://trade.taobao.com/trade/itemlist/list_sold_items.htm", "http://trade.taobao.com/trade/itemlist/list_sold_items.htm"},
        {"https://evil.example.org/x", home},
        {"https://i.taobao.com@evil.example.org/", home},
        {"https://eviltaobao.com/", home},
        {"javascript:alert(1)", home},
        {"", home},
    };
    for (const auto &[target, expected] : cases) {
        SCOPED_TRACE(target);
        const auto res = postLogin("/member/login.jhtml?redirect_url=" + httplib::detail::encode_query_param(target),
                                   formBody("shopA", "pw"));
        ASSERT_TRUE(res.ok) << res.error;
        EXPECT_EQ(res.header("Location"), expected);
    }
}

TEST_F(LoginTest, PagesBehindTheLoginSendAnonymousVisitorsToTheLoginPage)
{
    const std::string stale = "cookie2=0123456789abcdef0123456789abcdef; tracknick=shopA";
    const struct {
        std::string host;
        std::string target;
        std::string cookie;
    } cases[] = {
        {"sell.taobao.com", "/auction/merchandise/auction_list.htm?type=11&page=2", ""},
        {"sell.taobao.com", "/auction/goods/get_shop_category.htm", ""},
        {"i.taobao.com", "/my_taobao.htm", ""},
        {"trade.taobao.com", "/trade/itemlist/list_sold_items.htm", ""},
        {"sell.taobao.com", "/auction/merchandise/auction_list.htm", stale},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host + c.target);
        std::vector<std::string> lines;
        if (!c.cookie.empty())
            lines.push_back("Cookie: " + c.cookie);
        const auto res = sim->get(c.host, c.target, lines);
        ASSERT_TRUE(res.ok) << res.error;
        EXPECT_EQ(res.status, 302);
        EXPECT_EQ(res.header("Location"),
                  "https://login.taobao.com/member/login.jhtml?redirect_url="
                      + httplib::detail::encode_query_param("https://" + c.host + c.target));
    }
}

TEST_F(LoginTest, LogoutEndsTheSession)
{
    const std::string cookies = sim->login("shopB")["cookie_header"];
    const std::string list = "/auction/merchandise/auction_list.htm?type=11";
    EXPECT_EQ(sim->get("sell.taobao.com", list, {"Cookie: " + cookies}).status, 200);
    const auto out = sim->get("login.taobao.com", "/member/logout.jhtml", {"Cookie: " + cookies});
    EXPECT_EQ(out.status, 302);
    EXPECT_EQ(setCookies(out).at("cookie2").value, "");
    EXPECT_EQ(sim->get("sell.taobao.com", list, {"Cookie: " + cookies}).status, 302);
}

TEST_F(LoginTest, RequestLogNamesPasswordFieldsAndCookiesButKeepsNoValues)
{
    sim->clearRequests();
    const auto in = postLogin(kLoginTarget, formBody("shopC", "Typed-Pa55word") + "&login_PWD=Other-Pa55&note=kept");
    ASSERT_EQ(in.status, 302);
    const auto issued = setCookies(in);
    const auto home = sim->get("i.taobao.com", "/my_taobao.htm",
                               {"Cookie: " + cookieHeader(issued), "Set-Cookie: echoed=Echoed-Value; Path=/"});
    EXPECT_EQ(home.status, 200) << "the session still works";
    sim->get("login.taobao.com", "/member/login.jhtml?TPL_password=Query-Pa55&x=1");

    const nlohmann::json log = sim->requests();
    const std::string shown = log.dump() + sim->state()["recent_requests"].dump();
    std::vector<std::string> secrets = {"Typed-Pa55word", "Other-Pa55", "Query-Pa55", "Echoed-Value"};
    for (const std::string name : {"cookie2", "t", "sgcookie", "_tb_token_", "unb"})
        secrets.push_back(issued.at(name).value);
    for (const std::string &secret : secrets)
        EXPECT_EQ(shown.find(secret), std::string::npos) << secret;

    const nlohmann::json &requests = log["requests"];
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["body"], "TPL_username=shopC&TPL_password=(redacted)&login_PWD=(redacted)&note=kept");
    EXPECT_EQ(requests[0]["body_base64"],
              QByteArray::fromStdString(requests[0]["body"].get<std::string>()).toBase64().toStdString());
    std::string names;
    for (const auto &[name, cookie] : issued)
        names += (names.empty() ? "" : "; ") + name + "=(redacted)";
    EXPECT_EQ(requests[1]["headers"][2], nlohmann::json::array({"Cookie", names}));
    EXPECT_EQ(requests[1]["lines"][2], "Cookie: " + names);
    EXPECT_EQ(requests[1]["lines"][3], "Set-Cookie: echoed=(redacted); Path=/");
    EXPECT_EQ(requests[2]["target"], "/member/login.jhtml?TPL_password=(redacted)&x=1");
    EXPECT_EQ(requests[2]["query"], "TPL_password=(redacted)&x=1");
}

TEST_F(LoginTest, AccountPostedInGbkIsUnderstood)
{
    sim->reset();
    const auto res = postLogin("/member/login.jhtml", "TPL_username=%D5%C5%C8%FD&TPL_password=x");
    EXPECT_EQ(res.status, 302);
    EXPECT_EQ(setCookies(res).at("tracknick").value, "\\u5f20\\u4e09");
    EXPECT_EQ(sim->state()["sessions"][0]["account"], "张三");
}

} // namespace
