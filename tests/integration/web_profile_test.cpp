// The four request profiles against the marketplace simulator: the header
// lines each one really sends, the extra lines and cookie line by domain,
// GET or POST, the charset a page is decoded with, and how failed attempts
// come back (retries, pauses, failure text).
#include "session/MarketSession.h"
#include "web/BrowserFetch.h"
#include "web/HttpClient.h"
#include "web/RequestProfile.h"
#include "web/SimulatorRedirect.h"

#include "RecordingWindow.h"
#include "SimulatorProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Qt::StringLiterals;
using nlohmann::json;
using testsupport::SimulatorProcess;

// Settings built from the single value 0.0 and passed wherever retry timing is not under test.
// Tests that leave the settings out are the ones that measure the pauses, and pauseScale is what
// stretches them (60.0 further down).
const FetchSettings kNoPauses{0.0};
// The seller-centre list page, which the simulator serves in GBK. Its page text is the marker the
// decoding and stop tests look for.
const QString kListUrl = u"https://sell.taobao.com/auction/merchandise/auction_list.htm?type=11"_s;
const QString kRateUrl = u"https://rate.taobao.com/remark_seller.jhtml"_s;
// A search host served in UTF-8. List reads and rating decode it by host, while shelving does not.
const QString kSearchUrl = u"https://s.taobao.com/search?q=a"_s;
// The portal page, served in UTF-8, which decodes correctly only with the charset names each
// profile accepts.
const QString kPortalUrl = u"https://www.taobao.com/"_s;
// The User-Agent that list reads and rating requests send.
const QString kIeUa = u"Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko"_s;
// The User-Agent an item action sends, even when it reuses a client that a list read set up.
const QString kChromeUa =
    u"Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/31.0.1650.57 Safari/537.36"_s;
// The Accept line of list reads, rating and item actions. Shelving sends kPlainAccept, which has
// no image/webp entry.
const std::string kListAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8";
const std::string kPlainAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
const std::string kListLanguage = "zh-CN,zh;q=0.8,en-US;q=0.5,en;q=0.3";

// Converts to UTF-8 so that QString constants can be compared with strings from the simulator's
// JSON request log.
std::string s(const QString &q) { return q.toStdString(); }

// A cookie line as the simulator's request log shows it (values masked).
std::string logged(const QString &cookies) { return SimulatorProcess::loggedCookieLine(s(cookies)); }

// Values of every header line called `name` (any case), in order.
std::vector<std::string> values(const json &request, const std::string &name)
{
    // request["headers"] holds [name, value] pairs in the order the client sent them.
    std::vector<std::string> out;
    for (const json &h : request["headers"]) {
        // Header names are compared without regard to case, so "referer" in the log still matches
        // "Referer".
        const std::string n = h[0];
        // The size check comes first because std::equal with three iterators would otherwise read
        // past the end of `name`.
        if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                // Casting to unsigned char keeps std::tolower defined for bytes above 127.
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            out.push_back(h[1]);
    }
    // An empty vector means the header was never sent. A vector holding one empty string means it
    // was sent with no value, and the cookie test tells these two apart.
    return out;
}

// The one value of a header, "<absent>" or "<N times>" otherwise.
std::string value(const json &request, const std::string &name)
{
    // Collapsing absence and repeats into markers lets one EXPECT_EQ tell "missing", "sent twice"
    // and a wrong value apart; two Cookie lines, for example, give "<2 times>".
    const auto v = values(request, name);
    if (v.empty())
        return "<absent>";
    if (v.size() > 1)
        return "<" + std::to_string(v.size()) + " times>";
    return v.front();
}

// Names of the header lines that start with "X-", in order.
std::vector<std::string> testLines(const json &request)
{
    // request["lines"] holds the raw "Name: value" lines.
    std::vector<std::string> out;
    for (const json &line : request["lines"]) {
        // The whole line is kept, value included, so callers compare against strings such as
        // "X-First: 1" rather than bare names.
        const std::string l = line;
        // rfind with position 0 tests only for the prefix, and the match is case-sensitive.
        if (l.rfind("X-", 0) == 0)
            out.push_back(l);
    }
    return out;
}

// One simulator process and one logged-in seller session are shared by every test in the suite.
// Each test begins from cleared fault rules and an empty request log, and builds a new client per
// profile.
class ProfileWire : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        // If start() fails, sim stays allocated but not running, so each test's SetUp fails with
        // the simulator's error text instead of dereferencing null.
        sim = new SimulatorProcess();
        if (!sim->start())
            return;
        // The login reply's cookie_header is kept in `cookies`, and every test restores the
        // session from it.
        cookies = QString::fromStdString(sim->login("seller")["cookie_header"].get<std::string>());
        session.setSessionCookies(cookies);
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }

protected:
    void SetUp() override
    {
        // This check runs before the simulator is used, so a dead simulator is reported once per
        // test with its reason.
        ASSERT_TRUE(sim->isRunning()) << sim->errorString().toStdString();
        // Fault rules left by an earlier test would otherwise fail this test's first requests.
        sim->misbehave({{"clear", true}});
        // Clearing the log means requests() and lastRequest() see only this test's traffic, which
        // the request counts depend on.
        sim->clearRequests();
        // The cookie test replaces the session cookies, so they are put back before every test.
        session.setSessionCookies(cookies);
    }

public:
    // A client of `kind` whose connections go to the simulator; trusting
    // the simulator's CA unless told otherwise.
    static std::unique_ptr<HttpClient> client(WorkerKind kind, bool trustSimulator = true)
    {
        // Each call gives a fresh client, so state a profile keeps between requests (extra lines,
        // referer, DNT) never leaks from one test to another.
        auto http = std::make_unique<HttpClient>();
        // With trustSimulator false the CA file is an empty string, which the unknown-issuer TLS
        // case relies on.
        http->setSimulatorRedirect(
            SimulatorRedirect::parse(sim->redirectSetting(), trustSimulator ? sim->caFile() : QString()));
        RequestProfile::SetupHTTP(*http, kind);
        return http;
    }

    // Returns the log's "requests" array, oldest first.
    static json requests() { return sim->requests()["requests"]; }
    static json lastRequest()
    {
        const json all = requests();
        // Returns an empty object when nothing reached the simulator.
        return all.empty() ? json::object() : all.back();
    }

    // Queues a fault rule for the next `count` requests.
    static void failNext(const std::string &kind, int count, const json &extra = json::object())
    {
        json rule = {{"kind", kind}, {"count", count}};
        // Extra fields such as "status" or "delay_ms" are merged into the rule. Two calls in a row
        // give two rules, and the test expecting 503 as its second error relies on their order.
        rule.update(extra);
        sim->misbehave(rule);
    }

    // These are static so that the parameter tables' lambdas, which get no fixture state, can
    // reach the session and the simulator.
    static inline SimulatorProcess *sim = nullptr;
    static inline QString cookies;
    static inline MarketSession session;
};

// ---------------------------------------------------------------- header fields

struct HeaderCase {
    const char *name;
    // Makes the request whose header lines are checked.
    std::function<FetchResult(ProfileWire &)> request;
    // The marker "<session>" is resolved at check time, because the session cookie is known only
    // after the suite has logged in.
    std::vector<std::pair<std::string, std::string>> expected; // name, value or "<absent>"
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

class ProfileHeaders : public ProfileWire, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(ProfileHeaders, OnTheWire)
{
    // Each case builds its own client inside the lambda, so only the request it makes is checked.
    const FetchResult res = GetParam().request(*this);
    EXPECT_EQ(res.result, 0) << s(res.errMsg);
    const json req = lastRequest();
    for (const auto &[name, want] : GetParam().expected)
        EXPECT_EQ(value(req, name), want == "<session>" ? logged(cookies) : want) << name << " in " << req["lines"].dump(1);
}

// These cookie strings differ from the session cookies, so the Cookie line shows which source a
// profile used.
const QString kRatingCookies = u"cookie2=rating; tracknick=seller"_s;
const QString kShelvingCookies = u"cookie2=shelving; tracknick=seller"_s;
// A stop flag that is never raised, for shelving calls whose stop is not under test.
std::atomic<bool> noStop{false};

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileHeaders, ::testing::Values(
    HeaderCase{"list_read",
               [](ProfileWire &) {
                   auto http = ProfileWire::client(WorkerKind::ItemWorker);
                   // The arguments are client, session, charset, URL, referer, extra header lines
                   // and form body; an empty argument means none.
                   return RequestProfile::GetHTML(*http, ProfileWire::session, {}, kListUrl, {}, u"X-Extra: 1"_s, {});
               },
               {{"Referer", s(kListUrl)}, {"Accept", kListAccept}, {"Accept-Language", kListLanguage},
                {"Connection", "keep-alive"}, {"Content-Type", "text/html"}, {"User-Agent", s(kIeUa)},
                {"X-Extra", "1"}, {"DNT", "<absent>"}, {"Accept-Encoding", "<absent>"}, {"Cookie", "<session>"}}},
    HeaderCase{"rating_first_request",
               [](ProfileWire &) {
                   auto http = ProfileWire::client(WorkerKind::Rating);
                   // The DNT line set up with a rating client is dropped on this first request,
                   // because the URL is on the main domain.
                   return RequestProfile::GetRatingHTML(*http, kRatingCookies, {}, kPortalUrl, u"https://rate.taobao.com/"_s,
                                                        {}, {});
               },
               {{"Referer", "https://rate.taobao.com/"}, {"Accept", kListAccept}, {"Accept-Language", kListLanguage},
                {"Connection", "keep-alive"}, {"Content-Type", "text/html"}, {"User-Agent", s(kIeUa)},
                // The line set up with the client goes with the first
                // request to the main domain.
                {"DNT", "<absent>"}, {"Cookie", logged(kRatingCookies)}}},
    HeaderCase{"shelving",
               [](ProfileWire &) {
                   auto http = ProfileWire::client(WorkerKind::Shelving);
                   // Shelving takes its own cookie string and a stop flag. The last argument is
                   // the attempt count, checked as three requests in the failure test.
                   return RequestProfile::GetShelvingHTML(*http, kShelvingCookies, noStop, {}, kPortalUrl, kPortalUrl, {}, 3);
               },
               {{"Referer", s(kPortalUrl)}, {"Accept", kPlainAccept}, {"Accept-Language", "<absent>"},
                {"Connection", "Keep-Alive"}, {"Content-Type", "<absent>"},
                {"User-Agent", "Mozilla/3.0 (compatible; Indy Library)"}, {"DNT", "1"}, {"Cookie", logged(kShelvingCookies)}}},
    HeaderCase{"item_action_after_list_read",
               [](ProfileWire &) {
                   auto http = ProfileWire::client(WorkerKind::ItemWorker);
                   // The list read leaves its extra line, Accept-Language and cookie line on the
                   // client for the item action that follows.
                   RequestProfile::GetHTML(*http, ProfileWire::session, {}, kListUrl, u"https://www.taobao.com/r"_s,
                                           u"X-Extra: 1"_s, {});
                   RecordingWindow window;
                   BrowserFetch fetch;
                   // The trailing 2 is the attempt count. The window records any request handed to
                   // the browser, and a successful seller page must not produce one.
                   const FetchResult res = RequestProfile::GetCheckedHTML(*http, window, fetch, kListUrl + u"&page=2"_s, 2);
                   EXPECT_TRUE(window.browserRequests().isEmpty()) << "a seller page went to the browser";
                   return res;
               },
               {{"Referer", s(kListUrl) + "&page=2"}, {"Accept", kListAccept},
                // What the list read left: Accept-Language, the extra
                // line and the cookie line.
                {"Accept-Language", kListLanguage}, {"X-Extra", "1"}, {"Connection", "keep-alive"},
                {"Content-Type", "text/html"}, {"User-Agent", s(kChromeUa)}, {"Cookie", "<session>"}}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- referer

TEST_F(ProfileWire, BlankRefererSendsTheUrlInListReadsAndKeepsThePreviousInShelving)
{
    // A list read with a non-blank referer sends it as given.
    auto list = client(WorkerKind::ItemWorker);
    RequestProfile::GetHTML(*list, session, {}, kListUrl, u"https://www.taobao.com/from"_s, {}, {});
    EXPECT_EQ(value(lastRequest(), "Referer"), "https://www.taobao.com/from");
    // A referer of blanks and tabs counts as empty, and the list read then sends the URL itself as
    // Referer.
    RequestProfile::GetHTML(*list, session, {}, kListUrl, u" \t "_s, {}, {});
    EXPECT_EQ(value(lastRequest(), "Referer"), s(kListUrl));

    auto rating = client(WorkerKind::Rating);
    // Rating with no referer also falls back to its own URL.
    RequestProfile::GetRatingHTML(*rating, cookies, {}, kRateUrl, {}, {}, {});
    EXPECT_EQ(value(lastRequest(), "Referer"), s(kRateUrl));

    auto shelving = client(WorkerKind::Shelving);
    // Shelving remembers the referer of its previous call on the same client.
    RequestProfile::GetShelvingHTML(*shelving, cookies, noStop, {}, kListUrl, u"https://www.taobao.com/first"_s, {}, 3);
    // This blank referer therefore resends the one from the call before, not the portal URL.
    RequestProfile::GetShelvingHTML(*shelving, cookies, noStop, {}, kPortalUrl, u"  "_s, {}, 3);
    EXPECT_EQ(value(lastRequest(), "Referer"), "https://www.taobao.com/first");
}

// ---------------------------------------------------------------- GET or POST

struct BodyCase {
    const char *name;
    bool shelving;
    QString postStr;
    std::string method;
    std::string body;
};

void PrintTo(const BodyCase &c, std::ostream *os) { *os << c.name; }

class FormBody : public ProfileWire, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(FormBody, MethodAndBody)
{
    const BodyCase &c = GetParam();
    // Only rating and shelving are in this table; both take the form body as their last text
    // argument.
    auto http = client(c.shelving ? WorkerKind::Shelving : WorkerKind::Rating);
    const FetchResult res = c.shelving
        ? RequestProfile::GetShelvingHTML(*http, cookies, noStop, {}, kListUrl, kListUrl, c.postStr, 3)
        : RequestProfile::GetRatingHTML(*http, cookies, {}, kListUrl, {}, {}, c.postStr);
    EXPECT_EQ(res.result, 0) << s(res.errMsg);
    const json req = lastRequest();
    EXPECT_EQ(req["method"], c.method);
    EXPECT_EQ(req["body"], c.body);
    // Content-Type is checked only for POST, since a GET here sends no body.
    if (c.method == "POST") {
        EXPECT_EQ(value(req, "Content-Type"), "application/x-www-form-urlencoded");
    }
}

// A body that trims to nothing gives a GET. Otherwise each line is trimmed and lines are joined
// with '&', so "a=1\r\nb=2\nc=3\r\n" becomes "a=1&b=2&c=3". Percent escapes pass unchanged.
INSTANTIATE_TEST_SUITE_P(Table, FormBody, ::testing::Values(
    BodyCase{"empty", false, QString(), "GET", ""},
    BodyCase{"blanks", false, u"   "_s, "GET", ""},
    BodyCase{"line_breaks_and_tabs", false, u" \r\n\t\n"_s, "GET", ""},
    BodyCase{"one_line", false, u"a=1&b=%D6%D0"_s, "POST", "a=1&b=%D6%D0"},
    BodyCase{"lines_joined", false, u"a=1\r\nb=2\nc=3\r\n"_s, "POST", "a=1&b=2&c=3"},
    BodyCase{"trimmed", false, u"  a=1 \r\n"_s, "POST", "a=1"},
    BodyCase{"shelving_blanks", true, u" \t "_s, "GET", ""},
    BodyCase{"shelving_lines", true, u"x=1\ny=%2B"_s, "POST", "x=1&y=%2B"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- extra lines

TEST_F(ProfileWire, ExtraLinesFollowTheCookieDomains)
{
    auto http = client(WorkerKind::ItemWorker);
    // A single client is used throughout, so each read sees the extra lines that earlier reads
    // left behind.
    const auto read = [&](const QString &url, const QString &headerStr) {
        RequestProfile::GetHTML(*http, session, {}, url, {}, headerStr, {}, kNoPauses);
        return lastRequest();
    };

    // The first read on the main domain empties the extra lines, then adds its own.
    json req = read(kListUrl, u"X-First: 1"_s);
    EXPECT_EQ(testLines(req), std::vector<std::string>{"X-First: 1"});
    EXPECT_EQ(value(req, "Cookie"), logged(cookies));

    // The affiliate domain keeps the earlier lines and adds after them.
    req = read(u"http://pub.alimama.com/click?id=1"_s, u"X-Second: 2"_s);
    // The earlier line is kept and the new one is appended after it.
    EXPECT_EQ(testLines(req), (std::vector<std::string>{"X-First: 1", "X-Second: 2"}));
    // Plain http: the client's cookie gate keeps the lines back.
    EXPECT_TRUE(values(req, "Cookie").empty());

    // Outside all three domains nothing is emptied and nothing added.
    req = read(u"http://www.brindlevoxtar.net/x.htm"_s, u"X-Third: 3"_s);
    // The X-Third line is dropped and the earlier two are sent unchanged.
    EXPECT_EQ(testLines(req), (std::vector<std::string>{"X-First: 1", "X-Second: 2"}));

    // Main and affiliate domain in one URL: emptied, then added twice.
    req = read(u"https://www.taobao.com/?from=ad.alimama.com"_s, u"X-Fourth: 4"_s);
    // The URL matches both the main and the affiliate rule, so the list is emptied once and the
    // line is added once per match.
    EXPECT_EQ(testLines(req), (std::vector<std::string>{"X-Fourth: 4", "X-Fourth: 4"}));
    EXPECT_EQ(value(req, "Cookie"), logged(cookies));

    // The mall domain empties like the main domain; a blank line adds nothing.
    req = read(u"https://www.tmall.com/"_s, u"  "_s);
    // A header string of blanks empties the list and adds no line.
    EXPECT_TRUE(testLines(req).empty()) << req["lines"].dump(1);
    EXPECT_EQ(value(req, "Cookie"), logged(cookies));
}

TEST_F(ProfileWire, RatingKeepsItsDntLineUntilTheMainDomain)
{
    auto http = client(WorkerKind::Rating);
    // A host outside the main domain keeps the DNT line the rating client was set up with.
    RequestProfile::GetRatingHTML(*http, cookies, {}, u"http://www.brindlevoxtar.net/"_s, {}, {}, {}, kNoPauses);
    EXPECT_EQ(value(lastRequest(), "DNT"), "1");
    // After this main-domain request the line is gone.
    RequestProfile::GetRatingHTML(*http, cookies, {}, kRateUrl, {}, {}, {}, kNoPauses);
    EXPECT_EQ(value(lastRequest(), "DNT"), "<absent>");
}

TEST_F(ProfileWire, CookieLineGoesOutEvenWhenEmptyAndIsReadAfreshEachTime)
{
    auto http = client(WorkerKind::ItemWorker);
    // An empty session must still produce a Cookie line with an empty value. values() returning
    // {""} tells this apart from a missing line.
    session.setSessionCookies(QString());
    RequestProfile::GetHTML(*http, session, {}, kPortalUrl, {}, {}, {});
    EXPECT_EQ(values(lastRequest(), "Cookie"), std::vector<std::string>{""}) << lastRequest()["lines"].dump(1);

    session.setSessionCookies(u"cookie2=second; tracknick=other"_s);
    // The new cookies show up at once, so the same client does not reuse the cookie line from its
    // previous request.
    RequestProfile::GetHTML(*http, session, {}, kPortalUrl, {}, {}, {});
    EXPECT_EQ(value(lastRequest(), "Cookie"), logged(u"cookie2=second; tracknick=other"_s));
}

TEST_F(ProfileWire, LinkWithoutSchemeIsCompletedAndAJavascriptLinkSendsNothing)
{
    auto http = client(WorkerKind::ItemWorker);
    // A scheme-relative link is completed with http: the log shows no TLS and only the path as
    // target.
    FetchResult res = RequestProfile::GetHTML(*http, session, {}, u"//www.taobao.com/markets"_s, {}, {}, {}, kNoPauses);
    json req = lastRequest();
    EXPECT_EQ(req["tls"], false);
    EXPECT_EQ(req["target"], "/markets");
    // With no referer given, the completed URL is sent as the Referer.
    EXPECT_EQ(value(req, "Referer"), "http://www.taobao.com/markets");

    // The log is cleared so the emptiness check below covers only the javascript link.
    sim->clearRequests();
    res = RequestProfile::GetHTML(*http, session, {}, u"javascript:void(0)"_s, {}, {}, {}, kNoPauses);
    // A javascript link fails with a message and produces no network request.
    EXPECT_EQ(res.result, 1);
    EXPECT_FALSE(res.errMsg.isEmpty());
    EXPECT_TRUE(requests().empty());
}

// ---------------------------------------------------------------- charsets

struct DecodeCase {
    const char *name;
    // Any value other than 0 or 1 goes to the shelving branch of the switch below.
    int profile; // 0 list read, 1 rating, 2 shelving, 3 item action
    QString encode;
    QString url;
    // An empty `expected` makes the test check instead that `original` did not survive decoding.
    QString expected; // text the decoded page must hold; empty: it must be garbled
    QString original; // the text as served
};

void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

class Decoding : public ProfileWire, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(Decoding, ByProfileRules)
{
    const DecodeCase &c = GetParam();
    FetchResult res;
    switch (c.profile) {
    case 0: {
        auto http = client(WorkerKind::ItemWorker);
        res = RequestProfile::GetHTML(*http, session, c.encode, c.url, {}, {}, {});
        break;
    }
    case 1: {
        auto http = client(WorkerKind::Rating);
        res = RequestProfile::GetRatingHTML(*http, cookies, c.encode, c.url, {}, {}, {});
        break;
    }
    default: {
        auto http = client(WorkerKind::Shelving);
        res = RequestProfile::GetShelvingHTML(*http, cookies, noStop, c.encode, c.url, c.url, {}, 1);
        break;
    }
    }
    ASSERT_EQ(res.result, 0) << s(res.errMsg);
    // A garbled page must still have content, so an empty reply cannot pass as a wrong decode.
    if (c.expected.isEmpty()) {
        EXPECT_FALSE(res.html.isEmpty());
        EXPECT_FALSE(res.html.contains(c.original)) << "decoded with the page's own charset";
    } else {
        EXPECT_TRUE(res.html.contains(c.expected)) << s(res.html.left(300));
    }
}

// Each profile has its own charset rules. A list read treats "UTF-8" in upper case as GBK but
// decodes "utf-8" and "utf8" as UTF-8, and it recognises the search host on its own. Shelving
// decodes as UTF-8 only with "utf8".
INSTANTIATE_TEST_SUITE_P(Table, Decoding, ::testing::Values(
    // The seller centre serves GBK, the portal and the search hosts UTF-8.
    DecodeCase{"list_gbk_page", 0, QString(), kListUrl, u"出售中的宝贝"_s, {}},
    DecodeCase{"list_upper_UTF_8_is_gbk", 0, u"UTF-8"_s, kListUrl, u"出售中的宝贝"_s, {}},
    DecodeCase{"list_utf_8_on_gbk_page", 0, u"utf-8"_s, kListUrl, {}, u"出售中的宝贝"_s},
    DecodeCase{"list_utf8_portal", 0, u"utf8"_s, kPortalUrl, u"淘宝网 - 淘！我喜欢"_s, {}},
    DecodeCase{"list_default_portal_is_gbk", 0, QString(), kPortalUrl, {}, u"淘宝网 - 淘！我喜欢"_s},
    DecodeCase{"list_search_host", 0, QString(), kSearchUrl, u"没有找到相关的宝贝"_s, {}},
    DecodeCase{"rating_search_host", 1, QString(), u"https://shopsearch.taobao.com/search?q=a"_s, u"没有找到相关的宝贝"_s, {}},
    DecodeCase{"rating_utf_8_portal", 1, u"utf-8"_s, kPortalUrl, u"淘宝网 - 淘！我喜欢"_s, {}},
    DecodeCase{"shelving_search_host_is_gbk", 2, QString(), kSearchUrl, {}, u"没有找到相关的宝贝"_s},
    DecodeCase{"shelving_utf_8_is_gbk", 2, u"utf-8"_s, kPortalUrl, {}, u"淘宝网 - 淘！我喜欢"_s},
    DecodeCase{"shelving_utf8", 2, u"utf8"_s, kPortalUrl, u"淘宝网 - 淘！我喜欢"_s, {}},
    DecodeCase{"shelving_gbk_page", 2, QString(), kListUrl, u"出售中的宝贝"_s, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- failures

QString failureText(const QString &url, const QString &error, const QString &headers)
{
    // For example, URL U, error E and headers H give "U\r\n\r\nE\r\n\r\nH".
    return url + u"\r\n\r\n"_s + error + u"\r\n\r\n"_s + headers;
}

TEST_F(ProfileWire, TwoFailedListReadsGiveTheSecondErrorAndTheFailureText)
{
    // Two single-use rules in a row: the first attempt gets 500 and the second gets 503.
    failNext("status", 1, {{"status", 500}});
    failNext("status", 1, {{"status", 503}});
    auto http = client(WorkerKind::ItemWorker);
    QElapsedTimer timer;
    timer.start();
    // Default settings are used here so the real pauses can be timed.
    const FetchResult res = RequestProfile::GetHTML(*http, session, {}, kListUrl, {}, {}, {});
    const qint64 elapsed = timer.elapsed();

    EXPECT_EQ(res.result, 1);
    EXPECT_EQ(res.errMsg, u"HTTP/1.1 503 Service Unavailable"_s);
    // Two failed attempts at 500 ms each give at least 1000 ms.
    EXPECT_GE(elapsed, 1000) << "a 500 ms pause after each failed attempt";
    // A list read makes exactly two attempts.
    ASSERT_EQ(requests().size(), 2u);

    // URL, blank line, error, blank line, the reply's header lines.
    const QString head = failureText(kListUrl, res.errMsg, QString());
    ASSERT_TRUE(res.html.startsWith(head)) << s(res.html);
    // Splitting on CR LF leaves an empty last element when the header block ends with CR LF, which
    // the final check relies on.
    const QStringList headerLines = res.html.mid(head.size()).split(u"\r\n"_s);
    ASSERT_GE(headerLines.size(), 3);
    EXPECT_EQ(headerLines.first(), u"HTTP/1.1 503 Service Unavailable"_s);
    EXPECT_TRUE(headerLines.contains(u"Content-Type: text/html; charset=GBK"_s)) << s(res.html);
    EXPECT_TRUE(headerLines.last().isEmpty()) << "every header line ends with CR LF";
}

TEST_F(ProfileWire, ASecondAttemptThatSucceedsClearsTheError)
{
    // Only the first attempt fails, so the retry reaches the real page.
    failNext("status", 1, {{"status", 502}});
    auto http = client(WorkerKind::ItemWorker);
    const FetchResult res = RequestProfile::GetHTML(*http, session, {}, kListUrl, {}, {}, {}, kNoPauses);
    EXPECT_EQ(res.result, 0);
    EXPECT_TRUE(res.errMsg.isEmpty());
    EXPECT_TRUE(res.html.contains(u"出售中的宝贝"_s));
    // The failed attempt and the successful retry both appear in the log.
    EXPECT_EQ(requests().size(), 2u);
}

struct FaultCase {
    const char *name;
    json rule; // applied to both attempts
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class ListReadFaults : public ProfileWire, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ListReadFaults, AreFailedAttempts)
{
    json rule = GetParam().rule;
    // The count is set to 2 so both attempts of the list read meet the fault.
    rule["count"] = 2;
    sim->misbehave(rule);
    auto http = client(WorkerKind::ItemWorker);
    // With a 500 ms read timeout, the 2000 ms delay in the slow case counts as a failed attempt.
    http->setReadTimeoutMs(500);
    const FetchResult res = RequestProfile::GetHTML(*http, session, {}, kListUrl, {}, {}, {}, kNoPauses);
    EXPECT_EQ(res.result, 1);
    EXPECT_FALSE(res.errMsg.isEmpty());
    EXPECT_TRUE(res.html.startsWith(failureText(kListUrl, res.errMsg, QString()))) << s(res.html);
    // Each fault still reaches the simulator's log, so both attempts are counted.
    EXPECT_EQ(requests().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Table, ListReadFaults, ::testing::Values(
    FaultCase{"not_found", {{"kind", "status"}, {"status", 404}}},
    FaultCase{"dropped", {{"kind", "drop"}}},
    FaultCase{"cut_short", {{"kind", "cut"}, {"cut_at", 1000}}},
    FaultCase{"slower_than_read_timeout", {{"kind", "slow"}, {"delay_ms", 2000}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ProfileWire, RefusedConnectionIsAFailedAttempt)
{
    // A port that was free a moment ago and has no listener now.
    QTcpServer probe;
    // Listening on port 0 of localhost lets the system choose a free port, which is read back.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const int closedPort = probe.serverPort();
    // Closing the server leaves a port where connecting should be refused.
    probe.close();

    // Only the redirect target differs from client(); the profile setup is the same.
    HttpClient http;
    http.setSimulatorRedirect(SimulatorRedirect::parse(
        u"127.0.0.1:"_s + QString::number(closedPort) + u':' + QString::number(closedPort), sim->caFile()));
    RequestProfile::SetupHTTP(http, WorkerKind::ItemWorker);
    const FetchResult res = RequestProfile::GetHTML(http, session, {}, kListUrl, {}, {}, {}, kNoPauses);
    EXPECT_EQ(res.result, 1);
    EXPECT_FALSE(res.errMsg.isEmpty());
    // No reply, so no header lines after the error.
    EXPECT_EQ(res.html, failureText(kListUrl, res.errMsg, QString()));
}

// ---------------------------------------------------------------- TLS

struct TlsCase {
    const char *name;
    // When false, the client gets no CA file and the simulator's certificate has an unknown
    // issuer.
    bool trustSimulator;
    QString url;
};

void PrintTo(const TlsCase &c, std::ostream *os) { *os << c.name; }

class BadCertificate : public ProfileWire, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(BadCertificate, IsRefusedBeforeAnythingIsSent)
{
    // In the second case the CA is trusted but the host is not in the simulator's certificate.
    auto http = client(WorkerKind::ItemWorker, GetParam().trustSimulator);
    const FetchResult res = RequestProfile::GetHTML(*http, session, {}, GetParam().url, {}, {}, {}, kNoPauses);
    EXPECT_EQ(res.result, 1);
    EXPECT_FALSE(res.errMsg.isEmpty());
    EXPECT_TRUE(res.html.startsWith(GetParam().url + u"\r\n\r\n"_s + res.errMsg));
    // An empty log shows the handshake was refused before any HTTP request, and so before any
    // Cookie line, was sent.
    EXPECT_TRUE(requests().empty()) << "the session cookie went to an unverified peer";
}

INSTANTIATE_TEST_SUITE_P(Table, BadCertificate, ::testing::Values(
    TlsCase{"unknown_issuer", false, kListUrl},
    TlsCase{"name_not_in_certificate", true, u"https://shop.example.org/x"_s}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- shelving

TEST_F(ProfileWire, ShelvingWithStopAlreadySetSendsNothing)
{
    auto http = client(WorkerKind::Shelving);
    // The stop flag is raised before the call.
    std::atomic<bool> stop{true};
    const FetchResult res = RequestProfile::GetShelvingHTML(*http, cookies, stop, {}, kListUrl, kListUrl, u"a=1"_s, 3);
    // A stopped call reports failure with no page and no error text.
    EXPECT_EQ(res.result, 1);
    EXPECT_TRUE(res.html.isEmpty());
    EXPECT_TRUE(res.errMsg.isEmpty());
    EXPECT_TRUE(requests().empty());
}

TEST_F(ProfileWire, ShelvingMakesItsAttemptsWithoutTheUrlInTheFailureText)
{
    // Three failures cover every attempt of a three-attempt shelving call.
    failNext("status", 3, {{"status", 500}});
    auto http = client(WorkerKind::Shelving);
    QElapsedTimer timer;
    timer.start();
    const FetchResult res = RequestProfile::GetShelvingHTML(*http, cookies, noStop, {}, kListUrl, kListUrl, {}, 3);
    // Three failed attempts at 600 ms each give at least 1800 ms.
    EXPECT_GE(timer.elapsed(), 3 * 600) << "a 600 ms pause after each failed attempt";
    EXPECT_EQ(res.result, 1);
    EXPECT_EQ(res.errMsg, u"HTTP/1.1 500 Internal Server Error"_s);
    // The shelving failure text starts with the error; the URL is left out.
    EXPECT_TRUE(res.html.startsWith(res.errMsg + u"\r\n\r\nHTTP/1.1 500 Internal Server Error\r\n"_s)) << s(res.html);
    EXPECT_EQ(requests().size(), 3u);
}

TEST_F(ProfileWire, ItemActionsMakeTheirAttemptsAndSkipTheBrowserOnFailure)
{
    // Three failures cover every attempt of a three-attempt item action.
    failNext("status", 3, {{"status", 500}});
    auto http = client(WorkerKind::ItemWorker);
    RecordingWindow window;
    BrowserFetch fetch;
    // With the attempt count set to 3, the test expects exactly three requests.
    const FetchResult res = RequestProfile::GetCheckedHTML(*http, window, fetch, kListUrl, 3, kNoPauses);
    EXPECT_EQ(res.result, 1);
    // The failure text starts with the URL and the error; startsWith also accepts the rest of the
    // status line and headers after "HTTP/1.1 500".
    EXPECT_TRUE(res.html.startsWith(failureText(kListUrl, res.errMsg, u"HTTP/1.1 500"_s)));
    EXPECT_EQ(requests().size(), 3u);
    // A failed item action is not retried through the browser.
    EXPECT_TRUE(window.browserRequests().isEmpty());
}

// ---------------------------------------------------------------- stop

struct StopCase {
    const char *name;
    WorkerKind kind;
    std::function<FetchResult(HttpClient &, const std::atomic<bool> &stop, const FetchSettings &)> request;
    // When set, a list read runs first on the same client so the stopped request carries the
    // cookie and extra lines it left.
    bool afterListRead = false; // an item action goes out with the cookie line a list read left
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class StoppedProfile : public ProfileWire, public ::testing::WithParamInterface<StopCase> {
protected:
    std::unique_ptr<HttpClient> preparedClient()
    {
        // The list read succeeds here, then the log is cleared so the stop tests count only the
        // stopped request.
        auto http = client(GetParam().kind);
        if (GetParam().afterListRead) {
            EXPECT_EQ(RequestProfile::GetHTML(*http, session, {}, kListUrl, {}, {}, {}, kNoPauses).result, 0);
            sim->clearRequests();
        }
        return http;
    }

    // Raises stop once the simulator has seen `requestCount` requests and
    // `settle` more has passed.
    std::thread stopAfterRequests(std::atomic<bool> &stop, size_t requestCount,
                                  std::chrono::milliseconds settle = std::chrono::milliseconds(0))
    {
        // `stop` is captured by reference, so the caller must join the thread before the flag goes
        // out of scope; both tests join before returning.
        return std::thread([&stop, requestCount, settle] {
            // Polls every 10 ms, at most 3000 times (about 30 s), for the simulator to log
            // `requestCount` requests.
            for (int i = 0; i < 3000 && requests().size() < requestCount; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // `settle` lets the reply arrive first, so the stop lands in the pause rather than in
            // the read.
            std::this_thread::sleep_for(settle);
            stop = true;
        });
    }
};

TEST_P(StoppedProfile, GivesUpThePageOnTheWay)
{
    auto http = preparedClient();
    // The first request stalls for 30 s, so only the stop can end the call in time.
    failNext("slow", 1, {{"delay_ms", 30000}});
    std::atomic<bool> stop{false};
    FetchSettings settings;
    // Rating, list read and item action see the stop only through settings.stop. The shelving
    // lambda also passes the flag itself.
    settings.stop = &stop;
    std::thread stopper = stopAfterRequests(stop, 1);
    // The call blocks on the slow reply until the stopper thread raises the flag.
    const FetchResult res = GetParam().request(*http, stop, settings);
    stopper.join();
    EXPECT_EQ(res.result, 1) << "a page given up was taken as read";
    EXPECT_FALSE(res.html.contains(u"出售中的宝贝"_s));
    // A stop raised while waiting must not lead to a second attempt.
    EXPECT_EQ(requests().size(), 1u) << "an attempt after the stop";

    // The stop belongs to that request only: the client reads on as usual.
    stop = false;
    EXPECT_EQ(GetParam().request(*http, stop, kNoPauses).result, 0);
}

TEST_P(StoppedProfile, EndsThePauseBeforeASecondAttempt)
{
    auto http = preparedClient();
    failNext("status", 1, {{"status", 500}});
    std::atomic<bool> stop{false};
    FetchSettings settings;
    // With list reads, for example, this stretches the 500 ms pause to 30 s, far longer than the
    // test waits.
    settings.pauseScale = 60.0; // half a minute to the next attempt
    settings.stop = &stop;
    // Once the failed reply has come: the stop falls into the pause.
    std::thread stopper = stopAfterRequests(stop, 1, std::chrono::milliseconds(300));
    const FetchResult res = GetParam().request(*http, stop, settings);
    stopper.join();
    EXPECT_EQ(res.result, 1);
    // The error comes from the one failed attempt, because the stop ends the pause before a retry.
    EXPECT_EQ(res.errMsg, u"HTTP/1.1 500 Internal Server Error"_s);
    EXPECT_EQ(requests().size(), 1u) << "an attempt after the stop";
}

// Shelving and item action run with two attempts here, so the pause before a second attempt exists
// in every profile.
INSTANTIATE_TEST_SUITE_P(Profiles, StoppedProfile, ::testing::Values(
    StopCase{"list_read", WorkerKind::ItemWorker,
             [](HttpClient &http, const std::atomic<bool> &, const FetchSettings &settings) {
                 return RequestProfile::GetHTML(http, ProfileWire::session, {}, kListUrl, {}, {}, {}, settings);
             }},
    StopCase{"rating", WorkerKind::Rating,
             [](HttpClient &http, const std::atomic<bool> &, const FetchSettings &settings) {
                 return RequestProfile::GetRatingHTML(http, kRatingCookies, {}, kListUrl, {}, {}, {}, settings);
             }},
    StopCase{"shelving", WorkerKind::Shelving,
             [](HttpClient &http, const std::atomic<bool> &stop, const FetchSettings &settings) {
                 // Only shelving receives the stop flag as a parameter; the other lambdas ignore
                 // it.
                 return RequestProfile::GetShelvingHTML(http, kShelvingCookies, stop, {}, kListUrl, kListUrl, {}, 2,
                                                        settings);
             }},
    StopCase{"item_action", WorkerKind::ItemWorker,
             [](HttpClient &http, const std::atomic<bool> &, const FetchSettings &settings) {
                 RecordingWindow window;
                 BrowserFetch fetch;
                 // The item-action case also checks that a stopped request is not handed to the
                 // browser.
                 const FetchResult res = RequestProfile::GetCheckedHTML(http, window, fetch, kListUrl, 2, settings);
                 EXPECT_TRUE(window.browserRequests().isEmpty()) << "a stopped request went to the browser";
                 return res;
             },
             true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
