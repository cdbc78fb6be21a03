// The simulator's shop as the program reads it: list pages taken apart by
// the list reader's own marker rules, price bands, category filters, the
// form token, the category page and the shop-category reply.

#include "PageText.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>


#include <cmath>
#include <map>
#include <set>

using testsupport::SimulatorProcess;

namespace {

using namespace pagetext;





// Returns every whole match of the pattern. Matching is case-insensitive and "." also matches
// newlines, so a row spread over several lines is one match. Callers use lazy ".*?" so each match
// ends at the nearest end marker.
std::vector<std::string> matches(const std::string &text, const QString &pattern)
{
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    std::vector<std::string> out;
    auto it = re.globalMatch(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    while (it.hasNext())
        out.push_back(it.next().captured(0).toStdString());
    return out;
}

// Numbers start at 0 and strings empty, so a field the row does not show reads as 0 or "". The
// tests' expected values rely on that.
struct ParsedRow {
    std::string title, id, url, code, postTime;
    double price = 0;
    long stock = 0;
    long sales = 0;
};

// Parses the whole string or gives 0. "12" gives 12, "12a" gives 0, "" gives 0. strtol skips
// leading blanks, so " 12" gives 12.
long toInteger(const std::string &s)
{
    char *end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    return s.empty() || *end != '\0' ? 0 : v;
}

// Same rule for decimals. "12.5" gives 12.5, "9.9x" gives 0, "" gives 0.
double toNumber(const std::string &s)
{
    char *end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    return s.empty() || *end != '\0' ? 0 : v;
}

// One row, field by field, as the list reader takes it apart.
ParsedRow parseRow(const std::string &row)
{
    ParsedRow r;
    // Each field is cut from the row text between a start and an end marker. Title and id come
    // from the row's attributes, the URL from its first link.
    r.title = trimmed(between(row, "title=\"", "\""));
    r.id = trimmed(between(row, "itemIds=\"", "\""));
    r.url = between(row, "<a href=\"", "\"");
    // Two cuts: first the price-now element up to "/span>", then the text between '">' and '<'
    // inside it. If that is empty, the data-price attribute is read instead.
    std::string price = trimmed(between(between(row, " class=\"price-now\"", "/span>"), "\">", "<"));
    if (price.empty())
        price = between(row, "data-price=\"", "\"");
    r.price = toNumber(price);
    // The data-num attribute is read first. If it is empty, the number written inside the itemnum
    // span is used.
    std::string stock = trimmed(between(row, "data-num=\"", "\""));
    if (stock.empty())
        stock = trimmed(between(row, "<span class=\"itemnum\">", "<"));
    r.stock = toInteger(stock);
    // Sales come from the first right-aligned 10% cell. Any text that is not a plain integer reads
    // as 0.
    r.sales = toInteger(between(row, "<td width=\"10%\" align=\"right\">", "</td>"));
    r.code = trimmed(between(row, "商家编码：", "<"));
    // Post time is the cell between the sales cell and the col-right cell. For example,
    // "2023-01-02<br />03:04" becomes "2023-01-02 03:04", and ":00" adds seconds to give
    // "2023-01-02 03:04:00".
    std::string time = between(between(row, "<td width=\"10%\" align=\"right\">", "<td class=\"col-right\">"), "<td>", "</td>");
    if (!time.empty()) {
        // Replaces every "<br />", which is 6 characters long, not only the first.
        for (std::size_t p; (p = time.find("<br />")) != std::string::npos;)
            time.replace(p, 6, " ");
        r.postTime = trimmed(time) + ":00";
    }
    return r;
}

struct ListPage {
    int status = 0;
    std::string contentType;
    std::string text; // decoded
    std::vector<ParsedRow> rows;
    std::string lastPage;
    std::string token;
};

// One simulator is shared by the suite. Each test resets it and logs in again, so shops seeded by
// one test do not reach the next.
class ShopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SimulatorProcess::Options options;
        // 95 items on sale and 10 in the warehouse, with a fixed seed. At 40 rows a page the list
        // has three pages: 40, 40 and 15 rows.
        options.items = 95;
        options.warehouse = 10;
        options.seed = 3;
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
        sim->reset();
        // cookies is per test and is filled after the reset, so every fetch uses a session from
        // this test's login.
        cookies = sim->login("店主")["cookie_header"].get<std::string>();
    }

    ListPage fetch(const std::string &query)
    {
        const auto res = sim->get("sell.taobao.com", "/auction/merchandise/auction_list.htm" + query, {"Cookie: " + cookies});
        EXPECT_TRUE(res.ok) << res.error;
        ListPage page;
        page.status = res.status;
        page.contentType = res.header("Content-Type");
        page.text = gbkToUtf8(res.body);
        // A row runs from its goods-sid tr up to the nearest copy-link class. The lazy match stops
        // each row before the next one starts.
        for (const std::string &row : matches(page.text, QStringLiteral("<tr class=\"goods-sid\\ .*?class=\"copy-link\"")))
            page.rows.push_back(parseRow(row));
        // lastPage is the text after "lastPage:" up to the next comma, trimmed. An empty result
        // means the page carried no page count.
        page.lastPage = trimmed(between(page.text, "lastPage:", ","));
        page.token = between(page.text, "name=\"_tb_token_\" value=\"", "\"");
        return page;
    }

    // Every page of a list, following "lastPage:" from page 1.
    std::vector<ParsedRow> readAll(const std::string &filter, int *pages = nullptr)
    {
        std::vector<ParsedRow> rows;
        const ListPage first = fetch("?type=11&page=1" + filter);
        // If lastPage cannot be parsed, atoi gives 0, the loop does not run, and only page 1's
        // rows are returned.
        const int last = std::atoi(first.lastPage.c_str());
        rows = first.rows;
        for (int p = 2; p <= last; ++p) {
            const ListPage page = fetch("?type=11&page=" + std::to_string(p) + filter);
            // Every page of one filtered list must report the same last page as page 1.
            EXPECT_EQ(page.lastPage, first.lastPage);
            rows.insert(rows.end(), page.rows.begin(), page.rows.end());
        }
        if (pages)
            *pages = last;
        return rows;
    }

    // Keeps the simulator's own item order. The tests compare it index by index with the rows read
    // page after page.
    static std::vector<nlohmann::json> onSaleItems()
    {
        std::vector<nlohmann::json> out;
        const nlohmann::json state = sim->state("items=all");
        for (const auto &item : state["items"])
            if (item["on_sale"].get<bool>())
                out.push_back(item);
        return out;
    }

    static SimulatorProcess *sim;
    std::string cookies;
};

SimulatorProcess *ShopTest::sim = nullptr;

TEST_F(ShopTest, ListPagesAreGbkWithFortyRowsAndTheLastPageNumber)
{
    const struct {
        int page;
        std::size_t rows;
    } cases[] = {{1, 40}, {2, 40}, {3, 15}, {4, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page);
        const ListPage page = fetch("?type=11&page=" + std::to_string(c.page));
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.contentType, "text/html; charset=GBK");
        EXPECT_EQ(page.rows.size(), c.rows);
        EXPECT_EQ(page.lastPage, "3");
    }
}

TEST_F(ShopTest, RowsReadByTheMarkerRulesGiveTheShopsOnSaleItems)
{
    const std::vector<ParsedRow> rows = readAll("");
    const std::vector<nlohmann::json> items = onSaleItems();
    ASSERT_EQ(rows.size(), items.size());
    ASSERT_EQ(rows.size(), 95u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto &item = items[i];
        const ParsedRow &row = rows[i];
        SCOPED_TRACE(item.dump());
        EXPECT_EQ(row.id, item["id"]);
        EXPECT_EQ(row.title, item["title"]);
        EXPECT_EQ(row.url, "https://item.taobao.com/item.htm?id=" + item["id"].get<std::string>());
        // An item with price_markup "none" shows no price in its row, so it reads as 0.
        const double price = item["price_markup"] == "none" ? 0 : std::stod(item["price"].get<std::string>());
        EXPECT_DOUBLE_EQ(row.price, price);
        EXPECT_EQ(row.stock, item["stock"].get<long>());
        EXPECT_EQ(row.sales, item["sales"].get<long>());
        EXPECT_EQ(row.code, item["code"]);
        EXPECT_EQ(row.postTime, item["post_time"].get<std::string>() + ":00");
    }
}

TEST_F(ShopTest, RowVariantsThatAParserMustHandle)
{
    // Seven items with one layout difference each. 1007 is not on sale, which leaves 6 rows.
    // Fields left out read as shown in the table below, for example stock 1.
    const nlohmann::json shop = {
        {"items",
         {{{"id", "1001"}, {"title", "价格在data属性里"}, {"price", "12.5"}, {"price_markup", "data-price"}},
          {{"id", "1002"}, {"title", "没有价格标记"}, {"price", "9.90"}, {"price_markup", "none"}},
          {{"id", "1003"}, {"title", "库存只在文字里"}, {"stock", 7}, {"stock_markup", "itemnum"}},
          {{"id", "1004"}, {"title", "没有商家编码"}, {"code", "X1"}, {"code_field", false}},
          {{"id", "1005"}, {"title", "商家编码为空"}, {"code", ""}},
          {{"id", "1006"}, {"title", "零销量"}, {"sales", 0}, {"post_time", "2023-01-02 03:04"}},
          {{"id", "1007"}, {"title", "在仓库中"}, {"on_sale", false}}}}};
    sim->seed(shop);
    const ListPage page = fetch("?type=11&page=1");
    ASSERT_EQ(page.rows.size(), 6u);
    const struct {
        std::string id;
        double price;
        long stock;
        std::string code;
        std::string postTime;
    } expected[] = {
        {"1001", 12.5, 1, "", ""},  {"1002", 0, 1, "", ""}, {"1003", 0, 7, "", ""},
        {"1004", 0, 1, "", ""},     {"1005", 0, 1, "", ""}, {"1006", 0, 1, "", "2023-01-02 03:04:00"},
    };
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(page.rows[i].id, expected[i].id);
        EXPECT_DOUBLE_EQ(page.rows[i].price, expected[i].price);
        EXPECT_EQ(page.rows[i].stock, expected[i].stock);
        EXPECT_EQ(page.rows[i].code, expected[i].code);
        if (!expected[i].postTime.empty()) {
            EXPECT_EQ(page.rows[i].postTime, expected[i].postTime);
        }
    }
    // The next merchant-code label after row 1004 is the same one found after row 1005. So row
    // 1004 has no label of its own.
    EXPECT_EQ(page.text.find("商家编码：", page.text.find("itemIds=\"1004\"")),
              page.text.find("商家编码：", page.text.find("itemIds=\"1005\"")))
        << "row 1004 has no merchant-code element at all";
}

TEST_F(ShopTest, PriceBandsIncludeBothEnds)
{
    nlohmann::json items = nlohmann::json::array();
    int id = 2000;
    // ++id runs before use, so the ids are 2001 to 2007.
    for (const std::string price : {"0.01", "49.99", "50.00", "50.01", "100.00", "100.01", "500.00"})
        items.push_back({{"id", std::to_string(++id)}, {"title", "价格 " + price}, {"price", price}});
    sim->seed({{"items", items}});
    // 50.00 appears in both the 0–50 and the 50–50 bands, which shows both ends are inclusive. A
    // start above the end gives no rows. Empty bounds filter nothing. Every case still reports 1
    // as the last page.
    const struct {
        std::string start, end;
        std::set<double> prices;
    } cases[] = {
        {"0", "50", {0.01, 49.99, 50.00}},
        {"50.01", "100", {50.01, 100.00}},
        {"100.01", "100000", {100.01, 500.00}},
        {"50", "50", {50.00}},
        {"200", "100", {}},
        {"", "", {0.01, 49.99, 50.00, 50.01, 100.00, 100.01, 500.00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.start + "-" + c.end);
        const ListPage page = fetch("?type=11&page=1&startPrice=" + c.start + "&endPrice=" + c.end);
        std::set<double> prices;
        for (const ParsedRow &r : page.rows)
            prices.insert(r.price);
        EXPECT_EQ(prices, c.prices);
        EXPECT_EQ(page.lastPage, "1");
    }
}

TEST_F(ShopTest, BandsOfSeveralPagesCountTheirOwnPages)
{
    sim->seed({{"items", 3000}, {"seed", 11}});
    const std::vector<nlohmann::json> items = onSaleItems();
    const std::pair<double, double> bands[] = {{0, 50}, {50.01, 100}, {100.01, 500}, {500.01, 100000}};
    std::size_t total = 0;
    for (const auto &[start, end] : bands) {
        char filter[96];
        // %g prints the bounds without trailing zeros, for example 0 as "0", 50.01 as "50.01" and
        // 100000 as "100000".
        std::snprintf(filter, sizeof filter, "&startPrice=%g&endPrice=%g", start, end);
        SCOPED_TRACE(filter);
        std::size_t expected = 0;
        for (const auto &item : items) {
            const double p = std::stod(item["price"].get<std::string>());
            // The 1e-9 margin keeps parsed prices that sit exactly on a band edge inside the band.
            expected += p >= start - 1e-9 && p <= end + 1e-9;
        }
        int pages = 0;
        const std::vector<ParsedRow> rows = readAll(filter, &pages);
        EXPECT_EQ(rows.size(), expected);
        // Pages are the row count divided by 40, rounded up, and at least 1. For example, 85 rows
        // give 3 pages and 0 rows give 1.
        EXPECT_EQ(pages, static_cast<int>(std::max<std::size_t>(1, (expected + 39) / 40)));
        for (const ParsedRow &r : rows) {
            if (r.price != 0) { // rows that show no price read as 0
                EXPECT_TRUE(r.price >= start && r.price <= end) << r.price;
            }
        }
        total += rows.size();
    }
    // The total only matches when each on-sale price falls into exactly one band. That holds for
    // prices in whole cents from 0 to 100000.
    EXPECT_EQ(total, items.size());
}

TEST_F(ShopTest, CategoryAndShopCategoryFilters)
{
    const std::vector<nlohmann::json> items = onSaleItems();
    const struct {
        std::string query;
        std::function<bool(const nlohmann::json &)> keep;
    } cases[] = {
        {"&category=50010850", [](const nlohmann::json &i) { return i["category"] == "50010850"; }},
        {"&scatid=1101178002", [](const nlohmann::json &i) { return i["shop_category"] == "1101178002"; }},
        {"&category=50000671&scatid=1101178002",
         [](const nlohmann::json &i) { return i["category"] == "50000671" && i["shop_category"] == "1101178002"; }},
        {"&scatid=1101178001,1101178002",
         [](const nlohmann::json &i) { return i["shop_category"] == "1101178001" || i["shop_category"] == "1101178002"; }},
        {"&category=", [](const nlohmann::json &) { return true; }},
        {"&category=1", [](const nlohmann::json &) { return false; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<std::string> expected;
        for (const auto &item : items)
            if (c.keep(item))
                expected.push_back(item["id"]);
        std::vector<std::string> got;
        for (const ParsedRow &r : readAll(c.query))
            got.push_back(r.id);
        EXPECT_EQ(got, expected);
    }
}

TEST_F(ShopTest, FormTokenStaysOnListPagesAndTurnsOnTheManagementPage)
{
    const std::string first = fetch("?type=11&page=1").token;
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(fetch("?type=11&page=2").token, first);
    // The token on the list pages must equal the one the simulator holds for the first session it
    // lists.
    EXPECT_EQ(sim->state()["sessions"][0]["token"], first);

    // Without a query the management page is served. It issues a new token, written with single
    // quotes.
    const auto res = sim->get("sell.taobao.com", "/auction/merchandise/auction_list.htm", {"Cookie: " + cookies});
    const std::string management = gbkToUtf8(res.body);
    const std::string renewed = between(management, "name='_tb_token_' type='hidden' value='", "'");
    EXPECT_FALSE(renewed.empty());
    EXPECT_NE(renewed, first);
    EXPECT_EQ(between(management, "name=\"_tb_token_\" value=\"", "\""), "") << "one quoting per page";
    // List pages fetched after the management page carry the renewed token.
    EXPECT_EQ(fetch("?type=11&page=1").token, renewed);
    // A logged-in seller page links to the account home.
    EXPECT_NE(lower(management).find("i.taobao.com/my_taobao.htm"), std::string::npos);
}

TEST_F(ShopTest, EmptyShopHasOnePageWithoutRows)
{
    sim->seed({{"items", 0}, {"warehouse", 3}});
    const ListPage page = fetch("?type=11&page=1");
    EXPECT_TRUE(page.rows.empty());
    EXPECT_EQ(page.lastPage, "1");
    EXPECT_FALSE(page.token.empty());
    // Even an empty shop's page is at least 10000 UTF-16 units long. That is the length the padded
    // blocked pages also reach, so length alone does not tell them apart.
    EXPECT_GE(QString::fromUtf8(page.text.data(), static_cast<qsizetype>(page.text.size())).size(), 10000);
}

TEST_F(ShopTest, CategoryPageOffersTheItemCategories)
{
    const ListPage page = fetch("?type=11&category=162104");
    const std::string select = between(page.text, "<select name=\"category\"", "</select>");
    std::vector<std::pair<std::string, std::string>> options;
    for (const std::string &m : matches(select, QStringLiteral("<option value\\=\\\".*?\\<\\/option>")))
        options.emplace_back(between(m, "value=\"", "\""), between(m, ">", "<"));
    std::vector<std::pair<std::string, std::string>> expected = {{"", "全部类目"}};
    const nlohmann::json state = sim->state();
    for (const auto &c : state["shop"]["categories"])
        expected.emplace_back(c["id"], c["name"]);
    EXPECT_EQ(options, expected);
    EXPECT_NE(select.find("<option value=\"162104\" selected=\"selected\">"), std::string::npos);
}

TEST_F(ShopTest, ShopCategoryReplyListsTextBeforeValue)
{
    const auto res = sim->get("sell.taobao.com", "/auction/goods/get_shop_category.htm", {"Cookie: " + cookies});
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Type"), "application/json; charset=GBK");
    const std::string text = gbkToUtf8(res.body);
    std::vector<std::pair<std::string, std::string>> records;
    // Each match runs from a "text": key to the nearest '}'. Value and text are then cut from it,
    // so the record order is preserved whichever key comes first.
    for (const std::string &m : matches(text, QStringLiteral("\\\"text\\\"\\:\\\".*?\\}")))
        records.emplace_back(between(m, "\"value\":\"", "\""), between(m, "\"text\":\"", "\""));
    std::vector<std::pair<std::string, std::string>> expected;
    const nlohmann::json state = sim->state();
    for (const auto &c : state["shop"]["shop_categories"])
        expected.emplace_back(c["value"], c["text"]);
    EXPECT_EQ(records, expected);
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto &r) { return r.first.find(',') != std::string::npos; }))
        << "a parent category lists its children's IDs";
    // With exceptions off, parse returns a discarded value for invalid input. The reply must
    // therefore be valid JSON as well as readable by the pattern.
    EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded());
}

TEST_F(ShopTest, GeneratedShopHasTheTroubleListingsMeet)
{
    sim->seed({{"items", 2000}, {"seed", 5}});
    const std::vector<nlohmann::json> items = onSaleItems();
    std::map<std::string, int> titles;
    // QString::left(10) takes the first 10 UTF-16 units, which for CJK titles are 10 characters.
    std::map<std::string, int> heads; // first 10 characters
    int noSales = 0, sourceCodes = 0, missingCodes = 0, dataPriceOnly = 0, stockTextOnly = 0;
    std::string someSource;
    for (const auto &item : items) {
        const std::string title = item["title"];
        ++titles[title];
        const QString t = QString::fromStdString(title);
        if (t.size() >= 10)
            ++heads[t.left(10).toStdString()];
        noSales += item["sales"] == 0;
        missingCodes += !item["code_field"].get<bool>();
        dataPriceOnly += item["price_markup"] == "data-price";
        stockTextOnly += item["stock_markup"] == "itemnum";
        const std::string code = item["code"];
        // Counts codes of 12 characters beginning with '6'. The last one seen is fetched below as
        // an item id.
        if (!code.empty() && code.size() == 12 && code[0] == '6') {
            ++sourceCodes;
            someSource = code;
        }
    }
    const auto repeated = [](const std::map<std::string, int> &m) {
        return std::count_if(m.begin(), m.end(), [](const auto &kv) { return kv.second > 1; });
    };
    EXPECT_GT(repeated(titles), 10) << "exact duplicates";
    EXPECT_GT(repeated(heads), repeated(titles)) << "near-duplicates sharing their first 10 characters";
    EXPECT_GT(noSales, 100);
    EXPECT_GT(missingCodes, 10);
    EXPECT_GT(dataPriceOnly, 10);
    EXPECT_GT(stockTextOnly, 10);
    ASSERT_GT(sourceCodes, 100);

    // A merchant code names an item the public item host shows with a price.
    const auto page = sim->get("item.taobao.com", "/item.htm?id=" + someSource);
    ASSERT_EQ(page.status, 200);
    const std::string text = gbkToUtf8(page.body);
    // The price is read from the hidden current_price input first, then from a "price" field. A
    // price range written with '-' is also accepted.
    double price = toNumber(trimmed(between(text, "<input type=\"hidden\" name=\"current_price\" value= \"", "\"")));
    if (price <= 0)
        price = toNumber(trimmed(between(text, "\"price\":\"", "\"")));
    const std::string range = between(text, "\"price\":\"", "\"");
    EXPECT_TRUE(price > 0 || range.find('-') != std::string::npos) << text.substr(0, 400);
}

TEST_F(ShopTest, SameSeedSameShop)
{
    // The seed call's reply summarises the shop. 300 on sale with 75 in the warehouse is what this
    // seed reports.
    const auto once = sim->seed({{"items", 300}, {"seed", 42}});
    const auto first = sim->state("items=all")["items"];
    sim->seed({{"items", 300}, {"seed", 43}});
    const auto other = sim->state("items=all")["items"];
    sim->seed({{"items", 300}, {"seed", 42}});
    // Seeding again with 42 must rebuild exactly the same items. Seed 43 must give a different
    // set.
    EXPECT_EQ(sim->state("items=all")["items"], first);
    EXPECT_NE(other, first);
    EXPECT_EQ(once["shop"]["on_sale"], 300);
    EXPECT_EQ(once["shop"]["warehouse"], 75);
}

TEST_F(ShopTest, LargestShopPagesToTheEnd)
{
    // 100000 items divide into exactly 2500 pages of 40. So page 2500 is full, and page 2501 lies
    // past the end with no rows.
    sim->seed({{"items", 100000}, {"warehouse", 0}, {"seed", 9}});
    const ListPage last = fetch("?type=11&page=2500");
    EXPECT_EQ(last.lastPage, "2500");
    EXPECT_EQ(last.rows.size(), 40u);
    EXPECT_TRUE(fetch("?type=11&page=2501").rows.empty());
}

} // namespace
