// Delete, off shelf, price edits and the corresponding-price reader against
// the simulator's shop. The recording window stands in for the window; its
// "browser" loads pages from the simulator with the seller's session.

#include "items/ItemModel.h"
#include "items/TReadItemPriceThr.h"
#include "items/TSellerThr.h"
#include "session/MarketSession.h"
#include "store/Database.h"
#include "store/UserSettings.h"
#include "web/Charset.h"
#include "web/FormToken.h"
#include "worker/PageDump.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ItemWorkerFixture.h"

using nlohmann::json;
using testsupport::waitFor;

namespace {

// Item IDs are decimal text offset by 700000, so n = 0..59 gives "700000".."700059". Seeding and
// ticking both use this formula, and the simulator's IDs are compared with it as strings.
std::string itemId(int n) { return std::to_string(700000 + n); }
// Gives the same ID as a QString, for the rows put into the worker's ItemsList.
QString id(int n) { return QString::fromStdString(itemId(n)); }

// Builds one simulator item. Only the ID, price and code vary between calls; stock 5, sales 1 and
// the post time are fixed. An empty code leaves the item without a merchant code.
json item(int n, double price, const std::string &code = "")
{
    return {{"id", itemId(n)},       {"title", "宝贝" + std::to_string(n)}, {"price", price}, {"stock", 5},
            {"sales", 1},            {"post_time", "2024-01-02 03:04"},     {"code", code}};
}

// Fixture for the action jobs on shop "act_shop". Its helpers read the simulator's state back, so
// each test checks what happened in the shop and not only what the worker logged.
class ActionsTest : public ItemWorkerFixture {
protected:
    ActionsTest() : ItemWorkerFixture("act_shop") {}

    void SetUp() override
    {
        ItemWorkerFixture::SetUp();
        // The logged-in browser: a GET with the seller's cookies.
        window.browserAnswer = [this](const QString &url) {
            // Each browser request is replayed as a simulator GET. It uses the URL's host and its
            // path plus query (scheme and authority removed) and sends the fixture's cookie line.
            // `cookies` is read when a request comes in, not when the lambda is set.
            const QUrl u(url);
            const auto reply = sim.get(u.host().toStdString(),
                                       u.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString(),
                                       {"Cookie: " + cookies});
            // A failed reply yields an empty string. A good body is decoded from GBK, so the
            // worker gets page text as a browser would show it.
            return reply.ok ? Charset::decodeGbk(QByteArray::fromStdString(reply.body)) : QString();
        };
    }

    // Lists the shop so the worker's client carries the session's cookie
    // line and the grid holds the rows, as in the program.
    void listShop()
    {
        startWorker().setPauseScale(0);
        // With the band memo cleared, the listing reads the shop in one run rather than band by
        // band.
        worker->PriceDisStr.clear();
        ASSERT_TRUE(runJob(TSellerThr::ListItems));
    }

    // Collects the IDs the simulator still has on sale. An item without an "on_sale" field counts
    // as on sale.
    std::set<std::string> onSaleIds()
    {
        std::set<std::string> ids;
        const json state = sim.state("items=all");
        for (const json &i : state["items"])
            if (i.value("on_sale", true))
                ids.insert(i["id"].get<std::string>());
        return ids;
    }

    // Returns the simulator's record for the ID, or a JSON null when no item matches.
    json shopItem(const std::string &id)
    {
        const json state = sim.state("items=all");
        for (const json &i : state["items"])
            if (i["id"] == id)
                return i;
        return nullptr;
    }

    // Matches whole log lines only, so a prefix of a line does not count.
    bool logged(const QString &line) const { return window.logTexts().contains(line); }

};

} // namespace

using Progress = ItemWindow::JobProgress;
using Steps = std::vector<std::pair<int, int>>;

// The (done, to do) steps of the row job's progress reports from `from` on.
static Steps rowProgress(const RecordingWindow &window, size_t from, Progress::Source source)
{
    // Keeps the reports from index `from` on that come from `source`, as (done, total) pairs. The
    // items == -1 check is a non-fatal expectation, so every step is still collected when it
    // fails.
    Steps steps;
    const std::vector<Progress> all = window.progress();
    for (size_t i = from; i < all.size(); ++i) {
        if (all[i].source != source)
            continue;
        EXPECT_EQ(all[i].items, -1) << "a row job reports no items count";
        steps.emplace_back(all[i].done, all[i].total);
    }
    return steps;
}

// Sixty items are seeded and the first 45 are ticked. Batches hold at most 20 rows, so 45 goes out
// as 20 + 20 + 5, and progress steps through 0, 20, 40 and 45 of 45.
TEST_F(ActionsTest, FortyFiveTickedRowsAreDeletedInBatchesOfTwentyTwentyAndFive)
{
    json items = json::array();
    for (int n = 0; n < 60; ++n)
        items.push_back(item(n, 10));
    sim.seed({{"items", items}});
    listShop();

    QList<TSellerThr::ItemsListLine> lines;
    std::set<std::string> doomed;
    for (int n = 0; n < 45; ++n) {
        lines.append({QString::fromStdString(itemId(n)), QStringLiteral("宝贝=") + QString::number(n)});
        doomed.insert(itemId(n));
    }
    worker->ItemsList = lines;
    // Only reports after this index belong to the delete job; listShop's listing reported before
    // it.
    const size_t progressBefore = window.progress().size();
    ASSERT_TRUE(runJob(TSellerThr::DeleteChecked));
    EXPECT_EQ(rowProgress(window, progressBefore, Progress::ItemJob), (Steps{{0, 45}, {20, 45}, {40, 45}, {45, 45}}))
        << "rows done of rows to do, batch by batch";

    EXPECT_TRUE(logged(QStringLiteral("正在删除第1个到第20个宝贝...")));
    EXPECT_TRUE(logged(QStringLiteral("正在删除第21个到第40个宝贝...")));
    EXPECT_TRUE(logged(QStringLiteral("正在删除第41个到第45个宝贝...")));
    EXPECT_EQ(window.logTexts().last(), QStringLiteral("删除宝贝完毕..."));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("deleteItem_45"))));

    // 60 seeded minus 45 deleted leaves 15 on sale, and none of them may be a ticked ID.
    const std::set<std::string> left = onSaleIds();
    EXPECT_EQ(left.size(), 15u);
    for (const std::string &id : doomed)
        EXPECT_EQ(left.count(id), 0u) << id;
    std::vector<size_t> batchSizes;
    // The simulator records each command it gets. The size of each delete action's "changed" list
    // is the size of one batch.
    const json state = sim.state();
    for (const json &a : state["actions"])
        if (a["kind"] == "delete")
            batchSizes.push_back(a["changed"].size());
    EXPECT_EQ(batchSizes, (std::vector<size_t>{20, 20, 5}));
}

// The item-management page renews the form token (the shelving worker's
// login check opens it every three minutes); a batch refused for the token
// it carried gets a fresh one and goes out once more.
TEST_F(ActionsTest, ABatchRefusedForARenewedTokenGoesOutAgainWithAFreshOne)
{
    // 25 ticked rows make two batches: 20, then 5.
    json items = json::array();
    for (int n = 0; n < 25; ++n)
        items.push_back(item(n, 10));
    sim.seed({{"items", items}});
    listShop();
    bool renewed = false;
    // On the first "returned 0" delete line, the hook fetches the management page with the
    // seller's cookies, which renews the simulator's token. The next batch therefore carries a
    // stale one. `renewed` limits this to once, so the retry is not refused again.
    window.onLog = [&](const QString &line) {
        if (line == QStringLiteral("webbrowser删除返回0.") && !renewed) {
            renewed = true;
            ASSERT_TRUE(sim.get("sell.taobao.com", "/auction/merchandise/auction_list.htm", {"Cookie: " + cookies}).ok);
        }
    };
    QList<TSellerThr::ItemsListLine> lines;
    for (int n = 0; n < 25; ++n)
        lines.append({id(n), QStringLiteral("宝贝")});
    worker->ItemsList = lines;
    ASSERT_TRUE(runJob(TSellerThr::DeleteChecked));
    // The hook captures locals by reference, so it is cleared before they go out of scope.
    window.onLog = nullptr;

    ASSERT_TRUE(renewed);
    EXPECT_TRUE(onSaleIds().empty()) << "both batches carried out";
    EXPECT_TRUE(logged(QStringLiteral("表单令牌已失效，读取新令牌后重新发送:您的页面已过期，请刷新页面后重新操作。")));
    EXPECT_EQ(window.logTexts().count(QStringLiteral("webbrowser删除返回0.")), 2);
    // Counts the delete actions the simulator refused for their token. Exactly one means the
    // refused batch was resent once and went through with the fresh token.
    int refused = 0;
    const json state = sim.state();
    for (const json &a : state["actions"])
        refused += a["kind"] == "delete" && !a["token_ok"].get<bool>();
    EXPECT_EQ(refused, 1) << "the refused batch went out once more, not again and again";
}

TEST_F(ActionsTest, OffShelfMovesItemsToTheWarehouseWithATokenFromTheBrowser)
{
    // Three items are seeded; only items 1 and 3 are ticked, so item 2 must stay on sale.
    sim.seed({{"items", json::array({item(1, 10), item(2, 10), item(3, 10)})}});
    listShop();
    worker->ItemsList = {{id(1), QStringLiteral("a")}, {id(3), QStringLiteral("c")}};
    ASSERT_TRUE(runJob(TSellerThr::OffShelf));
    EXPECT_TRUE(logged(QStringLiteral("正在下架第1个到第2个宝贝...")));
    EXPECT_FALSE(shopItem(itemId(1))["on_sale"].get<bool>());
    EXPECT_TRUE(shopItem(itemId(2))["on_sale"].get<bool>());
    EXPECT_FALSE(shopItem(itemId(3))["on_sale"].get<bool>());
    // The two browser requests are the page the token is read from and then a single command
    // carrying both items.
    EXPECT_EQ(window.browserRequests().size(), 2) << "token page, then one command";
}

// The list writes an ID as markup ("&amp;", "&quot;", ...): the grid holds
// and the commands post the characters it stands for, as a browser reads
// and posts them, and the item's address is the one the link names.
TEST_F(ActionsTest, AnIdWrittenAsMarkupIsReadAndPostedAsItsCharacters)
{
    // The ID mixes the characters that markup escapes with one non-ASCII character. The grid must
    // hold it raw, and the address must percent-encode it.
    const std::string markup = "7001&\"<'>中";
    json odd = item(1, 10);
    odd["id"] = markup;
    sim.seed({{"items", json::array({odd, item(2, 10)})}});
    listShop();
    const auto rows = window.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].item.itemId, QString::fromStdString(markup));
    // Traced: & → %26, " → %22, < → %3C, ' → %27, > → %3E, and 中 → its three UTF-8 bytes
    // %E4%B8%AD.
    EXPECT_EQ(rows[0].item.itemUrl, u"https://item.taobao.com/item.htm?id=7001%26%22%3C%27%3E%E4%B8%AD"_qs);

    worker->ItemsList = {{rows[0].item.itemId, QStringLiteral("a")}};
    ASSERT_TRUE(runJob(TSellerThr::DeleteChecked));
    // Only item 2 is left on sale, so the delete command posted the decoded characters of the odd
    // ID.
    EXPECT_EQ(onSaleIds(), std::set<std::string>{itemId(2)});
}

TEST_F(ActionsTest, PriceEditsCutToCentsSkipBadRowsAndReportRefusals)
{
    // Multiplying these prices by 0.9 gives values where cutting and rounding disagree.
    sim.seed({{"items", json::array({item(1, 19.99), item(2, 5), item(3, 1.15)})}});
    listShop();

    // Row 2's old price text is empty, so that row is skipped; rows 1 and 3 are changed.
    worker->ItemsList = {{id(1), QStringLiteral("19.99")}, {id(2), QString()}, {id(3), QStringLiteral("1.15")}};
    worker->PriceType = TSellerThr::Multiply;
    worker->PriceValue = 0.9;
    const size_t progressBefore = window.progress().size();
    ASSERT_TRUE(runJob(TSellerThr::EditPrices));
    EXPECT_EQ(rowProgress(window, progressBefore, Progress::ItemJob), (Steps{{0, 3}, {1, 3}, {2, 3}, {3, 3}}))
        << "a skipped row is done too";
    EXPECT_TRUE(logged(QStringLiteral("第2个宝贝的原价格()不对，跳过...")));
    // 19.99 × 0.9 = 17.991 is cut to 17.99. Likewise 1.15 × 0.9 = 1.035 is cut to 1.03, where
    // rounding half up would give 1.04.
    EXPECT_EQ(shopItem(itemId(1))["price"], "17.99") << "17.991 is cut, not rounded";
    EXPECT_EQ(shopItem(itemId(3))["price"], "1.03") << "1.035 cut to 1.03";
    // The price command must carry the old price text from the row next to the new price.
    bool sentOldText = false;
    const json actions = sim.state()["actions"];
    for (const json &a : actions)
        sentOldText |= a["kind"] == "price" && a.value("old_text", "") == "19.99" && a.value("new_price", "") == "17.99";
    EXPECT_TRUE(sentOldText);
    // There are two successes, rows 1 and 3, and the closing line counts 2 confirmed and 0 not in
    // effect.
    EXPECT_EQ(window.logTexts().count(QStringLiteral("修改宝贝价格成功.")), 2);
    EXPECT_TRUE(logged(QStringLiteral("修改宝贝价格贝完毕...")));
    EXPECT_EQ(window.logTexts().last(), QStringLiteral("2个宝贝价格已确认，0个未生效"));
    // An answer is not a blocked page: each command reaches the seller
    // centre once, and none goes through the browser (nor into its history).
    EXPECT_EQ(sim.requests("path=%2Fauction%2Fmerchandise%2Fauction_list.json")["requests"].size(), 2u);
    for (const QString &url : window.browserRequests())
        EXPECT_FALSE(url.contains(QStringLiteral("newItemPrice"))) << qPrintable(url);

    // Division by zero and a subtraction below zero are skipped; the worker lives on.
    worker->ItemsList = {{id(2), QStringLiteral("5")}};
    worker->PriceType = TSellerThr::Divide;
    worker->PriceValue = 0;
    // Dividing by zero makes newPrice return -1, as the PriceRules table shows. The job logs that
    // value and skips the row.
    ASSERT_TRUE(runJob(TSellerThr::EditPrices));
    EXPECT_TRUE(logged(QStringLiteral("第1个宝贝的新价格(-1)不对，跳过...")));
    worker->PriceType = TSellerThr::Subtract;
    worker->PriceValue = 5;
    // 5 − 5 = 0 is not above zero, so the row is skipped.
    ASSERT_TRUE(runJob(TSellerThr::EditPrices));
    EXPECT_TRUE(logged(QStringLiteral("第1个宝贝的新价格(0)不对，跳过...")));
    // Above 0 but below a cent: cut to whole cents it would be 0.00.
    worker->PriceType = TSellerThr::Multiply;
    worker->PriceValue = 0.001;
    // 5 × 0.001 = 0.005 is above zero, but cut to cents it is 0.00, so the row is skipped too.
    ASSERT_TRUE(runJob(TSellerThr::EditPrices));
    EXPECT_TRUE(logged(QStringLiteral("第1个宝贝的新价格(0.005)不对，跳过...")));
    const json zeroRequests = sim.requests("path=%2Fauction%2Fmerchandise%2Fauction_list.json");
    for (const json &r : zeroRequests["requests"])
        EXPECT_EQ(r["target"].get<std::string>().find("newItemPrice=0.00"), std::string::npos);
    // After three skipped runs, item 2 still costs 5.00.
    EXPECT_EQ(shopItem(itemId(2))["price"], "5.00");

    // A stale token (the browser's page carries another one) is refused by
    // the seller centre and reported as a failure, not as success.
    const auto realBrowser = window.browserAnswer;
    window.browserAnswer = [realBrowser](const QString &url) {
        if (url == FormToken::managementPageUrl())
            return QStringLiteral("<input name='_tb_token_' type='hidden' value='stale'>");
        return realBrowser(url);
    };
    worker->ItemsList = {{id(2), QStringLiteral("5")}};
    worker->PriceType = TSellerThr::SetTo;
    worker->PriceValue = 6;
    worker->WebExecute = true;
    // Success lines are counted beforehand, so only this run's lines are compared.
    const int successesBefore = int(window.logTexts().count(QStringLiteral("修改宝贝价格成功.")));
    ASSERT_TRUE(runJob(TSellerThr::EditPrices));
    EXPECT_EQ(window.logTexts().count(QStringLiteral("修改宝贝价格成功.")), successesBefore);
    bool failed = false;
    for (const QString &line : window.logTexts())
        failed |= line.startsWith(QStringLiteral("修改宝贝价格失败:"));
    EXPECT_TRUE(failed);
    // The price is unchanged, which confirms the refusal took no effect.
    EXPECT_EQ(shopItem(itemId(2))["price"], "5.00");
}

TEST_F(ActionsTest, ABlockedPriceEditReplyGoesThroughTheBrowser)
{
    sim.seed({{"items", json::array({item(1, 20)})}});
    listShop();
    // The simulator answers the next price command once with a captcha page. The job must resend
    // that command through the browser, whose URL then carries newItemPrice=18.50.
    sim.misbehave({{"kind", "captcha"}, {"path", "/auction/merchandise/auction_list.json"}, {"count", 1}});
    worker->ItemsList = {{id(1), QStringLiteral("20")}};
    worker->PriceType = TSellerThr::SetTo;
    worker->PriceValue = 18.5;
    ASSERT_TRUE(runJob(TSellerThr::EditPrices));
    bool viaBrowser = false;
    for (const QString &url : window.browserRequests())
        viaBrowser |= url.contains(QStringLiteral("newItemPrice=18.50"));
    EXPECT_TRUE(viaBrowser);
    EXPECT_EQ(shopItem(itemId(1))["price"], "18.50");
    EXPECT_TRUE(logged(QStringLiteral("修改宝贝价格成功.")));
}

TEST_F(ActionsTest, CorrespondingPricesFillColumnSevenAndPriceRangesFail)
{
    // Three source items are seeded. 900001 and 900002 have one price each and differ in
    // hidden_field; 900003 has both a price and a price_high.
    sim.seed({{"items", json::array({item(1, 10)})},
              {"sources", json::array({{{"id", "900001"}, {"title", "源1"}, {"price", 12.5}, {"hidden_field", true}},
                                       {{"id", "900002"}, {"title", "源2"}, {"price", 8}, {"hidden_field", false}},
                                       {{"id", "900003"}, {"title", "源3"}, {"price", 8}, {"price_high", 9}}})}});
    // Five rows: source 1, no code, source 2, source 3, and source 1 again on the row left
    // unticked.
    const char *codes[] = {"900001", "", "900002", "900003", "900001"};
    for (int i = 0; i < 5; ++i) {
        SellerItem row;
        row.itemId = QString::number(i);
        row.merchantCode = QString::fromLatin1(codes[i]);
        window.addItemToCList(row, i != 4); // the last row is not ticked
    }
    // The reader runs on its own thread against the window. wait returns false if the thread is
    // still running after 60 s.
    TReadItemPriceThr reader(window);
    reader.start();
    ASSERT_TRUE(reader.wait(60000));
    EXPECT_EQ(window.gridCellText(0, ItemModel::ColCorrespondingPrice), QStringLiteral("12.50"));
    EXPECT_EQ(window.gridCellText(1, ItemModel::ColCorrespondingPrice), QString()) << "no merchant code";
    EXPECT_EQ(window.gridCellText(2, ItemModel::ColCorrespondingPrice), QStringLiteral("8.00")) << "from \"price\"";
    EXPECT_EQ(window.gridCellText(3, ItemModel::ColCorrespondingPrice), QString()) << "a price range is no price";
    EXPECT_EQ(window.gridCellText(4, ItemModel::ColCorrespondingPrice), QString()) << "not ticked";
    const QStringList log = window.logTexts();
    EXPECT_EQ(log.first(), QStringLiteral("开始读取对应价格..."));
    // Row index 3 is logged as the 4th item, because log lines count from 1.
    EXPECT_TRUE(log.contains(QStringLiteral("正在读取第4个宝贝的商家编码价格：900003")));
    // Rows 0 and 2 succeed; row 1 (no code) and row 3 (range) fail. Row 4 is never read.
    EXPECT_EQ(log.count(QStringLiteral("...成功.")), 2);
    EXPECT_EQ(log.count(QStringLiteral("...失败.")), 2);
    for (const auto &entry : window.logs())
        EXPECT_EQ(entry.logType, 1);
    // Only the four ticked rows count, so the total is 4. Each row read or failed adds one step.
    EXPECT_EQ(rowProgress(window, 0, Progress::PriceReader), (Steps{{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}))
        << "the ticked rows, read or failed";
}

// A merchant code is text; only as a whole is it an item ID. Pasted into
// the address, "&id=..." or "#..." in it would name another item.
TEST_F(ActionsTest, MerchantCodeStaysOneValueOfTheItemAddress)
{
    // Only 900002 exists as a source item.
    sim.seed({{"items", json::array({item(1, 10)})},
              {"sources", json::array({{{"id", "900002"}, {"title", "源2"}, {"price", 8}, {"hidden_field", true}}})}});
    // Pasted unencoded, each of these codes would change the address: "&id=" adds another id and
    // "#" starts a fragment. Encoded, each stays one id value that matches no source, so all three
    // rows fail.
    for (const char *code : {"900002&id=900001", "900002#1", "900002%26"}) {
        SellerItem row;
        row.merchantCode = QString::fromLatin1(code);
        window.addItemToCList(row, true);
    }
    // Clears the request log so that only the reader's page requests are checked.
    sim.clearRequests();
    TReadItemPriceThr reader(window);
    reader.start();
    ASSERT_TRUE(reader.wait(60000));
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(window.gridCellText(row, ItemModel::ColCorrespondingPrice), QString()) << "row " << row;
    EXPECT_EQ(window.logTexts().count(QStringLiteral("...失败.")), 3);
    std::vector<std::string> targets;
    const json requests = sim.requests("path=/item.htm");
    for (const json &r : requests["requests"])
        targets.push_back(r["target"].get<std::string>());
    // '&' → %26, '=' → %3D and '#' → %23. '%' itself becomes %25, so "%26" turns into "%2526".
    EXPECT_EQ(targets, (std::vector<std::string>{"/item.htm?id=900002%26id%3D900001", "/item.htm?id=900002%231",
                                                 "/item.htm?id=900002%2526"}));
}

TEST_F(ActionsTest, StoppedPriceReaderGivesUpThePageOnTheWay)
{
    sim.seed({{"items", json::array({item(1, 10)})},
              {"sources", json::array({{{"id", "900001"}, {"title", "源1"}, {"price", 12.5}, {"hidden_field", true}},
                                       {{"id", "900002"}, {"title", "源2"}, {"price", 8}, {"hidden_field", false}}})}});
    // The first source page is held for 30 s, far longer than the 10 s the stop is given.
    sim.misbehave({{"kind", "slow"}, {"path", "/item.htm?id=900001"}, {"delay_ms", 30000}, {"count", 1}});
    for (const char *code : {"900001", "900002"}) {
        SellerItem row;
        row.merchantCode = QString::fromLatin1(code);
        window.addItemToCList(row, true);
    }
    TReadItemPriceThr reader(window);
    reader.start();
    // Stops only once the first page has been requested, so the stop lands while that page is on
    // its way.
    ASSERT_TRUE(waitFor([&] { return !sim.requests("path=/item.htm")["requests"].empty(); }, 30000));
    reader.StopThr = true;
    // Ending within 10 s, against the 30 s delay, shows the stop gave up the page in flight.
    const bool ended = reader.wait(10000);
    if (!ended)
        reader.wait(); // a thread must not be destroyed while it runs
    ASSERT_TRUE(ended) << "the stop waited for the page";

    EXPECT_EQ(window.gridCellText(0, ItemModel::ColCorrespondingPrice), QString());
    EXPECT_EQ(window.gridCellText(1, ItemModel::ColCorrespondingPrice), QString()) << "read after the stop";
    EXPECT_EQ(window.logTexts().count(QStringLiteral("...成功.")), 0);
    // A single page request means the second row's page was never asked for.
    EXPECT_EQ(sim.requests("path=/item.htm")["requests"].size(), 1u);
}

TEST(PriceRules, OperationsAndTheCutToCents)
{
    // Each case applies newPrice and then the cut the job uses. An expected -1 marks an invalid
    // result: a zero divisor, or op 9, which matches no operation.
    const struct {
        int op;
        double base, operand, expected;
    } cases[] = {
        {TSellerThr::Add, 10, 2.5, 12.5},       {TSellerThr::Subtract, 10, 2.5, 7.5},
        {TSellerThr::Multiply, 19.99, 0.9, 17.99}, {TSellerThr::Divide, 10, 4, 2.5},
        {TSellerThr::Divide, 10, 0, -1},         {TSellerThr::DropDecimals, 25.8, 99, 25},
        {TSellerThr::SetTo, 3, 7.77, 7.77},      {9, 3, 7, -1},
        {TSellerThr::Add, 1.15, 0, 1.15},        {TSellerThr::Multiply, 17.999, 1, 17.99},
    };
    for (const auto &c : cases) {
        const double raw = TSellerThr::newPrice(c.op, c.base, c.operand);
        // Only positive results are cut to cents, so -1 reaches the comparison unchanged.
        const double price = raw > 0 ? TSellerThr::cutToCents(raw) : raw;
        EXPECT_DOUBLE_EQ(price, c.expected) << "op " << c.op << " base " << c.base << " operand " << c.operand;
    }
}
