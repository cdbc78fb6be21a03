// The item worker's listing and category jobs against the simulator's shop,
// with the real database file and the recording window.

#include "app/PageDump.h"
#include "items/TSellerThr.h"
#include "session/MarketSession.h"
#include "store/Database.h"
#include "store/Query.h"
#include "store/UserSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ItemWorkerFixture.h"

using nlohmann::json;
using testsupport::waitFor;

namespace {

json item(int id, const std::string &title, double price, int sales = 3)
{
    return {{"id", std::to_string(500000 + id)},
            {"title", title},
            {"price", price},
            {"stock", 7},
            {"sales", sales},
            {"post_time", "2024-05-06 07:08"},
            {"code", ""}};
}

class ListingTest : public ItemWorkerFixture {
protected:
    ListingTest() : ItemWorkerFixture("list_shop") {}

    int tableRows()
    {
        store::Query q(db);
        q.open(QStringLiteral("SELECT count(*) AS n FROM SellerItems"), {});
        return q.fieldInt(QStringLiteral("n"));
    }

    int countLogs(const QString &prefix) const
    {
        int n = 0;
        for (const QString &line : window.logTexts())
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }

};

} // namespace

TEST_F(ListingTest, TwoBandsOfThreeAndFivePagesListTwiceIntoGridAndOnceIntoTable)
{
    json items = json::array();
    for (int i = 0; i < 120; ++i)
        items.push_back(item(i, "低价宝贝" + std::to_string(i), 10 + i % 40, i % 2));
    for (int i = 0; i < 200; ++i)
        items.push_back(item(1000 + i, "中价宝贝" + std::to_string(i), 60.5, 4));
    sim.seed({{"items", items}});

    TSellerThr &w = startWorker();
    w.PriceDisStr = QStringLiteral("0-50\n50.01-100");
    w.OnlyReadNoSellCount = true;
    ASSERT_TRUE(runJob(TSellerThr::ListItems));

    EXPECT_EQ(countLogs(QStringLiteral("总页数：")), 2) << "once per band";
    EXPECT_EQ(countLogs(QStringLiteral("正在读取第3/3页")), 1);
    EXPECT_EQ(countLogs(QStringLiteral("正在读取第5/5页")), 1);
    EXPECT_EQ(countLogs(QStringLiteral("正在读取第6/")), 0);
    EXPECT_TRUE(window.logTexts().contains(QStringLiteral("正在读取第一个价格段的宝贝列表...0=50")));
    EXPECT_TRUE(window.logTexts().contains(QStringLiteral("正在读取第2个价格段的宝贝列表...50.01=100")));
    EXPECT_EQ(window.logTexts().last(), QStringLiteral("检测完成，共读取320个宝贝."));
    for (const auto &entry : window.logs())
        EXPECT_EQ(entry.logType, int(TSellerThr::ListItems)) << qPrintable(entry.text);

    const auto rows = window.rows();
    ASSERT_EQ(rows.size(), 320u);
    int ticked = 0;
    for (const auto &r : rows) {
        ticked += r.checked ? 1 : 0;
        EXPECT_EQ(r.checked, r.item.sellCount == 0) << "只列没销量: only rows without sales arrive ticked";
    }
    EXPECT_EQ(ticked, 60);
    EXPECT_EQ(rows[0].item.postTime, QDateTime(QDate(2024, 5, 6), QTime(7, 8)));
    EXPECT_EQ(tableRows(), 320);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("itemlist"))));

    // A second listing appends to the grid; the table holds only the new one.
    ASSERT_TRUE(runJob(TSellerThr::ListItems));
    EXPECT_EQ(window.rows().size(), 640u);
    EXPECT_EQ(tableRows(), 320);
}

TEST_F(ListingTest, StopEndsTheJobAfterTheCurrentPageAndTheNextListingRunsInFull)
{
    json items = json::array();
    for (int i = 0; i < 400; ++i)
        items.push_back(item(i, "宝贝" + std::to_string(i), 20));
    sim.seed({{"items", items}});
    sim.misbehave({{"kind", "slow"}, {"path", "/auction/merchandise/auction_list.htm?type=11&page=2"},
                   {"delay_ms", 1500}, {"count", 1}});

    TSellerThr &w = startWorker();
    w.PriceDisStr.clear();
    w.handJob(TSellerThr::ListItems);
    ASSERT_TRUE(waitFor([&] { return countLogs(QStringLiteral("正在读取第2/10页")) == 1; }, 30000));
    w.StopThr = true;
    ASSERT_TRUE(waitFor([&] { return window.sellerDoneCount() == 1; }, 30000));
    EXPECT_EQ(window.logTexts().last(), QStringLiteral("检测完成，共读取80个宝贝."));
    EXPECT_EQ(countLogs(QStringLiteral("正在读取第3/")), 0);
    int thirdPageRequests = 0;
    const json requests = sim.requests("path=/auction/merchandise/auction_list.htm");
    for (const json &r : requests["requests"])
        thirdPageRequests += r["target"].get<std::string>().find("&page=3") != std::string::npos ? 1 : 0;
    EXPECT_EQ(thirdPageRequests, 0) << "no page is fetched ahead once the listing is stopped";

    ASSERT_TRUE(runJob(TSellerThr::ListItems));
    EXPECT_EQ(window.logTexts().last(), QStringLiteral("检测完成，共读取400个宝贝."));
    EXPECT_EQ(tableRows(), 400);
}

TEST_F(ListingTest, GroupingModeShowsSimilarItemsBelowTheirFirstMember)
{
    sim.seed({{"items", json::array({item(1, "夏季新款连衣裙 红色", 30), item(2, "独一无二的帽子", 30),
                                     item(3, "夏季新款连衣裙 蓝色", 30), item(4, "夏季新款连衣裙 红色", 30),
                                     item(5, "冬季外套", 30)})}});
    TSellerThr &w = startWorker();
    w.PriceDisStr.clear();
    w.OnlyReadOnlineItem = false;
    w.ItemCharsCount = 7;
    ASSERT_TRUE(runJob(TSellerThr::ListItems));

    const auto rows = window.rows();
    ASSERT_EQ(rows.size(), 1u) << "only groups of similar items are shown";
    EXPECT_TRUE(rows[0].checked);
    ASSERT_EQ(rows[0].children.size(), 2u);
    // The list is newest first; whichever member was read first heads it.
    QStringList members{rows[0].item.title, rows[0].children[0].title, rows[0].children[1].title};
    members.sort();
    EXPECT_EQ(members, (QStringList{QStringLiteral("夏季新款连衣裙 红色"), QStringLiteral("夏季新款连衣裙 红色"),
                                    QStringLiteral("夏季新款连衣裙 蓝色")}));
    EXPECT_EQ(tableRows(), 5);
}

TEST_F(ListingTest, CategoriesReadTwiceGiveOneSet)
{
    TSellerThr &w = startWorker();
    ASSERT_TRUE(runJob(TSellerThr::ReadCategories));
    const QStringList first = window.categories();
    const QStringList shop = window.shopCategories();
    ASSERT_GT(first.size(), 1);
    EXPECT_TRUE(first[0].startsWith(QLatin1Char('=')));
    ASSERT_GT(shop.size(), 0);
    for (const QString &line : shop)
        EXPECT_FALSE(line.section(QLatin1Char('='), 0, 0).contains(QLatin1Char(','))) << qPrintable(line);
    ASSERT_TRUE(runJob(TSellerThr::ReadCategories));
    EXPECT_EQ(window.categories(), first);
    EXPECT_EQ(window.shopCategories(), shop);
    EXPECT_EQ(window.logTexts().last(), QStringLiteral("读取类目完成。"));
    (void)w;
}

TEST_F(ListingTest, AnEmptiedDatabaseEndsTheWorkerWithoutLosingTheProcess)
{
    db.close();
    QFile::remove(dir.filePath(QStringLiteral("kwdba.dat")));
    TSellerThr &w = startWorker();
    w.handJob(TSellerThr::ListItems);
    ASSERT_TRUE(w.wait(30000));
    EXPECT_FALSE(w.failure().isEmpty()) << "the table could not be emptied";
    EXPECT_EQ(window.sellerDoneCount(), 0);
}

TEST_F(ListingTest, ChosenCategoryAndShopCategoryNarrowTheListing)
{
    json items = json::array();
    for (int i = 0; i < 50; ++i) {
        json it = item(i, "宝贝" + std::to_string(i), 20);
        it["category"] = i % 2 ? "50010850" : "50000671";
        it["shop_category"] = i % 5 == 0 ? "1101" : "1102";
        items.push_back(it);
    }
    sim.seed({{"items", items}});
    TSellerThr &w = startWorker();
    w.PriceDisStr.clear();
    w.CatID = QStringLiteral("50000671");
    ASSERT_TRUE(runJob(TSellerThr::ListItems));
    EXPECT_EQ(window.rows().size(), 25u);
    w.ShopCatID = QStringLiteral("1101");
    ASSERT_TRUE(runJob(TSellerThr::ListItems));
    EXPECT_EQ(window.rows().size(), 25u + 5u) << "both filters together";
    bool sentBoth = false;
    const json requests = sim.requests("path=/auction/merchandise/auction_list.htm");
    for (const json &r : requests["requests"])
        sentBoth |= r["target"].get<std::string>().find("&category=50000671&scatid=1101") != std::string::npos;
    EXPECT_TRUE(sentBoth);
}
