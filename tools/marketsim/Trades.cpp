/*
 * Holds the sold trades that still wait for the seller's rating, built either from a seed or from
 * JSON records, and turns them back into JSON. generate and fromJson fill trades_. waiting, find
 * and rate read it, and rate removes a trade once it is rated. rewriteTexts replaces free text and
 * IDs in place. Order fields a record leaves out come from defaultOrder, indexed by a running
 * count, so sparse records still get distinct item IDs, prices and pictures; tradeToJson writes
 * the same keys fromJson reads.
 */
#include "Trades.h"

#include "Text.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace marketsim {

namespace {

// Advances state by a fixed increment and mixes the result with xor-shifts and multiplies; equal
// starting states give equal sequences, which makes generate repeatable.
std::uint64_t splitmix(std::uint64_t &state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

const std::vector<std::string> kBuyers = {"小鱼儿the", "tb_王大锤", "阿紫0921", "honey猫", "快乐的小蜜蜂", "zhang_san88"};
const std::vector<std::string> kTitles = {"夏季纯棉宽松短袖T恤女", "韩版高腰牛仔裤", "简约帆布包 包邮", "保温杯大容量 送礼",
                                          "复古衬衫男 春秋"};

// IDs start with digits, as the marketplace's do; a test may add any text
// behind them, as the hostile shop does, to see it come back as written.
bool startsWithDigit(const std::string &s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

// Accepts a string or an unsigned JSON number, e.g. 123 becomes "123"; negative, fractional,
// boolean or other values leave id empty and so fail the digit check.
std::string idText(const nlohmann::json &j, const char *what)
{
    std::string id;
    if (j.is_string())
        id = j.get<std::string>();
    else if (j.is_number_unsigned())
        id = std::to_string(j.get<std::uint64_t>());
    if (!startsWithDigit(id))
        throw std::invalid_argument(std::string(what) + " must start with a digit");
    return id;
}

// Example for n = 2: item 520000100014, price 3990 cents, picture folder i3, end day 3; titles,
// picture folders and days wrap after 5, 4 and 9 values.
TradeOrder defaultOrder(const std::string &id, std::size_t n)
{
    TradeOrder o;
    o.id = id;
    o.title = kTitles[n % kTitles.size()];
    o.itemId = std::to_string(520000100000ULL + n * 7);
    o.priceCents = 1990 + static_cast<std::int64_t>(n) * 1000;
    o.pictUrl = "//img.alicdn.com/bao/uploaded/i" + std::to_string(n % 4 + 1) + "/" + o.itemId + ".jpg";
    o.leafCatId = "50000671";
    o.rootCatId = "16";
    o.endTime = "2024-05-0" + std::to_string(n % 9 + 1) + " 12:30:00";
    return o;
}

} // namespace

TradeFilter tradeFilterFromQuery(const std::string &value)
{
    // Any other value, the empty string included, means no filter.
    if (value == "OTHER_HAS_COMMENT")
        return TradeFilter::OtherHasRated;
    if (value == "I_HAS_NOT_COMMENT")
        return TradeFilter::SellerNotRated;
    return TradeFilter::All;
}

TradeBook TradeBook::generate(std::uint64_t seed, int count, std::uint64_t idOffset)
{
    TradeBook book;
    // The same seed, count and idOffset always give the same trades.
    std::uint64_t state = seed ^ 0x7A3DE5C0FFEE1234ULL;
    // Start ID: the base plus idOffset plus a random value below 1,000,000.
    std::uint64_t nextId = 3800000000000ULL + idOffset + splitmix(state) % 1000000;
    for (int i = 0; i < count; ++i) {
        // Each step adds 1 to 5000, so IDs strictly increase along the list and never repeat
        // within one book.
        nextId += 1 + splitmix(state) % 5000;
        Trade t;
        t.id = std::to_string(nextId);
        t.buyer = kBuyers[splitmix(state) % kBuyers.size()];
        t.buyerUid = std::to_string(1700000000ULL + splitmix(state) % 100000000);
        // Every third trade (i = 2, 5, 8, ...) has no buyer rating, so the OtherHasRated filter
        // leaves it out.
        t.buyerRated = i % 3 != 2;
        // Trades i = 1, 5, 9, ... get two orders with IDs nextId*10+1 and nextId*10+2; every other
        // trade gets one order carrying the trade's own ID.
        const int orders = i % 4 == 1 ? 2 : 1;
        for (int k = 0; k < orders; ++k)
            t.orders.push_back(defaultOrder(orders == 1 ? t.id : std::to_string(nextId * 10 + k + 1),
                                            static_cast<std::size_t>(i + k)));
        book.trades_.push_back(std::move(t));
    }
    return book;
}

TradeBook TradeBook::fromJson(const nlohmann::json &trades)
{
    if (!trades.is_array())
        throw std::invalid_argument("trades must be an array");
    TradeBook book;
    // Trade IDs must be unique among trades and order IDs among all orders of the book, since find
    // and rate act on the first match only.
    std::set<std::string> tradeIds;
    std::set<std::string> orderIds;
    // n counts orders across all trades, so every defaulted order gets its own defaultOrder index.
    std::size_t n = 0;
    for (const nlohmann::json &j : trades) {
        Trade t;
        t.id = idText(j.at("id"), "trade id");
        if (!tradeIds.insert(t.id).second)
            throw std::invalid_argument("trade " + t.id + " given twice");
        // Default nick from the last four ID characters, e.g. "3800001234567" gives "buyer4567";
        // the UID below takes the last eight, giving "1701234567".
        t.buyer = j.value("buyer", std::string("buyer") + t.id.substr(t.id.size() > 4 ? t.id.size() - 4 : 0));
        t.buyerUid = j.value("buyer_uid", std::string("17") + t.id.substr(t.id.size() > 8 ? t.id.size() - 8 : 0));
        t.buyerRated = j.value("buyer_rated", true);
        t.memo = j.value("memo", std::string());
        if (j.contains("orders")) {
            for (const nlohmann::json &o : j["orders"]) {
                // Starts from the defaults and overrides each field the record gives, so an order
                // record may carry only its id.
                TradeOrder order = defaultOrder(idText(o.at("id"), "order id"), n++);
                order.title = o.value("title", order.title);
                order.itemId = o.value("item_id", order.itemId);
                order.skuId = o.value("sku_id", order.skuId);
                if (o.contains("price")) {
                    double price = 0;
                    if (o["price"].is_number())
                        price = o["price"].get<double>();
                    else if (!parseDecimal(o["price"].get<std::string>(), price))
                        throw std::invalid_argument("price of order " + order.id);
                    // Rounds to the nearest cent: 19.9 times 100 is 1989.99..., and adding 0.5
                    // before truncating gives 1990.
                    order.priceCents = static_cast<std::int64_t>(price * 100 + 0.5);
                }
                order.pictUrl = o.value("pict_url", order.pictUrl);
                order.leafCatId = o.value("leaf_cat", order.leafCatId);
                order.rootCatId = o.value("root_cat", order.rootCatId);
                order.endTime = o.value("end_time", order.endTime);
                t.orders.push_back(std::move(order));
            }
        } else {
            // A trade of one item: its one order carries the trade's number.
            t.orders.push_back(defaultOrder(t.id, n++));
        }
        // Reached only when "orders" is given as an empty array.
        if (t.orders.empty())
            throw std::invalid_argument("trade " + t.id + " has no orders");
        // Checked after all of the trade's orders are built, so a duplicate inside one trade is
        // caught as well as one across trades.
        for (const TradeOrder &o : t.orders)
            if (!orderIds.insert(o.id).second)
                throw std::invalid_argument("order " + o.id + " given twice");
        book.trades_.push_back(std::move(t));
    }
    return book;
}

void TradeBook::rewriteTexts(const std::function<std::string()> &text,
                             const std::function<std::string(const std::string &digits)> &id)
{
    for (Trade &t : trades_) {
        // Call order is buyer, memo, trade ID, then each order's ID and title, so a text source
        // that depends on call order gives the same result for the same book.
        t.buyer = text();
        t.memo = text();
        // Keeps the old digits because t.id is overwritten next and the orders compare against the
        // old value.
        const std::string tradeDigits = t.id;
        t.id = id(tradeDigits);
        for (TradeOrder &o : t.orders) {
            // A trade of one item: its order keeps the trade's number.
            o.id = o.id == tradeDigits ? t.id : id(o.id);
            o.title = text();
        }
    }
}

std::vector<const Trade *> TradeBook::waiting(TradeFilter filter) const
{
    std::vector<const Trade *> out;
    // Only OtherHasRated removes anything; All and SellerNotRated list every trade, since rate
    // takes rated trades off the book. The pointers stay valid until trades_ changes.
    for (const Trade &t : trades_)
        if (filter != TradeFilter::OtherHasRated || t.buyerRated)
            out.push_back(&t);
    return out;
}

const Trade *TradeBook::find(const std::string &id) const
{
    // Linear search; null when no trade has that ID.
    for (const Trade &t : trades_)
        if (t.id == id)
            return &t;
    return nullptr;
}

bool TradeBook::rate(const std::string &id)
{
    // Erasing shifts the later trades, so pointers taken from waiting or find before this call
    // must not be used after it.
    const auto it = std::find_if(trades_.begin(), trades_.end(), [&id](const Trade &t) { return t.id == id; });
    if (it == trades_.end())
        return false;
    trades_.erase(it);
    return true;
}

nlohmann::json TradeBook::tradeToJson(const Trade &trade)
{
    nlohmann::json orders = nlohmann::json::array();
    for (const TradeOrder &o : trade.orders)
        orders.push_back({{"id", o.id},
                          {"title", o.title},
                          {"item_id", o.itemId},
                          {"sku_id", o.skuId},
                          {"price", formatCents(o.priceCents)},
                          {"pict_url", o.pictUrl},
                          {"leaf_cat", o.leafCatId},
                          {"root_cat", o.rootCatId},
                          {"end_time", o.endTime}});
    return {{"id", trade.id},
            {"buyer", trade.buyer},
            {"buyer_uid", trade.buyerUid},
            {"buyer_rated", trade.buyerRated},
            {"memo", trade.memo},
            {"orders", orders}};
}

nlohmann::json TradeBook::toJson() const
{
    nlohmann::json out = nlohmann::json::array();
    for (const Trade &t : trades_)
        out.push_back(tradeToJson(t));
    return out;
}

} // namespace marketsim
