// The item worker's listing and category jobs against the simulator's shop,
// with the real database file and the recording window.

#include "items/ItemModel.h"
#include "items/TReadItemPriceThr.h"
#include "items/TSellerThr.h"
#include "session/MarketSession.h"
#include "store/Database.h"
#include "store/Query.h"
#include "store/UserSettings.h"
#include "worker/PageDump.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

#include <sys/mount.h>
#include <random>
#include <set>

#include "ItemWorkerFixture.h"

using nlohmann::json;
using testsupport::waitFor;

namespace {

using namespace Qt::StringLiterals;

// Item IDs are 500000 + id. Price and sales vary by call; stock 7 and the post time are fixed, and
// there is no code.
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

// Fixture for the listing and category jobs on shop "list_shop". It reads the SellerItems table
// through the fixture's database handle and counts log lines by prefix.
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
    // With this flag every row is still listed, but only rows without sales arrive ticked; the
    // loop below checks it.
    w.OnlyReadNoSellCount = true;
    ASSERT_TRUE(runJob(TSellerThr::ListItems));

    // Band 1 has 120 items, which is 3 pages of 40. Band 2 has the 200 items at 60.5, which is 5
    // pages. That makes 8 pages and 320 rows.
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
    // The seeded post time text "2024-05-06 07:08" must arrive as this date and time.
    EXPECT_EQ(rows[0].item.postTime, QDateTime(QDate(2024, 5, 6), QTime(7, 8)));
    // The table holds each listed item once: 320.
    EXPECT_EQ(tableRows(), 320);
    // The dump holds the last page read, as if every page had been written.
    QFile dump(dir.filePath(QStringLiteral("itemlist")));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    const QByteArray dumped = dump.readAll();
    EXPECT_TRUE(dumped.contains(rows.back().item.itemId.toUtf8())) << "the last page's last row";
    // Each page overwrites the dump, so only the final page's IDs remain in it.
    EXPECT_FALSE(dumped.contains(rows.front().item.itemId.toUtf8())) << "not the first page";

    // Progress: pages read of the pages known (a band whose page 1 is not
    // read yet counts one page), with the items read so far.
    const std::vector<ItemWindow::JobProgress> progress = window.progress();
    // One report before any page plus one for each of the 8 pages makes 9.
    ASSERT_EQ(progress.size(), 9u) << "one report before the first page, one per page";
    const auto step = [&](size_t i) { return std::tuple(progress[i].done, progress[i].total, progress[i].items); };
    // Before any page is read, each unread band counts as one page, so the total is 2.
    EXPECT_EQ(step(0), std::tuple(0, 2, 0));
    // After band 1's first page: 1 done, of 3 pages plus 1 for the unread band 2, with 40 items.
    EXPECT_EQ(step(1), std::tuple(1, 4, 40)) << "band 1 has 3 pages, band 2 is not read yet";
    // Report 4 follows band 2's first page: 3 + 5 = 8 pages known and 4 × 40 = 160 items.
    EXPECT_EQ(step(4), std::tuple(4, 8, 160)) << "band 2's page 1 tells its 5 pages";
    EXPECT_EQ(step(8), std::tuple(8, 8, 320));
    // Each later report adds exactly one page, and neither the total nor the item count ever
    // drops.
    for (size_t i = 1; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].source, ItemWindow::JobProgress::ItemJob);
        EXPECT_EQ(progress[i].done, progress[i - 1].done + 1);
        EXPECT_GE(progress[i].total, progress[i - 1].total);
        EXPECT_GE(progress[i].items, progress[i - 1].items);
    }

    // A second listing appends to the grid; the table holds only the new one.
    ASSERT_TRUE(runJob(TSellerThr::ListItems));
    // The grid doubles to 640 rows, while the table is emptied and refilled to 320.
    EXPECT_EQ(window.rows().size(), 640u);
    EXPECT_EQ(tableRows(), 320);
}

// "停止" while a list page is on the way: the page is given up at once (it
// would come only after 30 s), nothing after it is asked for, the listing
// ends with the rows of the pages read before it, and the next listing runs
// in full.
struct StopCase {
    // Shown in test names and in failure messages through PrintTo.
    const char *name;
    // The page the simulator holds back for 30 s; pages are numbered from 1.
    int delayedPage;
    // Rows expected once stopped: 40 for each page before the delayed one.
    int rowsBefore;
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class ListingStop : public ListingTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ListingStop, GivesUpThePageOnTheWay)
{
    const StopCase &c = GetParam();
    json items = json::array();
    for (int i = 0; i < 400; ++i)
        items.push_back(item(i, "宝贝" + std::to_string(i), 20));
    sim.seed({{"items", items}});
    // The delayed path is the listing's page URL, as the worker asks for it when the band memo is
    // empty.
    const std::string delayedPath = "/auction/merchandise/auction_list.htm?type=11&page=" + std::to_string(c.delayedPage);
    sim.misbehave({{"kind", "slow"}, {"path", delayedPath}, {"delay_ms", 30000}, {"count", 1}});

    TSellerThr &w = startWorker();
    w.PriceDisStr.clear();
    // Unlike runJob, handJob returns at once, so the test can stop the job while it runs.
    w.handJob(TSellerThr::ListItems);
    // The page is on its way once the simulator has its request, and the
    // listing waits for it once it says it reads it (after the page before).
    const QString reading = QStringLiteral("正在读取第") + QString::number(c.delayedPage) + QStringLiteral("/");
    // For page 2, the condition also waits for the log line about reading page 2. The stop then
    // comes while the listing waits for that page, not while it still handles page 1.
    ASSERT_TRUE(waitFor([&] {
        return !sim.requests("path=" + delayedPath)["requests"].empty() && (c.delayedPage == 1 || countLogs(reading) == 1);
    }, 30000));
    w.StopThr = true;
    // The done count reaches 1 within 10 s, well under the 30 s delay, so the stop did not wait
    // for the page.
    ASSERT_TRUE(waitFor([&] { return window.sellerDoneCount() == 1; }, 10000)) << "the stop waited for the page";

    EXPECT_EQ(window.logTexts().last(),
              QStringLiteral("检测完成，共读取") + QString::number(c.rowsBefore) + QStringLiteral("个宝贝."));
    EXPECT_EQ(countLogs(QStringLiteral("第") + QString::number(c.delayedPage) + QStringLiteral("页共计到")), 0)
        << "the page given up was taken as read";
    EXPECT_EQ(int(window.rows().size()), c.rowsBefore);
    int laterPageRequests = 0;
    const json requests = sim.requests("path=/auction/merchandise/auction_list.htm");
    for (const json &r : requests["requests"]) {
        const std::string target = r["target"];
        // The page number is the text after the last "page=" in each request target.
        const int page = std::stoi(target.substr(target.rfind("page=") + 5));
        laterPageRequests += page > c.delayedPage ? 1 : 0;
    }
    EXPECT_EQ(laterPageRequests, 0) << "no page is fetched ahead once the listing is stopped";

    // A listing after the stop reads all 400 items and refills the table.
    ASSERT_TRUE(runJob(TSellerThr::ListItems));
    EXPECT_EQ(window.logTexts().last(), QStringLiteral("检测完成，共读取400个宝贝."));
    EXPECT_EQ(tableRows(), 400);
}

// The first page gives up everything, so 0 rows; the second keeps page 1's 40 rows.
INSTANTIATE_TEST_SUITE_P(Table, ListingStop, ::testing::Values(
    StopCase{"firstPage", 1, 0},
    StopCase{"secondPage", 2, 40}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ListingTest, GroupingModeShowsSimilarItemsBelowTheirFirstMember)
{
    // Items 1, 3 and 4 share the first seven characters of their titles; items 2 and 5 match
    // nothing.
    sim.seed({{"items", json::array({item(1, "夏季新款连衣裙 红色", 30), item(2, "独一无二的帽子", 30),
                                     item(3, "夏季新款连衣裙 蓝色", 30), item(4, "夏季新款连衣裙 红色", 30),
                                     item(5, "冬季外套", 30)})}});
    TSellerThr &w = startWorker();
    w.PriceDisStr.clear();
    w.OnlyReadOnlineItem = false;
    // The grouping mode compares titles by their first 7 characters.
    w.ItemCharsCount = 7;
    ASSERT_TRUE(runJob(TSellerThr::ListItems));

    const auto rows = window.rows();
    // All five items are stored, but the grid holds only the one group: a ticked head with two
    // children.
    ASSERT_EQ(rows.size(), 1u) << "only groups of similar items are shown";
    EXPECT_TRUE(rows[0].checked);
    ASSERT_EQ(rows[0].children.size(), 2u);
    // The list is newest first; whichever member was read first heads it.
    QStringList members{rows[0].item.title, rows[0].children[0].title, rows[0].children[1].title};
    // Which member heads the group depends on the order the items were read, so the titles are
    // compared sorted.
    members.sort();
    EXPECT_EQ(members, (QStringList{QStringLiteral("夏季新款连衣裙 红色"), QStringLiteral("夏季新款连衣裙 红色"),
                                    QStringLiteral("夏季新款连衣裙 蓝色")}));
    EXPECT_EQ(tableRows(), 5);
}

// The list page writes quotes, "&", "<" and ">" of a title or merchant code
// as character references: the grid, the log and the table get the text
// the seller wrote, read once, and the code read so still finds its source
// item when it goes back to the marketplace.
TEST_F(ListingTest, TitlesAndCodesReadAsTheSellerWroteThem)
{
    // A title with a quote, an ampersand, angle brackets and apostrophes.
    const std::string title = "5\" 宝贝 A&B <新款> 'x'";
    // A title that already contains reference-like text; it must survive, not be decoded a second
    // time.
    const std::string literal = "&amp; &quot; as typed";
    // A code with an ampersand and a quote. It is also the ID of the seeded source item, so the
    // price reader can look it up only if the code was decoded correctly.
    const std::string code = "C&D\"1";
    json items = json::array({item(1, title, 20), item(2, literal, 30)});
    items[0]["code"] = code;
    sim.seed({{"items", items}, {"sources", json::array({{{"id", code}, {"title", "源"}, {"price", 12.5}}})}});
    TSellerThr &w = startWorker();
    w.PriceDisStr.clear();
    ASSERT_TRUE(runJob(TSellerThr::ListItems));

    std::map<QString, SellerItem> shown;
    for (const auto &row : window.rows())
        shown[row.item.itemId] = row.item;
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[u"500001"_s].title, QString::fromStdString(title));
    EXPECT_EQ(shown[u"500001"_s].merchantCode, QString::fromStdString(code));
    EXPECT_EQ(shown[u"500002"_s].title, QString::fromStdString(literal)) << "references are read once";
    EXPECT_EQ(countLogs(u"正在检测第"_s), 2);
    // The title appears, decoded, in exactly one log line.
    EXPECT_EQ(window.logTexts().filter(u"个宝贝: "_s + QString::fromStdString(title)).size(), 1);
    store::Query q(db);
    q.open(u"SELECT ItemName, ShangJiaBianMa FROM SellerItems WHERE ItemID = ?"_s, {u"500001"_s});
    ASSERT_TRUE(q.hasRows());
    EXPECT_EQ(q.fieldText(u"ItemName"_s), QString::fromStdString(title));
    EXPECT_EQ(q.fieldText(u"ShangJiaBianMa"_s), QString::fromStdString(code));

    // The price reader then uses the decoded code to find the source item and fills in 12.50.
    TReadItemPriceThr reader(window);
    reader.start();
    ASSERT_TRUE(reader.wait(60000));
    int codeRow = -1;
    // Finds the row by item ID, since row order follows the order of the list pages.
    for (int r = 0; r < window.gridRowCount(); ++r)
        codeRow = window.rows()[std::size_t(r)].item.itemId == u"500001"_s ? r : codeRow;
    ASSERT_GE(codeRow, 0);
    EXPECT_EQ(window.gridCellText(codeRow, ItemModel::ColCorrespondingPrice), u"12.50"_s)
        << qPrintable(window.logTexts().join(u'\n'));
}

// Reading the categories twice must give the same lists, so the second read replaces what the
// first stored rather than adding to it.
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

// With the database file removed, emptying the table fails. The worker thread ends with a failure
// message and never reports done, and the test process keeps running.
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

namespace {

// A file system of a few pages mounted over a temporary folder (root
// only), so the disk fills up for real in the middle of a listing.
class SmallDisk {
public:
    // Mounts a 96 KiB tmpfs over the folder. Without the privilege to mount, mounted() is false
    // and the test skips.
    explicit SmallDisk(const QString &folder) : m_folder(QFile::encodeName(folder))
    {
        m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, "size=96k,mode=0700") == 0;
    }
    ~SmallDisk()
    {
        // MNT_DETACH unmounts even while the database file is still open.
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    // The path is kept encoded, because mount and umount2 take a char pointer.
    QByteArray m_folder;
    bool m_mounted = false;
};

} // namespace

TEST_F(ListingTest, AFullDiskStopsTheListingWithOneLineAndTheTrueCountOfStoredRows)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SmallDisk disk(folder.path());
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    // The program's database file is copied onto the small disk and reopened there, so the
    // worker's writes run into the size limit.
    const QString file = folder.filePath(QStringLiteral("kwdba.dat"));
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/kwdba.dat"), file));
    db.close();
    ASSERT_TRUE(db.open(file, QString::fromLatin1(store::kDatabasePassword)));

    json items = json::array();
    // 3000 long-titled items are far more than 96 KiB can hold.
    for (int i = 0; i < 3000; ++i)
        items.push_back(item(i, "满盘测试宝贝，标题要长一些才能占满空间 " + std::to_string(i), 20 + i % 7));
    sim.seed({{"items", items}});
    TSellerThr &w = startWorker();
    w.PriceDisStr.clear();
    ASSERT_TRUE(runJob(TSellerThr::ListItems, 120000));

    const QStringList logs = window.logTexts();
    int fullLines = 0;
    for (const QString &line : logs)
        fullLines += line.contains(QStringLiteral("full")) ? 1 : 0;
    // Exactly one line mentions "full", so the error is logged once, not once per row or page.
    EXPECT_EQ(fullLines, 1) << "one error line, no flood";
    EXPECT_EQ(countLogs(QStringLiteral("检测完成")), 0) << "a listing cut short is no success";
    // 3000 items is 75 pages, so fewer than 40 page lines shows the listing stopped soon after the
    // disk filled.
    EXPECT_LT(countLogs(QStringLiteral("正在读取第")), 40) << "the listing stopped soon after the disk filled";

    const int stored = tableRows();
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, 3000);
    // The closing line reports the count the table really holds, not the number of rows read.
    EXPECT_EQ(logs.last(), QStringLiteral("磁盘空间已满，读取已停止。数据库中保存了%1个宝贝。").arg(stored));
    EXPECT_EQ(int(window.rows().size()), stored) << "the grid shows what the file holds";
}

TEST_F(ListingTest, ChosenCategoryAndShopCategoryNarrowTheListing)
{
    json items = json::array();
    for (int i = 0; i < 50; ++i) {
        json it = item(i, "宝贝" + std::to_string(i), 20);
        // Odd i and even i split 25/25 between the two categories. Shop category 1101 goes to i %
        // 5 == 0, which is 10 items; 5 of them are even.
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
    // CatID stays set, so the second run applies both filters and appends 5 rows to the 25.
    w.ShopCatID = QStringLiteral("1101");
    ASSERT_TRUE(runJob(TSellerThr::ListItems));
    EXPECT_EQ(window.rows().size(), 25u + 5u) << "both filters together";
    bool sentBoth = false;
    const json requests = sim.requests("path=/auction/merchandise/auction_list.htm");
    for (const json &r : requests["requests"])
        sentBoth |= r["target"].get<std::string>().find("&category=50000671&scatid=1101") != std::string::npos;
    EXPECT_TRUE(sentBoth);
}

namespace {

// A price band; both ends are included when items are matched.
struct Band {
    double start;
    double end;
};

// Writes each band as a "start-end" line in the C locale with 15 significant digits, so {15.01,
// 20} becomes "15.01-20". The same text serves as the worker's memo, as the expected log lines and
// as the request prices.
QString memoOf(const std::vector<Band> &bands)
{
    QStringList lines;
    for (const Band &b : bands)
        lines << QLocale::c().toString(b.start, 'g', 15) + QLatin1Char('-') + QLocale::c().toString(b.end, 'g', 15);
    return lines.join(QLatin1Char('\n'));
}

// The simulator's own on-sale items whose price lies in the band, by ID.
std::vector<std::string> onSaleIn(const json &items, const Band &band)
{
    std::vector<std::string> ids;
    for (const json &it : items) {
        // The simulator gives each price as a string.
        const double price = std::stod(it["price"].get<std::string>());
        // Prices are whole cents: compare in cents as the simulator does.
        const auto cents = [](double v) { return std::llround(v * 100); };
        if (it["on_sale"].get<bool>() && cents(price) >= cents(band.start) && cents(price) <= cents(band.end))
            ids.push_back(it["id"].get<std::string>());
    }
    return ids;
}

} // namespace

class BandListingTest : public ListingTest {
protected:
    // Lists with the memo and checks the run against the simulator's shop:
    // every page of every band asked for once and in order, the log lines
    // of each band and page in order, every item of a band read, each item
    // shown once however many bands it falls into.
    void listAndCrossCheck(const std::vector<Band> &bands)
    {
        // Failures inside a round show the memo that caused them.
        SCOPED_TRACE(qPrintable(memoOf(bands)));
        const json items = sim.state("items=all")["items"];
        // Log, grid and request snapshots make sure only this run is checked.
        const qsizetype logsBefore = window.logTexts().size();
        const std::size_t rowsBefore = window.rows().size();
        sim.clearRequests();
        worker->PriceDisStr = memoOf(bands);
        ASSERT_TRUE(runJob(TSellerThr::ListItems, 120000));

        QStringList expectedLog;
        std::set<std::string> distinct;
        int matched = 0;
        for (std::size_t b = 0; b < bands.size(); ++b) {
            const std::vector<std::string> ids = onSaleIn(items, bands[b]);
            // Pages per band are ceil(ids / 40), at least 1 even for an empty band: 85 ids give 3
            // pages, 0 ids give 1.
            const int pages = std::max<int>(1, int((ids.size() + 39) / 40));
            // The band's log line writes '=' between its two ends.
            QString line = memoOf({bands[b]}).replace(QLatin1Char('-'), QLatin1Char('='));
            expectedLog << (b == 0 ? QStringLiteral("正在读取第一个价格段的宝贝列表...")
                                   : QStringLiteral("正在读取第%1个价格段的宝贝列表...").arg(b + 1)) +
                               line;
            for (int p = 1; p <= pages; ++p) {
                // Page 1's line has no total; the "总页数" line with the total follows it. Later
                // pages are written as p/pages.
                expectedLog << (p == 1 ? QStringLiteral("正在读取第1页宝贝列表...")
                                       : QStringLiteral("正在读取第%1/%2页宝贝列表...").arg(p).arg(pages));
                if (p == 1)
                    expectedLog << QStringLiteral("总页数：") + QString::number(pages);
                // Every page holds 40 items except the last: with 85 ids, page 3 holds 85 − 80 =
                // 5. An empty band's one page holds 0.
                const int onPage = std::min<int>(40, int(ids.size()) - (p - 1) * 40);
                expectedLog << QStringLiteral("第%1页共计到%2个宝贝。").arg(p).arg(std::max(0, onPage));
            }
            // matched counts an item once for every band it falls into, while distinct counts it
            // once. The closing log line uses matched; the grid and the table use distinct.
            matched += int(ids.size());
            distinct.insert(ids.begin(), ids.end());
        }
        expectedLog << QStringLiteral("检测完成，共读取") + QString::number(matched) + QStringLiteral("个宝贝.");

        QStringList bandLog;
        // Keeps only the band, page, page-total and closing lines, in order.
        for (const QString &l : window.logTexts().mid(logsBefore))
            if (l.startsWith(QStringLiteral("正在读取第")) || l.startsWith(QStringLiteral("总页数：")) ||
                (l.startsWith(QStringLiteral("第")) && l.contains(QStringLiteral("页共计到"))) ||
                l.startsWith(QStringLiteral("检测完成")))
                bandLog << l;
        EXPECT_EQ(bandLog, expectedLog);

        // Pages asked for, in order: the page number of every list request.
        std::vector<std::string> pagesAsked;
        const json requests = sim.requests("path=/auction/merchandise/auction_list.htm");
        for (const json &r : requests["requests"]) {
            // A dummy scheme and host let QUrl parse the path-and-query target.
            const QUrlQuery q(QUrl(QString::fromStdString("https://x" + r["target"].get<std::string>())));
            // Each request becomes "start-end#page". Since the expected key uses memoOf, the
            // prices sent must be written just as in the memo.
            pagesAsked.push_back(q.queryItemValue(QStringLiteral("startPrice")).toStdString() + "-" +
                                 q.queryItemValue(QStringLiteral("endPrice")).toStdString() + "#" +
                                 q.queryItemValue(QStringLiteral("page")).toStdString());
        }
        std::vector<std::string> pagesExpected;
        for (std::size_t b = 0; b < bands.size(); ++b) {
            const int pages = std::max<int>(1, int((onSaleIn(items, bands[b]).size() + 39) / 40));
            const QString range = memoOf({bands[b]});
            for (int p = 1; p <= pages; ++p)
                pagesExpected.push_back(range.toStdString() + "#" + std::to_string(p));
        }
        EXPECT_EQ(pagesAsked, pagesExpected) << "every page of every band, once, in order";

        std::multiset<std::string> shown;
        const auto rows = window.rows();
        for (std::size_t i = rowsBefore; i < rows.size(); ++i)
            shown.insert(rows[i].item.itemId.toStdString());
        // Each distinct item appears once among the new rows, however many bands it falls into.
        EXPECT_EQ(shown, std::multiset<std::string>(distinct.begin(), distinct.end()));
        EXPECT_EQ(tableRows(), int(distinct.size()));
    }
};

TEST_F(BandListingTest, FourBandsOfSeveralPagesWithAnEmptyBandBetweenAreReadInFull)
{
    json seeded = json::array();
    int n = 0;
    // Adds count items with prices `from` + step × (i % 10), sales n % 3, and running IDs n.
    const auto add = [&](int count, double from, double step) {
        for (int i = 0; i < count; ++i, ++n)
            seeded.push_back(item(n, "宝贝" + std::to_string(n), from + step * (i % 10), n % 3));
    };
    add(100, 1, 1.3);    // 0-15: 3 pages
    add(90, 21, 4);      // 20.01-60 after an empty 15.01-20: 3 pages
    add(130, 61, 13);    // 60.01-200: 4 pages
    add(85, 201, 500);   // 200.01-100000: 3 pages
    sim.seed({{"items", seeded}});
    startWorker();
    // Band 15.01-20 holds no item, yet it is still read as one page.
    listAndCrossCheck({{0, 15}, {15.01, 20}, {20.01, 60}, {60.01, 200}, {200.01, 100000}});
}

TEST_F(BandListingTest, RandomBandMemosAgreeWithTheSimulatorsShop)
{
    // Setting BV_TEST_SEED replays a run; otherwise each run draws a fresh seed.
    const unsigned seed = qEnvironmentVariableIsSet("BV_TEST_SEED") ? qEnvironmentVariableIntValue("BV_TEST_SEED")
                                                                     : std::random_device{}();
    SCOPED_TRACE("BV_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    startWorker();
    for (int round = 0; round < 12; ++round) {
        // The same generator drives every round, so one seed reproduces all twelve.
        sim.seed({{"items", int(random() % 1500)}, {"warehouse", int(random() % 50)}, {"seed", random()}});
        // Random cut points over the shop's price range; bands may touch,
        // overlap or leave gaps, and some hold nothing.
        std::vector<Band> bands;
        const int count = 1 + int(random() % 7);
        for (int b = 0; b < count; ++b) {
            // Starts fall between 0 and 399.99 in cents, and widths add up to 299.99.
            const double start = double(random() % 40000) / 100;
            const double width = double(random() % 30000) / 100;
            bands.push_back({start, start + width});
        }
        listAndCrossCheck(bands);
        // Stops at the first failing round, so later rounds do not pile more failures on top of
        // it.
        if (HasFatalFailure() || HasFailure())
            return;
    }
}
