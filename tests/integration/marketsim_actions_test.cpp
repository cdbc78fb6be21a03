// The simulator's item actions as the program sends them: delete and
// off-shelf commands on the seller centre's list address, the price editor's
// JSON address, the form token they must carry, blocked answers in their
// place, and the source item pages the corresponding-price reader reads.

#include "PageText.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <QString>


#include <algorithm>
#include <map>
#include <set>

using testsupport::SimulatorProcess;

namespace {

using namespace pagetext;

const std::string kListPath = "/auction/merchandise/auction_list.htm";
// The seller centre's item-list path. The token is read from this path, and every batch command is
// this path plus a query string.
const std::string kDeleteCommand = kListPath
                                   + "?type=11&event_submit_do_delete=1&setVal=1&pageName=goodsOnSale&orderField=1&page=1"
                                     "&action=goodsmanager%2FGoodsManageAction&_tb_token_=";
// Like the delete command, but with event_submit_do_delete present and empty beside
// event_submit_do_off_shelf=1. The "both events at once" case below sends both set to 1 with a
// valid token and expects a refusal.
const std::string kOffShelfCommand = kListPath
                                     + "?type=11&event_submit_do_delete=&event_submit_do_off_shelf=1&setVal=1"
                                       "&pageName=goodsOnSale&orderField=1&page=1&action=goodsmanager%2FGoodsManageAction"
                                       "&_tb_token_=";
// Ends at the token value, so priceEdit() can append the token first and then the price-edit
// fields.
const std::string kPriceEdit = "/auction/merchandise/auction_list.json?_input_charset=utf-8&_output_charset=utf-8"
                               "&action=goodsmanager%2FGoodsPriceEditAction&event_submit_do_edit_item=1&_tb_token_=";






// Plain substring test on decoded page text, used for every marker and row check below.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Counts UTF-16 code units after decoding UTF-8, so each Chinese character counts as one unit
// rather than three bytes. The byte size of a GBK-decoded page would overstate its length.
qsizetype utf16Length(const std::string &utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).size(); }

// Whether the program would load this page again through its browser: too
// short for a seller page, or carrying a login, captcha, throttling or
// security marker.
bool needsBrowser(const std::string &page)
{
    // Any page under 10000 units counts as needing the browser, whatever it holds. That is why the
    // smreturn answers are checked to be under 5000 and the seeded source pages to be at least
    // 10000.
    if (utf16Length(page) < 10000)
        return true;
    static const char *markers[] = {"<div id=\"J_Login\" class=\"login\">",
                                    ">亲，访问受限了</",
                                    "亲，慢慢来，请先坐下来喝口水",
                                    "登录名：",
                                    "为保障安全，请确认密码",
                                    "请提交验证码后继续",
                                    "使用其他账户登录",
                                    "<title>SecurityMatrix</title>",
                                    "\"http%3A%2F%2Fsec.taobao.com%2Fquery.htm%3F",
                                    "<iframe id=\"J_loginIframe\"",
                                    "<DIV class=login id=J_Login>",
                                    "<script>window.location.href=",
                                    "亲，这是个机器人猖狂的时代，请输入验证码证明咱是正常人",
                                    " id=checkcodeImg "};
    // One marker anywhere on the page is enough.
    for (const char *m : markers)
        if (contains(page, m))
            return true;
    // The security-query link alone does not mark a page; it must come together with an element of
    // class "submit".
    return contains(page, "//sec.taobao.com/query.htm") && contains(page, " class=\"submit\" ");
}

// A number as the program reads one, or -1.
double number(const std::string &text)
{
    // A missing field arrives here as an empty string and reads as a failure (-1).
    if (text.empty())
        return -1;
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod must consume the whole text. For example, "10-30" stops at '-', so *end is '-' and
    // the result is -1; "abc" stops at once and also gives -1.
    return *end != '\0' ? -1 : v;
}

// Each ID becomes its own selectedIds parameter, in the given order, with duplicates and empty IDs
// kept. For example, command(kDeleteCommand, "t", {"1", "2"}) ends
// "_tb_token_=t&selectedIds=1&selectedIds=2".
std::string command(const std::string &base, const std::string &token, const std::vector<std::string> &ids)
{
    std::string target = base + token;
    for (const std::string &id : ids)
        target += "&selectedIds=" + id;
    return target;
}

// Values are joined without URL-encoding, so callers pass already-encoded text such as "%2017.99"
// for a leading blank.
std::string priceEdit(const std::string &token, const std::string &oldText, const std::string &newPrice, const std::string &id)
{
    return kPriceEdit + token + "&oldtext=" + oldText + "&newItemPrice=" + newPrice + "&type=c&itemId=" + id;
}

using ItemMap = std::map<std::string, nlohmann::json>;

// One simulator process serves the whole suite. Each test starts from a reset state and a fresh
// shop-owner login.
class ActionsTest : public ::testing::Test {
protected:
    // 80 items, 20 of them in the warehouse, with a fixed seed. The delete test asserts that at
    // least 50 are on sale, since it slices 45 on-sale IDs.
    static void SetUpTestSuite()
    {
        SimulatorProcess::Options options;
        options.items = 80;
        options.warehouse = 20;
        options.seed = 21;
        sim = new SimulatorProcess(options);
        ASSERT_TRUE(sim->start()) << sim->errorString().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(sim, nullptr);
        // The reset clears items and the action log left by the previous test. The cookie header
        // of the new login is what send() attaches by default.
        sim->reset();
        cookies = sim->login("店主")["cookie_header"].get<std::string>();
    }

    // Sends a GET to the seller host. An empty cookieLine adds no Cookie header at all, which is
    // how the login-redirect test sends an unauthenticated request. EXPECT rather than ASSERT lets
    // the reply still be returned to the caller.
    testsupport::RawReply send(const std::string &target, const std::string &cookieLine) const
    {
        std::vector<std::string> lines;
        if (!cookieLine.empty())
            lines.push_back("Cookie: " + cookieLine);
        const auto res = sim->get("sell.taobao.com", target, lines);
        EXPECT_TRUE(res.ok) << res.error;
        return res;
    }
    testsupport::RawReply send(const std::string &target) const { return send(target, cookies); }

    // The token as the program renews it before a batch: from the
    // item-management page, which turns it anew on every load.
    std::string freshToken() const
    {
        // The list page is GBK and is decoded before searching. Here the token input uses single
        // quotes, while command replies carry it in double quotes (see the delete test).
        const std::string page = gbkToUtf8(send(kListPath).body);
        const std::string token = trimmed(between(page, "name='_tb_token_' type='hidden' value='", "'"));
        EXPECT_FALSE(token.empty());
        return token;
    }

    // Keyed by ID in a std::map, so ids() returns IDs in sorted order. This keeps the onSale
    // slices the same from run to run.
    static ItemMap items()
    {
        ItemMap out;
        const nlohmann::json state = sim->state("items=all");
        for (const auto &item : state["items"])
            out[item["id"].get<std::string>()] = item;
        return out;
    }
    // Selects items whose on_sale flag matches; with false this gives the warehouse items.
    static std::vector<std::string> ids(const ItemMap &all, bool onSale)
    {
        std::vector<std::string> out;
        for (const auto &[id, item] : all)
            if (item["on_sale"].get<bool>() == onSale)
                out.push_back(id);
        return out;
    }
    // The simulator's action log: one entry per command request that reached action handling,
    // refused ones included.
    static nlohmann::json actions() { return sim->state()["actions"]; }

    // Static so that the suite setup, the static helpers and every test share the one process.
    static SimulatorProcess *sim;
    std::string cookies;
};

SimulatorProcess *ActionsTest::sim = nullptr;

TEST_F(ActionsTest, DeleteRemovesExactlyTheNamedItemsBatchByBatch)
{
    const ItemMap before = items();
    const std::vector<std::string> onSale = ids(before, true);
    const std::vector<std::string> warehouse = ids(before, false);
    ASSERT_GE(onSale.size(), 50u);
    // Three slices of 20, 20 and 5 on-sale IDs, used to send 45 rows in batches of at most 20.
    const std::vector<std::string> firstTwenty(onSale.begin(), onSale.begin() + 20);
    const std::vector<std::string> nextTwenty(onSale.begin() + 20, onSale.begin() + 40);
    const std::vector<std::string> lastFive(onSale.begin() + 40, onSale.begin() + 45);
    // Each case lists the batches sent in order under one token, and the set of IDs expected to be
    // gone afterwards.
    const struct {
        const char *what;
        std::vector<std::vector<std::string>> batches;
        std::set<std::string> gone;
    } cases[] = {
        {"one full batch", {firstTwenty}, {firstTwenty.begin(), firstTwenty.end()}},
        {"45 rows in 20, 20 and 5", {firstTwenty, nextTwenty, lastFive}, {onSale.begin(), onSale.begin() + 45}},
        {"unknown and repeated IDs are passed over",
         {{"999999999999", onSale[3], onSale[3], "", "abc", onSale[7]}},
         {onSale[3], onSale[7]}},
        {"a warehouse item goes too", {{warehouse[0], onSale[0]}}, {warehouse[0], onSale[0]}},
    };
    // Each case starts again from a reset with a new login and token, so deletions from an earlier
    // case do not carry over.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sim->reset();
        cookies = sim->login("店主")["cookie_header"].get<std::string>();
        // One token serves every batch of a case; this relies on a command leaving the token
        // unchanged, which the check below asserts.
        const std::string token = freshToken();
        for (const auto &batch : c.batches) {
            const auto res = send(command(kDeleteCommand, token, batch));
            ASSERT_EQ(res.status, 200);
            EXPECT_EQ(res.header("Content-Type"), "text/html; charset=GBK");
            const std::string page = gbkToUtf8(res.body);
            // The seller centre answers with the list, its outcome on top.
            EXPECT_TRUE(contains(page, "id=\"J_OperateMsg\""));
            EXPECT_TRUE(contains(page, "msg-ok"));
            EXPECT_FALSE(contains(page, "msg-error"));
            EXPECT_FALSE(needsBrowser(page));
            EXPECT_EQ(between(page, "name=\"_tb_token_\" value=\"", "\""), token) << "a command does not turn the token";
            for (const std::string &id : batch)
                EXPECT_FALSE(!id.empty() && contains(page, "itemIds=\"" + id + "\"")) << id << " is still listed";
        }
        const ItemMap after = items();
        // The count drops by exactly the removed set. In the third case six IDs are sent but only
        // two real, distinct ones go, so the count drops by 2.
        EXPECT_EQ(after.size(), before.size() - c.gone.size());
        for (const auto &[id, item] : before) {
            if (c.gone.count(id)) {
                EXPECT_FALSE(after.count(id)) << id;
            } else {
                ASSERT_TRUE(after.count(id)) << id;
                // Untouched items must match field by field, not merely still exist.
                EXPECT_EQ(after.at(id), item);
            }
        }
        const nlohmann::json log = actions();
        // One log entry per batch request. Its ids hold the IDs exactly as sent, including
        // unknown, empty and repeated ones.
        ASSERT_EQ(log.size(), c.batches.size());
        for (std::size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(log[i]["kind"], "delete");
            EXPECT_EQ(log[i]["ids"], nlohmann::json(c.batches[i]));
            EXPECT_EQ(log[i]["token_ok"], true);
            EXPECT_TRUE(log[i]["error"].is_null());
        }
    }
}

TEST_F(ActionsTest, ActionLogNamesTheRequestThatCarriedTheCommand)
{
    const std::vector<std::string> onSale = ids(items(), true);
    // "123" is not a real item ID, so the log keeps all three IDs but lists only the two real ones
    // as changed.
    const std::string target = command(kOffShelfCommand, freshToken(), {onSale[1], "123", onSale[2]});
    send(target);
    const nlohmann::json log = actions();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["kind"], "off_shelf");
    EXPECT_EQ(log[0]["ids"], nlohmann::json({onSale[1], "123", onSale[2]}));
    EXPECT_EQ(log[0]["changed"], nlohmann::json({onSale[1], onSale[2]}));
    // The filter matches only the command request: freshToken() loaded kListPath with no
    // "?type=11" query.
    const nlohmann::json requests = sim->requests("path=%2Fauction%2Fmerchandise%2Fauction_list.htm%3Ftype%3D11")["requests"];
    ASSERT_EQ(requests.size(), 1u);
    // request_seq ties the log entry to the request that carried it, and that request's target is
    // the exact string sent.
    EXPECT_EQ(requests[0]["seq"], log[0]["request_seq"]);
    EXPECT_EQ(requests[0]["target"], target);
    EXPECT_EQ(sim->state()["last_action_seq"], log[0]["seq"]);
}

TEST_F(ActionsTest, CommandsWithoutTheSessionsTokenChangeNothing)
{
    // The other seller's token comes from its login reply; the fixture's cookies still belong to
    // the shop owner.
    const std::string other = sim->login("别家店")["token"].get<std::string>();
    // Two loads in a row give two different tokens, so the first is stale once the second exists.
    const std::string stale = freshToken();
    const std::string current = freshToken();
    ASSERT_NE(stale, current);
    const std::vector<std::string> onSale = ids(items(), true);
    const std::vector<std::string> batch(onSale.begin(), onSale.begin() + 20);
    // The token is matched exactly: empty, older, another session's, upper-cased, with a trailing
    // blank, or missing altogether are all refused.
    const struct {
        const char *what;
        std::string target;
    } cases[] = {
        {"delete, empty token", command(kDeleteCommand, "", batch)},
        {"delete, token of the page before", command(kDeleteCommand, stale, batch)},
        {"delete, another seller's token", command(kDeleteCommand, other, batch)},
        {"delete, token in other letter case", command(kDeleteCommand, upper(current), batch)},
        {"delete, token with a blank", command(kDeleteCommand, current + "%20", batch)},
        {"delete, no token field", command(kListPath + "?type=11&event_submit_do_delete=1&action=goodsmanager%2FGoodsManageAction", "", batch)},
        {"off shelf, empty token", command(kOffShelfCommand, "", batch)},
        {"off shelf, token of the page before", command(kOffShelfCommand, stale, batch)},
        {"both events at once", command(kListPath + "?type=11&event_submit_do_delete=1&event_submit_do_off_shelf=1"
                                                     "&action=goodsmanager%2FGoodsManageAction&_tb_token_=",
                                        current, batch)},
    };
    const ItemMap before = items();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the log before each case lets the check below expect exactly one entry: this
        // request's.
        sim->control("POST", "/__sim/actions/clear");
        const auto res = send(c.target);
        ASSERT_EQ(res.status, 200);
        EXPECT_EQ(res.header("Content-Type"), "text/html; charset=GBK");
        const std::string page = gbkToUtf8(res.body);
        EXPECT_TRUE(contains(page, "<title>操作失败 - 卖家中心</title>"));
        EXPECT_TRUE(contains(page, "msg-error"));
        EXPECT_FALSE(contains(page, "msg-ok"));
        // A refusal page is a full seller page with an error message, but no list rows.
        EXPECT_FALSE(contains(page, "class=\"goods-sid")) << "no list on an error page";
        EXPECT_FALSE(needsBrowser(page)) << "a full seller page, not a blocked one";
        EXPECT_EQ(items(), before);
        const nlohmann::json log = actions();
        ASSERT_EQ(log.size(), 1u);
        // A refused command is still logged, with an error set and nothing changed.
        EXPECT_TRUE(log[0]["changed"].empty());
        EXPECT_FALSE(log[0]["error"].is_null());
    }
    // The right token still works afterwards.
    send(command(kDeleteCommand, current, {batch[0]}));
    EXPECT_FALSE(items().count(batch[0]));
}

TEST_F(ActionsTest, OffShelfMovesOnSaleItemsToTheWarehouse)
{
    const ItemMap before = items();
    const std::vector<std::string> onSale = ids(before, true);
    const std::vector<std::string> warehouse = ids(before, false);
    // 19 on-sale IDs plus one warehouse item make a full batch of 20.
    std::vector<std::string> batch(onSale.begin(), onSale.begin() + 19);
    batch.push_back(warehouse[0]); // already there: stays as it is
    const auto res = send(command(kOffShelfCommand, freshToken(), batch));
    ASSERT_EQ(res.status, 200);
    const std::string page = gbkToUtf8(res.body);
    EXPECT_TRUE(contains(page, "msg-ok"));

    const ItemMap after = items();
    ASSERT_EQ(after.size(), before.size());
    for (const auto &[id, item] : before) {
        nlohmann::json expected = item;
        if (std::find(batch.begin(), batch.end(), id) != batch.end()) {
            expected["on_sale"] = false;
            EXPECT_FALSE(contains(page, "itemIds=\"" + id + "\"")) << id << " is still listed";
        }
        EXPECT_EQ(after.at(id), expected) << id;
    }
    const nlohmann::json shop = sim->state()["shop"];
    // The shop's counters move by 19, not 20, because the warehouse item was already off sale.
    EXPECT_EQ(shop["on_sale"], onSale.size() - 19);
    EXPECT_EQ(shop["warehouse"], warehouse.size() + 19);
    // changed holds only the 19 on-sale IDs, in batch order; the warehouse item does not appear.
    EXPECT_EQ(actions()[0]["changed"], nlohmann::json(std::vector<std::string>(batch.begin(), batch.begin() + 19)));
}

TEST_F(ActionsTest, PriceEditSetsThePriceAndAnswersTheCurrentPrice)
{
    // Seeding replaces the items with these three; item 3003 is in the warehouse.
    sim->seed({{"items",
                {{{"id", "3001"}, {"title", "连衣裙"}, {"price", "19.99"}},
                 {{"id", "3002"}, {"title", "牛仔裤"}, {"price", "25.80"}},
                 {{"id", "3003"}, {"title", "仓库里的毛衣"}, {"price", "88.00"}, {"on_sale", false}}}}});
    // Prices are stored and answered with two decimals: "25" becomes "25.00" and "0.5" becomes
    // "0.50". oldText is not checked against the current price (3003 costs 88.00 but is sent
    // 12.00). 100000000.00 is accepted, while the refusal test rejects 100000000.01.
    const struct {
        std::string id, oldText, newPrice, shown;
    } cases[] = {
        {"3001", "19.99", "17.99", "17.99"},
        {"3002", "25.80", "25", "25.00"},
        {"3002", "25.00", "0.5", "0.50"},
        {"3003", "12.00", "100000000.00", "100000000.00"}, // the base need not be the current price
        {"3001", "17.99", "0.01", "0.01"},
    };
    // A price band read before the edits must not be answered from what the
    // shop held then.
    const std::string band = kListPath + "?type=11&page=1&startPrice=0&endPrice=20";
    // Before the edits, 3001 (19.99) falls in the 0–20 band and 3002 (25.80) does not.
    const std::string bandBefore = gbkToUtf8(send(band).body);
    EXPECT_TRUE(contains(bandBefore, "itemIds=\"3001\""));
    EXPECT_FALSE(contains(bandBefore, "itemIds=\"3002\""));
    const std::string token = freshToken();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id + " " + c.newPrice);
        // Sent twice, as the program does when its plain request's short
        // reply sends it to the browser: the second edit finds it done.
        for (int round = 0; round < 2; ++round) {
            const auto res = send(priceEdit(token, c.oldText, c.newPrice, c.id));
            ASSERT_EQ(res.status, 200);
            EXPECT_EQ(res.header("Content-Type"), "application/json;charset=UTF-8");
            // Every byte lies between 1 and 126, so the body reads the same whether decoded as GBK
            // or UTF-8.
            EXPECT_TRUE(std::all_of(res.body.begin(), res.body.end(), [](char ch) { return ch > 0 && ch < 0x7f; }))
                << "reads the same as GBK";
            // The key is matched case-insensitively on the raw text, and the value must be the
            // two-decimal form.
            EXPECT_TRUE(contains(lower(res.body), "\"currentprice\":\"" + c.shown + "\"")) << res.body;
            const nlohmann::json reply = nlohmann::json::parse(res.body);
            EXPECT_EQ(reply["success"], true);
            EXPECT_EQ(reply["itemId"], c.id);
        }
        // Two identical sends leave one stored price, the normalised text.
        EXPECT_EQ(items().at(c.id)["price"], c.shown);
        const nlohmann::json log = actions();
        EXPECT_EQ(log.back()["kind"], "price");
        EXPECT_EQ(log.back()["ids"], nlohmann::json({c.id}));
        EXPECT_EQ(log.back()["old_text"], c.oldText);
        EXPECT_EQ(log.back()["new_price"], c.newPrice);
        EXPECT_EQ(log.back()["price"], c.shown);
    }
    // After the third case moves 3002 to 0.50, the same band query now lists it.
    EXPECT_TRUE(contains(gbkToUtf8(send(band).body), "itemIds=\"3002\"")) << "25.80 became 0.50";
    // The list and the public item page show the new price.
    const std::string list = gbkToUtf8(send(kListPath + "?type=11&page=1").body);
    // The outer between() cuts 3001's row up to its `</tr>`, and the inner one reads that row's
    // price cell. 0.01 comes from the last case.
    EXPECT_EQ(between(between(list, "itemIds=\"3001\"", "</tr>"), "data-field=\"price\">", "<"), "0.01");
    const std::string itemPage = gbkToUtf8(sim->get("item.taobao.com", "/item.htm?id=3002").body);
    // The public item page writes a blank after `value=`, and the marker includes it.
    EXPECT_EQ(between(itemPage, "<input type=\"hidden\" name=\"current_price\" value= \"", "\""), "0.50");
}

// The switch for a marketplace that answers a price edit as done but keeps
// the old price: by item, and every Nth edit.
TEST_F(ActionsTest, SilentlyRefusedPriceEditsAnswerSuccessAndKeepThePrice)
{
    sim->seed({{"items", {{{"id", "5001"}, {"title", "连衣裙"}, {"price", "10.00"}},
                          {{"id", "5002"}, {"title", "牛仔裤"}, {"price", "20.00"}}}}});
    // ignore_ids refuses every edit of 5002. ignore_every 3 counts all edits together, not per
    // item: the third edit overall (5001 to 12.00) is ignored even though the second edit was on
    // 5002.
    sim->control("POST", "/__sim/prices", {{"ignore_ids", {"5002"}}, {"ignore_every", 3}});
    const std::string token = freshToken();
    const struct {
        std::string id, newPrice, kept;
    } cases[] = {
        {"5001", "11.00", "11.00"},
        {"5002", "21.00", "20.00"}, // ignored by item
        {"5001", "12.00", "11.00"}, // the third edit
        {"5001", "13.00", "13.00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id + " " + c.newPrice);
        // oldtext "1.00" is arbitrary, since the base price is not checked.
        const nlohmann::json reply = nlohmann::json::parse(send(priceEdit(token, "1.00", c.newPrice, c.id)).body);
        EXPECT_EQ(reply["success"], true);
        // The reply echoes the requested price even when the shop keeps the old one.
        EXPECT_EQ(reply["currentPrice"], c.newPrice) << "answered as done";
        EXPECT_EQ(items().at(c.id)["price"], c.kept);
        // A missing "ignored" field counts as false; it must be true exactly when the stored price
        // differs from the requested one.
        EXPECT_EQ(actions().back().value("ignored", false), c.newPrice != c.kept);
    }
    // The reset answers ok and turns off both switches.
    EXPECT_EQ(sim->reset()["ok"], true);
    const nlohmann::json prices = sim->state()["prices"];
    EXPECT_TRUE(prices["ignore_ids"].empty()) << "a reset ends the switch";
    EXPECT_EQ(prices["ignore_every"], 0);
}

TEST_F(ActionsTest, PriceEditRefusalsAnswerErrorJsonAndChangeNothing)
{
    // One item at 19.99. No case below may change that price.
    sim->seed({{"items", {{{"id", "4001"}, {"title", "连衣裙"}, {"price", "19.99"}}}}});
    const std::string other = sim->login("别家店")["token"].get<std::string>();
    const std::string stale = freshToken();
    const std::string token = freshToken();
    const struct {
        const char *what;
        std::string target;
        // code is the errorCode each target must produce, and the same text the log records as its
        // error.
        std::string code;
    } cases[] = {
        {"empty token", priceEdit("", "19.99", "17.99", "4001"), "TOKEN_INVALID"},
        {"token of the page before", priceEdit(stale, "19.99", "17.99", "4001"), "TOKEN_INVALID"},
        {"another seller's token", priceEdit(other, "19.99", "17.99", "4001"), "TOKEN_INVALID"},
        {"unknown item", priceEdit(token, "19.99", "17.99", "4999"), "ITEM_NOT_EXIST"},
        {"empty item ID", priceEdit(token, "19.99", "17.99", ""), "ITEM_NOT_EXIST"},
        {"no item ID", kPriceEdit + token + "&oldtext=19.99&newItemPrice=17.99&type=c", "ITEM_NOT_EXIST"},
        {"price 0.00", priceEdit(token, "19.99", "0.00", "4001"), "PRICE_INVALID"},
        {"price 0", priceEdit(token, "19.99", "0", "4001"), "PRICE_INVALID"},
        {"negative price", priceEdit(token, "19.99", "-1.00", "4001"), "PRICE_INVALID"},
        {"three decimals", priceEdit(token, "19.99", "17.991", "4001"), "PRICE_INVALID"},
        {"decimal comma", priceEdit(token, "19.99", "17,99", "4001"), "PRICE_INVALID"},
        {"blank before", priceEdit(token, "19.99", "%2017.99", "4001"), "PRICE_INVALID"},
        {"exponent", priceEdit(token, "19.99", "1e3", "4001"), "PRICE_INVALID"},
        {"not a number", priceEdit(token, "19.99", "abc", "4001"), "PRICE_INVALID"},
        {"empty price", priceEdit(token, "19.99", "", "4001"), "PRICE_INVALID"},
        {"trailing point", priceEdit(token, "19.99", "17.", "4001"), "PRICE_INVALID"},
        {"above the limit", priceEdit(token, "19.99", "100000000.01", "4001"), "PRICE_INVALID"},
        {"wrong event", "/auction/merchandise/auction_list.json?action=goodsmanager%2FGoodsPriceEditAction&_tb_token_=" + token
                            + "&oldtext=19.99&newItemPrice=17.99&type=c&itemId=4001",
         "ACTION_INVALID"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto res = send(c.target);
        ASSERT_EQ(res.status, 200);
        EXPECT_FALSE(contains(lower(res.body), "\"currentprice\":\"")) << res.body;
        // Parsing without exceptions: invalid JSON comes back as a discarded value, and the
        // assertion reports the raw body.
        const nlohmann::json reply = nlohmann::json::parse(res.body, nullptr, false);
        ASSERT_FALSE(reply.is_discarded()) << res.body;
        EXPECT_EQ(reply["success"], false);
        EXPECT_EQ(reply["errorCode"], c.code);
        EXPECT_FALSE(reply["errorMsg"].get<std::string>().empty());
        // Every refusal leaves the seeded price 19.99 in place.
        EXPECT_EQ(items().at("4001")["price"], "19.99");
        const nlohmann::json last = actions().back();
        EXPECT_EQ(last["error"], c.code);
        EXPECT_TRUE(last["changed"].empty());
        // token_ok is false only for token refusals. Item and price refusals are logged as
        // carrying a valid token.
        EXPECT_EQ(last["token_ok"], c.code != "TOKEN_INVALID");
    }
}

TEST_F(ActionsTest, ActionsWithoutALoginGoToTheLoginPage)
{
    const std::vector<std::string> onSale = ids(items(), true);
    const std::string token = freshToken();
    const std::string targets[] = {command(kDeleteCommand, token, {onSale[0]}), command(kOffShelfCommand, token, {onSale[0]}),
                                   priceEdit(token, "1.00", "2.00", onSale[0])};
    const ItemMap before = items();
    for (const std::string &target : targets) {
        SCOPED_TRACE(target);
        // An empty cookie line means no Cookie header, so the request has no session.
        const auto res = send(target, "");
        EXPECT_EQ(res.status, 302);
        // rfind(prefix, 0) == 0 tests that Location starts with the login address.
        EXPECT_EQ(res.header("Location").rfind("https://login.taobao.com/member/login.jhtml?redirect_url=", 0), 0u);
    }
    EXPECT_EQ(items(), before);
    // Unauthenticated requests leave no log entry, unlike the token refusals.
    EXPECT_TRUE(actions().empty());
}

TEST_F(ActionsTest, BlockedAnswersTakeTheActionsPlaceForTheNextRequests)
{
    // Five kinds times three actions: fifteen rounds, each from a fresh reset.
    const std::string kinds[] = {"login", "captcha", "throttle", "security", "smreturn"};
    for (const std::string &kind : kinds) {
        for (const std::string action : {"delete", "off_shelf", "price"}) {
            SCOPED_TRACE(kind + " on " + action);
            sim->reset();
            cookies = sim->login("店主")["cookie_header"].get<std::string>();
            const std::string token = freshToken();
            const ItemMap before = items();
            const std::string id = ids(before, true)[0];
            const std::string target = action == "delete"      ? command(kDeleteCommand, token, {id})
                                       : action == "off_shelf" ? command(kOffShelfCommand, token, {id})
                                                               : priceEdit(token, "1.00", "2.34", id);
            // The path given to the misbehave rule: the bare JSON path for price edits, and the
            // command prefix up to the token otherwise.
            const std::string path = action == "price" ? "/auction/merchandise/auction_list.json"
                                     : action == "delete" ? kDeleteCommand
                                                          : kOffShelfCommand;
            // count 2: the next two matching requests get the blocked answer of this kind instead
            // of the action.
            sim->misbehave({{"kind", kind}, {"host", "sell.taobao.com"}, {"path", path}, {"count", 2}});

            for (int blocked = 0; blocked < 2; ++blocked) {
                const auto res = send(target);
                ASSERT_EQ(res.status, 200);
                const std::string page = gbkToUtf8(res.body);
                // Every blocked answer, including one sent to the JSON price address, must be
                // recognisable by needsBrowser().
                EXPECT_TRUE(needsBrowser(page)) << page.substr(0, 300);
                EXPECT_FALSE(contains(lower(page), "\"currentprice\":\""));
                if (kind == "smreturn") {
                    // An smreturn answer is short, under 5000 units and so below needsBrowser()'s
                    // 10000 limit. It names the full original target as the address to return to.
                    EXPECT_LT(utf16Length(page), 5000);
                    EXPECT_EQ(trimmed(between(page, "smReturn:\"", "\"")), "https://sell.taobao.com" + target);
                }
                EXPECT_EQ(items(), before);
            }
            // Blocked requests leave no log entry.
            EXPECT_TRUE(actions().empty());
            // The last seller-host request is the second blocked one, and it is marked with the
            // kind.
            EXPECT_EQ(sim->requests("host=sell.taobao.com")["requests"].back()["misbehaved"], kind);

            // The third request is carried out.
            const auto res = send(target);
            const ItemMap after = items();
            if (action == "delete") {
                EXPECT_FALSE(after.count(id));
            } else if (action == "off_shelf") {
                EXPECT_EQ(after.at(id)["on_sale"], false);
            } else {
                EXPECT_TRUE(contains(res.body, "\"currentPrice\":\"2.34\""));
                EXPECT_EQ(after.at(id)["price"], "2.34");
            }
            EXPECT_EQ(actions().size(), 1u);
        }
    }
}

// The corresponding-price reader's rules: the hidden current-price field,
// else the script's "price" value; success only for a price above 0.
double readSourcePrice(const std::string &page)
{
    // The hidden field comes first. number() gives -1 when the field is missing or not a number.
    double price = number(trimmed(between(page, "<input type=\"hidden\" name=\"current_price\" value= \"", "\"")));
    // Only a negative result falls back, so a hidden 0 stays 0 (source 614). Hidden text "abc"
    // falls back to the script price 12.5 (615). A hidden "15.00" wins over a 10–30 range (617).
    if (price < 0)
        price = number(trimmed(between(page, "\"price\":\"", "\"")));
    return price;
}

TEST_F(ActionsTest, GeneratedSourcePagesCarryEachPriceMarker)
{
    // 1000 generated items with seed 4 yield the sources checked below; the test asserts more than
    // 100.
    sim->seed({{"items", 1000}, {"seed", 4}});
    int hidden = 0, scriptOnly = 0, ranges = 0;
    const nlohmann::json sources = sim->state("sources=all")["sources"];
    ASSERT_GT(sources.size(), 100u);
    for (const auto &src : sources) {
        SCOPED_TRACE(src.dump());
        const auto res = sim->get("item.taobao.com", "/item.htm?id=" + src["id"].get<std::string>());
        ASSERT_EQ(res.status, 200);
        EXPECT_EQ(res.header("Content-Type"), "text/html; charset=GBK");
        const std::string page = gbkToUtf8(res.body);
        const bool range = src.contains("price_high");
        const bool field = contains(page, "name=\"current_price\"");
        EXPECT_EQ(field, src["hidden_field"].get<bool>());
        if (range) {
            ++ranges;
            EXPECT_FALSE(field) << "a range page has no single current price";
            // The script price of a range page is "low-high", which number() rejects, so the
            // reader gets -1 and fails.
            EXPECT_EQ(between(page, "\"price\":\"", "\""), src["price"].get<std::string>() + "-" + src["price_high"].get<std::string>());
            EXPECT_LE(readSourcePrice(page), 0);
        } else {
            field ? ++hidden : ++scriptOnly;
            EXPECT_DOUBLE_EQ(readSourcePrice(page), std::stod(src["price"].get<std::string>()));
        }
    }
    // Each page form must occur more than ten times, so the reader's three paths are all
    // exercised.
    EXPECT_GT(hidden, 10);
    EXPECT_GT(scriptOnly, 10);
    EXPECT_GT(ranges, 10);
}

TEST_F(ActionsTest, SeededSourcePagesGiveWhatTheReaderMustHandle)
{
    // Explicit hidden_text and price_text override what the generated page would show, to give the
    // reader malformed and edge-case fields.
    sim->seed({{"items", {{{"id", "5001"}, {"title", "复制来的宝贝"}, {"price", "30.00"}, {"code", "611"}}}},
               {"sources",
                {{{"id", "611"}, {"title", "源宝贝"}, {"price", "19.99"}},
                 {{"id", "612"}, {"price", "25.80"}, {"hidden_field", false}},
                 {{"id", "613"}, {"price", "10"}, {"price_high", "30"}},
                 {{"id", "614"}, {"price", "0"}},
                 {{"id", "615"}, {"price", "12.5"}, {"hidden_text", "abc"}},
                 {{"id", "616"}, {"price", "8.8"}, {"hidden_text", " 8.80 "}},
                 {{"id", "617"}, {"price", "10"}, {"price_high", "30"}, {"hidden_text", "15.00"}},
                 {{"id", "618"}, {"price", "5"}, {"hidden_field", false}, {"price_text", "5.00-9.00"}},
                 {{"id", "619"}, {"price", "5"}, {"hidden_text", ""}, {"price_text", ""}}}}});
    const struct {
        std::string id;
        double price; // the reader's outcome; 0 or less is a failure
    } cases[] = {
        {"611", 19.99}, {"612", 25.8}, {"613", -1}, {"614", 0},   {"615", 12.5}, {"616", 8.8},
        {"617", 15},    {"618", -1},   {"619", -1}, {"620", -1}, {"", -1},
        {"5001", 30}, // the seller's own item, also on the public host
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const auto res = sim->get("item.taobao.com", "/item.htm?id=" + c.id);
        ASSERT_EQ(res.status, 200);
        const std::string page = gbkToUtf8(res.body);
        // Even the unseeded IDs "620" and "" get a full-length page, just without a price.
        EXPECT_GE(utf16Length(page), 10000);
        EXPECT_DOUBLE_EQ(readSourcePrice(page), c.price);
    }
    // Exactly the nine seeded sources remain: seeding replaced the generated ones, and the lookups
    // added none.
    EXPECT_EQ(sim->state("sources=all")["sources"].size(), 9u);
}

TEST_F(ActionsTest, SeedAndResetStartANewActionLog)
{
    send(command(kDeleteCommand, freshToken(), {ids(items(), true)[0]}));
    EXPECT_EQ(actions().size(), 1u);
    // Seeding a new shop clears the action log.
    sim->seed({{"items", 10}});
    EXPECT_TRUE(actions().empty());
    // A command with an empty token is refused but still logged, so the log again has one entry
    // until the reset clears it.
    send(command(kDeleteCommand, "", {ids(items(), true)[0]}));
    EXPECT_EQ(actions().size(), 1u);
    sim->reset();
    EXPECT_TRUE(actions().empty());
}

} // namespace
