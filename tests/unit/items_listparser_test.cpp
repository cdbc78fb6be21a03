// Reading the seller centre's on-sale list pages: the fields of one row,
// the checks and log lines of a page, the listing's read-ID set, hostile
// pages (no rows, unterminated rows, bad bytes, huge pages), the page count
// and the form token.
#include "items/ListPageParser.h"
#include "web/Charset.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cctype>
#include <ostream>
#include <vector>

using namespace Qt::StringLiterals;

// Lets gtest print QString values in quotes in failure messages.
void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

using items::ListingState;
using items::ListPageParser;

// One list row in the seller centre's markup; every part can be replaced
// to build the case at hand.
struct Row
{
    // id fills the row's class, the row's id attribute and the checkbox's itemIds attribute alike.
    QString id = u"100"_s;
    QString title = u"春季新款连衣裙"_s;
    // A scheme-relative link; the default expected url shows it read back with http: in front.
    QString href = u"//item.taobao.com/item.htm?id=100"_s;
    // The code follows a full-width colon label and carries blanks that the parser trims.
    QString code = u"<p class=\"outer-id\">商家编码： A-1 </p>"_s;
    QString price = u"<span class=\"price-now\" data-field=\"price\">59.00</span>"_s;
    // Sits inside the checkbox tag. Its 7 differs from the itemnum cell's 8, so a test can tell
    // which source the stock came from.
    QString stockAttr = u" data-num=\"7\""_s;
    QString stockCell = u"<span class=\"itemnum\">8</span>"_s;
    // Goes into the right-aligned cell with width 10%, which the upper-case test also keeps.
    QString sales = u"12"_s;
    // Date and time are split by a <br /> tag.
    QString time = u"2023-05-01<br />12:30"_s;

    // A row runs from the goods-sid class on its tr to the copy-link anchor in its last cell; the
    // row-bound tests remove or reorder these two markers.
    QString html() const
    {
        return u"<tr class=\"goods-sid "_s + id + u"\" id=\"J_Item_"_s + id + u"\">\n"_s
            + u"  <td><input type=\"checkbox\" name=\"selectedIds\" itemIds=\""_s + id + u'"' + stockAttr
            + u" /></td>\n"_s + u"  <td><a href=\""_s + href + u"\" target=\"_blank\" title=\""_s + title + u"\">"_s
            + title + u"</a>\n"_s + code + u"</td>\n"_s + u"  <td class=\"col-price\">"_s + price + u"</td>\n"_s
            + u"  <td class=\"col-num\">"_s + stockCell + u"</td>\n"_s + u"  <td width=\"10%\" align=\"right\">"_s
            + sales + u"</td>\n"_s + u"  <td>"_s + time + u"</td>\n"_s
            + u"  <td class=\"col-right\"><a href=\"javascript:;\" class=\"copy-link\" data-url=\"x\">复制链接</a></td>\n"_s
            + u"</tr>\n"_s;
    }
};

// Wraps the rows in a full list page that also carries a _tb_token_ input with value tok1 and a
// PAGE_CONFIG script with lastPage 3, which the token and page-count tests read.
QString page(const QString &rows)
{
    return u"<html><head><title>出售中的宝贝</title></head><body>\n"
           u"<input type=\"hidden\" name=\"_tb_token_\" value=\"tok1\" />\n"
           u"<table class=\"goods-list\"><tbody>\n"_s
        + rows
        + u"</tbody></table>\n<script>var PAGE_CONFIG = {currentPage: 1, lastPage: 3, pageSize: 40};</script>\n"
          u"</body></html>\n"_s;
}

// What one ParseItemPage call handed out, in the order it did.
struct Parsed
{
    // ParseItemPage's return value: the count of rows on this page that have a title.
    int result = 0;
    QStringList logs;
    std::vector<SellerItem> rows;
    // Logs and rows share one stream so a test can check that each announce line comes before the
    // row it describes.
    QStringList events; // "log:<text>" and "row:<id>" interleaved
};

// Collects every callback into one Parsed. The parser and state are passed in so that several
// pages can be read into the same listing.
Parsed parse(ListPageParser &parser, const QString &text, ListingState &state)
{
    Parsed p;
    ListPageParser::Callbacks cb;
    cb.log = [&](const QString &line) {
        p.logs << line;
        p.events << u"log:"_s + line;
    };
    cb.row = [&](const SellerItem &item) {
        p.rows.push_back(item);
        p.events << u"row:"_s + item.itemId;
    };
    p.result = parser.ParseItemPage(text, state, cb);
    return p;
}

// A fresh parser and a fresh state: one page read as the start of a new listing.
Parsed parse(const QString &text)
{
    ListPageParser parser;
    ListingState state;
    return parse(parser, text, state);
}

QDateTime at(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// ---------------------------------------------------------------------------
// Field rules, one row per case.

struct FieldCase
{
    const char *name;
    Row row;
    // Expected values; only the ones a case is about differ from the default.
    QString itemId = u"100"_s;
    QString title = u"春季新款连衣裙"_s;
    // The expected value is http: put in front of the scheme-relative href.
    QString url = u"http://item.taobao.com/item.htm?id=100"_s;
    double price = 59.0;
    int stock = 7;
    int sales = 12;
    QString code = u"A-1"_s;
    QDateTime postTime = at(2023, 5, 1, 12, 30);
};

// Starts from a default row and default expectations, then lets the lambda change the markup and
// the matching expectation together.
template<typename F>
FieldCase make(const char *name, F change)
{
    FieldCase c{name, Row{}};
    change(c.row, c);
    return c;
}

std::vector<FieldCase> fieldCases()
{
    return {
        make("defaults", [](Row &, FieldCase &) {}),
        // Price: price-now wins over data-price; an empty price-now falls
        // back to data-price; with neither the price is 0.
        make("price-now beats data-price",
             [](Row &r, FieldCase &c) {
                 r.price = u"<span class=\"price-now\" data-field=\"price\">18.50</span><input data-price=\"99.00\" />"_s;
                 c.price = 18.5;
             }),
        // The value is taken after the first `">` following the class, so a
        // span with nothing after its class reads as empty.
        make("price-now span without a further attribute falls back",
             [](Row &r, FieldCase &c) {
                 r.price = u"<span class=\"price-now\">18.50</span><input data-price=\"99.00\" />"_s;
                 c.price = 99.0;
             }),
        make("empty price-now falls back to data-price",
             [](Row &r, FieldCase &c) {
                 // A price-now of blanks only trims to empty, which counts as missing, so
                 // data-price is used.
                 r.price = u"<span class=\"price-now\" id=\"p\">  </span><input data-price=\"33.30\" />"_s;
                 c.price = 33.3;
             }),
        make("data-price only",
             [](Row &r, FieldCase &c) {
                 // The &yen; text is not read; data-price alone gives the value.
                 r.price = u"<span class=\"price J_EditPrice\" data-price=\"120\">&yen;120</span>"_s;
                 c.price = 120.0;
             }),
        make("data-price with blanks around it",
             [](Row &r, FieldCase &c) {
                 r.price = u"<span class=\"price\" data-price=\" 7.25 \">x</span>"_s;
                 c.price = 7.25;
             }),
        make("neither price marker",
             [](Row &r, FieldCase &c) {
                 r.price = u"<span class=\"price\">&yen;59.00</span>"_s;
                 c.price = 0.0;
             }),
        make("price-now that is not a number does not fall back",
             [](Row &r, FieldCase &c) {
                 // Unlike an empty price-now, non-empty text that fails to read sets the price to
                 // 0 without trying data-price.
                 r.price = u"<span class=\"price-now\" id=\"p\">&yen;59.00</span><input data-price=\"59.00\" />"_s;
                 c.price = 0.0;
             }),
        make("price with a thousands separator is not a number",
             [](Row &r, FieldCase &c) {
                 // Numbers are read in C form only, so 1,200.00 fails as a whole instead of
                 // reading as 1.
                 r.price = u"<span class=\"price-now\" id=\"p\">1,200.00</span>"_s;
                 c.price = 0.0;
             }),
        make("price nan is not a number",
             [](Row &r, FieldCase &c) {
                 // nan is refused like any other non-number.
                 r.price = u"<span class=\"price-now\" id=\"p\">nan</span>"_s;
                 c.price = 0.0;
             }),
        make("price overflowing a double is not a number",
             [](Row &r, FieldCase &c) {
                 // A value that overflows to infinity is refused rather than stored.
                 r.price = u"<span class=\"price-now\" id=\"p\">1e999</span>"_s;
                 c.price = 0.0;
             }),
        make("upper-case price marker",
             [](Row &r, FieldCase &c) {
                 // Markers match regardless of case.
                 r.price = u"<SPAN CLASS=\"PRICE-NOW\" ID=\"P\">5.5</SPAN>"_s;
                 c.price = 5.5;
             }),
        // Stock: data-num, else the itemnum span, else 0.
        make("stock from itemnum when data-num is missing",
             [](Row &r, FieldCase &c) {
                 r.stockAttr.clear();
                 c.stock = 8;
             }),
        make("stock from itemnum when data-num is blank",
             [](Row &r, FieldCase &c) {
                 // A data-num of blanks counts as missing, so the itemnum span's 8 is used.
                 r.stockAttr = u" data-num=\"  \""_s;
                 c.stock = 8;
             }),
        make("no stock at all",
             [](Row &r, FieldCase &c) {
                 r.stockAttr.clear();
                 // With no data-num, an itemnum cell that is not a number gives 0.
                 r.stockCell = u"-"_s;
                 c.stock = 0;
             }),
        make("stock that is not an integer",
             [](Row &r, FieldCase &c) {
                 // A data-num that is present but not an integer gives 0, without falling back to
                 // itemnum's 8.
                 r.stockAttr = u" data-num=\"7.5\""_s;
                 c.stock = 0;
             }),
        make("stock beyond int range",
             [](Row &r, FieldCase &c) {
                 // Beyond int range gives 0, not a clipped value.
                 r.stockAttr = u" data-num=\"99999999999\""_s;
                 c.stock = 0;
             }),
        // Sales.
        make("sales with blanks and line breaks",
             [](Row &r, FieldCase &c) {
                 r.sales = u"\n   31\n  "_s;
                 c.sales = 31;
             }),
        make("sales that are not a number",
             [](Row &r, FieldCase &c) {
                 r.sales = u"暂无"_s;
                 c.sales = 0;
             }),
        make("empty sales cell",
             [](Row &r, FieldCase &c) {
                 r.sales.clear();
                 c.sales = 0;
             }),
        // Merchant code.
        make("merchant code missing",
             [](Row &r, FieldCase &c) {
                 // Without the label, the code is empty rather than taken from some other text in
                 // the row.
                 r.code.clear();
                 c.code.clear();
             }),
        make("merchant code empty",
             [](Row &r, FieldCase &c) {
                 // A label with nothing after it gives an empty code.
                 r.code = u"<p>商家编码：</p>"_s;
                 c.code.clear();
             }),
        // Post time.
        make("post time with a line-break tag and a line break",
             [](Row &r, FieldCase &c) {
                 // Line breaks and blanks around the <br /> act like one blank between the date
                 // and the time.
                 r.time = u"\n 2024-12-31<br />\n 23:59 \n"_s;
                 c.postTime = at(2024, 12, 31, 23, 59);
             }),
        make("post time with slashes and single digits",
             [](Row &r, FieldCase &c) {
                 r.time = u"2023/5/1<br />9:05"_s;
                 c.postTime = at(2023, 5, 1, 9, 5);
             }),
        make("post time that already has seconds",
             [](Row &r, FieldCase &c) {
                 r.time = u"2023-05-01<br />12:30:45"_s;
                 c.postTime = at(2023, 5, 1, 12, 30, 45);
             }),
        make("empty post-time cell",
             [](Row &r, FieldCase &c) {
                 r.time.clear();
                 c.postTime = QDateTime();
             }),
        make("post time that is no date",
             [](Row &r, FieldCase &c) {
                 // Any post time that is not a valid date, day or hour gives an invalid QDateTime,
                 // not a partial value.
                 r.time = u"昨天<br />12:30"_s;
                 c.postTime = QDateTime();
             }),
        make("post time on a day that does not exist",
             [](Row &r, FieldCase &c) {
                 r.time = u"2023-02-30<br />12:30"_s;
                 c.postTime = QDateTime();
             }),
        make("post time with an hour out of range",
             [](Row &r, FieldCase &c) {
                 r.time = u"2023-02-03<br />25:30"_s;
                 c.postTime = QDateTime();
             }),
        make("date without a time",
             [](Row &r, FieldCase &c) {
                 // A date without a time is refused too.
                 r.time = u"2023-05-01"_s;
                 c.postTime = QDateTime();
             }),
        // Title, ID and URL.
        make("title and ID are trimmed",
             [](Row &r, FieldCase &c) {
                 r.title = u"  夏装 T恤  "_s;
                 r.id = u" 200 "_s;
                 c.title = u"夏装 T恤"_s;
                 c.itemId = u"200"_s;
             }),
        make("title and merchant code read as the seller wrote them",
             [](Row &r, FieldCase &c) {
                 // Entities in the title and the code are decoded once and the result is not
                 // escaped again: &amp;lt; would stay as &lt;.
                 r.title = u"5&quot; A&amp;B &lt;新款&gt; &#39;x&#39;"_s;
                 r.code = u"<p class=\"outer-id\">商家编码：C&amp;D&quot;1</p>"_s;
                 c.title = u"5\" A&B <新款> 'x'"_s;
                 c.code = u"C&D\"1"_s;
             }),
        make("ID and link read as the characters they stand for",
             [](Row &r, FieldCase &c) {
                 // Numeric entities decode in the ID as well, and &amp; in the link becomes a
                 // plain &.
                 r.id = u"1&amp;2&#20013;"_s;
                 r.href = u"https://item.taobao.com/item.htm?id=12&amp;spm=a1"_s;
                 c.itemId = u"1&2中"_s;
                 c.url = u"https://item.taobao.com/item.htm?id=12&spm=a1"_s;
             }),
        make("absolute item link stays",
             [](Row &r, FieldCase &c) {
                 // An absolute https link is kept as it stands; only the scheme-relative form gets
                 // a prefix.
                 r.href = u"https://item.taobao.com/item.htm?id=100"_s;
                 c.url = u"https://item.taobao.com/item.htm?id=100"_s;
             }),
        make("javascript link gives no URL",
             [](Row &r, FieldCase &c) {
                 // A javascript: href gives an empty url rather than a prefixed one.
                 r.href = u"javascript:;"_s;
                 c.url.clear();
             }),
    };
}

class FieldRules : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldRules, ReadsRow)
{
    const FieldCase &c = GetParam();
    const Parsed p = parse(page(c.row.html()));
    // Exactly one row must come out; on failure the collected log lines are printed to show why.
    ASSERT_EQ(p.rows.size(), 1u) << p.logs.join(u'\n').toStdString();
    const SellerItem &item = p.rows.front();
    EXPECT_EQ(item.itemId, c.itemId);
    EXPECT_EQ(item.title, c.title);
    EXPECT_EQ(item.itemUrl, c.url);
    EXPECT_DOUBLE_EQ(item.price, c.price);
    EXPECT_EQ(item.stock, c.stock);
    EXPECT_EQ(item.sellCount, c.sales);
    EXPECT_EQ(item.merchantCode, c.code);
    EXPECT_EQ(item.postTime.isValid(), c.postTime.isValid());
    if (c.postTime.isValid()) {
        EXPECT_EQ(item.postTime, c.postTime) << item.postTime.toString(Qt::ISODate).toStdString();
    }
    // A single row with a title counts as 1.
    EXPECT_EQ(p.result, 1);
}

// gtest names allow only letters, digits and underscores, so every other character of the case
// name becomes '_'.
INSTANTIATE_TEST_SUITE_P(Table, FieldRules, ::testing::ValuesIn(fieldCases()),
                         [](const ::testing::TestParamInfo<FieldCase> &info) {
                             std::string name;
                             for (const char *s = info.param.name; *s; ++s)
                                 name += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
                             return name;
                         });

// ---------------------------------------------------------------------------
// Checks, counting and log lines of a page.

TEST(ParseItemPage, LogsEveryRowAndSkipsRowsWithoutTitleOrIdOrSeenBefore)
{
    Row ok1;
    ok1.id = u"1"_s;
    ok1.title = u"甲"_s;
    Row noTitle;
    noTitle.id = u"2"_s;
    noTitle.title = u"   "_s;
    Row noId;
    noId.id.clear();
    noId.title = u"丙"_s;
    // A copy of row 1 under a new title: its ID has already been read.
    Row repeated = ok1;
    repeated.title = u"甲again"_s;
    Row ok2;
    ok2.id = u"5"_s;
    ok2.title = u"戊"_s;

    ListPageParser parser;
    ListingState state;
    const Parsed p = parse(parser, page(ok1.html() + noTitle.html() + noId.html() + repeated.html() + ok2.html()), state);

    // Each row is first announced with its 1-based position in the listing. A skipped row then
    // gets one more log line and no row callback. The announce line for the blank title ends after
    // the colon and blank because the title trims to empty.
    const QStringList expected{
        u"log:正在检测第1个宝贝: 甲"_s,
        u"row:1"_s,
        u"log:正在检测第2个宝贝: "_s,
        u"log:标题为空，不能检测..."_s,
        u"log:正在检测第3个宝贝: 丙"_s,
        u"log:宝贝ID为空，不能检测..."_s,
        u"log:正在检测第4个宝贝: 甲again"_s,
        u"log:此宝贝ID已经读过..."_s,
        u"log:正在检测第5个宝贝: 戊"_s,
        u"row:5"_s,
    };
    EXPECT_EQ(p.events, expected);
    // Rows with a title count, even when skipped for their ID.
    EXPECT_EQ(p.result, 4);
    // rowCounter advances for every row found, whether skipped or not.
    EXPECT_EQ(state.rowCounter, 5);
}

TEST(ParseItemPage, ReadIdsLastTheWholeListingAndIgnoreCase)
{
    ListPageParser parser;
    ListingState state;

    Row a;
    a.id = u"abc123"_s;
    Row b;
    b.id = u"7"_s;
    // The same ListingState carries the set of read IDs from page to page.
    const Parsed first = parse(parser, page(a.html() + b.html()), state);
    EXPECT_EQ(first.rows.size(), 2u);

    // The list moved while being read: the same items on the next page.
    Row aUpper = a;
    // The same ID in upper case; read IDs compare without case.
    aUpper.id = u"ABC123"_s;
    Row c;
    c.id = u"8"_s;
    const Parsed second = parse(parser, page(aUpper.html() + b.html() + c.html()), state);
    ASSERT_EQ(second.rows.size(), 1u);
    EXPECT_EQ(second.rows.front().itemId, u"8"_s);
    // Both repeats, the upper-case copy of a and b itself, are logged as already read.
    EXPECT_EQ(second.logs.count(u"此宝贝ID已经读过..."_s), 2);
    // The repeats have titles, so they still count: 3 on this page.
    EXPECT_EQ(second.result, 3);
    // rowCounter goes on from 2, so the first row of this page is announced as number 3.
    EXPECT_EQ(state.rowCounter, 5);
    EXPECT_TRUE(second.logs.contains(u"正在检测第3个宝贝: 春季新款连衣裙"_s));

    // A new listing starts from scratch.
    state.reset();
    // reset clears the read IDs and the counter, so abc123 is accepted again and numbering
    // restarts at 1.
    const Parsed again = parse(parser, page(a.html()), state);
    EXPECT_EQ(again.rows.size(), 1u);
    EXPECT_EQ(again.logs.first(), u"正在检测第1个宝贝: 春季新款连衣裙"_s);
}

TEST(ParseItemPage, RowWithoutAnyIdAttributeIsSkipped)
{
    // The goods-sid and copy-link markers are present but there is no itemIds attribute; the title
    // still comes from the link's title attribute.
    const QString row = u"<tr class=\"goods-sid 9\"><td><a href=\"//x.com/\" title=\"无ID\">t</a></td>"
                        u"<td class=\"col-right\"><a class=\"copy-link\">c</a></td></tr>"_s;
    const Parsed p = parse(page(row));
    EXPECT_TRUE(p.rows.empty());
    EXPECT_EQ(p.logs, (QStringList{u"正在检测第1个宝贝: 无ID"_s, u"宝贝ID为空，不能检测..."_s}));
    // The row has a title, so it counts even though it is skipped.
    EXPECT_EQ(p.result, 1);
}

struct EmptyPageCase
{
    const char *name;
    QString text;
};

class PagesWithoutRows : public ::testing::TestWithParam<EmptyPageCase> {};

TEST_P(PagesWithoutRows, GiveNothing)
{
    ListPageParser parser;
    ListingState state;
    const Parsed p = parse(parser, GetParam().text, state);
    // With no complete row nothing is logged or counted, and the counter stays at 0.
    EXPECT_EQ(p.result, 0);
    EXPECT_TRUE(p.rows.empty());
    EXPECT_TRUE(p.logs.isEmpty());
    EXPECT_EQ(state.rowCounter, 0);
}

// A row needs goods-sid followed by a blank and, later, a copy-link class; each case lacks one of
// these or has them in the wrong order.
INSTANTIATE_TEST_SUITE_P(
    Table, PagesWithoutRows,
    ::testing::Values(
        EmptyPageCase{"empty", QString()},
        EmptyPageCase{"no_rows", page(u"<tr class=\"empty\"><td>没有找到符合条件的宝贝</td></tr>"_s)},
        // The fetcher's error text in place of a page.
        EmptyPageCase{"fetch_error", u"Couldn't connect to server"_s},
        // A row start that never ends, and an end without a start.
        EmptyPageCase{"unterminated_row", page(u"<tr class=\"goods-sid 1\"><td title=\"x\" itemIds=\"1\">"_s)},
        EmptyPageCase{"end_only", page(u"<a class=\"copy-link\">c</a>"_s)},
        // The class must be followed by a blank.
        EmptyPageCase{"no_blank_after_class",
                      page(u"<tr class=\"goods-sid\" title=\"x\" itemIds=\"1\"><a class=\"copy-link\">"_s)},
        EmptyPageCase{"end_marker_before_start",
                      page(u"<a class=\"copy-link\">c</a><tr class=\"goods-sid 1\" title=\"x\" itemIds=\"1\">"_s)}),
    [](const ::testing::TestParamInfo<EmptyPageCase> &info) { return std::string(info.param.name); });

TEST(ParseItemPage, PatternIgnoresCaseAndSpansLines)
{
    // Upper-case tags and attribute names, with CR LF between cells, must still yield every field.
    const QString row = u"<TR CLASS=\"GOODS-SID 42\">\r\n<td><INPUT ITEMIDS=\"42\" DATA-NUM=\"3\">"
                        u"<A HREF=\"//item.taobao.com/item.htm?id=42\" TITLE=\"大写\">x</A></td>\r\n"
                        u"<td><span class=\"price-now\" data-field=\"price\">1.5</span></td>\r\n"
                        u"<TD WIDTH=\"10%\" ALIGN=\"RIGHT\">4</TD><TD>2022-01-02<br />03:04</TD>"
                        u"<TD CLASS=\"COL-RIGHT\"><A CLASS=\"COPY-LINK\">复制</A></TD></TR>"_s;
    const Parsed p = parse(page(row));
    ASSERT_EQ(p.rows.size(), 1u);
    const SellerItem &item = p.rows.front();
    EXPECT_EQ(item.itemId, u"42"_s);
    EXPECT_EQ(item.title, u"大写"_s);
    EXPECT_EQ(item.stock, 3);
    EXPECT_EQ(item.sellCount, 4);
    EXPECT_EQ(item.postTime, at(2022, 1, 2, 3, 4));
}

TEST(ParseItemPage, EachRowEndsAtItsOwnCopyLink)
{
    Row a;
    a.id = u"1"_s;
    // Row a has no code label at all, so a search running past its end would pick up b's code.
    a.code.clear();
    Row b;
    b.id = u"2"_s;
    b.code = u"<p>商家编码：B-2</p>"_s;
    const Parsed p = parse(page(a.html() + b.html()));
    ASSERT_EQ(p.rows.size(), 2u);
    // A field missing from one row is not taken from the next.
    EXPECT_EQ(p.rows[0].merchantCode, QString());
    EXPECT_EQ(p.rows[1].merchantCode, u"B-2"_s);
}

TEST(ParseItemPage, InvalidGbkBytesInARowSpoilOnlyThoseCharacters)
{
    Row row;
    row.title = u"@@TITLE@@"_s;
    row.code = u"<p>商家编码：@@CODE@@</p>"_s;
    // The page is encoded as GBK first and the placeholders are then swapped for raw bytes, so
    // only the decoder sees the bad sequences.
    QByteArray bytes = Charset::encodeGbk(page(row.html()));
    // A lone lead byte, a lead byte with an invalid trail, and 0xFF.
    bytes.replace("@@TITLE@@", QByteArray("\xC4\xE3\x81\x20\xFF\xBA\xC3"));
    bytes.replace("@@CODE@@", QByteArray("X\xFE"));
    // Bad sequences decode to U+FFFD while the rest of the page decodes normally.
    const QString decoded = Charset::decodeGbk(bytes);

    const Parsed p = parse(decoded);
    ASSERT_EQ(p.rows.size(), 1u);
    const SellerItem &item = p.rows.front();
    // The valid characters at each end of the title survive, and the bad bytes between them become
    // replacement characters.
    EXPECT_TRUE(item.title.startsWith(u"你"_s)) << item.title.toStdString();
    EXPECT_TRUE(item.title.endsWith(u"好"_s)) << item.title.toStdString();
    EXPECT_TRUE(item.title.contains(QChar(0xFFFD)));
    EXPECT_TRUE(item.merchantCode.startsWith(u'X'));
    // Fields outside the damaged text read as usual.
    EXPECT_EQ(item.itemId, u"100"_s);
    EXPECT_DOUBLE_EQ(item.price, 59.0);
    EXPECT_EQ(item.postTime, at(2023, 5, 1, 12, 30));
}

TEST(ParseItemPage, LoneSurrogatesInThePageDoNotBreakMatching)
{
    // Rows are read as the page's UTF-8 gives them: a lone half of a pair
    // is not handed on as it stands, a whole pair is.
    Row lone;
    // A lone high surrogate that UTF-8 cannot hold.
    lone.title = u"坏"_s + QChar(0xD800) + u"字"_s;
    Row pair;
    pair.id = u"101"_s;
    // U+1F600 takes a full surrogate pair in UTF-16 and must come through unchanged.
    pair.title = u"好"_s + QString::fromUcs4(U"\U0001F600", 1) + u"字"_s;
    const Parsed p = parse(page(lone.html() + pair.html()));
    ASSERT_EQ(p.rows.size(), 2u);
    EXPECT_EQ(p.rows[0].itemId, u"100"_s);
    // The expected title is the lone-surrogate title sent through UTF-8 and back, with whatever
    // replacement that round trip makes.
    EXPECT_EQ(p.rows[0].title, QString::fromUtf8(lone.title.toUtf8()));
    // That round trip changes the text, so this shows the lone surrogate did not pass through as
    // it stands.
    EXPECT_NE(p.rows[0].title, lone.title);
    EXPECT_EQ(p.rows[1].title, pair.title);
}

TEST(ParseItemPage, ReadsAHugePage)
{
    QString rows;
    constexpr int kRows = 20000;
    // Reserves about 700 characters per row so building the page does not keep reallocating.
    rows.reserve(kRows * 700);
    for (int i = 0; i < kRows; ++i) {
        Row r;
        r.id = QString::number(1000000 + i);
        r.title = u"宝贝"_s + QString::number(i);
        rows += r.html();
    }
    const Parsed p = parse(page(rows));
    ASSERT_EQ(p.rows.size(), size_t(kRows));
    // All rows have titles and distinct IDs, so all of them count, are emitted and keep their page
    // order.
    EXPECT_EQ(p.result, kRows);
    EXPECT_EQ(p.rows.back().itemId, QString::number(1000000 + kRows - 1));
}

TEST(ParseItemPage, ManyRowStartsWithoutAnEndStayLinear)
{
    // Each start would otherwise scan to the end of the page: quadratic in
    // the number of starts, minutes for this page.
    QString text = page(Row{}.html());
    // A start marker with the blank after goods-sid that a row needs, and no copy-link after it.
    const QString start = u"<tr class=\"goods-sid x\">"_s;
    text.reserve(text.size() + 300000 * start.size());
    for (int i = 0; i < 300000; ++i)
        text += start;
    const Parsed p = parse(text);
    // Only the one complete row placed before the 300000 open starts comes out.
    EXPECT_EQ(p.rows.size(), 1u);
}

TEST(ParseItemPage, ReadsAHugeRow)
{
    Row r;
    // Pads the code cell with 8 Mi 'x' characters after its closing </p>; the code still ends
    // there, and the sales cell after the padding still reads as 12.
    r.code = u"<p>商家编码：C</p>"_s + QString(8 * 1024 * 1024, u'x');
    const Parsed p = parse(page(r.html()));
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(p.rows.front().merchantCode, u"C"_s);
    EXPECT_EQ(p.rows.front().sellCount, 12);
}

TEST(ParseItemPage, ReadsARowPastTenMillionBytes)
{
    // Longer than PCRE2's default match limit lets a lazy search run: the
    // row was dropped without a word.
    Row r;
    // 12 Mi characters of padding; the row must still be matched and its code read.
    r.code = u"<p>商家编码：D</p>"_s + QString(12 * 1024 * 1024, u'x');
    const Parsed p = parse(page(r.html()));
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(p.rows.front().merchantCode, u"D"_s);
}

TEST(ParseItemPage, ParserIsReusedAcrossPages)
{
    ListPageParser parser;
    ListingState state;
    // One parser reads three pages with different IDs, and nothing left from one page stops the
    // next.
    for (int pageNo = 0; pageNo < 3; ++pageNo) {
        Row r;
        r.id = QString::number(pageNo);
        const Parsed p = parse(parser, page(r.html()), state);
        ASSERT_EQ(p.rows.size(), 1u);
    }
    // The counter in the shared state sums the rows over all three pages.
    EXPECT_EQ(state.rowCounter, 3);
}

// ---------------------------------------------------------------------------
// Page count and form token.

struct CountCase
{
    const char *name;
    QString text;
    int count;
    // The raw text found for lastPage, kept even when it does not read as a count.
    QString logged;
};

class PageCountRule : public ::testing::TestWithParam<CountCase> {};

TEST_P(PageCountRule, Reads)
{
    const CountCase &c = GetParam();
    const items::PageCount pc = items::readPageCount(c.text);
    EXPECT_EQ(pc.count, c.count);
    EXPECT_EQ(pc.text, c.logged);
}

// readPageCount takes the text between the first lastPage: (matched without case) and the next
// comma, trimmed. A readable count is used as it is, even 0; unreadable or too large text gives 1.
// A missing marker or a missing comma gives 1 with empty text.
INSTANTIATE_TEST_SUITE_P(
    Table, PageCountRule,
    ::testing::Values(CountCase{"simulator_form", page(QString()), 3, u"3"_s},
                      CountCase{"no_blank", u"{lastPage:17,x}"_s, 17, u"17"_s},
                      CountCase{"blanks_and_case", u"LASTPAGE:\n 600 \n,"_s, 600, u"600"_s},
                      CountCase{"missing", u"<html>no pager</html>"_s, 1, QString()},
                      CountCase{"no_comma", u"lastPage: 5}"_s, 1, QString()},
                      CountCase{"not_a_number", u"lastPage: 'x',"_s, 1, u"'x'"_s},
                      CountCase{"too_large", u"lastPage: 99999999999,"_s, 1, u"99999999999"_s},
                      CountCase{"zero", u"lastPage: 0,"_s, 0, u"0"_s},
                      CountCase{"first_occurrence", u"lastPage: 2, lastPage: 9,"_s, 2, u"2"_s}),
    [](const ::testing::TestParamInfo<CountCase> &info) { return std::string(info.param.name); });

TEST(ListPageToken, IsTakenAsFound)
{
    // page() puts tok1 in the hidden input.
    EXPECT_EQ(items::listPageToken(page(QString())), u"tok1"_s);
    // Untrimmed, first occurrence.
    EXPECT_EQ(items::listPageToken(u"<input name=\"_tb_token_\" value=\" a b \"><input name=\"_tb_token_\" value=\"c\">"_s),
              u" a b "_s);
    // Markers compare without case.
    EXPECT_EQ(items::listPageToken(u"<INPUT NAME=\"_TB_TOKEN_\" VALUE=\"Xy\">"_s), u"Xy"_s);
    // The single-quoted form of the item-management page is not this one.
    EXPECT_EQ(items::listPageToken(u"<input name='_tb_token_' type='hidden' value='t'>"_s), QString());
    // Attributes in another order are not found either.
    EXPECT_EQ(items::listPageToken(u"<input value=\"t\" name=\"_tb_token_\">"_s), QString());
    // Empty text gives an empty token, the same as when no marker is found.
    EXPECT_EQ(items::listPageToken(QString()), QString());
}

} // namespace
