#pragma once
// The HTML and JSON the simulator serves, as UTF-8 text; the caller encodes
// it for the wire (GBK for the seller centre).

#include "Shop.h"
#include "Trades.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace marketsim {

constexpr int kRowsPerPage = 40;

struct ListPageInput {
    std::vector<const Item *> rows; // this page's rows
    int page = 1;
    int lastPage = 1;
    int total = 0;
    std::string token;
    bool tokenInSingleQuotes = false; // the item-management page writes it that way
    std::string account;
    std::string selectedCategory;
    std::string startPrice;
    std::string endPrice;
    std::string shopCategory;
    std::string notice; // the outcome of an item command, shown above the list
};

std::string listPage(const Shop &shop, const ListPageInput &in);

// The head (with its style bulk) and the site navigation of every seller
// centre page; the navigation links to the account home, as the seller
// centre's pages do for a logged-in seller.
std::string sellerPageHead(const std::string &title);
std::string sellerSiteNav(const std::string &account);
std::string shopCategoryJson(const Shop &shop);

// redirectUrl is the already percent-encoded return address.
// accounts: the names with a shop of their own, listed under the form so
// that a seller trying the simulator knows which to type.
std::string loginPage(const std::string &redirectUrlEncoded, const std::string &message,
                      const std::vector<std::string> &accounts = {});
std::string accountHomePage(const std::string &account);
std::string portalPage(const std::string &account);
std::string itemPage(const Shop &shop, const std::string &id);
std::string simplePage(const std::string &title, const std::string &text);
// The seller centre's page for an item command it refused: a full seller
// page, so only its message tells it from the list.
std::string actionErrorPage(const std::string &account, const std::string &message);

// The sold-trades list: one page of at most kTradesPerPage trades. The trades
// travel in a script string, as the marketplace writes them, so every "/"
// and every quote in it is escaped with a backslash.
constexpr int kTradesPerPage = 15;
std::string soldTradesPage(const std::string &account, const std::vector<const Trade *> &trades, int page, int total);
// The hidden fields of a trade's rating form, name and value as the page
// means them (it writes both escaped, as markup): the trade's own, and each
// order's besides its bizOrderIds.
using FormFields = std::vector<std::pair<std::string, std::string>>;
FormFields rateTradeFields(const std::string &account, const std::string &sellerUid, const Trade &trade);
FormFields rateOrderFields(const TradeOrder &order);
// The rate-the-buyer page of a waiting trade, with its form; sellerUid names
// the seller.
std::string ratePage(const std::string &account, const std::string &sellerUid, const Trade &trade,
                     const std::string &token);
// What the rating address shows for a trade that waits for no rating.
std::string rateGonePage(const std::string &account);
// The answer to a rating post.
std::string rateReplyPage(const std::string &account, bool ok, const std::string &message);

// A page with the given blocked-page markers (numbered 1 to 15), padded past
// 10000 characters when pad is set.
std::string blockedPage(const std::set<int> &markers, bool pad);
// The marker's text as it appears in a page.
std::string markerText(int marker);
// A short page that sends the browser to a security step and back to returnUrl.
std::string smReturnPage(const std::string &returnUrl);

} // namespace marketsim
