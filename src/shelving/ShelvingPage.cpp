/*
 * Cuts item rows out of a seller-centre list page and turns them into the form bodies of the
 * up-shelf and off-shelf posts. RowFinder runs one of its two compiled patterns over the page's
 * UTF-8 bytes. Each row is read with rowItemId and rowInputValue, and upShelfGroup or
 * offShelfGroup joins those into per-item pairs. upShelfBody and offShelfBody wrap the pairs with
 * the token (and x_id) read from the same page. The other functions read the list totals, the
 * reply's alert message and the account-home link from a page.
 */
#include "shelving/ShelvingPage.h"

#include "web/FormValue.h"
#include "web/HostTable.h"
#include "web/HtmlText.h"
#include "web/TBTools.h"

// Must be defined before pcre2.h is included; 8 selects the byte-wide API, which suits the UTF-8
// bytes rows() hands the matcher.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace shelving {

namespace {

using namespace Qt::StringLiterals;

// The class attribute must close right after goods-sid here; the lazy .*? ends each match at the
// first copy-link after its row start, so neighbouring rows never merge.
constexpr char kUpShelfRow[] = R"(<tr class="goods-sid">.*?class="copy-link")";
// Without the closing quote after goods-sid, a row whose class goes on with more names still
// matches.
constexpr char kOffShelfRow[] = R"(<tr class="goods-sid.*?class="copy-link")";
// The literal both row patterns end with.
constexpr char kRowEnd[] = R"(class="copy-link")";
constexpr uint32_t kRowOptions = PCRE2_CASELESS | PCRE2_DOTALL;

// 全部分类 (all categories) as GBK bytes, percent-encoded.
constexpr QStringView kAllShopCategories = u"%C8%AB%B2%BF%B7%D6%C0%E0";

// "&" + base name + "%3A" + ID + "=" + value, the ID as posted.
QString perItemPair(QStringView name, const QString &id, QStringView row, QStringView marker)
{
    // With name goods_num and an already encoded ID 123, this gives "&goods_num%3A123=" followed
    // by the encoded value; %3A is the encoded colon.
    return u'&' + name + u"%3A" + id + u'=' + postedFormValue(rowInputValue(row, marker));
}

} // namespace

RowFinder::RowFinder() : m_upShelfRows(kUpShelfRow, kRowOptions), m_offShelfRows(kOffShelfRow, kRowOptions) {}

RowFinder::Result RowFinder::rows(const QString &page, RowKind kind)
{
    Result out;
    const QByteArray utf8 = page.toUtf8();
    items::PcreMatcher &matcher = kind == RowKind::UpShelf ? m_upShelfRows : m_offShelfRows;
    // complete takes forEachMatch's verdict; rows appended before the matcher gave up stay in
    // out.rows.
    out.complete = matcher.forEachMatch(utf8, QByteArrayView(kRowEnd), [&out](QByteArrayView match) {
        out.rows.append(QString::fromUtf8(match));
    });
    return out;
}

QString rowItemId(QStringView row) { return GetStrBetween(row, u"itemIds=\"", u"\"").trimmed(); }

QString rowInputValue(QStringView row, QStringView nameMarker)
{
    const QString piece = GetStrBetween(row, nameMarker, u">");
    return GetStrBetween(piece, u"value=\"", u"\"").trimmed();
}

QString upShelfGroup(QStringView row)
{
    // Encoded once, then used both as the selectedIds value and inside every pair name, so the two
    // always agree.
    const QString id = postedFormValue(rowItemId(row));
    return u"&selectedIds="_s + id + perItemPair(u"goods_num", id, row, u"name=\"goods_num")
           + perItemPair(u"stuff_status", id, row, u"name=\"stuff_status")
           + perItemPair(u"autoEnd", id, row, u"name=\"autoEnd:")
           + perItemPair(u"prepayCat", id, row, u"name=\"prepayCat:");
}

QString offShelfGroup(QStringView row)
{
    const QString id = postedFormValue(rowItemId(row));
    return u"&selectedIds="_s + id + perItemPair(u"canoff", id, row, u"name=\"canoff:")
           + perItemPair(u"recommend", id, row, u"name=\"recommend:")
           + perItemPair(u"goldWindow", id, row, u"name=\"goldWindow")
           + perItemPair(u"fittingRoom", id, row, u"name=\"fittingRoom");
}

QString formToken(QStringView page)
{
    return GetStrBetween(page, u"<input name='_tb_token_' type='hidden' value='", u"'");
}

QString xId(QStringView page) { return GetStrBetween(page, u"<input type=hidden name=\"x_id\" value=\"", u"\""); }

QString replyText(QStringView page) { return GetTextBetween(page, u"<div class=\"alert-msg\">", u"</div>").trimmed(); }

// Unlike listedOnSale, a missing or unreadable total yields 0 here, the same as an empty list, and
// a negative number passes through.
int onSaleCount(QStringView page)
{
    bool ok = false;
    const int count = GetStrBetween(page, u"共有出售中宝贝", u"条记录").trimmed().toInt(&ok, 10);
    return ok ? count : 0;
}

namespace {

std::optional<int> listedTotal(QStringView page, QStringView before)
{
    bool ok = false;
    const int count = GetStrBetween(page, before, u"条记录").trimmed().toInt(&ok, 10);
    // A negative total is treated like a missing one.
    if (!ok || count < 0)
        return std::nullopt;
    return count;
}

} // namespace

std::optional<int> listedOnSale(QStringView page) { return listedTotal(page, u"共有出售中宝贝"); }

std::optional<int> listedInWarehouse(QStringView page) { return listedTotal(page, u"共有仓库中宝贝"); }

bool isLoggedInPage(QStringView page)
{
    // The check searches the whole page for this host plus path, ignoring ASCII case.
    const QString accountHome = HostTable::hostName(HostRole::AccountHomeHost) + u"/my_taobao.htm";
    return tbtools::indexOfAsciiCi(page, accountHome) >= 0;
}

QString upShelfBody(QStringView token, QStringView xId, QStringView itemParams)
{
    // The token and x_id are encoded here, but itemParams is appended as it is, because each row
    // group already encoded its own values.
    return u"_tb_token_="_s + postedFormValue(token)
           + u"&pageName=goodsInStock&banner=%24q.banner&page=1&orderField=1&orderBy=0&otherOrderBy=0"
             u"&otherOrderBy2=0&singleId=&singleIdNum=&singleIdMinNum=&x_id="
           + postedFormValue(xId)
           + u"&isarchive=false&action=goodsmanager%2FGoodsManageAction&distributionIds="
             u"&lastStartRow=%24q.lastStartRow&lastStopRow=%24q.lastStopRow&lastPageSize=0&shopCatName="
           + kAllShopCategories
           + u"&searchKeyword=&startPrice=&endPrice=&status=inStock&outId=&startNum=&endNum=&itemStepAudit="
             u"&category=&scatid=&operate="
           + itemParams + u"&operate=&event_submit_do_delete=&event_submit_do_up_shelf=1&pageNO=";
}

QString offShelfBody(QStringView token, QStringView itemParams)
{
    const QString t = postedFormValue(token);
    // The token is encoded once and posted twice in this body.
    return u"_tb_token_="_s + t
           + u"&pageName=goodsOnSale&banner=&page=1&setVal=1&orderField=1&orderBy=0&singleId=&singleIdNum="
             u"&singleIdMinNum=&distributionIds=&action=goodsmanager%2FGoodsManageAction"
             u"&event_submit_do_recommend=&event_submit_do_delete=&event_submit_do_off_shelf=1"
             u"&event_submit_do_unrecommend=&event_submit_do_set_lighting_auction=&shopCatName="
           + kAllShopCategories + u"&_tb_token_=" + t
           + u"&searchKeyword=&startPrice=&endPrice=&itemConditionSet=&outId=&startNum=&endNum=&itemStepAudit="
             u"&category=&scatid=&operate="
           + itemParams + u"&operate=&pageNO=";
}

} // namespace shelving
