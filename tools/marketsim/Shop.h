#pragma once
// The seller's shop as the simulator keeps it: items on sale and in the
// warehouse, item categories, the shop's own categories, and the source
// items on the public item host that merchant codes point to.

#include <nlohmann/json.hpp>

#include <cstdint>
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
    // A shop of `onSale` items plus `warehouse` items, the same for the same seed.
    static Shop generate(int onSale, int warehouse, std::uint64_t seed);
    // Items from JSON records (see itemToJson), categories as generated.
    static Shop fromJson(const nlohmann::json &items, std::uint64_t seed);

    // On-sale items matching the filter, in list order (newest first).
    std::vector<const Item *> listOnSale(const ListFilter &filter) const;
    std::vector<const Item *> listWarehouse() const;
    const Item *findItem(const std::string &id) const;
    const SourceItem *findSource(const std::string &id) const;

    int onSaleCount() const;
    int warehouseCount() const;

    const std::vector<Category> &categories() const { return categories_; }
    const std::vector<ShopCategory> &shopCategories() const { return shopCategories_; }
    const std::vector<Item> &items() const { return items_; }
    const std::vector<SourceItem> &sources() const { return sources_; }

    static nlohmann::json itemToJson(const Item &item);
    nlohmann::json summaryJson() const;

private:
    void index();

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
