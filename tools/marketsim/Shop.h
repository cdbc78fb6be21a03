#pragma once
// The seller's shop as the simulator keeps it: items on sale and in the
// warehouse, item categories, the shop's own categories, and the source
// items on the public item host that merchant codes point to.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace marketsim {

struct Item {
    std::string id;          // digits
    std::string title;       // UTF-8
    std::int64_t priceCents = 0;
    int stock = 0;
    int sales = 0;
    std::int64_t postTime = 0; // seconds since the epoch, shown in China time
    std::string code;          // merchant code
    bool codeField = true;     // false: the row has no merchant-code element at all
    std::string category;      // item category ID
    std::string shopCategory;  // shop category ID, empty for none
    bool onSale = true;
    // How the list row writes price and stock, so pages carry every variant
    // a parser must handle.
    enum class PriceMarkup { PriceNow, DataPrice, None } priceMarkup = PriceMarkup::PriceNow;
    bool stockInData = true; // false: only the visible stock span
};

struct SourceItem {
    std::string id;
    std::string title;
    std::int64_t priceCents = 0;
    std::int64_t priceHighCents = 0; // above priceCents: the page shows a price range
    // Whether the page carries the hidden current-price field; a page with a
    // price range never does. Without it only the script's "price" remains.
    bool hiddenField = true;
    // Raw texts written in place of the formatted prices, for pages that are
    // wrong in ways a reader must survive.
    std::optional<std::string> hiddenText;
    std::optional<std::string> priceText;
};

struct Category {
    std::string id;
    std::string name;
};

struct ShopCategory {
    std::string value; // one ID, or the IDs of its children joined by ","
    std::string text;
};

struct ListFilter {
    bool hasStart = false;
    bool hasEnd = false;
    std::int64_t startCents = 0;
    std::int64_t endCents = 0;
    std::string category;
    std::string shopCategory;
};

class Shop {
public:
    // A shop of `onSale` items plus `warehouse` items, the same for the same
    // seed. idOffset is added to every item and source ID, so the shops of
    // several accounts hold no ID in common.
    static Shop generate(int onSale, int warehouse, std::uint64_t seed, std::uint64_t idOffset = 0);
    // Items from JSON records (see itemToJson), categories as generated.
    static Shop fromJson(const nlohmann::json &items, std::uint64_t seed);

    // On-sale items matching the filter, in list order (newest first). The
    // last answer is kept until the shop changes: a listing asks for the
    // same filter once per page, and scanning a 100,000-item shop each time
    // took a core's worth of time away from the program under test.
    const std::vector<const Item *> &listOnSale(const ListFilter &filter) const;
    std::vector<const Item *> listWarehouse() const;
    const Item *findItem(const std::string &id) const;
    Item *findItem(const std::string &id);
    const SourceItem *findSource(const std::string &id) const;

    // The seller's actions. Each returns the IDs it changed, in the order
    // given and each once; IDs the shop does not hold are passed over.
    std::vector<std::string> removeItems(const std::vector<std::string> &ids);
    std::vector<std::string> takeOffShelf(const std::vector<std::string> &ids);
    std::vector<std::string> putOnShelf(const std::vector<std::string> &ids);

    // Replaces the source items with JSON records (see sourceToJson).
    void setSources(const nlohmann::json &sources);
    // Replaces every free text (titles, merchant codes, category names,
    // shop category names) with what `next` gives, in a fixed order.
    void rewriteTexts(const std::function<std::string()> &next);

    int onSaleCount() const;
    int warehouseCount() const;

    const std::vector<Category> &categories() const { return categories_; }
    const std::vector<ShopCategory> &shopCategories() const { return shopCategories_; }
    const std::vector<Item> &items() const { return items_; }
    const std::vector<SourceItem> &sources() const { return sources_; }

    static nlohmann::json itemToJson(const Item &item);
    static nlohmann::json sourceToJson(const SourceItem &source);
    nlohmann::json summaryJson() const;

private:
    void index();
    std::vector<const Item *> scanOnSale(const ListFilter &filter) const;

    // Forgotten on copy, since its pointers point into the items it was
    // taken from.
    struct ListCache {
        ListCache() = default;
        ListCache(const ListCache &) {}
        ListCache &operator=(const ListCache &)
        {
            valid = false;
            rows.clear();
            return *this;
        }
        bool valid = false;
        ListFilter filter;
        std::vector<const Item *> rows;
    };
    mutable ListCache listCache_;

    std::vector<Item> items_; // newest first
    std::vector<SourceItem> sources_;
    std::vector<Category> categories_;
    std::vector<ShopCategory> shopCategories_;
    std::unordered_map<std::string, std::size_t> itemIndex_;
    std::unordered_map<std::string, std::size_t> sourceIndex_;
};

// "2024-05-01 12:30" in China time.
std::string formatPostTime(std::int64_t seconds);
// Parses "yyyy-MM-dd HH:mm[:ss]" as China time; false when it is not one.
bool parsePostTime(const std::string &text, std::int64_t &seconds);

} // namespace marketsim
