// The simulator serving several accounts at once: each named account logs in
// to a shop, trades and actions of its own; the watch names a request that
// carries two accounts' secrets or names another shop's item.

#include "PageText.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using testsupport::SimulatorProcess;

namespace {

using namespace pagetext;

// The item-management page: the token is read from it, the delete command is built on it, and the
// request log is filtered by it.
const std::string kListPath = "/auction/merchandise/auction_list.htm";
const std::string kShopA = "甲店";
const std::string kShopB = "shop-b";
// Ends at `_tb_token_=` so each caller appends a session's form token and then one or more
// `selectedIds` parameters.
const std::string kDeleteCommand = kListPath
                                   + "?type=11&event_submit_do_delete=1&setVal=1&pageName=goodsOnSale&orderField=1&page=1"
                                     "&action=goodsmanager%2FGoodsManageAction&_tb_token_=";

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string accountQuery(const std::string &account)
{
    // Percent-encodes the name, so a Chinese nick such as kShopA reaches the simulator as UTF-8
    // escapes.
    return "account=" + httplib::detail::encode_query_param(account);
}

// /__sim/state?account=... sent as it stands (the control client would
// encode the escapes once more).
nlohmann::json accountState(const SimulatorProcess &sim, const std::string &account, const std::string &more = {})
{
    const auto res = sim.get("www.taobao.com", "/__sim/state?" + accountQuery(account) + more, {}, false);
    EXPECT_EQ(res.status, 200) << res.body;
    // Parsing without exceptions turns a bad body into a discarded value, so a failed request is
    // reported by the status check above rather than by a throw.
    return nlohmann::json::parse(res.body, nullptr, false);
}

class AccountsTest : public ::testing::Test {
protected:
    // One simulator process serves every test in the suite; each test restores its state in SetUp
    // rather than restarting it.
    static void SetUpTestSuite()
    {
        SimulatorProcess::Options options;
        options.items = 40;
        options.warehouse = 10;
        options.extraArguments = {QStringLiteral("--accounts"), QStringLiteral("shop-x,shop-b")};
        sim = new SimulatorProcess(options);
        ASSERT_TRUE(sim->start()) << sim->errorString().toStdString();
        // Checks the command-line account before the control call below sets the accounts the
        // tests use.
        ASSERT_EQ(sim->state("account=shop-x")["shop"]["on_sale"], 40);
        // A seller's nick is Chinese as a rule: such a name through the
        // control endpoint (the command line takes the locale's charset).
        sim->control("POST", "/__sim/accounts",
                     {{"accounts", nlohmann::json::array({{{"name", kShopA}}, {{"name", kShopB}}})}});
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    // Runs before each test.
    void SetUp() override
    {
        ASSERT_NE(sim, nullptr);
        // Reset and a cleared watch give every test fresh shops and an empty violation list, which
        // the exact counts of violations rely on.
        sim->reset();
        sim->control("POST", "/__sim/watch/clear");
    }

    static std::set<std::string> itemIds(const std::string &account)
    {
        std::set<std::string> ids;
        const nlohmann::json state = accountState(*sim, account, "&items=all"); // kept while the loop walks it
        for (const auto &item : state["items"])
            ids.insert(item["id"].get<std::string>());
        return ids;
    }
    // Pages come back in GBK; converting them to UTF-8 lets a Chinese shop name or title be found
    // with a plain substring search.
    static std::string page(const std::string &host, const std::string &target, const std::string &cookies)
    {
        const auto res = sim->get(host, target, {"Cookie: " + cookies});
        EXPECT_TRUE(res.ok) << res.error;
        return gbkToUtf8(res.body);
    }
    // Opens the list page with the given cookies, so the token returned belongs to that session.
    static std::string token(const std::string &cookies)
    {
        return trimmed(between(page("sell.taobao.com", kListPath, cookies), "name='_tb_token_' type='hidden' value='", "'"));
    }
    // Gives the detail text of each watch violation of one kind, in the order the watch lists
    // them.
    static std::vector<std::string> violations(const std::string &kind)
    {
        std::vector<std::string> out;
        const nlohmann::json watch = sim->control("GET", "/__sim/watch");
        for (const auto &v : watch["violations"])
            if (v["kind"] == kind)
                out.push_back(v["detail"].get<std::string>());
        return out;
    }

    // Shared by all tests; set in SetUpTestSuite and deleted in TearDownTestSuite.
    static SimulatorProcess *sim;
};

SimulatorProcess *AccountsTest::sim = nullptr;

TEST_F(AccountsTest, EachAccountListsOnlyItsOwnShopAndOthersShareTheDefault)
{
    const std::set<std::string> a = itemIds(kShopA);
    const std::set<std::string> b = itemIds(kShopB);
    // The items of the state asked for without an account: the default shop that unregistered
    // names fall back to.
    std::set<std::string> fallback;
    const nlohmann::json state = sim->state("items=all");
    for (const auto &item : state["items"])
        fallback.insert(item["id"].get<std::string>());
    // 50 is the 40 items plus the 10 of the warehouse given in the options.
    ASSERT_EQ(a.size(), 50u);
    ASSERT_EQ(b.size(), 50u);
    for (const std::string &id : a) {
        EXPECT_EQ(b.count(id), 0u) << id;
        EXPECT_EQ(fallback.count(id), 0u) << id;
    }

    // The cases refer to the sets above, which outlive the loop.
    const struct {
        std::string account;
        const std::set<std::string> &own;
        const std::set<std::string> &others;
    } cases[] = {{kShopA, a, b}, {kShopB, b, a}, {"路人店", fallback, a}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.account);
        const std::string list = page("sell.taobao.com", kListPath + "?type=11",
                                      sim->login(c.account)["cookie_header"].get<std::string>());
        EXPECT_TRUE(contains(list, c.account));
        int own = 0;
        for (const std::string &id : c.own)
            own += contains(list, id) ? 1 : 0;
        // At least one own item, not all of them, since a single list page need not show all 50.
        EXPECT_GT(own, 0);
        for (const std::string &id : c.others)
            EXPECT_FALSE(contains(list, id)) << id;
    }
}

TEST_F(AccountsTest, LoginFormChoosesTheAccountAndListsThem)
{
    const auto form = sim->get("login.taobao.com", "/member/login.jhtml");
    ASSERT_TRUE(form.ok) << form.error;
    EXPECT_TRUE(contains(form.body, "<li>" + kShopA + "</li>"));
    EXPECT_TRUE(contains(form.body, "<li>" + kShopB + "</li>"));

    // Logs in through the form rather than the control endpoint, so the account chosen comes only
    // from the posted user name.
    const auto res = sim->post("login.taobao.com", "/member/login.jhtml",
                               "TPL_username=" + httplib::detail::encode_query_param(kShopB) + "&TPL_password=pw",
                               {"Content-Type: application/x-www-form-urlencoded"});
    ASSERT_EQ(res.status, 302);
    std::string cookies;
    for (const std::string &line : res.headerValues("Set-Cookie"))
        cookies += (cookies.empty() ? "" : "; ") + line.substr(0, line.find(';'));
    const std::string list = page("sell.taobao.com", kListPath + "?type=11", cookies);
    for (const std::string &id : itemIds(kShopA))
        EXPECT_FALSE(contains(list, id)) << id;
    // The simulator records which account each request was served for; the latest list request
    // must be kShopB's.
    EXPECT_EQ(sim->requests("path=" + httplib::detail::encode_query_param(kListPath))["requests"].back()["account"], kShopB);
}

TEST_F(AccountsTest, CommandsChangeOnlyTheirOwnShopAndTheWatchNamesCrossings)
{
    const std::string cookiesA = sim->login(kShopA)["cookie_header"].get<std::string>();
    const std::string cookiesB = sim->login(kShopB)["cookie_header"].get<std::string>();
    const std::set<std::string> a = itemIds(kShopA);
    const std::set<std::string> b = itemIds(kShopB);
    const std::string ownId = *a.begin();
    const std::string foreignId = *b.begin();

    // A's own item and B's item in one delete with A's session and token.
    page("sell.taobao.com", kDeleteCommand + token(cookiesA) + "&selectedIds=" + ownId + "&selectedIds=" + foreignId,
         cookiesA);
    // Only A's own item is deleted; B's item named in the same command stays and appears instead
    // as one foreign_item violation.
    EXPECT_EQ(itemIds(kShopA).count(ownId), 0u);
    EXPECT_EQ(itemIds(kShopB), b);
    const auto actionsA = accountState(*sim, kShopA)["actions"];
    ASSERT_EQ(actionsA.size(), 1u);
    EXPECT_EQ(actionsA[0]["changed"], nlohmann::json::array({ownId}));
    EXPECT_EQ(accountState(*sim, kShopB)["actions"].size(), 0u);
    const std::vector<std::string> foreign = violations("foreign_item");
    ASSERT_EQ(foreign.size(), 1u);
    EXPECT_TRUE(contains(foreign[0], foreignId));
    // The token matched A's cookies, so no cross-account violation yet.
    EXPECT_TRUE(violations("cross_account").empty());

    // A's cookies with B's form token: refused, and seen.
    page("sell.taobao.com", kDeleteCommand + token(cookiesB) + "&selectedIds=" + *std::next(a.begin()), cookiesA);
    // Still one fewer than at the start: the second delete, sent with B's token, removed nothing.
    EXPECT_EQ(itemIds(kShopA).size(), a.size() - 1);
    const std::vector<std::string> crossed = violations("cross_account");
    ASSERT_EQ(crossed.size(), 1u);
    // The violation detail names both accounts whose secrets the request mixed.
    EXPECT_TRUE(contains(crossed[0], kShopA) && contains(crossed[0], kShopB)) << crossed[0];
}

TEST_F(AccountsTest, EachAccountRatesOnlyItsOwnTrades)
{
    std::set<std::string> tradesA;
    const nlohmann::json stateA = accountState(*sim, kShopA);
    for (const auto &t : stateA["trades"])
        tradesA.insert(t["id"].get<std::string>());
    ASSERT_FALSE(tradesA.empty());
    // B's sold-items page must list each of B's trades and none of A's.
    const std::string sold = page("trade.taobao.com", "/trade/itemlist/list_sold_items.htm",
                                  sim->login(kShopB)["cookie_header"].get<std::string>());
    const nlohmann::json stateB = accountState(*sim, kShopB);
    for (const auto &t : stateB["trades"])
        EXPECT_TRUE(contains(sold, t["id"].get<std::string>()));
    for (const std::string &id : tradesA)
        EXPECT_FALSE(contains(sold, id)) << id;
}

// The public item page (where a price is read back) shows every shop's
// items, whoever asks.
TEST_F(AccountsTest, ThePublicItemPageServesEveryShopsItems)
{
    for (const std::string &account : {kShopA, kShopB}) {
        // With items=1 the state holds a single item of that account, enough to ask for its public
        // page.
        const nlohmann::json state = accountState(*sim, account, "&items=1");
        ASSERT_EQ(state["items"].size(), 1u) << account;
        const nlohmann::json &item = state["items"][0];
        // Asked without any cookies: the public page does not depend on who asks.
        const auto res = sim->get("item.taobao.com", "/item.htm?id=" + item["id"].get<std::string>());
        EXPECT_EQ(res.status, 200) << account;
        EXPECT_TRUE(contains(gbkToUtf8(res.body), item["title"].get<std::string>())) << account;
    }
}

// Each malformed accounts request is refused on its own; afterwards the shops and the account list
// must be as before.
TEST_F(AccountsTest, BadAccountRequestsAreRefusedAndChangeNothing)
{
    const std::set<std::string> before = itemIds(kShopA);
    const struct {
        const char *what;
        std::string body;
    } cases[] = {
        {"a name twice", R"({"accounts": [{"name": "x"}, {"name": "x"}]})"},
        {"an empty name", R"({"accounts": [{"name": " "}]})"},
        {"too many items", R"({"accounts": [{"name": "x", "items": 100001}]})"},
        {"not a list", R"({"accounts": {"name": "x"}})"},
    };
    for (const auto &c : cases) {
        // Sent as it stands, like accountState, so the JSON body reaches the endpoint unchanged.
        const auto res = sim->post("www.taobao.com", "/__sim/accounts", c.body, {"Content-Type: application/json"}, false);
        EXPECT_EQ(res.status, 400) << c.what;
    }
    EXPECT_EQ(itemIds(kShopA), before);
    // An account the simulator does not know gets 404 from the state endpoint, not the default
    // shop.
    EXPECT_EQ(sim->get("www.taobao.com", "/__sim/state?account=nobody", {}, false).status, 404);
    // Two accounts still: none of the refused bodies added one.
    EXPECT_EQ(sim->state()["accounts"].size(), 2u);
}

} // namespace
