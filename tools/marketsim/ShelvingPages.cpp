/*
 * Builds the HTML of the warehouse list and the hidden per-item inputs carried by its rows and by
 * the on-sale rows. The field values come from a 32-bit FNV-1a hash of the item ID, so they depend
 * only on the ID and repeat on every run. warehousePage assembles the page from the shared seller
 * head and navigation, an optional notice, the form with its token and warehouseFormFields, one
 * warehouseRow per given row, and a page counter. Every inserted text passes through htmlEscape.
 */
#include "ShelvingPages.h"

#include "Pages.h"
#include "Text.h"

#include <cstdint>

namespace marketsim {

namespace {

// FNV-1a of the item ID: the same values for an item on every run.
std::uint32_t itemHash(const std::string &id)
{
    // The multiply wraps modulo 2^32 because h is unsigned, so long IDs keep a 32-bit hash.
    std::uint32_t h = 2166136261u;
    for (const char c : id) {
        // Bytes are taken as unsigned, so high UTF-8 bytes of an ID mix in without sign extension.
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

std::string warehouseRow(const Item &item)
{
    // The ID is URL-encoded inside the link, and the whole link is then HTML-escaped for use in
    // attributes. The same string serves both the title link and the copy link's data-url.
    const std::string url = htmlEscape("https://item.taobao.com/item.htm?id=" + urlEncode(item.id));
    const std::string id = htmlEscape(item.id);
    std::string r;
    r += "<tr class=\"goods-sid\">\n";
    // The checkbox's value and its itemIds attribute both carry the escaped ID.
    r += "  <td class=\"col-check\"><input type=\"checkbox\" class=\"J_CheckItem\" name=\"selectedIds\" value=\"" + id
         + "\" itemIds=\"" + id + "\" /></td>\n";
    r += "  <td class=\"col-item\"><a href=\"" + url + "\" target=\"_blank\" class=\"item-title\" title=\""
         + htmlEscape(item.title) + "\">" + htmlEscape(item.title) + "</a></td>\n";
    r += "  <td class=\"col-price\">" + formatCents(item.priceCents) + "</td>\n";
    r += "  <td class=\"col-num\"><span class=\"itemnum\">" + std::to_string(item.stock) + "</span></td>\n";
    // The row's hidden shelf inputs sit in the last cell, before the copy link.
    r += "  <td class=\"col-right\">" + shelfInputs(warehouseFields(item))
         + "<a href=\"javascript:;\" class=\"copy-link\" data-url=\"" + url + "\">复制链接</a></td>\n";
    r += "</tr>\n";
    return r;
}

} // namespace

ShelfFields warehouseFields(const Item &item)
{
    const std::uint32_t h = itemHash(item.id);
    // goods_num is the real stock. The other values follow hash remainders: stuff_status is "6"
    // when h is divisible by 3, autoEnd follows h's parity, and prepayCat is h % 4, from 0 to 3.
    return {{"goods_num:" + item.id, std::to_string(item.stock)},
            {"stuff_status:" + item.id, h % 3 == 0 ? "6" : "5"},
            {"autoEnd:" + item.id, h % 2 ? "true" : "false"},
            {"prepayCat:" + item.id, std::to_string(h % 4)}};
}

ShelfFields onSaleFields(const Item &item)
{
    const std::uint32_t h = itemHash(item.id);
    // recommend uses h % 2 like autoEnd, so the two agree for the same item. canoff is "false"
    // only when h is divisible by 7.
    return {{"canoff:" + item.id, h % 7 == 0 ? "false" : "true"},
            {"recommend:" + item.id, h % 2 ? "true" : "false"},
            {"goldWindow:" + item.id, h % 5 == 0 ? "1" : "0"},
            {"fittingRoom:" + item.id, h % 3 == 0 ? "1" : "0"}};
}

std::string shelfInputs(const ShelfFields &fields)
{
    std::string out;
    // The inputs are joined with no separator, in the vector's order.
    for (const auto &[name, value] : fields)
        out += "<input type=\"hidden\" name=\"" + htmlEscape(name) + "\" value=\"" + htmlEscape(value) + "\" />";
    return out;
}

ShelfFields warehouseFormFields(const std::string &xId) { return {{"x_id", xId}, {"pageName", "goodsInStock"}}; }

std::string alertMessage(const std::string &message)
{
    return "<div class=\"alert-msg\">" + htmlEscape(message) + "</div>\n";
}

std::string onSaleTotal(int total)
{
    return "<div class=\"list-total\">共有出售中宝贝 " + std::to_string(total) + " 条记录</div>\n";
}

std::string warehousePage(const WarehousePageInput &in)
{
    std::string p = sellerPageHead("仓库中的宝贝 - 卖家中心");
    p += "<body class=\"sell-list\">\n" + sellerSiteNav(in.account);
    // The message box appears only for a non-empty notice.
    if (!in.notice.empty())
        p += "<div class=\"msg-box msg-ok\" id=\"J_OperateMsg\">" + alertMessage(in.notice) + "</div>\n";
    // The action's type=1 is the query value Simulator::commandReply checks to answer a post with
    // the warehouse list.
    p += "<div id=\"content\">\n<form id=\"J_GoodsForm\" action=\"/auction/merchandise/auction_list.htm?type=1\" "
         "method=\"post\">\n";
    p += "<input name='_tb_token_' type='hidden' value='" + htmlEscape(in.token) + "'>\n";
    for (const auto &[name, value] : warehouseFormFields(in.xId))
        p += "<input type=hidden name=\"" + htmlEscape(name) + "\" value=\"" + htmlEscape(value) + "\">\n";
    p += "<div class=\"list-total\">共有仓库中宝贝 " + std::to_string(in.total) + " 条记录</div>\n";
    p += "<table class=\"goods-list\" id=\"J_DataTable\">\n<thead><tr><th></th><th>宝贝名称</th><th>价格</th><th>库存</th>"
         "<th>操作</th></tr></thead>\n<tbody>\n";
    for (const Item *item : in.rows)
        p += warehouseRow(*item);
    // The placeholder row spans 5 columns, one for each header cell.
    if (in.rows.empty())
        p += "<tr class=\"empty\"><td colspan=\"5\">仓库中没有宝贝</td></tr>\n";
    p += "</tbody>\n</table>\n";
    // The counter shows in.page and in.lastPage as the caller computed them. There are no page
    // links.
    p += "<div class=\"pagination\"><span class=\"page-cur\">" + std::to_string(in.page) + "</span>/"
         + std::to_string(in.lastPage) + "</div>\n";
    p += "</form>\n</div>\n</body>\n</html>\n";
    return p;
}

} // namespace marketsim
