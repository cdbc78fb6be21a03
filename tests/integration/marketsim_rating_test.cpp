// The simulator's sold trades as the rating reads them: the sold-trades
// list by filter and page, the rating page's form, and what a rating post
// must carry before it rates a trade.

#include "PageText.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using nlohmann::json;
using testsupport::SimulatorProcess;

namespace {

using namespace pagetext;

const std::string kList = "/trade/itemlist/list_sold_items.htm?event_submit_do_query=1&pageNum=";
const std::string kEscapedLink = R"(\/\/rate.taobao.com\/remarkBuyer.jhtml?tradeID=)";

std::string tradeId(int n) { return std::to_string(3700000000000LL + n); }

std::size_t count(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

class SimRatingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
        const json login = sim.login("rate_shop");
        cookie = "Cookie: " + login["cookie_header"].get<std::string>();
        token = login["token"].get<std::string>();
        json trades = json::array();
        for (int n = 1; n <= 17; ++n)
            trades.push_back({{"id", tradeId(n)}, {"buyer", "买家" + std::to_string(n)}, {"buyer_rated", n % 2 == 1}});
        // One trade of two orders.
        trades[0]["orders"] = json::array({{{"id", "91"}, {"title", "纯棉T恤"}}, {{"id", "92"}, {"title", "保温杯"}}});
        // Markup characters in a nick, a title and an order ID.
        trades[1]["buyer"] = "tom&\"<'中";
        trades[1]["orders"] = json::array({{{"id", "93&\"<'中"}, {"title", "A&B <T>"}}});
        ASSERT_EQ(sim.seed({{"items", 3}, {"trades", trades}})["ok"], true);
    }

    std::string page(const std::string &host, const std::string &target) const
    {
        const auto reply = sim.get(host, target, {cookie});
        EXPECT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.status, 200) << target;
        return gbkToUtf8(reply.body);
    }
    std::set<std::string> waiting() const
    {
        std::set<std::string> ids;
        const json state = sim.state();
        for (const json &t : state["trades"])
            ids.insert(t["id"].get<std::string>());
        return ids;
    }
    json lastAction() const
    {
        const json state = sim.state();
        return state["actions"].empty() ? json() : state["actions"].back();
    }

    SimulatorProcess sim;
    std::string cookie;
    std::string token;
};

TEST_F(SimRatingTest, ListShowsFifteenTradesAPageWithEscapedLinks)
{
    struct Case {
        std::string filter;
        int page;
        std::size_t links;
    };
    for (const Case &c : {Case{"I_HAS_NOT_COMMENT", 1, 15}, Case{"I_HAS_NOT_COMMENT", 2, 2},
                          Case{"OTHER_HAS_COMMENT", 1, 9}, Case{"OTHER_HAS_COMMENT", 2, 0}}) {
        const std::string text = page("trade.taobao.com", kList + std::to_string(c.page) + "&_fmt.q._0.c=" + c.filter);
        EXPECT_EQ(count(text, kEscapedLink), c.links) << c.filter << " page " << c.page;
        // Only in the script string's escaped form, quotes escaped too.
        EXPECT_EQ(count(text, "//rate.taobao.com/remarkBuyer"), 0u);
        if (c.links > 0) {
            EXPECT_NE(text.find(R"(\"url\":\")" + kEscapedLink), std::string::npos);
        }
    }
    // Newest first: trade 1 leads page 1.
    const std::string first = page("trade.taobao.com", kList + "1&_fmt.q._0.c=I_HAS_NOT_COMMENT");
    EXPECT_LT(first.find(kEscapedLink + tradeId(1)), first.find(kEscapedLink + tradeId(2)));
    // Without a session the list sends to the login page.
    EXPECT_EQ(sim.get("trade.taobao.com", kList + "1").status, 302);
}

TEST_F(SimRatingTest, RatingPageCarriesTheForm)
{
    const std::string text = page("rate.taobao.com", "/remarkBuyer.jhtml?tradeID=" + tradeId(1) + "&spm=x");
    EXPECT_EQ(between(text, "name='_tb_token_' type='hidden' value='", "'"), token);
    EXPECT_EQ(between(text, "<input type=\"hidden\" name=\"parentTradeId\" value=\"", "\""), tradeId(1));
    EXPECT_EQ(between(text, "<input type=\"hidden\" name=\"buyerNick\" value=\"", "\""), "买家1");
    EXPECT_EQ(count(text, "<input type=\"hidden\" name=\"bizOrderIds\" value=\""), 2u);
    for (const char *field : {"raterUid", "ratedUid", "buyer_or_seller", "sellerId", "sellerNick",
                              "event_submit_do_create_good_bad", "action", "hiddRateIds", "leafCatId91",
                              "rootCatId92", "auctionPictUrl91", "auctionTitle92", "auctionId91", "auctionPrice92",
                              "smallEndTime91"})
        EXPECT_FALSE(between(text, std::string("name=\"") + field + "\" value=\"", "\"").empty()) << field;
    EXPECT_EQ(between(text, "name=\"auctionTitle91\" value=\"", "\""), "纯棉T恤");
    // Values and names written as a page writes markup, the Chinese as it is.
    const std::string marked = page("rate.taobao.com", "/remarkBuyer.jhtml?tradeID=" + tradeId(2));
    EXPECT_EQ(between(marked, "<input type=\"hidden\" name=\"buyerNick\" value=\"", "\""), "tom&amp;&quot;&lt;&#39;中");
    EXPECT_EQ(between(marked, "<input type=\"hidden\" name=\"bizOrderIds\" value=\"", "\""), "93&amp;&quot;&lt;&#39;中");
    EXPECT_EQ(between(marked, "name=\"auctionTitle93&amp;&quot;&lt;&#39;中\" value=\"", "\""), "A&amp;B &lt;T&gt;");
    // A trade that waits for nothing has no form.
    const std::string gone = page("rate.taobao.com", "/remarkBuyer.jhtml?tradeID=1");
    EXPECT_EQ(count(gone, "bizOrderIds"), 0u);
}

TEST_F(SimRatingTest, PostRatesOnlyWithTokenAndEveryOrder)
{
    const auto body = [this](const std::string &tok, int trade, const std::vector<std::string> &orders) {
        std::string b = "_tb_token_=" + tok + "&good-all=on&parentTradeId=" + tradeId(trade)
                        + "&event_submit_do_create_rate=anything&action=rate%2FRemarkBuyerAction";
        for (const std::string &o : orders)
            b += "&bizOrderIds=" + o + "&rates" + o + "=1&rateContents" + o + "=%BA%C3%C6%C0+ok";
        return b;
    };
    struct Case {
        const char *name;
        std::string body;
        json error;
        std::string trade;
        bool noEffect = false;
    };
    // A field of the page comes back as the page meant it, in GBK (买家1,
    // 纯棉T恤), or the post is refused.
    const std::string asOnPage = "&buyerNick=%C2%F2%BC%D21&auctionTitle91=%B4%BF%C3%DET%D0%F4";
    const std::vector<Case> cases = {
        {"field_as_the_page_wrote_it", body(token, 3, {tradeId(3)}) + "&buyerNick=%C2%F2%BC%D23&sellerNick=rate_shop%26amp%3B",
         "FIELDS_NOT_AS_ON_PAGE", tradeId(3)},
        {"wrong_token", body("0000", 3, {tradeId(3)}), "TOKEN_INVALID", tradeId(3)},
        {"missing_order", body(token, 1, {"91"}), "ORDERS_MISMATCH", tradeId(1)},
        {"unknown_trade", body(token, 99, {tradeId(99)}), "TRADE_NOT_WAITING", tradeId(99)},
        {"no_effect", body(token, 3, {tradeId(3)}), nullptr, tradeId(3), true},
        {"rated", body(token, 1, {"92", "91"}) + asOnPage, nullptr, tradeId(1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim.control("POST", "/__sim/rating", {{"no_effect", c.noEffect}});
        const bool wasWaiting = waiting().count(c.trade) > 0;
        const auto reply = sim.post("rate.taobao.com", "/remarkBuyer.jhtml", c.body,
                                    {cookie, "Content-Type: application/x-www-form-urlencoded"});
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.status, 200);
        const bool rated = c.error.is_null() && !c.noEffect;
        EXPECT_NE(gbkToUtf8(reply.body).find(c.error.is_null() ? "评价成功" : "评价失败"), std::string::npos);
        const json action = lastAction();
        EXPECT_EQ(action["kind"], "rate");
        EXPECT_EQ(action["body"], c.body);
        EXPECT_EQ(action["error"], c.error);
        if (c.error == "FIELDS_NOT_AS_ON_PAGE") {
            EXPECT_EQ(action["fields"], json::array({"sellerNick"}));
        }
        EXPECT_EQ(action["changed"], rated ? json::array({c.trade}) : json::array());
        EXPECT_EQ(waiting().count(c.trade) > 0, wasWaiting && !rated);
        if (c.error.is_null()) {
            EXPECT_EQ(action["contents"].size(), c.trade == tradeId(1) ? 2u : 1u);
            for (const auto &[order, text] : action["contents"].items())
                EXPECT_EQ(text, "好评 ok") << order;
        }
    }
}

} // namespace
