// Item actions against the simulator when the marketplace answers with a
// blocked page: the page goes to the window's browser (here a fake that
// loads it from the simulator with the seller's cookies, as the logged-in
// browser would), whose page becomes the result.
#include "web/BrowserFetch.h"
#include "web/Charset.h"
#include "web/HttpClient.h"
#include "web/RequestProfile.h"
#include "web/SimulatorRedirect.h"
#include "session/MarketSession.h"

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

// Fetch settings with zero, passed to every checked read here, so no test waits between steps.
const FetchSettings kNoPauses{0.0};
const QString kListUrl = u"https://sell.taobao.com/auction/merchandise/auction_list.htm?type=11"_s;
// Title of the real seller list page; a result holding it came from the page itself, not from a
// blocked reply.
const QString kSellerPageTitle = u"出售中的宝贝 - 卖家中心"_s;

// Fixture: one simulator is shared by the whole suite, logged in once as the seller; each test
// clears its rules and request log and builds new clients.
class BlockedReplies : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new SimulatorProcess();
        // If the simulator fails to start, cookies stay empty and every test's SetUp then fails on
        // isRunning.
        if (sim->start())
            cookies = QString::fromStdString(sim->login("seller")["cookie_header"].get<std::string>());
    }
    static void TearDownTestSuite()
    {
        // Reset to null after deletion, so the static no longer points at a freed process.
        delete sim;
        sim = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(sim->isRunning()) << sim->errorString().toStdString();
        // Clears misbehaviour rules left by an earlier test, so this test's setup reads the real
        // page.
        sim->misbehave({{"clear", true}});
        sim->clearRequests();
        http = newClient();
        session.setSessionCookies(cookies);
        // The list read that leaves the cookie line on the item worker's
        // client, as it always comes before an item action.
        ASSERT_EQ(RequestProfile::GetHTML(*http, session, {}, kListUrl, {}, {}, {}).result, 0);

        // A second client stands in for the window's browser, sending the seller's cookies itself
        // as a logged-in browser would.
        browser = newClient();
        browser->extraLines() = QStringList{u"Cookie: "_s + cookies};
        window.browserAnswer = [this](const QString &url) {
            const HttpReply reply = browser->get(url);
            // An empty string stands for a failed browser load, the same answer the failure test
            // gives on purpose.
            return reply.ok ? Charset::decodeGbk(reply.body) : QString();
        };
        // Cleared again, so the request log holds only the test's own requests, not the setup's
        // list read.
        sim->clearRequests();
    }

    // Each client goes to the simulator, trusts its CA and gets the item worker's request profile,
    // like the workers' own clients.
    static std::unique_ptr<HttpClient> newClient()
    {
        auto c = std::make_unique<HttpClient>();
        c->setSimulatorRedirect(SimulatorRedirect::parse(sim->redirectSetting(), sim->caFile()));
        RequestProfile::SetupHTTP(*c, WorkerKind::ItemWorker);
        return c;
    }

    FetchResult checked(const QString &url)
    {
        // Every check reads through the item worker's client and passes the window and
        // BrowserFetch, so a blocked reply can be handed to the fake browser.
        return RequestProfile::GetCheckedHTML(*http, window, fetch, url, 2, kNoPauses);
    }

    // Copy of the simulator's request log as JSON, oldest first.
    static json requests() { return sim->requests()["requests"]; }

    static inline SimulatorProcess *sim = nullptr;
    static inline QString cookies;
    MarketSession session;
    std::unique_ptr<HttpClient> http;
    std::unique_ptr<HttpClient> browser;
    RecordingWindow window;
    BrowserFetch fetch;
};

// One blocked-reply kind: a name for the test's title and the misbehaviour rule that produces it.
struct MarkerCase {
    const char *name;
    json rule;
};

// Lets googletest print a case by its name instead of its raw bytes.
void PrintTo(const MarkerCase &c, std::ostream *os) { *os << c.name; }

class BlockedReplyKinds : public BlockedReplies, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(BlockedReplyKinds, GoThroughTheBrowser)
{
    // The rule affects only the item client's read, so the browser's load of the same URL returns
    // the real page.
    sim->misbehave(GetParam().rule); // the HTTP read only; the browser gets the real page
    const FetchResult res = checked(kListUrl);
    // Exactly one browser load, of the URL the item client read.
    EXPECT_EQ(window.browserRequests(), QStringList{kListUrl});
    EXPECT_EQ(res.result, 0);
    EXPECT_TRUE(res.html.contains(kSellerPageTitle));
    EXPECT_TRUE(res.errMsg.isEmpty());
    // Two requests: the item client's read, marked with the rule's kind, then the browser's load.
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[0]["misbehaved"], GetParam().rule["kind"]);
}

// A padded blocked page holding one numbered marker; padding makes it long, so only the marker can
// mark it as blocked.
json markerRule(int marker) { return {{"kind", "blocked"}, {"markers", {marker}}, {"pad", true}}; }

INSTANTIATE_TEST_SUITE_P(Table, BlockedReplyKinds, ::testing::Values(
    MarkerCase{"login", {{"kind", "login"}}},
    MarkerCase{"captcha", {{"kind", "captcha"}}},
    MarkerCase{"throttle", {{"kind", "throttle"}}},
    MarkerCase{"security", {{"kind", "security"}}},
    MarkerCase{"short_page_without_markers", {{"kind", "blocked"}, {"markers", json::array()}, {"pad", false}}},
    MarkerCase{"marker_01", markerRule(1)}, MarkerCase{"marker_02", markerRule(2)},
    MarkerCase{"marker_03", markerRule(3)}, MarkerCase{"marker_04", markerRule(4)},
    MarkerCase{"marker_05", markerRule(5)}, MarkerCase{"marker_06", markerRule(6)},
    MarkerCase{"marker_07", markerRule(7)}, MarkerCase{"marker_08", markerRule(8)},
    MarkerCase{"marker_09", markerRule(9)}, MarkerCase{"marker_10", markerRule(10)},
    MarkerCase{"marker_11", markerRule(11)}, MarkerCase{"marker_12", markerRule(12)},
    MarkerCase{"marker_13", markerRule(13)}, MarkerCase{"marker_14", markerRule(14)},
    MarkerCase{"marker_15", markerRule(15)}),
    [](const auto &info) { return std::string(info.param.name); });

// A long page with no markers is not treated as blocked: its own HTML is the result, and the
// browser is not used.
TEST_F(BlockedReplies, LongPageWithoutMarkersIsAcceptedAsRead)
{
    sim->misbehave({{"kind", "blocked"}, {"markers", json::array()}, {"pad", true}});
    const FetchResult res = checked(kListUrl);
    EXPECT_EQ(res.result, 0);
    EXPECT_TRUE(res.html.contains(u"<title>淘宝网</title>"_s)) << "the HTTP page itself";
    EXPECT_TRUE(window.browserRequests().isEmpty());
}

TEST_F(BlockedReplies, FailedBrowserLoadIsAFailureWithoutErrorText)
{
    sim->misbehave({{"kind", "login"}});
    // The browser answers with nothing, as a failed load would.
    window.browserAnswer = [](const QString &) { return QString(); };
    const FetchResult res = checked(kListUrl);
    // A failed browser load gives result 1 with empty HTML and an empty error message.
    EXPECT_EQ(res.result, 1);
    EXPECT_TRUE(res.html.isEmpty());
    EXPECT_TRUE(res.errMsg.isEmpty());
    EXPECT_EQ(window.browserRequests(), QStringList{kListUrl});
}

TEST_F(BlockedReplies, SecurityStepReturnAddressIsFollowedInTheBrowser)
{
    // The security-step page carries the address to return to after the step.
    const QString back = kListUrl + u"&page=2"_s;
    // The HTTP read and the browser's first load both meet the security step.
    sim->misbehave({{"kind", "smreturn"}, {"count", 2}, {"return_url", back.toStdString()}});
    const FetchResult res = checked(kListUrl);
    EXPECT_EQ(window.browserRequests(), (QStringList{kListUrl, back}));
    EXPECT_EQ(res.result, 0);
    EXPECT_TRUE(res.html.contains(kSellerPageTitle));
    const json log = requests();
    ASSERT_EQ(log.size(), 3u);
    // The third request is the browser following the return address.
    EXPECT_EQ(log[2]["target"], "/auction/merchandise/auction_list.htm?type=11&page=2");
}

// No rule is set: the simulator's short JSON reply goes to the browser, and the browser's JSON
// answer becomes the result unchanged.
TEST_F(BlockedReplies, ShortJsonReplyAlwaysGoesToTheBrowser)
{
    const QString url = u"https://sell.taobao.com/auction/merchandise/auction_list.json?itemId=1"_s;
    const FetchResult res = checked(url);
    EXPECT_EQ(window.browserRequests(), QStringList{url});
    EXPECT_EQ(res.result, 0);
    EXPECT_TRUE(res.html.startsWith(u'{')) << res.html.toStdString();
}

} // namespace
