// The simulator's hostile shop and its watch: the same seed gives the same
// attacker's texts, the pages still carry them intact (escaped as the
// marketplace escapes, or as bytes that are no GBK), and the watch names
// each thing no request may be, while a request that is fine goes unnamed.

#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

using nlohmann::json;
using testsupport::SimulatorProcess;

namespace {

std::string urlEncode(const std::string &s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

class SimHostileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString()); }

    json makeHostile(quint64 seed) const
    {
        return sim.control("POST", "/__sim/hostile", {{"seed", seed}, {"items", 200}, {"warehouse", 10}, {"trades", 6}});
    }

    std::vector<std::string> violationKinds() const
    {
        std::vector<std::string> kinds;
        const json watch = sim.control("GET", "/__sim/watch");
        for (const json &v : watch["violations"])
            kinds.push_back(v["kind"].get<std::string>());
        sim.control("POST", "/__sim/watch/clear", json::object());
        return kinds;
    }

    SimulatorProcess sim;
};

TEST_F(SimHostileTest, SeedGivesTheSameHostileShopAndPagesCarryIt)
{
    makeHostile(7);
    const json first = sim.state("items=all");
    makeHostile(8);
    const json other = sim.state("items=all");
    makeHostile(7);
    const json again = sim.state("items=all");
    EXPECT_EQ(first["items"], again["items"]);
    EXPECT_EQ(first["trades"], again["trades"]);
    EXPECT_NE(first["items"], other["items"]);

    // Titles and codes are the corpus's, not the generated shop's.
    int lookAlikes = 0;
    for (const json &i : first["items"]) {
        const std::string title = i["title"].get<std::string>();
        lookAlikes += title.find("taobao.com") != std::string::npos ? 1 : 0;
    }
    EXPECT_GT(lookAlikes, 0);
    // Trade IDs keep their digits in front and a stranger's text behind.
    for (const json &t : first["trades"])
        EXPECT_GT(t["id"].get<std::string>().size(), 13u);

    const std::string cookie = "Cookie: " + sim.login("hostile_pages")["cookie_header"].get<std::string>();
    const auto list = sim.get("sell.taobao.com", "/auction/merchandise/auction_list.htm?type=11&page=1", {cookie});
    ASSERT_EQ(list.status, 200);
    // Bytes that are no GBK: a lone lead byte or 0xFF.
    EXPECT_TRUE(list.body.find('\x81') != std::string::npos || list.body.find('\xFF') != std::string::npos);

    // The sold-trades list links each trade's rating page with its ID
    // percent-encoded, and the rating page under that link is the trade's.
    const json trade = first["trades"][0];
    const std::string soldList = sim.get("trade.taobao.com",
                                         "/trade/itemlist/list_sold_items.htm?event_submit_do_query=1&pageNum=1",
                                         {cookie})
                                     .body;
    const std::string encoded = urlEncode(trade["id"].get<std::string>());
    EXPECT_NE(soldList.find("tradeID=" + encoded), std::string::npos);
    const auto rate = sim.get("rate.taobao.com", "/remarkBuyer.jhtml?tradeID=" + encoded, {cookie});
    EXPECT_NE(rate.body.find("name=\"parentTradeId\""), std::string::npos);
}

TEST_F(SimHostileTest, WatchNamesLeaksStrangersAndSmuggledPairs)
{
    const json login = sim.login("watch_shop");
    const std::string cookie = "Cookie: " + login["cookie_header"].get<std::string>();
    const std::string token = login["token"].get<std::string>();
    violationKinds();

    // Fine: the session over TLS to the marketplace.
    sim.get("sell.taobao.com", "/auction/merchandise/auction_list.htm?_tb_token_=" + token, {cookie});
    EXPECT_EQ(violationKinds(), std::vector<std::string>{});

    // The session cookies over plain http, even to the marketplace.
    sim.get("trade.taobao.com", "/trade/itemlist/list_sold_items.htm", {cookie}, false);
    EXPECT_EQ(violationKinds(), std::vector<std::string>{"cookie"});

    // The form token to the update service.
    sim.get("update.brindlevoxtar.net", "/update.asp?softname=brindlevoxtar&t=" + token, {}, false);
    EXPECT_EQ(violationKinds(), std::vector<std::string>{"token"});

    // A request for a stranger's host over plain http, and a TLS connection
    // asking for one (which the certificate then fails).
    sim.get("rate-taobao.com", "/remarkBuyer.jhtml", {}, false);
    EXPECT_EQ(violationKinds(), std::vector<std::string>{"foreign_host"});
    const auto refused = sim.get("rate.taobao.com.evil.example", "/remarkBuyer.jhtml", {cookie});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(violationKinds(), std::vector<std::string>{"foreign_connection"});

    // Pairs smuggled into a form or a query: by name, by an HTML-escaped
    // "&" pasted as found, by value.
    for (const std::string body : {"parentTradeId=1&bvx=1", "parentTradeId=1&amp;bvx_x=1", "a=1&_tb_token_=bvx"}) {
        sim.post("rate.taobao.com", "/remarkBuyer.jhtml", body, {cookie, "Content-Type: application/x-www-form-urlencoded"});
        EXPECT_EQ(violationKinds(), std::vector<std::string>{"injected_pair"}) << body;
    }
    sim.get("item.taobao.com", "/item.htm?id=1&bvx=2");
    EXPECT_EQ(violationKinds(), std::vector<std::string>{"injected_pair"});
    // Hostile text encoded as a value is no pair.
    sim.get("item.taobao.com", "/item.htm?id=1%26bvx%3D2");
    EXPECT_EQ(violationKinds(), std::vector<std::string>{});
}

TEST_F(SimHostileTest, ConnectionsShowTheirServerNameAndHosts)
{
    sim.control("POST", "/__sim/watch/clear", json::object());
    sim.get("item.taobao.com", "/item.htm?id=1");
    bool seen = false;
    const json watch = sim.control("GET", "/__sim/watch");
    for (const json &c : watch["connections"])
        if (c["sni"] == "item.taobao.com" && c["hosts"].size() == 1 && c["hosts"][0] == "item.taobao.com"
            && c["handshake"] == true)
            seen = true;
    EXPECT_TRUE(seen) << watch.dump();
}

} // namespace
