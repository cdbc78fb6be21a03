#pragma once
// The seller's finished trades that still wait for the seller's rating, as
// the sold-trades list shows them, and the ratings posted for them.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace marketsim {

// One order (one item bought) of a trade.
struct TradeOrder {
    std::string id; // bizOrderId: digits first (see TradeBook::fromJson)
    std::string title;
    std::string itemId;
    std::string skuId;
    std::int64_t priceCents = 0;
    std::string pictUrl;
    std::string leafCatId;
    std::string rootCatId;
    std::string endTime; // "2024-05-01 12:30:00"
};

struct Trade {
    std::string id; // digits first (see TradeBook::fromJson)
    std::string buyer; // UTF-8 nick
    std::string memo;  // the buyer's message, shown on the sold-trades list
    std::string buyerUid;
    bool buyerRated = false; // the buyer has rated the seller already
    std::vector<TradeOrder> orders;
};

// The two list filters of the sold-trades list the rating reads.
enum class TradeFilter {
    All,            // no filter given
    OtherHasRated,  // "OTHER_HAS_COMMENT": the buyer has rated, the seller not yet
    SellerNotRated, // "I_HAS_NOT_COMMENT": the seller has not rated yet
};

TradeFilter tradeFilterFromQuery(const std::string &value);

class TradeBook {
public:
    // A few trades for a shop generated from seed (the demo's shop); idOffset
    // is added to every trade ID, as Shop::generate does to item IDs.
    static TradeBook generate(std::uint64_t seed, int count, std::uint64_t idOffset = 0);
    // Trades from JSON records (see tradeToJson); throws std::invalid_argument
    // on a record it cannot use.
    static TradeBook fromJson(const nlohmann::json &trades);

    // Waiting trades that pass the filter, newest first.
    std::vector<const Trade *> waiting(TradeFilter filter) const;
    const Trade *find(const std::string &id) const;
    // Takes a trade off the waiting list; false when it was not on it.
    bool rate(const std::string &id);
    std::size_t size() const { return trades_.size(); }
    // Replaces buyer nicks, memos and order titles with what `text` gives,
    // and trade and order IDs with what `id` makes of their digits.
    void rewriteTexts(const std::function<std::string()> &text,
                      const std::function<std::string(const std::string &digits)> &id);

    static nlohmann::json tradeToJson(const Trade &trade);
    nlohmann::json toJson() const;

private:
    std::vector<Trade> trades_; // newest first
};

} // namespace marketsim
