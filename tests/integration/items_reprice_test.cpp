// Safe repricing against the simulator's shop: the limits and the floor
// keep rows out of a job, the new prices are read back (an edit answered
// as a success but not carried out is found), and undo puts back exactly
// the prices the job set, leaving alone an item changed in between.

#include "items/ItemModel.h"
#include "items/PriceJobHistory.h"
#include "items/TSellerThr.h"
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
    const json other = sim.login("reprice_shop");
    const auto reply = sim.get("sell.taobao.com",
                               "/auction/merchandise/auction_list.json?_input_charset=utf-8&_output_charset=utf-8"
                               "&action=goodsmanager%2FGoodsPriceEditAction&event_submit_do_edit_item=1&_tb_token_=" +
                                   other["token"].get<std::string>() + "&oldtext=21.00&newItemPrice=25.00&type=c&itemId=" +
                                   itemId(2),
                               {"Cookie: " + other["cookie_header"].get<std::string>()});
    ASSERT_TRUE(reply.ok);
    ASSERT_EQ(price(2), "25.00");

    items::PriceJobHistory history(db);
    const std::optional<items::PriceJobRecord> job = history.lastJob(session.accountName());
    ASSERT_TRUE(job);
    ASSERT_EQ(job->changes.size(), 4) << "every row sent was saved before the first request";
    QList<TSellerThr::ItemsListLine> undo;
    for (const items::PriceChange &c : job->changes)
        undo.append({c.itemId, items::moneyText(c.oldPrice), {}, {}, items::moneyText(c.newPrice)});
    const std::uint64_t before = lastActionSeq();
    worker->ItemsList = undo;
    worker->UndoJobId = job->jobId;
    ASSERT_TRUE(runJob(TSellerThr::UndoPrices));

    EXPECT_EQ(edited(before), (std::vector<std::string>{itemId(1), itemId(4)}));
    EXPECT_EQ(price(1), "10.00");
    EXPECT_EQ(price(2), "25.00") << "changed by someone else: left alone";
    EXPECT_EQ(price(3), "30.00");
    EXPECT_EQ(price(4), "40.00");
    EXPECT_TRUE(logged(u"第2个宝贝的价格已被改动(现为25.00，本程序改为21.00)，跳过..."_s));
    EXPECT_TRUE(logged(u"第3个宝贝的价格已是原价格30.00，跳过..."_s));
    EXPECT_EQ(window.logTexts().last(), u"2个宝贝价格已确认，0个未生效"_s);
    EXPECT_FALSE(history.lastJob(session.accountName())) << "the undone job is not offered again";
}

// The item-management page renews the form token (the shelving worker's
// login check opens it every three minutes); a job that outlives its token
// fetches a fresh one and sends the refused edit again.
TEST_F(RepriceTest, AnEditRefusedForARenewedTokenGoesOutAgainWithAFreshOne)
{
    sim.seed({{"items", json::array({item(1, 10), item(2, 20), item(3, 30)})}});
    listShop();
    bool renewed = false;
    window.onLog = [&](const QString &line) {
        if (line == u"修改宝贝价格成功."_s && !renewed) {
            renewed = true;
            ASSERT_TRUE(sim.get("sell.taobao.com", "/auction/merchandise/auction_list.htm", {"Cookie: " + cookies}).ok);
        }
    };
    worker->ItemsList = {{id(1), u"10.00"_s}, {id(2), u"20.00"_s}, {id(3), u"30.00"_s}};
    worker->PriceType = TSellerThr::Add;
    worker->PriceValue = 1;
    ASSERT_TRUE(runJob(TSellerThr::EditPrices));
    window.onLog = nullptr;

    ASSERT_TRUE(renewed);
    EXPECT_EQ(price(1), "11.00");
    EXPECT_EQ(price(2), "21.00");
    EXPECT_EQ(price(3), "31.00");
    EXPECT_EQ(window.logTexts().count(u"修改宝贝价格成功."_s), 3);
    EXPECT_EQ(window.logTexts().last(), u"3个宝贝价格已确认，0个未生效"_s);
}
