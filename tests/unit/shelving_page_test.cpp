// Reading the warehouse and on-sale lists (rows, per-item inputs, token,
// x_id, the on-sale count, the reply text) and the two shelf post bodies,
// written out by hand.
#include "shelving/ShelvingPage.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

using namespace Qt::StringLiterals;
using namespace shelving;

// A warehouse row as the seller centre writes it (trimmed to what is read).
QString warehouseRow(const QString &id, const QString &num, const QString &status, const QString &autoEnd,
                     const QString &prepay)
{
    // Builds a warehouse row: it opens with exactly class="goods-sid", its checkbox carries the ID
    // as both selectedIds and itemIds, and it has four hidden inputs named "field:ID". It ends
    // with the copy-link anchor, and the row test further down shows a row without that anchor is
    // not found.
    return u"<tr class=\"goods-sid\">\n<td><input type=\"checkbox\" name=\"selectedIds\" value=\""_s + id
           + u"\" itemIds=\""_s + id + u"\" /></td>\n<td class=\"col-right\">"_s
           + u"<input type=\"hidden\" name=\"goods_num:"_s + id + u"\" value=\""_s + num + u"\" />"_s
           + u"<input type=\"hidden\" name=\"stuff_status:"_s + id + u"\" value=\""_s + status + u"\" />"_s
           + u"<input type=\"hidden\" name=\"autoEnd:"_s + id + u"\" value=\""_s + autoEnd + u"\" />"_s
           + u"<input type=\"hidden\" name=\"prepayCat:"_s + id + u"\" value=\""_s + prepay + u"\" />"_s
           + u"<a href=\"javascript:;\" class=\"copy-link\">复制链接</a></td>\n</tr>\n"_s;
}

// Builds an on-sale row: the ID is added as a second class and as the J_Item_ element id, and the
// checkbox has itemIds but no name. Its four hidden inputs are canoff, recommend, goldWindow and
// fittingRoom, each named "field:ID".
QString onSaleRow(const QString &id, const QString &canoff, const QString &recommend, const QString &gold,
                  const QString &fitting)
{
    return u"<tr class=\"goods-sid "_s + id + u"\" id=\"J_Item_"_s + id + u"\">\n<td><input type=\"checkbox\" itemIds=\""_s
           + id + u"\" /></td>\n<td>"_s + u"<input type=\"hidden\" name=\"canoff:"_s + id + u"\" value=\""_s + canoff
           + u"\" /><input type=\"hidden\" name=\"recommend:"_s + id + u"\" value=\""_s + recommend
           + u"\" /><input type=\"hidden\" name=\"goldWindow:"_s + id + u"\" value=\""_s + gold
           + u"\" /><input type=\"hidden\" name=\"fittingRoom:"_s + id + u"\" value=\""_s + fitting
           + u"\" /><a class=\"copy-link\" href=\"javascript:;\">复制链接</a></td>\n</tr>\n"_s;
}

// Parses a page holding the token, x_id and two warehouse rows, builds one group per row in page
// order, and checks the whole body character for character. The groups sit between the two
// operate= pairs, and every other field is fixed.
TEST(ShelvingPosts, UpShelfBodyIsExactlyTheFormOfTheWarehouseList)
{
    // The token is written in single quotes here; the last test shows that only this form is read.
    const QString page = u"<input name='_tb_token_' type='hidden' value='e3b1f0a9e'>\n"
                         u"<input type=hidden name=\"x_id\" value=\"x7Q2\">\n"_s
                         + warehouseRow(u"101"_s, u"3"_s, u"5"_s, u"false"_s, u"0"_s)
                         + warehouseRow(u"202"_s, u"12"_s, u"6"_s, u"true"_s, u"2"_s);
    RowFinder finder;
    // UpShelf selects the warehouse-row pattern, which needs the class to be exactly goods-sid.
    const RowFinder::Result found = finder.rows(page, RowKind::UpShelf);
    ASSERT_EQ(found.rows.size(), 2);
    QString params;
    // Groups are appended in the order the rows were found, so 101 comes before 202 in the body.
    for (const QString &row : found.rows)
        params += upShelfGroup(row);
    // Field names containing ':' go out with it as %3A, and the body's fixed fields include
    // pageName=goodsInStock and event_submit_do_up_shelf=1. The shopCatName value is the same
    // constant in both bodies.
    EXPECT_EQ(upShelfBody(formToken(page), xId(page), params),
              u"_tb_token_=e3b1f0a9e&pageName=goodsInStock&banner=%24q.banner&page=1&orderField=1&orderBy=0"
              u"&otherOrderBy=0&otherOrderBy2=0&singleId=&singleIdNum=&singleIdMinNum=&x_id=x7Q2&isarchive=false"
              u"&action=goodsmanager%2FGoodsManageAction&distributionIds=&lastStartRow=%24q.lastStartRow"
              u"&lastStopRow=%24q.lastStopRow&lastPageSize=0&shopCatName=%C8%AB%B2%BF%B7%D6%C0%E0&searchKeyword="
              u"&startPrice=&endPrice=&status=inStock&outId=&startNum=&endNum=&itemStepAudit=&category=&scatid="
              u"&operate="
              u"&selectedIds=101&goods_num%3A101=3&stuff_status%3A101=5&autoEnd%3A101=false&prepayCat%3A101=0"
              u"&selectedIds=202&goods_num%3A202=12&stuff_status%3A202=6&autoEnd%3A202=true&prepayCat%3A202=2"
              u"&operate=&event_submit_do_delete=&event_submit_do_up_shelf=1&pageNO="_s);
    // An empty page still gives a whole form, with nothing between the two
    // operate pairs.
    EXPECT_TRUE(upShelfBody({}, {}, {}).startsWith(u"_tb_token_=&pageName=goodsInStock&"_s));
    // An empty x_id still leaves its pair in place, with an empty value.
    EXPECT_TRUE(upShelfBody({}, {}, {}).contains(u"&x_id=&isarchive=false&"_s));
    // With no rows, the two operate= pairs end up next to each other.
    EXPECT_TRUE(upShelfBody({}, {}, {}).contains(u"&scatid=&operate=&operate=&event_submit_do_delete=&"_s));
}

// The x_id input comes before the token here to show that input order on the page does not matter.
// The off-shelf body ignores x_id and repeats the token after shopCatName.
TEST(ShelvingPosts, OffShelfBodyCarriesTheTokenTwiceAndNoXId)
{
    const QString page = u"<input type=hidden name=\"x_id\" value=\"x7Q2\">"
                         u"<input name='_tb_token_' type='hidden' value='e3b1f0a9e'>\n"_s
                         + onSaleRow(u"301"_s, u"true"_s, u"false"_s, u"0"_s, u"1"_s)
                         + onSaleRow(u"302"_s, u"false"_s, u"true"_s, u"1"_s, u"0"_s);
    RowFinder finder;
    // OffShelf accepts goods-sid rows that carry more classes, as these on-sale rows do.
    const RowFinder::Result found = finder.rows(page, RowKind::OffShelf);
    ASSERT_EQ(found.rows.size(), 2);
    QString params;
    for (const QString &row : found.rows)
        params += offShelfGroup(row);
    // offShelfBody takes only the token and the groups; there is no x_id parameter.
    EXPECT_EQ(offShelfBody(formToken(page), params),
              u"_tb_token_=e3b1f0a9e&pageName=goodsOnSale&banner=&page=1&setVal=1&orderField=1&orderBy=0&singleId="
              u"&singleIdNum=&singleIdMinNum=&distributionIds=&action=goodsmanager%2FGoodsManageAction"
              u"&event_submit_do_recommend=&event_submit_do_delete=&event_submit_do_off_shelf=1"
              u"&event_submit_do_unrecommend=&event_submit_do_set_lighting_auction="
              u"&shopCatName=%C8%AB%B2%BF%B7%D6%C0%E0&_tb_token_=e3b1f0a9e&searchKeyword=&startPrice=&endPrice="
              u"&itemConditionSet=&outId=&startNum=&endNum=&itemStepAudit=&category=&scatid=&operate="
              u"&selectedIds=301&canoff%3A301=true&recommend%3A301=false&goldWindow%3A301=0&fittingRoom%3A301=1"
              u"&selectedIds=302&canoff%3A302=false&recommend%3A302=true&goldWindow%3A302=1&fittingRoom%3A302=0"
              u"&operate=&pageNO="_s);
}

TEST(ShelvingPosts, PageValuesCannotAddPairsOfTheirOwn)
{
    // Values go into the body percent-encoded: a page value holding "&",
    // "=" or a line break stays one value.
    const QString row = warehouseRow(u"7"_s, u"1&event_submit_do_delete=1"_s, u"5\nx=1"_s, u"a b"_s, u"%"_s);
    // Worked example: the goods_num value "1&event_submit_do_delete=1" becomes
    // "1%26event_submit_do_delete%3D1", so the server sees one goods_num pair and no delete flag.
    // A newline becomes %0A, a space becomes + and a percent sign becomes %25.
    EXPECT_EQ(upShelfGroup(row), u"&selectedIds=7&goods_num%3A7=1%26event_submit_do_delete%3D1"
                                 u"&stuff_status%3A7=5%0Ax%3D1&autoEnd%3A7=a+b&prepayCat%3A7=%25"_s);
    // The token is encoded the same way: "t&x=1" goes out as t%26x%3D1, not as a second pair.
    EXPECT_EQ(upShelfBody(u"t&x=1"_s, u"x y"_s, {}).left(40), u"_tb_token_=t%26x%3D1&pageName=goodsInSto"_s);
    // A space in x_id is posted as +.
    EXPECT_TRUE(upShelfBody(u"t"_s, u"x y"_s, {}).contains(u"&x_id=x+y&"_s));
}

// A value the list writes as markup (the token, x_id, an item ID, a row's
// inputs) goes out as the characters it stands for, in GBK, as a browser
// posts it: a character GBK lacks as its reference.
TEST(ShelvingPosts, PageMarkupIsPostedAsItsCharacters)
{
    // Each case gives a value as the page writes it and the bytes expected in the body. References
    // are decoded once and the text is encoded as GBK, then percent-encoded. A character GBK lacks
    // goes out as a decimal reference, even when the page wrote it in hexadecimal.
    const struct {
        const char *what;
        QString written; // as the page writes it
        QString posted;
    } cases[] = {
        {"markup characters", u"&amp;&quot;&lt;&#39;&gt;"_s, u"%26%22%3C'%3E"_s},
        {"a bare ampersand", u"a&b"_s, u"a%26b"_s},
        {"a reference written as text", u"&amp;amp;"_s, u"%26amp%3B"_s},
        {"Chinese", u"中"_s, u"%D6%D0"_s},
        {"a character outside GBK", u"&#128512;"_s, u"%26%23128512%3B"_s},
        {"the same in hexadecimal", u"&#x1F600;"_s, u"%26%23128512%3B"_s},
    };
    // One finder serves every case, so these checks also show it carries nothing over from one
    // page to the next.
    RowFinder finder;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The markup is also put into the item ID, so decoding is checked in selectedIds and
        // inside each field name.
        const QString id = u"7"_s + c.written;
        const QString sentId = u"7"_s + c.posted;
        // The same token and x_id markup heads both the warehouse page and the on-sale page.
        const QString form = u"<input name='_tb_token_' type='hidden' value='t"_s + c.written
                             + u"'>\n<input type=hidden name=\"x_id\" value=\"x"_s + c.written + u"\">\n"_s;
        // The trailing '&' makes sure the token value ends exactly after the decoded markup.
        const QString token = u"_tb_token_=t"_s + c.posted + u'&';

        const QString warehouse = form + warehouseRow(id, c.written, c.written, c.written, c.written);
        const RowFinder::Result up = finder.rows(warehouse, RowKind::UpShelf);
        ASSERT_EQ(up.rows.size(), 1);
        const QString upBody = upShelfBody(formToken(warehouse), xId(warehouse), upShelfGroup(up.rows[0]));
        EXPECT_TRUE(upBody.startsWith(token)) << qPrintable(upBody);
        EXPECT_TRUE(upBody.contains(u"&x_id=x"_s + c.posted + u'&')) << qPrintable(upBody);
        EXPECT_TRUE(upBody.contains(u"&selectedIds="_s + sentId + u"&goods_num%3A"_s + sentId + u'=' + c.posted
                                    + u"&stuff_status%3A"_s + sentId + u'=' + c.posted + u"&autoEnd%3A"_s + sentId
                                    + u'=' + c.posted + u"&prepayCat%3A"_s + sentId + u'=' + c.posted + u"&operate="_s))
            << qPrintable(upBody);

        // The same markup is checked through the on-sale row pattern and its four fields.
        const QString onSale = form + onSaleRow(id, c.written, c.written, c.written, c.written);
        const RowFinder::Result off = finder.rows(onSale, RowKind::OffShelf);
        ASSERT_EQ(off.rows.size(), 1);
        const QString offBody = offShelfBody(formToken(onSale), offShelfGroup(off.rows[0]));
        EXPECT_TRUE(offBody.startsWith(token)) << qPrintable(offBody);
        // The second copy of the token must also be decoded, and '&' must come before it.
        EXPECT_TRUE(offBody.contains(u'&' + token)) << qPrintable(offBody);
        EXPECT_TRUE(offBody.contains(u"&selectedIds="_s + sentId + u"&canoff%3A"_s + sentId + u'=' + c.posted
                                     + u"&recommend%3A"_s + sentId + u'=' + c.posted + u"&goldWindow%3A"_s + sentId
                                     + u'=' + c.posted + u"&fittingRoom%3A"_s + sentId + u'=' + c.posted
                                     + u"&operate="_s))
            << qPrintable(offBody);
    }
}

// The page mixes both row kinds. Row 4 has itemIds but no copy-link anchor, so neither pattern
// reports it.
TEST(ShelvingRows, TheTwoRowFormsAndTheirPatterns)
{
    const QString page = warehouseRow(u"1"_s, u"1"_s, u"5"_s, u"false"_s, u"0"_s)
                         + onSaleRow(u"2"_s, u"true"_s, u"false"_s, u"0"_s, u"0"_s)
                         + warehouseRow(u"3"_s, u"1"_s, u"5"_s, u"false"_s, u"0"_s)
                         + u"<tr class=\"goods-sid\"><td itemIds=\"4\">no copy link, so no row</td></tr>"_s;
    // The lambda reads each found row's item ID, which gives the order in which rows were matched.
    RowFinder finder;
    const auto ids = [&](RowKind kind) {
        QStringList out;
        for (const QString &row : finder.rows(page, kind).rows)
            out.append(rowItemId(row));
        return out;
    };
    // A warehouse row opens with exactly class="goods-sid"; an on-sale row
    // may carry more classes.
    EXPECT_EQ(ids(RowKind::UpShelf), (QStringList{u"1"_s, u"3"_s}));
    // The on-sale pattern also matches warehouse rows, because their class starts with goods-sid,
    // so all three IDs come back in page order.
    EXPECT_EQ(ids(RowKind::OffShelf), (QStringList{u"1"_s, u"2"_s, u"3"_s}));
    // Rows span lines and do not overlap.
    const RowFinder::Result found = finder.rows(page, RowKind::OffShelf);
    ASSERT_EQ(found.rows.size(), 3);
    // Rows 1 to 3 must be reported with complete set.
    EXPECT_TRUE(found.complete);
    // A row runs from its <tr up to and including class="copy-link"; the rest of the anchor is not
    // part of it.
    EXPECT_TRUE(found.rows[0].endsWith(u"class=\"copy-link\""_s));
    // The middle row holds one <tr, so a match never runs on into the next row.
    EXPECT_EQ(found.rows[1].count(u"<tr"_s), 1);
}

// Each variant gives a trace name, the row markup, the pattern to use and the exact group
// expected.
struct CaseVariant {
    const char *name;
    QString row;
    RowKind kind;
    QString group;
};

// A gtest fixture parameterised over CaseVariant, so one test body runs against each row in the
// table.
class ShelvingLetterCase : public ::testing::TestWithParam<CaseVariant> {};

TEST_P(ShelvingLetterCase, RowsAndMarkersIgnoreLetterCase)
{
    const CaseVariant &c = GetParam();
    RowFinder finder;
    // The row is wrapped in other markup to check that it is found inside a larger page.
    const RowFinder::Result found = finder.rows(u"<html>"_s + c.row + u"</html>"_s, c.kind);
    ASSERT_EQ(found.rows.size(), 1);
    // The group function is chosen by kind: warehouse rows use upShelfGroup, on-sale rows use
    // offShelfGroup.
    EXPECT_EQ(c.kind == RowKind::UpShelf ? upShelfGroup(found.rows[0]) : offShelfGroup(found.rows[0]), c.group);
}

// Names come from the index (case0 to case3) because the descriptive names contain spaces, which
// gtest does not accept in parameter names. The posted field names keep their fixed spelling
// whatever case the page used. Values keep the page's case and lose surrounding spaces: " 9 " is
// sent as 9.
INSTANTIATE_TEST_SUITE_P(
    Table, ShelvingLetterCase,
    ::testing::Values(
        CaseVariant{"upper-case tags, attribute names and copy link",
                    u"<TR CLASS=\"GOODS-SID\"><TD><INPUT ITEMIDS=\"55\"></TD><TD><INPUT NAME=\"GOODS_NUM:55\" VALUE=\"4\">"
                    u"<INPUT NAME=\"STUFF_STATUS:55\" VALUE=\"5\"><INPUT NAME=\"AUTOEND:55\" VALUE=\"False\">"
                    u"<INPUT NAME=\"PREPAYCAT:55\" VALUE=\"0\"><A CLASS=\"COPY-LINK\">x</A></TD></TR>"_s,
                    RowKind::UpShelf,
                    u"&selectedIds=55&goods_num%3A55=4&stuff_status%3A55=5&autoEnd%3A55=False&prepayCat%3A55=0"_s},
        CaseVariant{"mixed case, values kept in the page's own case and trimmed",
                    u"<tr Class=\"Goods-Sid\"><input itemids=\" 56 \"><input name=\"Goods_Num:56\" Value=\" 9 \">"
                    u"<input name=\"stuff_STATUS:56\" value=\"New\"><input name=\"autoend:56\" value=\"TRUE\">"
                    u"<input name=\"prepaycat:56\" value=\"aB\"><a class=\"Copy-Link\">x</a></tr>"_s,
                    RowKind::UpShelf,
                    u"&selectedIds=56&goods_num%3A56=9&stuff_status%3A56=New&autoEnd%3A56=TRUE&prepayCat%3A56=aB"_s},
        CaseVariant{"on-sale row in capitals",
                    u"<TR CLASS=\"GOODS-SID 57\"><INPUT ITEMIDS=\"57\"><INPUT NAME=\"CANOFF:57\" VALUE=\"True\">"
                    u"<INPUT NAME=\"RECOMMEND:57\" VALUE=\"0\"><INPUT NAME=\"GOLDWINDOW:57\" VALUE=\"1\">"
                    u"<INPUT NAME=\"FITTINGROOM:57\" VALUE=\"0\"><A CLASS=\"COPY-LINK\">x</A></TR>"_s,
                    RowKind::OffShelf,
                    u"&selectedIds=57&canoff%3A57=True&recommend%3A57=0&goldWindow%3A57=1&fittingRoom%3A57=0"_s},
        CaseVariant{"missing inputs give empty values, not a broken group",
                    u"<tr class=\"goods-sid\"><input itemIds=\"58\"><input name=\"goods_num:58\"><a class=\"copy-link\">"_s,
                    RowKind::UpShelf,
                    u"&selectedIds=58&goods_num%3A58=&stuff_status%3A58=&autoEnd%3A58=&prepayCat%3A58="_s}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

// The count is read only as plain digits between the two phrases, and whitespace may include a
// newline or a tab. Tags, words, a thousands separator, a value too big for int, an empty number,
// a missing closing phrase or no phrase at all all give 0.
TEST(ShelvingPageValues, OnSaleCountIsTheNumberOrZero)
{
    const struct {
        QString page;
        int count;
    } cases[] = {
        {u"<div>共有出售中宝贝 60 条记录</div>"_s, 60},
        {u"共有出售中宝贝200条记录"_s, 200},
        {u"共有出售中宝贝\n 7\t条记录"_s, 7},
        {u"共有出售中宝贝 <b>60</b> 条记录"_s, 0},
        {u"共有出售中宝贝 六十 条记录"_s, 0},
        {u"共有出售中宝贝 1,200 条记录"_s, 0},
        {u"共有出售中宝贝 99999999999 条记录"_s, 0},
        {u"共有出售中宝贝  条记录"_s, 0},
        {u"共有出售中宝贝 60"_s, 0},
        {u"<html>没有宝贝</html>"_s, 0},
        {QString(), 0},
    };
    // Each failure prints the page that was read.
    for (const auto &c : cases)
        EXPECT_EQ(onSaleCount(c.page), c.count) << c.page.toStdString();
}

// The totals kept for the history and the chart: unlike the on-sale count
// of the off-shelf job, a page without a readable total shows none, never 0.
TEST(ShelvingPageValues, ListedTotalsOrNone)
{
    // These functions return std::optional, so "no total" (nullopt) is kept apart from a real 0.
    // The warehouse case shows 0 being read as a value, and -3 is rejected like other non-digits.
    const struct {
        QString page;
        std::optional<int> onSale, warehouse;
    } cases[] = {
        {u"<div>共有出售中宝贝 60 条记录</div>"_s, 60, std::nullopt},
        {u"<div>共有仓库中宝贝 0 条记录</div>"_s, std::nullopt, 0},
        {u"共有出售中宝贝 7 条记录 共有仓库中宝贝 15 条记录"_s, 7, 15},
        {u"共有出售中宝贝 <b>60</b> 条记录"_s, std::nullopt, std::nullopt},
        {u"共有仓库中宝贝 -3 条记录"_s, std::nullopt, std::nullopt},
        {u"共有出售中宝贝  条记录"_s, std::nullopt, std::nullopt},
        {u"<html>账号已掉线</html>"_s, std::nullopt, std::nullopt},
    };
    // Both totals are read from the same page; one may be present while the other is not.
    for (const auto &c : cases) {
        EXPECT_EQ(listedOnSale(c.page), c.onSale) << c.page.toStdString();
        EXPECT_EQ(listedInWarehouse(c.page), c.warehouse) << c.page.toStdString();
    }
}

TEST(ShelvingPageValues, TokenXIdReplyAndLoginMarker)
{
    // The page holds two token inputs: the single-quoted one in capitals and a double-quoted one
    // in lower case. It also holds an x_id padded with spaces and an alert-msg div written in
    // capitals.
    const QString page = u"<INPUT NAME='_TB_TOKEN_' TYPE='HIDDEN' VALUE='AbC9'>"
                         u"<input type=\"hidden\" name=\"_tb_token_\" value=\"other\">"
                         u"<input type=hidden name=\"x_id\" value=\" xi \">"
                         u"<DIV CLASS=\"ALERT-MSG\">\n 上架成功：共2个宝贝。 </DIV>"_s;
    EXPECT_EQ(formToken(page), u"AbC9"_s) << "only the single-quoted form counts";
    EXPECT_EQ(xId(page), u" xi "_s) << "x_id as found";
    // The reply is the text of the alert-msg div, found whatever the case of the markup, with the
    // spaces and newline around it removed.
    EXPECT_EQ(replyText(page), u"上架成功：共2个宝贝。"_s);
    // A page without an alert-msg div gives an empty string.
    EXPECT_EQ(replyText(u"<p>出错了</p>"_s), QString());

    // The logged-in marker is a link to the account's home page, matched whatever the case of the
    // letters and also when the link has no scheme or has a query.
    EXPECT_TRUE(isLoggedInPage(u"<a href=\"https://i.taobao.com/my_taobao.htm\">我的淘宝</a>"_s));
    EXPECT_TRUE(isLoggedInPage(u"<A HREF=\"//I.TAOBAO.COM/MY_TAOBAO.HTM?spm=1\">"_s));
    // The same address inside a login link's encoded redirect does not count.
    EXPECT_FALSE(isLoggedInPage(u"<a href=\"https://login.taobao.com/member/login.jhtml?redirect_url="
                                u"https%3A%2F%2Fi.taobao.com%2Fmy_taobao.htm\">"_s));
    // The address as bare text, outside an href, does not count either.
    EXPECT_FALSE(isLoggedInPage(u"i.taobao.com/my_taobao"_s));
}

} // namespace
