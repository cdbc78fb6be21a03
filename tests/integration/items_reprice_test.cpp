// Safe repricing against the simulator's shop: the limits and the floor
// keep rows out of a job, each row is planned from the price its item has
// just before its request, the new prices are read back (an edit answered
// as a success but not carried out is found), and undo puts back exactly
// the prices the job set, leaving alone an item changed in between, until
// every row is confirmed back.

#include "items/ItemModel.h"
#include "items/PriceJobHistory.h"
#include "items/TSellerThr.h"
#include "store/Query.h"
#include "web/Charset.h"

#include <QUrl>
#include <gtest/gtest.h>

#include <set>

#include "ItemWorkerFixture.h"

using nlohmann::json;
using namespace Qt::Literals::StringLiterals;

namespace {

std::string itemId(int n) { return std::to_string(760000 + n); }
QString id(int n) { return QString::fromStdString(itemId(n)); }

json item(int n, double price)
{
    return {{"id", itemId(n)}, {"title", "宝贝" + std::to_string(n)}, {"price", price}, {"stock", 5},
            {"sales", 1},      {"post_time", "2024-01-02 03:04"}};
}

class RepriceTest : public ItemWorkerFixture {
protected:
    RepriceTest() : ItemWorkerFixture("reprice_shop") {}

    void listShop()
    {
        startWorker().setPauseScale(0);
        worker->PriceDisStr.clear();
        ASSERT_TRUE(runJob(TSellerThr::ListItems));
    }

    std::string price(int n)
    {
        const json state = sim.state("items=all");
        for (const json &i : state["items"])
            if (i["id"] == itemId(n))
                return i["price"].get<std::string>();
        return {};
    }

    // The items the price edits since `fromSeq` named, in order.
    std::vector<std::string> edited(std::uint64_t fromSeq)
    {
        std::vector<std::string> ids;
        const json actions = sim.actions("price");
        for (const json &a : actions)
            if (a["seq"].get<std::uint64_t>() > fromSeq)
                ids.push_back(a["ids"][0]);
        return ids;
    }

    std::uint64_t lastActionSeq() { return sim.state()["last_action_seq"].get<std::uint64_t>(); }

    // The grid's price of an item, as the worker left it.
    QString gridPrice(int n)
    {
        for (const auto &row : window.rows())
            if (row.item.itemId == id(n))
                return ItemModel::displayText(row.item.price);
        return {};
    }

    bool logged(const QString &line) const { return window.logTexts().contains(line); }

    // The seller changes an item's price in the seller centre, behind the
    // program's back.
    void setPriceElsewhere(int n, const std::string &price)
    {
        const json other = sim.login("reprice_shop");
        const auto reply =
            sim.get("sell.taobao.com",
                    "/auction/merchandise/auction_list.json?_input_charset=utf-8&_output_charset=utf-8"
                    "&action=goodsmanager%2FGoodsPriceEditAction&event_submit_do_edit_item=1&_tb_token_=" +
                        other["token"].get<std::string>() + "&oldtext=1.00&newItemPrice=" + price + "&type=c&itemId=" +
                        itemId(n),
                    {"Cookie: " + other["cookie_header"].get<std::string>()});
        ASSERT_TRUE(reply.ok);
        ASSERT_EQ(this->price(n), price);
    }

    // Undo as the item page hands it over: every row of the job still not
    // back, the price now unknown (no grid row holds the item).
    void undoLastJob()
    {
        const std::optional<items::PriceJobRecord> job = items::PriceJobHistory(db).lastJob(session.accountName());
        ASSERT_TRUE(job);
        QList<TSellerThr::ItemsListLine> undo;
        for (const items::PriceChange &c : job->changes)
            undo.append({c.itemId, items::moneyText(c.oldPrice), QString::fromUtf16(items::kUnknownPriceText), {},
                         items::moneyText(c.newPrice)});
        worker->ItemsList = undo;
        worker->UndoJobId = job->jobId;
        ASSERT_TRUE(runJob(TSellerThr::UndoPrices));
    }

    // The items of the account's job on offer for undo.
    std::vector<std::string> offeredForUndo()
    {
        std::vector<std::string> ids;
        if (const auto job = items::PriceJobHistory(db).lastJob(session.accountName()))
            for (const items::PriceChange &c : job->changes)
                ids.push_back(c.itemId.toStdString());
        return ids;
    }

    // The oldtext of each price edit since `fromSeq`.
    std::vector<std::string> oldTexts(std::uint64_t fromSeq)
    {
        std::vector<std::string> texts;
        for (const json &a : sim.actions("price"))
            if (a["seq"].get<std::uint64_t>() > fromSeq)
                texts.push_back(a["old_text"]);
        return texts;
    }
};

} // namespace

TEST_F(RepriceTest, LimitsAndTheFloorKeepRowsOutOfTheJob)
{
    sim.seed({{"items", json::array({item(1, 10), item(2, 10), item(3, 10), item(4, 10)})}});
    listShop();
    const std::uint64_t before = lastActionSeq();
    // From the corresponding price ×1.2: 12 (+20 %), 18 (+80 %), 12 under
    // a floor of 11 + 2, and a row without a corresponding price, which no
    // floor holds back.
    worker->ItemsList = {{id(1), u"10.00"_s, u"10.00"_s, u"10.00"_s},
                         {id(2), u"15.00"_s, u"10.00"_s, u"15.00"_s},
                         {id(3), u"10.00"_s, u"10.00"_s, u"11.00"_s},
                         {id(4), u"9.00"_s, u"10.00"_s, QString()}};
    worker->PriceType = TSellerThr::Multiply;
    worker->PriceValue = 1.2;
    worker->PriceLimits = {50, true, 2, false};
    ASSERT_TRUE(runJob(TSellerThr::EditPrices));

    EXPECT_EQ(edited(before), (std::vector<std::string>{itemId(1), itemId(4)}));
    EXPECT_TRUE(logged(u"第2个宝贝的新价格(18.00)变动+80.0%，超过限制50%，跳过..."_s));
    EXPECT_TRUE(logged(u"第3个宝贝的新价格(12.00)低于底价13.00，跳过..."_s));
    EXPECT_EQ(price(1), "12.00");
    EXPECT_EQ(price(2), "10.00");
    EXPECT_EQ(price(3), "10.00");
    EXPECT_EQ(price(4), "10.80");
    EXPECT_EQ(window.logTexts().last(), u"2个宝贝价格已确认，0个未生效"_s);
}

TEST_F(RepriceTest, ReadBackFindsASilentRefusalAndUndoPutsBackOnlyWhatTheJobSet)
{
    sim.seed({{"items", json::array({item(1, 10), item(2, 20), item(3, 30), item(4, 40)})}});
    listShop();
    sim.control("POST", "/__sim/prices", {{"ignore_ids", {itemId(3)}}});
    QList<TSellerThr::ItemsListLine> lines;
    for (int n = 1; n <= 4; ++n)
        lines.append({id(n), QString::number(10 * n) + u".00"_s, QString::number(10 * n) + u".00"_s});
    worker->ItemsList = lines;
    worker->PriceType = TSellerThr::Add;
    worker->PriceValue = 1;
    ASSERT_TRUE(runJob(TSellerThr::EditPrices));

    // Item 3's edit was answered as a success and changed nothing.
    EXPECT_EQ(window.logTexts().count(u"修改宝贝价格成功."_s), 4);
    EXPECT_EQ(price(3), "30.00");
    EXPECT_TRUE(logged(u"宝贝"_s + id(3) + u"的价格未生效：应为31.00，现为30.00"_s));
    EXPECT_EQ(window.logTexts().last(), u"3个宝贝价格已确认，1个未生效"_s);
    // The grid shows what the marketplace has.
    EXPECT_EQ(gridPrice(1), u"11"_s);
    EXPECT_EQ(gridPrice(3), u"30"_s);

    // Someone else changes item 2 before the undo.
    setPriceElsewhere(2, "25.00");

    // Item 3 never left its price: nothing of it to undo.
    EXPECT_EQ(offeredForUndo(), (std::vector<std::string>{itemId(1), itemId(2), itemId(4)}));
    const std::uint64_t before = lastActionSeq();
    undoLastJob();

    EXPECT_EQ(edited(before), (std::vector<std::string>{itemId(1), itemId(4)}));
    EXPECT_EQ(price(1), "10.00");
    EXPECT_EQ(price(2), "25.00") << "changed by someone else: left alone";
    EXPECT_EQ(price(3), "30.00");
    EXPECT_EQ(price(4), "40.00");
    EXPECT_TRUE(logged(u"第2个宝贝的价格已被改动(现为25.00，本程序改为21.00)，跳过..."_s));
    EXPECT_TRUE(logged(u"2个宝贝价格已确认，0个未生效"_s));
    EXPECT_EQ(window.logTexts().last(), u"还有1个宝贝没有确认恢复原价格，可以再次撤销。"_s);
    EXPECT_EQ(offeredForUndo(), (std::vector<std::string>{itemId(2)})) << "the rows put back are not offered again";
}

// The grid's price is only where the preview started: each row's item is
// read just before its request, and a changed price is planned anew under
// the same limits. The window's own statements meanwhile stay out of the
// job's history writes.
TEST_F(RepriceTest, AnItemChangedSinceTheListingIsPlannedFromItsPriceNow)
{
    sim.seed({{"items", json::array({item(1, 10), item(2, 20), item(3, 10)})}});
    listShop();
    setPriceElsewhere(1, "25.00");
    setPriceElsewhere(3, "0.50");
    // A window statement in a transaction of the window's connection while
    // the job runs, given up after it.
    db.exec(u"BEGIN"_s);
    store::Query settings(db);
    settings.open(u"SELECT * FROM users"_s);
    const std::uint64_t before = lastActionSeq();
    worker->ItemsList = {{id(1), u"10.00"_s, u"10.00"_s}, {id(2), u"20.00"_s, u"20.00"_s}, {id(3), u"10.00"_s, u"10.00"_s}};
    worker->PriceType = TSellerThr::Add;
    worker->PriceValue = 1;
    ASSERT_TRUE(runJob(TSellerThr::EditPrices));
    settings.close();
    db.exec(u"ROLLBACK"_s);

    EXPECT_EQ(edited(before), (std::vector<std::string>{itemId(1), itemId(2)}));
    EXPECT_EQ(oldTexts(before), (std::vector<std::string>{"25.00", "20.00"}));
    EXPECT_EQ(price(1), "26.00") << "not 11.00, a cut of 56 %";
    EXPECT_EQ(price(2), "21.00");
    EXPECT_EQ(price(3), "0.50");
    EXPECT_TRUE(logged(u"第1个宝贝的价格已从10.00变为25.00，按现价重新计算..."_s));
    EXPECT_TRUE(logged(u"第3个宝贝的价格已从10.00变为0.50，按现价重新计算..."_s));
    EXPECT_TRUE(logged(u"第3个宝贝的新价格(1.50)变动+200.0%，超过限制50%，跳过..."_s));

    // The history holds the prices the items really had.
    const std::optional<items::PriceJobRecord> job = items::PriceJobHistory(db).lastJob(session.accountName());
    ASSERT_TRUE(job) << "kept apart from the window's transaction";
    ASSERT_EQ(job->changes.size(), 2);
    EXPECT_DOUBLE_EQ(job->changes[0].oldPrice, 25);
    EXPECT_DOUBLE_EQ(job->changes[0].newPrice, 26);
    EXPECT_DOUBLE_EQ(job->changes[1].oldPrice, 20);
    undoLastJob();
    EXPECT_EQ(price(1), "25.00");
    EXPECT_EQ(price(2), "20.00");
}

// A cut of 40 % undone is a rise of 67 %: undo returns to a price the shop
// had and the change limit does not hold it. A row counts as undone only
// once its old price is read back; until then the job stays on offer.
TEST_F(RepriceTest, UndoIsNotHeldByTheLimitAndStaysOnOfferUntilEveryRowIsBack)
{
    sim.seed({{"items", json::array({item(1, 10), item(2, 20)})}});
    listShop();
    worker->ItemsList = {{id(1), u"10.00"_s, u"10.00"_s}, {id(2), u"20.00"_s, u"20.00"_s}};
    worker->PriceType = TSellerThr::Multiply;
    worker->PriceValue = 0.6;
    ASSERT_TRUE(runJob(TSellerThr::EditPrices));
    ASSERT_EQ(price(1), "6.00");
    ASSERT_EQ(price(2), "12.00");

    // Item 2's page cannot be read while the undo runs.
    sim.misbehave({{"kind", "status"}, {"status", 500}, {"host", "item.taobao.com"},
                   {"path", "/item.htm?id=" + itemId(2)}, {"count", -1}});
    std::uint64_t before = lastActionSeq();
    undoLastJob();
    EXPECT_EQ(edited(before), (std::vector<std::string>{itemId(1)}));
    EXPECT_EQ(oldTexts(before), (std::vector<std::string>{"6.00"})) << "the price the item has now";
    EXPECT_EQ(price(1), "10.00");
    EXPECT_EQ(price(2), "12.00");
    EXPECT_TRUE(logged(u"第2个宝贝的当前价格没有读到，跳过..."_s));
    EXPECT_EQ(window.logTexts().last(), u"还有1个宝贝没有确认恢复原价格，可以再次撤销。"_s);
    EXPECT_EQ(offeredForUndo(), (std::vector<std::string>{itemId(2)}));

    sim.misbehave({{"clear", true}});
    before = lastActionSeq();
    undoLastJob();
    EXPECT_EQ(edited(before), (std::vector<std::string>{itemId(2)}));
    EXPECT_EQ(price(2), "20.00");
    EXPECT_EQ(window.logTexts().last(), u"1个宝贝价格已确认，0个未生效"_s);
    EXPECT_TRUE(offeredForUndo().empty());
}

// The item-management page renews the form token (the shelving worker's
// login check opens it every three minutes); a job that outlives its token
// fetches a fresh one and sends the refused edit again.
TEST_F(RepriceTest, AnEditRefusedForARenewedTokenGoesOutAgainWithAFreshOne)
{
    sim.seed({{"items", json::array({item(1, 10), item(2, 20), item(3, 30), item(4, 40)})}});
    listShop();
    bool renewed = false;
    window.onLog = [&](const QString &line) {
        if (line == u"修改宝贝价格成功."_s && !renewed) {
            renewed = true;
            ASSERT_TRUE(sim.get("sell.taobao.com", "/auction/merchandise/auction_list.htm", {"Cookie: " + cookies}).ok);
        }
    };
    // Item 4's price is locked by a promotion: a refusal no fresh token
    // changes.
    sim.control("POST", "/__sim/prices", {{"refuse_ids", {itemId(4)}}});
    const std::uint64_t before = lastActionSeq();
    worker->ItemsList = {{id(1), u"10.00"_s}, {id(2), u"20.00"_s}, {id(3), u"30.00"_s}, {id(4), u"40.00"_s}};
    worker->PriceType = TSellerThr::Add;
    worker->PriceValue = 1;
    ASSERT_TRUE(runJob(TSellerThr::EditPrices));
    window.onLog = nullptr;

    ASSERT_TRUE(renewed);
    EXPECT_EQ(price(1), "11.00");
    EXPECT_EQ(price(2), "21.00");
    EXPECT_EQ(price(3), "31.00");
    EXPECT_EQ(price(4), "40.00");
    EXPECT_EQ(window.logTexts().count(u"修改宝贝价格成功."_s), 3);
    EXPECT_EQ(edited(before), (std::vector<std::string>{itemId(1), itemId(2), itemId(2), itemId(3), itemId(4)}))
        << "the edit refused for its token once more, the locked one once";
    int refusalsLogged = 0;
    for (const QString &line : window.logTexts())
        refusalsLogged += line.startsWith(u"表单令牌已失效，读取新令牌后重新发送:"_s) && line.contains(u"TOKEN_INVALID"_s);
    EXPECT_EQ(refusalsLogged, 1);
    bool lockedLogged = false;
    for (const QString &line : window.logTexts())
        lockedLogged |= line.startsWith(u"修改宝贝价格失败:"_s) && line.contains(u"PRICE_LOCKED"_s);
    EXPECT_TRUE(lockedLogged);
    for (const QString &url : window.browserRequests())
        EXPECT_FALSE(url.contains(u"newItemPrice"_s)) << "an answer is not loaded again in the browser: " << qPrintable(url);
    EXPECT_EQ(window.logTexts().last(), u"3个宝贝价格已确认，1个未生效"_s);
}

// A shop listed twice has two grid rows of each item: ticked both, the
// item is changed once ("加上 1" twice would otherwise add 2, the second row
// planned from the price the first one set).
TEST_F(RepriceTest, AnItemListedTwiceIsChangedOnce)
{
    sim.seed({{"items", json::array({item(1, 10), item(2, 20)})}});
    listShop();
    const std::uint64_t before = lastActionSeq();
    worker->ItemsList = {{id(1), u"10.00"_s, u"10.00"_s}, {id(2), u"20.00"_s, u"20.00"_s}, {id(1), u"10.00"_s, u"10.00"_s}};
    worker->PriceType = TSellerThr::Add;
    worker->PriceValue = 1;
    ASSERT_TRUE(runJob(TSellerThr::EditPrices));
    EXPECT_EQ(edited(before), (std::vector<std::string>{itemId(1), itemId(2)}));
    EXPECT_EQ(price(1), "11.00");
    EXPECT_TRUE(logged(u"第3个宝贝的宝贝ID("_s + id(1) + u")在本次任务中已出现过，跳过..."_s));
    EXPECT_EQ(offeredForUndo(), (std::vector<std::string>{itemId(1), itemId(2)}));
}
