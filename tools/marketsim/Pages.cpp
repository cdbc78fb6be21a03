/*
 * Builds the HTML and JSON bodies the simulator serves: the seller's list of items on sale, the
 * login, account-home and portal pages, an item page, the list of sold trades, the buyer-rating
 * form and its replies, and pages carrying block markers. Each free value is escaped for where it
 * lands: htmlEscape in markup, urlEncode then htmlEscape in links, jsonEscape in JSON, and
 * jsonEscape then jsStringBody for JSON inside a script string; form tokens, category option
 * values and return URLs are written as given. styleBulk and pagePadding are built once and
 * appended so pages stay long, and sellerPageHead and sellerSiteNav hand the seller head and nav
 * to other files.
 */
#include "Pages.h"

#include "ShelvingPages.h"
#include "Text.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace marketsim {

namespace {

// Style sheet text standing in for the real pages' bulk, so every seller page
// is well past the length under which the program distrusts a page.
const std::string &styleBulk()
{
    // A function-local static: built once on first use, with thread-safe initialisation, then
    // shared by every page.
    static const std::string bulk = [] {
        std::string s = "<style type=\"text/css\">\n";
        static const char *parts[] = {"hd", "bd", "ft", "nav", "menu", "item", "goods", "price", "opt", "tab"};
        // Rules are added until the text passes 11000 bytes; the text is all ASCII, so bytes and
        // characters agree. For i = 12 the rule reads ".sell-ft-12{margin:0 5px;padding:2px
        // 0;line-height:1.3;color:#3c3c3c}".
        for (int i = 0; s.size() < 11000; ++i) {
            s += ".sell-";
            s += parts[i % 10];
            // Appended piece by piece: GCC 12 warns (wrongly) about overlapping
            // copies in a long chain of string additions.
            s += '-';
            s += std::to_string(i);
            s += "{margin:0 ";
            s += std::to_string(i % 7);
            s += "px;padding:";
            s += std::to_string(i % 5);
            s += "px 0;line-height:1.";
            s += std::to_string(i % 9);
            s += ";color:#3c3c3c}\n";
        }
        s += "</style>\n";
        return s;
    }();
    return bulk;
}

std::string sellerHead(const std::string &title)
{
    // The title goes in as given, so callers escape any free text in it themselves, as itemPage
    // does.
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"gbk\" />\n<title>" + title
           + "</title>\n<link rel=\"stylesheet\" href=\"https://g.alicdn.com/sell/list/1.0.3/index.css\" />\n" + styleBulk()
           + "</head>\n";
}

std::string siteNav(const std::string &account)
{
    // The account is the only variable part and is HTML-escaped; the links are fixed.
    return "<div id=\"site-nav\" class=\"site-nav\">\n"
           "<span class=\"site-nav-login-info-nick\">"
           + htmlEscape(account)
           + "</span>\n"
             "<a href=\"https://i.taobao.com/my_taobao.htm\" class=\"site-nav-menu-hd\">我的淘宝</a>\n"
             "<a href=\"https://sell.taobao.com/auction/merchandise/auction_list.htm\">卖家中心</a>\n"
             "</div>\n";
}

std::string row(const Item &item)
{
    // Price and stock are formatted once and used in several places in the row.
    const std::string price = formatCents(item.priceCents);
    const std::string stock = std::to_string(item.stock);
    // The ID written as markup, as the marketplace writes every value (an
    // ID is digits there; a test may give one markup characters).
    const std::string id = htmlEscape(item.id);
    // URL-encoded first so the ID is one query value, then HTML-escaped because the URL lands
    // inside an attribute.
    const std::string idInUrl = htmlEscape(urlEncode(item.id));
    const std::string url = "https://item.taobao.com/item.htm?id=" + idInUrl;
    std::string time = formatPostTime(item.postTime);
    // The first blank of the posting time becomes a line break, so date and clock time show on two
    // lines.
    time.replace(time.find(' '), 1, "<br />");
    std::string r;
    // A guess at a row's size, to save reallocations while the row is built; listPage reserves
    // from the same figure.
    r.reserve(1600);
    r += "<tr class=\"goods-sid " + id + "\" id=\"J_Item_" + id + "\" data-id=\"" + id + "\">\n";
    r += "  <td class=\"col-check\"><input type=\"checkbox\" class=\"J_CheckItem\" name=\"selectedIds\" value=\"" + id
         + "\" itemIds=\"" + id + "\"";
    // The stock is written into the checkbox only when the item asks for it, so pages with and
    // without data-num both occur.
    if (item.stockInData)
        r += " data-num=\"" + stock + "\"";
    r += " /></td>\n";
    r += "  <td class=\"col-item\">\n    <div class=\"pic\"><a href=\"" + url
         + "\" target=\"_blank\"><img src=\"https://img.alicdn.com/bao/uploaded/i1/" + idInUrl
         + ".jpg_80x80.jpg\" alt=\"\" /></a></div>\n";
    r += "    <div class=\"desc\"><a href=\"" + url + "\" target=\"_blank\" class=\"item-title\" title=\"" + htmlEscape(item.title)
         + "\">" + htmlEscape(item.title) + "</a>\n";
    // The merchant-code paragraph is left out entirely when the item has no code field.
    if (item.codeField)
        r += "      <p class=\"outer-id\">商家编码：" + htmlEscape(item.code) + "</p>\n";
    r += "    </div>\n  </td>\n";
    // Three markups for the price, one per Item::PriceMarkup, so the program meets each form of
    // price cell the real list pages use.
    switch (item.priceMarkup) {
    case Item::PriceMarkup::PriceNow:
        r += "  <td class=\"col-price\"><span class=\"price-now\" data-field=\"price\">" + price
             + "</span><input type=\"hidden\" class=\"J_Price\" data-price=\"" + price + "\" /></td>\n";
        break;
    case Item::PriceMarkup::DataPrice:
        r += "  <td class=\"col-price\"><span class=\"price J_EditPrice\" data-price=\"" + price + "\">&yen;" + price
             + "</span></td>\n";
        break;
    case Item::PriceMarkup::None:
        r += "  <td class=\"col-price\"><span class=\"price\">&yen;" + price + "</span></td>\n";
        break;
    }
    r += "  <td class=\"col-num\"><span class=\"itemnum\">" + stock + "</span></td>\n";
    r += "  <td width=\"10%\" align=\"right\">" + std::to_string(item.sales) + "</td>\n";
    r += "  <td>" + time + "</td>\n";
    // The edit link carries the URL-encoded ID; shelfInputs adds the item's on-sale form fields
    // between the edit and copy links.
    r += "  <td class=\"col-right\"><a href=\"https://sell.taobao.com/auction/publish/edit.htm?item_num_id=" + idInUrl
         + "\" class=\"edit-link\">编辑宝贝</a>\n    " + shelfInputs(onSaleFields(item))
         + "<a href=\"javascript:;\" class=\"copy-link\" data-url=\"" + url
         + "\">复制链接</a></td>\n";
    r += "</tr>\n";
    return r;
}

// Builds a pager link that keeps the current filters; empty filters are left out. Page 3 with a
// start price of 10 gives "/auction/merchandise/auction_list.htm?type=11&page=3&startPrice=10",
// then the whole href is HTML-escaped for the attribute.
std::string pagerLink(const ListPageInput &in, int page)
{
    std::string href = "/auction/merchandise/auction_list.htm?type=11&page=" + std::to_string(page);
    if (!in.startPrice.empty())
        href += "&startPrice=" + urlEncode(in.startPrice);
    if (!in.endPrice.empty())
        href += "&endPrice=" + urlEncode(in.endPrice);
    if (!in.selectedCategory.empty())
        href += "&category=" + urlEncode(in.selectedCategory);
    if (!in.shopCategory.empty())
        href += "&scatid=" + urlEncode(in.shopCategory);
    return htmlEscape(href);
}

const std::string &pagePadding()
{
    // Built once and shared, like styleBulk.
    static const std::string pad = [] {
        // Counted in characters: the program measures pages in UTF-16 units.
        std::string s = "<div class=\"footer-links\" style=\"display:none\">\n";
        const auto chars = [&s] {
            std::size_t n = 0;
            // A byte counts unless it is a UTF-8 continuation byte (10xxxxxx), so this counts code
            // points; the Chinese link text is all in the Basic Multilingual Plane, so each code
            // point is one UTF-16 unit.
            for (const char c : s)
                n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            return n;
        };
        // Links are added until the count reaches 11000; the div is hidden, so the padding changes
        // nothing visible.
        for (int i = 0; chars() < 11000; ++i)
            s += "<a href=\"https://www.taobao.com/help/" + std::to_string(i) + ".htm\">帮助中心 " + std::to_string(i)
                 + "</a>\n";
        s += "</div>\n";
        return s;
    }();
    return pad;
}

} // namespace

// Builds the list of items on sale for one page of rows that in already holds; shop supplies only
// the category list for the filter form.
std::string listPage(const Shop &shop, const ListPageInput &in)
{
    std::string p = sellerHead("出售中的宝贝 - 卖家中心");
    // A rough size: about 1700 bytes a row plus 8000 for the rest of the page.
    p.reserve(p.size() + in.rows.size() * 1700 + 8000);
    p += "<body class=\"sell-list\">\n" + siteNav(in.account);
    // A non-empty notice is shown both as escaped text and through alertMessage.
    if (!in.notice.empty())
        p += "<div class=\"msg-box msg-ok\" id=\"J_OperateMsg\"><p class=\"msg-text\">" + htmlEscape(in.notice) + "</p>"
             + alertMessage(in.notice) + "</div>\n";
    p += "<div id=\"content\">\n<form id=\"J_SearchForm\" action=\"/auction/merchandise/auction_list.htm\" method=\"get\">\n";
    // The token is written unescaped, in single or double quotes as in asks, so a test controls
    // exactly which characters the program must read out of the attribute.
    if (in.tokenInSingleQuotes)
        p += "<input name='_tb_token_' type='hidden' value='" + in.token + "'>\n";
    else
        p += "<input type=\"hidden\" name=\"_tb_token_\" value=\"" + in.token + "\" />\n";
    p += "<input type=\"hidden\" name=\"type\" value=\"11\" />\n";
    p += "<label>宝贝类目：</label><select name=\"category\" id=\"J_Category\" class=\"select\">\n";
    p += "<option value=\"\">全部类目</option>\n";
    for (const Category &c : shop.categories()) {
        // The option value is the category ID as given; only the shown name is escaped.
        p += "<option value=\"" + c.id + "\"";
        // The option matching the current filter is marked selected; with no filter the blank "all
        // categories" option stays first and unmarked.
        if (c.id == in.selectedCategory)
            p += " selected=\"selected\"";
        p += ">" + htmlEscape(c.name) + "</option>\n";
    }
    p += "</select>\n";
    p += "<label>价格：</label><input type=\"text\" name=\"startPrice\" value=\"" + htmlEscape(in.startPrice)
         + "\" /> - <input type=\"text\" name=\"endPrice\" value=\"" + htmlEscape(in.endPrice) + "\" />\n";
    p += "<input type=\"hidden\" name=\"scatid\" value=\"" + htmlEscape(in.shopCategory) + "\" />\n";
    p += "<button type=\"submit\" class=\"btn-search\">搜索</button>\n</form>\n";
    p += onSaleTotal(in.total);
    p += "<table class=\"goods-list\" id=\"J_DataTable\">\n<thead><tr><th>宝贝名称</th><th>价格</th><th>库存</th><th>总销量</th>"
         "<th>发布时间</th><th>操作</th></tr></thead>\n<tbody>\n";
    for (const Item *item : in.rows)
        p += row(*item);
    // With no rows the table still has a body, holding a single "nothing found" row across seven
    // columns.
    if (in.rows.empty())
        p += "<tr class=\"empty\"><td colspan=\"7\">没有找到符合条件的宝贝</td></tr>\n";
    p += "</tbody>\n</table>\n";
    p += "<div class=\"pagination\" id=\"J_Pagination\">";
    // A previous link only from page 2 on and a next link only before lastPage, so a single page
    // has no links at all.
    if (in.page > 1)
        p += "<a class=\"page-prev\" href=\"" + pagerLink(in, in.page - 1) + "\">上一页</a>";
    p += "<span class=\"page-cur\">" + std::to_string(in.page) + "</span>";
    if (in.page < in.lastPage)
        p += "<a class=\"page-next\" href=\"" + pagerLink(in, in.page + 1) + "\">下一页</a>";
    p += "</div>\n";
    // The same paging figures again as script data, for readers that take them from PAGE_CONFIG
    // rather than the markup.
    p += "<script type=\"text/javascript\">\nvar PAGE_CONFIG = {currentPage: " + std::to_string(in.page)
         + ", lastPage: " + std::to_string(in.lastPage) + ", pageSize: " + std::to_string(kRowsPerPage)
         + ", totalCount: " + std::to_string(in.total) + "};\n</script>\n";
    p += "</div>\n</body>\n</html>\n";
    return p;
}

// Gives the seller head to other files without exposing sellerHead; its title goes in unescaped
// just the same.
std::string sellerPageHead(const std::string &title) { return sellerHead(title); }

std::string sellerSiteNav(const std::string &account) { return siteNav(account); }

// JSON of the shop's categories; an entry counts as a parent when its value holds a comma, so
// "12,13" gives isParent true. An empty shop gives {"success":true,"catList":[]}.
std::string shopCategoryJson(const Shop &shop)
{
    std::string j = "{\"success\":true,\"catList\":[";
    bool first = true;
    for (const ShopCategory &c : shop.shopCategories()) {
        if (!first)
            j += ",";
        first = false;
        j += "{\"text\":\"" + jsonEscape(c.text) + "\",\"value\":\"" + jsonEscape(c.value) + "\",\"isParent\":"
             + (c.value.find(',') != std::string::npos ? "true" : "false") + "}";
    }
    j += "]}";
    return j;
}

// redirectUrlEncoded must already be URL-encoded: it is appended as it is, and only the whole
// action is HTML-escaped afterwards.
std::string loginPage(const std::string &redirectUrlEncoded, const std::string &message,
                      const std::vector<std::string> &accounts)
{
    std::string action = "/member/login.jhtml";
    if (!redirectUrlEncoded.empty())
        action += "?redirect_url=" + redirectUrlEncoded;
    std::string p = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\" />\n<title>淘宝网 - 淘！我喜欢</title>\n"
                    "</head>\n<body>\n";
    p += "<div id=\"J_Login\" class=\"login\">\n<h2>密码登录</h2>\n";
    if (!message.empty())
        p += "<div class=\"login-error\" id=\"J_Message\">" + htmlEscape(message) + "</div>\n";
    p += "<form id=\"J_Form\" action=\"" + htmlEscape(action) + "\" method=\"post\" accept-charset=\"utf-8\">\n";
    p += "<label for=\"TPL_username_1\">登录名：</label><input type=\"text\" id=\"TPL_username_1\" name=\"TPL_username\" "
         "autocomplete=\"username\" />\n";
    p += "<label for=\"TPL_password_1\">登录密码：</label><input type=\"password\" id=\"TPL_password_1\" "
         "name=\"TPL_password\" autocomplete=\"current-password\" />\n";
    p += "<button type=\"submit\" id=\"J_SubmitStatic\" class=\"J_Submit\">登 录</button>\n</form>\n";
    // The list of shop accounts appears only when there is at least one.
    if (!accounts.empty()) {
        p += "<ul class=\"sim-accounts\" id=\"J_SimAccounts\">店铺账号：";
        for (const std::string &name : accounts)
            p += "<li>" + htmlEscape(name) + "</li>";
        p += "</ul>\n";
    }
    p += "<p class=\"other-login\"><a href=\"/member/login.jhtml\">使用其他账户登录</a></p>\n</div>\n";
    // Padding keeps the login page over the length the program trusts, as it does on the other
    // pages that use it.
    p += pagePadding();
    p += "</body>\n</html>\n";
    return p;
}

std::string accountHomePage(const std::string &account)
{
    // Escaped once and used twice: in the data-nick attribute and as the link text.
    const std::string nick = htmlEscape(account);
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\" />\n<title>我的淘宝</title>\n</head>\n<body>\n"
           "<div class=\"s-name\">欢迎您，<a class=\"J_MyNick\" id=\"J_MyNick\" data-nick=\""
           + nick + "\" href=\"https://i.taobao.com/my_taobao.htm\">" + nick
           + "</a></div>\n"
             "<ul class=\"my-menu\">\n<li><a href=\"https://sell.taobao.com/auction/merchandise/auction_list.htm?type=11\">"
             "出售中的宝贝</a></li>\n<li><a href=\"https://login.taobao.com/member/logout.jhtml\">退出</a></li>\n</ul>\n"
           + pagePadding() + "</body>\n</html>\n";
}

std::string portalPage(const std::string &account)
{
    std::string p = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\" />\n<title>淘宝网 - 淘！我喜欢</title>\n"
                    "</head>\n<body>\n<div class=\"site-nav\">";
    // Signed out (empty account) the bar shows a login link; signed in it greets the escaped
    // account name.
    if (account.empty())
        p += "<a href=\"https://login.taobao.com/member/login.jhtml\">亲，请登录</a>";
    else
        p += "Hi，<a href=\"https://i.taobao.com/my_taobao.htm\">" + htmlEscape(account) + "</a>";
    p += "</div>\n" + pagePadding() + "</body>\n</html>\n";
    return p;
}

// Looks the ID up first among source items, then among listed items; an ID in neither gets a "not
// found" page, still padded to full length.
std::string itemPage(const Shop &shop, const std::string &id)
{
    std::string title;
    std::string priceText;
    std::optional<std::string> hiddenPrice; // no hidden field without one
    if (const SourceItem *src = shop.findSource(id)) {
        title = src->title;
        // A higher high price than low makes the price a range, "low-high", built with
        // formatCents.
        const bool range = src->priceHighCents > src->priceCents;
        priceText = range ? formatCents(src->priceCents) + "-" + formatCents(src->priceHighCents) : formatCents(src->priceCents);
        // An explicit hidden text wins; otherwise the hidden field appears only for a single
        // price, so a range page has none unless hiddenText was set.
        if (src->hiddenText)
            hiddenPrice = *src->hiddenText;
        else if (src->hiddenField && !range)
            hiddenPrice = priceText;
        // priceText may replace the shown price after the hidden value was fixed, so the visible
        // and hidden prices can differ.
        if (src->priceText)
            priceText = *src->priceText;
    } else if (const Item *item = shop.findItem(id)) {
        title = item->title;
        priceText = formatCents(item->priceCents);
        // A listed item with no source always gets a hidden price equal to its shown price.
        hiddenPrice = priceText;
    } else {
        return sellerHead("淘宝网 - 宝贝不存在") + "<body>\n<div class=\"error-notice\">很抱歉，您查看的宝贝不存在，可能已下架或者被转移。</div>\n"
               + pagePadding() + "</body>\n</html>\n";
    }
    // The title is escaped here because sellerHead inserts it as it is.
    std::string p = sellerHead(htmlEscape(title) + "-淘宝网");
    p += "<body>\n<div class=\"tb-detail-hd\"><h3 class=\"tb-main-title\" data-title=\"" + htmlEscape(title) + "\">"
         + htmlEscape(title) + "</h3></div>\n";
    p += "<div class=\"tb-price\"><em class=\"tb-rmb\">&yen;</em><em class=\"tb-rmb-num\">" + htmlEscape(priceText) + "</em></div>\n";
    p += "<form id=\"J_FrmBid\" method=\"post\" action=\"https://buy.taobao.com/auction/buy_now.jhtml\">\n";
    p += "<input type=\"hidden\" name=\"item_id\" value=\"" + htmlEscape(id) + "\"/>\n";
    if (hiddenPrice)
        p += "<input type=\"hidden\" name=\"current_price\" value= \"" + htmlEscape(*hiddenPrice) + "\"/>\n";
    // The same values again as JSON in g_config, escaped with jsonEscape for the script.
    p += "</form>\n<script>\nvar g_config = {\"itemId\":\"" + jsonEscape(id) + "\",\"price\":\"" + jsonEscape(priceText) + "\",\"title\":\""
         + jsonEscape(title) + "\"};\n</script>\n";
    p += pagePadding() + "</body>\n</html>\n";
    return p;
}

// A bare page with both title and text HTML-escaped and no padding.
std::string simplePage(const std::string &title, const std::string &text)
{
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\" />\n<title>" + htmlEscape(title)
           + "</title>\n</head>\n<body>\n<p>" + htmlEscape(text) + "</p>\n</body>\n</html>\n";
}

// The message appears both as escaped text and through alertMessage, as listPage does with its
// notice.
std::string actionErrorPage(const std::string &account, const std::string &message)
{
    std::string p = sellerHead("操作失败 - 卖家中心");
    p += "<body class=\"sell-error\">\n" + siteNav(account);
    p += "<div id=\"content\">\n<div class=\"msg-box msg-error\" id=\"J_OperateMsg\">\n<h3 class=\"msg-title\">操作失败</h3>\n"
         "<p class=\"msg-text\">"
         + htmlEscape(message) + "</p>\n" + alertMessage(message)
         + "<p><a href=\"https://sell.taobao.com/auction/merchandise/auction_list.htm?type=11\">返回出售中的宝贝</a></p>\n"
           "</div>\n</div>\n</body>\n</html>\n";
    return p;
}

namespace {

// A JavaScript string literal's body: backslash, quote and "/" escaped (the
// marketplace escapes "/" so no "</script>" can end the script early).
std::string jsStringBody(std::string_view s)
{
    // Backslashes come first in the loop's order only per character, so each backslash jsonEscape
    // wrote is doubled: a title quote that jsonEscape wrote as \" becomes \\\", which the script
    // literal turns back into \" for JSON.parse to read as ".
    std::string out;
    // Reserves a quarter extra for escapes.
    out.reserve(s.size() + s.size() / 4);
    for (const char c : s) {
        if (c == '\\' || c == '"' || c == '/')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Escapes name and value alike, since rateOrderFields builds names from order IDs.
std::string hiddenInput(const std::string &name, const std::string &value)
{
    return "<input type=\"hidden\" name=\"" + htmlEscape(name) + "\" value=\"" + htmlEscape(value) + "\" />\n";
}

} // namespace

// Builds the sold-trades page the way the marketplace does: the trade list as JSON inside a script
// string, parsed by JSON.parse, with an empty container for the script to fill.
std::string soldTradesPage(const std::string &account, const std::vector<const Trade *> &trades, int page, int total)
{
    // The list as the page's script receives it.
    std::string data = "{\"mainOrders\":[";
    for (std::size_t i = 0; i < trades.size(); ++i) {
        const Trade &t = *trades[i];
        if (i)
            data += ",";
        // IDs are digits on the real marketplace; written escaped all the
        // same, so a hostile shop's IDs reach the page as they are.
        const std::string tradeId = jsonEscape(t.id);
        const std::string tradeIdInUrl = jsonEscape(urlEncode(t.id));
        data += "{\"id\":\"" + tradeId + "\",\"buyer\":{\"nick\":\"" + jsonEscape(t.buyer) + "\"}";
        // buyerMemo is left out when empty, so the program meets trades both with and without the
        // key.
        if (!t.memo.empty())
            data += ",\"buyerMemo\":\"" + jsonEscape(t.memo) + "\"";
        data += ",\"subOrders\":[";
        for (std::size_t k = 0; k < t.orders.size(); ++k) {
            const TradeOrder &o = t.orders[k];
            if (k)
                data += ",";
            data += "{\"id\":\"" + jsonEscape(o.id) + "\",\"itemInfo\":{\"title\":\"" + jsonEscape(o.title) + "\",\"pic\":\"" + jsonEscape(o.pictUrl)
                    + "\",\"itemUrl\":\"//item.taobao.com/item.htm?id=" + jsonEscape(urlEncode(o.itemId)) + "\"},\"priceInfo\":{\"realTotal\":\""
                    + formatCents(o.priceCents) + "\"}}";
        }
        // Every trade is shown as a finished trade with the same two operations; the second one's
        // text depends on whether the buyer has rated.
        data += "],\"statusInfo\":{\"text\":\"交易成功\",\"url\":\"//trade.taobao.com/trade/detail/trade_item_detail.htm?bizOrderId="
                + tradeIdInUrl + "\",\"operations\":[{\"id\":\"rate\",\"text\":\"评价\",\"url\":\"//rate.taobao.com/remarkBuyer.jhtml?tradeID="
                + tradeIdInUrl + "&spm=a1z09.1.0.0\"},{\"id\":\"viewBuyerRate\",\"text\":\"" + std::string(t.buyerRated ? "对方已评" : "对方未评")
                + "\",\"url\":\"//rate.taobao.com/user-rate-" + jsonEscape(urlEncode(t.buyerUid)) + ".htm\"}]}}";
    }
    // Rounds up and never gives fewer than one page: with 20 trades a page, 41 trades give 3 pages
    // and 0 give 1.
    const int pages = std::max(1, (total + kTradesPerPage - 1) / kTradesPerPage);
    data += "],\"page\":{\"currentPage\":" + std::to_string(page) + ",\"pageSize\":" + std::to_string(kTradesPerPage)
            + ",\"totalNumber\":" + std::to_string(total) + ",\"totalPage\":" + std::to_string(pages) + "}}";

    std::string p = sellerHead("已卖出的宝贝");
    p += "<body class=\"trade-sold\">\n" + siteNav(account);
    p += "<div id=\"content\">\n<div id=\"sold_container\" class=\"sold-list\"></div>\n";
    // The empty-list note is an addition to the script data, not a replacement for it: an empty
    // mainOrders array is still written.
    if (trades.empty())
        p += "<div class=\"empty-tip\">没有符合条件的宝贝，请尝试其他搜索条件。</div>\n";
    p += "<script type=\"text/javascript\">\nvar data = JSON.parse(\"" + jsStringBody(data) + "\");\n</script>\n";
    p += "</div>\n" + pagePadding() + "</body>\n</html>\n";
    return p;
}

// Trade-level fields of the rating form; hiddRateIds joins the order IDs with commas, e.g. orders
// "a" and "b" give "a,b", and no orders give an empty string.
FormFields rateTradeFields(const std::string &account, const std::string &sellerUid, const Trade &trade)
{
    std::string orderIds;
    for (const TradeOrder &o : trade.orders)
        orderIds += (orderIds.empty() ? "" : ",") + o.id;
    return {{"parentTradeId", trade.id},
            {"buyerNick", trade.buyer},
            {"raterUid", sellerUid},
            {"ratedUid", trade.buyerUid},
            {"buyer_or_seller", "seller"},
            {"sellerId", sellerUid},
            {"sellerNick", account},
            {"event_submit_do_create_good_bad", "true"},
            {"action", "rate/RemarkBuyerAction"},
            {"hiddRateIds", orderIds}};
}

// Each field name is suffixed with the order ID, so the fields of several orders in one form stay
// apart.
FormFields rateOrderFields(const TradeOrder &o)
{
    return {{"leafCatId" + o.id, o.leafCatId},
            {"rootCatId" + o.id, o.rootCatId},
            {"auctionPictUrl" + o.id, o.pictUrl},
            {"auctionTitle" + o.id, o.title},
            {"auctionId" + o.id, o.itemId},
            {"auctionSkuId" + o.id, o.skuId},
            {"auctionPrice" + o.id, formatCents(o.priceCents)},
            {"smallEndTime" + o.id, o.endTime}};
}

std::string ratePage(const std::string &account, const std::string &sellerUid, const Trade &trade,
                     const std::string &token)
{
    std::string p = sellerHead("评价买家 - 卖家中心");
    p += "<body class=\"rate-buyer\">\n" + siteNav(account);
    p += "<div id=\"content\">\n<form id=\"J_RateForm\" method=\"post\" action=\"//rate.taobao.com/remarkBuyer.jhtml\">\n";
    // The token goes in unescaped, in single quotes, as in listPage's single-quote form.
    p += "<input name='_tb_token_' type='hidden' value='" + token + "'>\n";
    for (const auto &[name, value] : rateTradeFields(account, sellerUid, trade))
        p += hiddenInput(name, value);
    p += "<p class=\"rate-buyer-nick\">买家：" + htmlEscape(trade.buyer) + "</p>\n";
    for (const TradeOrder &o : trade.orders) {
        p += "<div class=\"rate-order\" id=\"J_Order_" + htmlEscape(o.id) + "\">\n";
        // bizOrderIds is repeated once per order, so the form carries the name several times.
        p += hiddenInput("bizOrderIds", o.id);
        for (const auto &[name, value] : rateOrderFields(o))
            p += hiddenInput(name, value);
        p += "<img src=\"" + htmlEscape(o.pictUrl) + "_80x80.jpg\" alt=\"\" /><a href=\"//item.taobao.com/item.htm?id=" + htmlEscape(urlEncode(o.itemId))
             + "\">" + htmlEscape(o.title) + "</a>\n";
        // The three radios share one name per order and the first, value 1, is checked, so a form
        // sent unchanged rates every order 1.
        p += "<label><input type=\"radio\" name=\"rates" + htmlEscape(o.id) + "\" value=\"1\" checked=\"checked\" />好评</label>\n";
        p += "<label><input type=\"radio\" name=\"rates" + htmlEscape(o.id) + "\" value=\"0\" />中评</label>\n";
        p += "<label><input type=\"radio\" name=\"rates" + htmlEscape(o.id) + "\" value=\"-1\" />差评</label>\n";
        p += "<textarea name=\"rateContents" + htmlEscape(o.id) + "\" maxlength=\"500\"></textarea>\n</div>\n";
    }
    p += "<button type=\"submit\" class=\"J_Submit\">提交评价</button>\n</form>\n</div>\n" + pagePadding() + "</body>\n</html>\n";
    return p;
}

std::string rateGonePage(const std::string &account)
{
    std::string p = sellerHead("评价买家 - 卖家中心");
    p += "<body class=\"rate-buyer\">\n" + siteNav(account);
    // Shown when the trade was already rated or cannot be found.
    p += "<div id=\"content\">\n<div class=\"msg-box msg-error\"><p class=\"msg-text\">该交易已评价或不存在，无法评价。</p></div>\n</div>\n"
         + pagePadding() + "</body>\n</html>\n";
    return p;
}

std::string rateReplyPage(const std::string &account, bool ok, const std::string &message)
{
    // ok picks the title and the box class; the message text is escaped either way.
    std::string p = sellerHead(ok ? "评价成功 - 卖家中心" : "评价失败 - 卖家中心");
    p += "<body class=\"rate-result\">\n" + siteNav(account);
    p += std::string("<div id=\"content\">\n<div class=\"msg-box ") + (ok ? "msg-ok" : "msg-error") + "\"><p class=\"msg-text\">"
         + htmlEscape(message) + "</p></div>\n</div>\n</body>\n</html>\n";
    return p;
}

// Gives, for markers 1 to 15, a piece of text that blockedPage writes into its page for that
// marker; any other number gives an empty string.
std::string markerText(int marker)
{
    switch (marker) {
    case 1: return "<div id=\"J_Login\" class=\"login\">";
    case 2: return ">亲，访问受限了</";
    case 3: return "亲，慢慢来，请先坐下来喝口水";
    case 4: return "登录名：";
    case 5: return "为保障安全，请确认密码";
    case 6: return "请提交验证码后继续";
    case 7: return "使用其他账户登录";
    case 8: return "<title>SecurityMatrix</title>";
    case 9: return "\"http%3A%2F%2Fsec.taobao.com%2Fquery.htm%3F";
    case 10: return "<iframe id=\"J_loginIframe\"";
    case 11: return "<DIV class=login id=J_Login>";
    case 12: return "<script>window.location.href=";
    case 13: return "//sec.taobao.com/query.htm";
    case 14: return "亲，这是个机器人猖狂的时代，请输入验证码证明咱是正常人";
    case 15: return " id=checkcodeImg ";
    default: return {};
    }
}

// Writes one fixed snippet per marker; markers are visited in ascending order, since they come
// from a std::set, and unknown numbers add nothing. The pad flag decides whether the page also
// reaches full length.
std::string blockedPage(const std::set<int> &markers, bool pad)
{
    std::string p = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"gbk\" />\n";
    // Marker 8 only changes the title, so its loop case below writes nothing.
    p += markers.count(8) ? "<title>SecurityMatrix</title>\n" : "<title>淘宝网</title>\n";
    p += "</head>\n<body>\n";
    for (const int m : markers) {
        switch (m) {
        case 1: p += "<div id=\"J_Login\" class=\"login\"><form action=\"https://login.taobao.com/member/login.jhtml\"></form></div>\n"; break;
        case 2: p += "<h3 class=\"warn\">亲，访问受限了</h3>\n"; break;
        case 3: p += "<p class=\"tips\">亲，慢慢来，请先坐下来喝口水</p>\n"; break;
        case 4: p += "<label>登录名：</label><input name=\"TPL_username\" />\n"; break;
        case 5: p += "<p>为保障安全，请确认密码</p><input type=\"password\" name=\"password\" />\n"; break;
        case 6: p += "<p>请提交验证码后继续</p>\n"; break;
        case 7: p += "<a href=\"https://login.taobao.com/member/login.jhtml\">使用其他账户登录</a>\n"; break;
        case 8: break; // the title above
        case 9: p += "<script>var securityUrl = \"http%3A%2F%2Fsec.taobao.com%2Fquery.htm%3Faction%3DQueryAction\";</script>\n"; break;
        case 10: p += "<iframe id=\"J_loginIframe\" src=\"https://login.taobao.com/member/login.jhtml?style=mini\"></iframe>\n"; break;
        case 11: p += "<DIV class=login id=J_Login></DIV>\n"; break;
        case 12: p += "<script>window.location.href=\"https://login.taobao.com/member/login.jhtml\";</script>\n"; break;
        case 13: p += "<form action=\"//sec.taobao.com/query.htm\" method=\"post\"><input type=\"submit\" class=\"submit\" value=\"确定\" /></form>\n"; break;
        case 14: p += "<p>亲，这是个机器人猖狂的时代，请输入验证码证明咱是正常人</p>\n"; break;
        case 15: p += "<img id=checkcodeImg src=\"https://pin.aliyun.com/get_img?sessionid=1\" />\n"; break;
        default: break;
        }
    }
    if (pad)
        p += pagePadding();
    p += "</body>\n</html>\n";
    return p;
}

// returnUrl goes into the script string with no escaping, so it must already be fit for that
// position.
std::string smReturnPage(const std::string &returnUrl)
{
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"gbk\" />\n<title>安全验证</title>\n</head>\n<body>\n"
           "<script>var cfg = {smApp:\"sell\", smPolicy:\"sell-auction\", smReturn:\""
           + returnUrl + "\", smCharset:\"GBK\"};</script>\n</body>\n</html>\n";
}

} // namespace marketsim
