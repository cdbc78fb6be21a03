/*
 * Builds and holds the simulated shop: its items, source items and category tables, either
 * generated from a seed with a splitmix64 sequence or read from JSON, and turns them back into
 * JSON. Generation draws every random value in a fixed order, so the same seed and idOffset give
 * the same shop, and adding or moving a draw changes every value after it. Items and sources are
 * found by ID through maps that index() rebuilds, and any change that adds, removes or moves
 * entries must end with index(), which also drops the one-entry cache of on-sale rows kept by
 * listOnSale. Post times are stored as UTC seconds and shown or parsed at a fixed +8 hour offset.
 */
#include "Shop.h"

#include "Text.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>

namespace marketsim {

namespace {

// The offset is 28800 seconds. Post times are kept in UTC and shifted by this only when formatted
// or parsed.
constexpr std::int64_t kChinaOffset = 8 * 3600;
// 2024-06-01 00:00 China time: post times count back from a fixed day, so a
// seed always gives the same shop.
constexpr std::int64_t kNewestPost = 1717171200 - kChinaOffset;

// splitmix64: small, fast and the same on every platform.
class Random {
public:
    // The state starts at the seed, so equal seeds give equal sequences.
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        // Each call advances the state by a fixed step and returns a mix of the new state, so the
        // n-th output depends only on the seed and n.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // In [lo, hi].
    std::int64_t range(std::int64_t lo, std::int64_t hi)
    {
        // The span is hi - lo + 1. For example, range(1, 5) takes next() % 5, from 0 to 4, and
        // adds 1, giving 1 to 5. hi must not be below lo.
        return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    // chance(10) is true for 10 of the 100 values. chance(0) is never true and chance(100) always
    // is.
    bool chance(int percent) { return range(0, 99) < percent; }
    // The vector must be non-empty. The result is a reference into `v`.
    template <typename T> const T &pick(const std::vector<T> &v) { return v[static_cast<std::size_t>(range(0, static_cast<std::int64_t>(v.size()) - 1))]; }

private:
    std::uint64_t state_;
};

// `word` goes into titles. `category` is one of the IDs in kCategories, which shopCategoryFor maps
// to a shop category.
struct Noun {
    const char *word;
    const char *category;
};

const std::vector<std::string> kPrefixes = {"2024新款", "夏季", "韩版", "正品", "包邮", "加厚", "简约", "复古", "潮牌", "原创", "秋冬", "日系"};
const std::vector<std::string> kAdjectives = {"纯棉", "真丝", "宽松", "修身", "显瘦", "百搭", "时尚", "休闲", "高腰", "透气", "轻薄", "保暖", "防水", "小清新"};
const std::vector<Noun> kNouns = {
    {"连衣裙", "50010850"}, {"短袖T恤", "50000671"}, {"牛仔裤", "50010167"}, {"衬衫", "162104"},
    {"卫衣", "50008898"},   {"半身裙", "1623"},      {"运动鞋", "50012043"}, {"帆布包", "50012010"},
    {"手机壳", "50008305"}, {"保温杯", "50012459"}, {"毛衣", "50000697"},   {"外套", "50011277"},
};
const std::vector<std::string> kTails = {"现货速发", "限时特惠", "官方正品", "新品上市", "买二送一", "七天无理由退换", "厂家直销", "热卖爆款"};
const std::vector<std::string> kSuffixes = {"女", "男", "学生", "大码", "情侣款", "春秋", "ins风", "网红同款", "中长款", "送礼"};

const std::vector<Category> kCategories = {
    {"50010850", "连衣裙"}, {"50000671", "T恤"},     {"50010167", "牛仔裤"}, {"162104", "衬衫"},
    {"50008898", "卫衣/绒衫"}, {"1623", "半身裙"},   {"50012043", "运动鞋"}, {"50012010", "帆布包"},
    {"50008305", "手机保护套"}, {"50012459", "保温杯"}, {"50000697", "毛衣"}, {"50011277", "短外套"},
};

// A value with commas lists its children's values, and scanOnSale matches an item against each
// piece.
const std::vector<ShopCategory> kShopCategories = {
    {"0", "全部分类"},
    {"1101178001,1101178002,1101178003", "女装"},
    {"1101178001", "裙装"},
    {"1101178002", "上衣"},
    {"1101178003", "裤装"},
    {"1101178011,1101178012", "鞋包"},
    {"1101178011", "鞋子"},
    {"1101178012", "箱包"},
    {"1101178021", "数码配件"},
    {"1101178031", "家居日用"},
    {"1101178041", "清仓特价"},
};

// The first draw sends 10% of items to no shop category. Of the rest, 8% go to the clearance
// value, about 7.2% overall. Any category not named here falls to the last value.
std::string shopCategoryFor(const std::string &category, Random &rnd)
{
    if (rnd.chance(10))
        return {};
    if (rnd.chance(8))
        return "1101178041";
    if (category == "50010850" || category == "1623")
        return "1101178001";
    if (category == "50000671" || category == "162104" || category == "50008898" || category == "50000697"
        || category == "50011277")
        return "1101178002";
    if (category == "50010167")
        return "1101178003";
    if (category == "50012043")
        return "1101178011";
    if (category == "50012010")
        return "1101178012";
    if (category == "50008305")
        return "1101178021";
    return "1101178031";
}

// The first n characters (code points) of a UTF-8 text.
std::string leadingChars(const std::string &s, std::size_t n)
{
    // Each step passes one lead byte and then its continuation bytes (10xxxxxx). With "ab"
    // followed by a three-byte character and n = 2, the result is "ab".
    std::size_t i = 0;
    std::size_t count = 0;
    while (i < s.size() && count < n) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            ++i;
        ++count;
    }
    return s.substr(0, i);
}

std::size_t charCount(const std::string &s)
{
    // Only non-continuation bytes start a character, so each code point counts once.
    std::size_t count = 0;
    for (const char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

std::string newTitle(Random &rnd, const Noun &noun)
{
    // The pieces are drawn in this order, and the optional extra adjective costs one more draw
    // only when the coin says so. Any reordering changes every later item for a seed.
    std::string t = rnd.pick(kPrefixes) + rnd.pick(kAdjectives) + rnd.pick(kAdjectives) + noun.word
                    + rnd.pick(kSuffixes);
    if (rnd.chance(50))
        t += rnd.pick(kAdjectives) + "款";
    t += rnd.pick(kTails);
    return leadingChars(t, 30);
}

// 60% of prices fall between 1 and 99 yuan, 30% between 100 and 499, and 10% between 500 and 4999.
// The cents are 0 in 30% of cases, otherwise 90 or a draw from 1 to 99. For example, 12 yuan with
// 90 cents gives 1290.
std::int64_t newPrice(Random &rnd)
{
    std::int64_t yuan;
    const int band = static_cast<int>(rnd.range(0, 99));
    if (band < 60)
        yuan = rnd.range(1, 99);
    else if (band < 90)
        yuan = rnd.range(100, 499);
    else
        yuan = rnd.range(500, 4999);
    const std::int64_t cents = rnd.chance(30) ? 0 : (rnd.chance(50) ? 90 : rnd.range(1, 99));
    return yuan * 100 + cents;
}

std::int64_t daysFromCivil(int y, unsigned m, unsigned d)
{
    // The year is counted from March, so a leap day falls at its end: January and February belong
    // to the previous year.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The result counts days from the Unix epoch, so it times 86400 gives epoch seconds at
    // midnight.
    return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

} // namespace

std::string formatPostTime(std::int64_t seconds)
{
    // This is floor division. For local = -1, days = 0 and rest = -1 become days = -1 and rest =
    // 86399, which is 23:59 of the day before.
    const std::int64_t local = seconds + kChinaOffset;
    std::int64_t days = local / 86400;
    std::int64_t rest = local % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // civil_from_days
    const std::int64_t z = days + 719468;
    // Inverse of daysFromCivil: days are split into 400-year eras of 146097 days, with years
    // starting in March.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    char buf[32];
    // Only minutes are written, so a time formatted here and parsed back loses its seconds.
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest % 3600 / 60));
    return buf;
}

bool parsePostTime(const std::string &text, std::int64_t &seconds)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // Five fields are enough, so "YYYY-MM-DD HH:MM" parses with s left at 0. The day is checked
    // only against 1 to 31.
    const int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    if (n < 5 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        return false;
    // The text is read as local time at the fixed offset, and subtracting the offset turns it into
    // UTC seconds.
    seconds = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s
              - kChinaOffset;
    return true;
}

Shop Shop::generate(int onSale, int warehouse, std::uint64_t seed, std::uint64_t idOffset)
{
    Shop shop;
    shop.categories_ = kCategories;
    shop.shopCategories_ = kShopCategories;
    Random rnd(seed);

    const int total = onSale + warehouse;
    // The shop gets at least 10 source items, otherwise one per five items: 100 items give 20
    // sources, and 30 items give 10.
    const int sourceCount = std::max(10, total / 5);
    std::set<std::string> used;
    // Page variants draw from their own sequence, so the shop a seed gives
    // stays what it was before they existed.
    Random variants(seed ^ 0x50C3E5A1D2B4F607ULL);
    // IDs start at a random point above the base plus idOffset and step up by 1 to 5000, so source
    // IDs rise and never repeat within a shop.
    std::uint64_t nextSource = 600000000000ULL + idOffset + rnd.next() % 1000000;
    for (int i = 0; i < sourceCount; ++i) {
        nextSource += static_cast<std::uint64_t>(rnd.range(1, 5000));
        SourceItem src;
        src.id = std::to_string(nextSource);
        src.title = newTitle(rnd, rnd.pick(kNouns));
        src.priceCents = newPrice(rnd);
        if (rnd.chance(10))
            src.priceHighCents = src.priceCents + rnd.range(100, 5000);
        src.hiddenField = src.priceHighCents <= src.priceCents && !variants.chance(20);
        shop.sources_.push_back(src);
    }

    std::uint64_t nextId = 520000000000ULL + idOffset + rnd.next() % 1000000;
    // Each item is posted 60 seconds to 6 hours before the previous one, so items_ runs from
    // newest to oldest.
    std::int64_t postTime = kNewestPost;
    shop.items_.reserve(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) {
        Item item;
        nextId += static_cast<std::uint64_t>(rnd.range(1, 9000));
        item.id = std::to_string(nextId);
        const Noun &noun = rnd.pick(kNouns);
        item.category = noun.category;
        // 5% of items copy a title, 10% are near-duplicates and the rest get new titles. The first
        // item has nothing to copy and always gets a new title. The noun is drawn in every case,
        // so a copied title need not match its category.
        const int kind = static_cast<int>(rnd.range(0, 99));
        if (i > 0 && kind < 5) {
            // An exact copy of an earlier title.
            item.title = shop.items_[static_cast<std::size_t>(rnd.range(0, i - 1))].title;
        } else if (i > 0 && kind < 15) {
            // A near-duplicate: the same first 12 characters or more.
            const std::string &base = shop.items_[static_cast<std::size_t>(rnd.range(0, i - 1))].title;
            // At most the whole base title is kept, otherwise 12 to 16 characters. The joined
            // result is cut back to 30 characters.
            const std::size_t keep = std::min<std::size_t>(charCount(base), static_cast<std::size_t>(rnd.range(12, 16)));
            item.title = leadingChars(leadingChars(base, keep) + rnd.pick(kSuffixes) + rnd.pick(kAdjectives), 30);
            // If the cut gives back the base title unchanged, a fixed tail is added so the
            // near-duplicate still differs.
            if (item.title == base)
                item.title = leadingChars(base, keep) + "特惠";
        } else {
            item.title = newTitle(rnd, noun);
        }
        item.priceCents = newPrice(rnd);
        item.sales = rnd.chance(40) ? 0 : static_cast<int>(rnd.range(1, 5000));
        postTime -= rnd.range(60, 86400 / 4);
        item.postTime = postTime;
        // In 40% of cases the code is a real source ID, so findSource resolves it. 10% get an
        // unmatched number, 30% a "BV-" code, 10% an empty code, and 10% no code field at all.
        const int code = static_cast<int>(rnd.range(0, 99));
        if (code < 40) {
            item.code = rnd.pick(shop.sources_).id;
        } else if (code < 50) {
            item.code = std::to_string(700000000000ULL + rnd.next() % 100000000000ULL); // no such item
        } else if (code < 80) {
            char buf[24];
            // The number is zero-padded to five digits: 42 gives "BV-00042".
            std::snprintf(buf, sizeof buf, "BV-%05d", static_cast<int>(rnd.range(0, 99999)));
            item.code = buf;
        } else if (code < 90) {
            item.code.clear();
        } else {
            item.codeField = false;
        }
        item.shopCategory = shopCategoryFor(item.category, rnd);
        const int markup = static_cast<int>(rnd.range(0, 99));
        // 85% of items get PriceNow, 14% DataPrice and 1% None.
        item.priceMarkup = markup < 85 ? Item::PriceMarkup::PriceNow : (markup < 99 ? Item::PriceMarkup::DataPrice : Item::PriceMarkup::None);
        item.stockInData = !rnd.chance(15);
        shop.items_.push_back(std::move(item));
    }
    // Spread the warehouse items among the on-sale ones.
    std::vector<std::size_t> order(shop.items_.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Fisher–Yates: each slot swaps with a random slot at or below it. The first `warehouse`
    // entries of `order` then pick which items leave the shelf, so `warehouse` must not exceed the
    // total.
    for (std::size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[static_cast<std::size_t>(rnd.range(0, static_cast<std::int64_t>(i) - 1))]);
    for (int k = 0; k < warehouse; ++k) {
        Item &item = shop.items_[order[static_cast<std::size_t>(k)]];
        item.onSale = false;
        item.stock = rnd.chance(50) ? 0 : static_cast<int>(rnd.range(1, 200));
    }
    // On-sale stock is drawn only after the warehouse stock, keeping the draw order fixed.
    for (Item &item : shop.items_)
        if (item.onSale)
            item.stock = static_cast<int>(rnd.range(1, 999));
    // The maps are empty until this call, so findItem and findSource need it before use.
    shop.index();
    return shop;
}

// Calls `next` once for each text, in a fixed order: each item's title, then its code only when
// codeField is set, then source titles, category names and shop category texts. The list cache is
// replaced by a fresh ListCache.
void Shop::rewriteTexts(const std::function<std::string()> &next)
{
    for (Item &item : items_) {
        item.title = next();
        if (item.codeField)
            item.code = next();
    }
    for (SourceItem &src : sources_)
        src.title = next();
    for (Category &c : categories_)
        c.name = next();
    for (ShopCategory &c : shopCategories_)
        c.text = next();
    listCache_ = ListCache();
}

Shop Shop::fromJson(const nlohmann::json &items, std::uint64_t seed)
{
    // generate(0, 0, seed) supplies the category tables and 10 generated source items (max(10,
    // 0)), but no items.
    Shop shop = generate(0, 0, seed);
    std::int64_t postTime = kNewestPost;
    for (const auto &j : items) {
        Item item;
        // at() throws when "id" is missing. A numeric ID must fit in an unsigned 64-bit value.
        item.id = j.at("id").is_string() ? j.at("id").get<std::string>() : std::to_string(j.at("id").get<std::uint64_t>());
        item.title = j.value("title", std::string());
        double price = 0;
        if (j.contains("price")) {
            if (j["price"].is_number())
                price = j["price"].get<double>();
            else if (!parseDecimal(j["price"].get<std::string>(), price))
                throw std::invalid_argument("price of item " + item.id);
        }
        // This rounds half away from zero. For 19.9, the multiply gives 1989.99…, adding 0.5 gives
        // 1990.49…, and truncation gives 1990; without the 0.5 it would be 1989.
        item.priceCents = static_cast<std::int64_t>(price * 100 + (price >= 0 ? 0.5 : -0.5));
        item.stock = j.value("stock", 1);
        item.sales = j.value("sales", 0);
        // The default time steps back an hour for every item, even one with its own post_time, so
        // the defaults of later items do not depend on earlier ones.
        postTime -= 3600;
        item.postTime = postTime;
        if (j.contains("post_time") && !parsePostTime(j["post_time"].get<std::string>(), item.postTime))
            throw std::invalid_argument("post_time of item " + item.id);
        item.code = j.value("code", std::string());
        item.codeField = j.value("code_field", true);
        item.category = j.value("category", std::string("50010850"));
        item.shopCategory = j.value("shop_category", std::string());
        item.onSale = j.value("on_sale", true);
        // Any price_markup other than "data-price" or "none", including a missing one, gives
        // PriceNow.
        const std::string markup = j.value("price_markup", std::string("price-now"));
        item.priceMarkup = markup == "data-price" ? Item::PriceMarkup::DataPrice
                           : markup == "none"     ? Item::PriceMarkup::None
                                                  : Item::PriceMarkup::PriceNow;
        // Any stock_markup other than "itemnum" keeps the stock in the data attribute.
        item.stockInData = j.value("stock_markup", std::string("data-num")) != "itemnum";
        shop.items_.push_back(std::move(item));
    }
    shop.index();
    return shop;
}

namespace {

// A number is taken as is, and a string must parse as a decimal. Anything else throws `what`.
// Rounding works as in fromJson.
std::int64_t centsOf(const nlohmann::json &value, const std::string &what)
{
    double price = 0;
    if (value.is_number())
        price = value.get<double>();
    else if (!value.is_string() || !parseDecimal(value.get<std::string>(), price))
        throw std::invalid_argument(what);
    return static_cast<std::int64_t>(price * 100 + (price >= 0 ? 0.5 : -0.5));
}

std::string idOf(const nlohmann::json &j)
{
    const nlohmann::json &id = j.at("id");
    return id.is_string() ? id.get<std::string>() : std::to_string(id.get<std::uint64_t>());
}

} // namespace

void Shop::setSources(const nlohmann::json &sources)
{
    // The new list is built apart and moved in only after every entry has parsed, so a throw
    // leaves sources_ and its index as they were.
    std::vector<SourceItem> out;
    for (const auto &j : sources) {
        SourceItem src;
        src.id = idOf(j);
        src.title = j.value("title", std::string());
        if (j.contains("price"))
            src.priceCents = centsOf(j["price"], "price of source item " + src.id);
        if (j.contains("price_high"))
            src.priceHighCents = centsOf(j["price_high"], "price_high of source item " + src.id);
        // When absent, hidden_field is true when price_high is not above price.
        src.hiddenField = j.value("hidden_field", src.priceHighCents <= src.priceCents);
        if (j.contains("hidden_text"))
            src.hiddenText = j["hidden_text"].get<std::string>();
        if (j.contains("price_text"))
            src.priceText = j["price_text"].get<std::string>();
        out.push_back(std::move(src));
    }
    sources_ = std::move(out);
    index();
}

std::vector<std::string> Shop::removeItems(const std::vector<std::string> &ids)
{
    std::vector<std::string> removed;
    std::set<std::string> gone;
    for (const std::string &id : ids)
        if (itemIndex_.count(id) && gone.insert(id).second)
            removed.push_back(id);
    if (removed.empty())
        return removed;
    // Erasing shifts the positions of later items, so the maps must be rebuilt.
    items_.erase(std::remove_if(items_.begin(), items_.end(), [&gone](const Item &i) { return gone.count(i.id) > 0; }),
                 items_.end());
    index();
    return removed;
}

std::vector<std::string> Shop::takeOffShelf(const std::vector<std::string> &ids)
{
    std::vector<std::string> moved;
    for (const std::string &id : ids) {
        // The non-const findItem marks the list cache stale on each lookup, even for an unknown
        // ID. A repeated ID moves once, because its second lookup finds onSale already false.
        Item *item = findItem(id);
        if (item && item->onSale) {
            item->onSale = false;
            moved.push_back(id);
        }
    }
    return moved;
}

std::vector<std::string> Shop::putOnShelf(const std::vector<std::string> &ids)
{
    std::vector<std::string> moved;
    for (const std::string &id : ids) {
        // A repeated ID is reported once, because its second lookup finds onSale already true.
        Item *item = findItem(id);
        if (item && !item->onSale) {
            item->onSale = true;
            moved.push_back(id);
        }
    }
    return moved;
}

void Shop::index()
{
    // Cached rows point into items_, which a push or erase may move. emplace keeps the first
    // position for a duplicate ID, so findItem returns the earlier item.
    listCache_.valid = false;
    itemIndex_.clear();
    sourceIndex_.clear();
    for (std::size_t i = 0; i < items_.size(); ++i)
        itemIndex_.emplace(items_[i].id, i);
    for (std::size_t i = 0; i < sources_.size(); ++i)
        sourceIndex_.emplace(sources_[i].id, i);
}

const std::vector<const Item *> &Shop::listOnSale(const ListFilter &filter) const
{
    const ListFilter &c = listCache_.filter;
    // Rows are reused only when every filter field matches the last scan, including bounds whose
    // has-flag is off. The returned reference is to the cache and changes with the next rescan.
    const bool same = listCache_.valid && c.hasStart == filter.hasStart && c.hasEnd == filter.hasEnd &&
                      c.startCents == filter.startCents && c.endCents == filter.endCents &&
                      c.category == filter.category && c.shopCategory == filter.shopCategory;
    if (!same) {
        listCache_.rows = scanOnSale(filter);
        listCache_.filter = filter;
        listCache_.valid = true;
    }
    return listCache_.rows;
}

std::vector<const Item *> Shop::scanOnSale(const ListFilter &f) const
{
    std::vector<const Item *> out;
    for (const Item &item : items_) {
        if (!item.onSale)
            continue;
        // Both bounds include their ends: startCents = 1000 keeps an item priced at 1000.
        if (f.hasStart && item.priceCents < f.startCents)
            continue;
        if (f.hasEnd && item.priceCents > f.endCents)
            continue;
        if (!f.category.empty() && item.category != f.category)
            continue;
        if (!f.shopCategory.empty()) {
            // A parent's value lists its children.
            bool match = false;
            std::size_t pos = 0;
            // The loop walks the comma list piece by piece. With "1101178011,1101178012", an item
            // in "1101178012" matches on the second piece. pos passes size() after the last piece,
            // which ends the loop.
            while (pos <= f.shopCategory.size() && !match) {
                std::size_t comma = f.shopCategory.find(',', pos);
                if (comma == std::string::npos)
                    comma = f.shopCategory.size();
                // compare(...) == 0 means the piece equals the item's value exactly. An item with
                // no shop category never matches.
                match = f.shopCategory.compare(pos, comma - pos, item.shopCategory) == 0 && !item.shopCategory.empty();
                pos = comma + 1;
            }
            if (!match)
                continue;
        }
        out.push_back(&item);
    }
    return out;
}

std::vector<const Item *> Shop::listWarehouse() const
{
    std::vector<const Item *> out;
    // The rows follow items_ order and are not cached.
    for (const Item &item : items_)
        if (!item.onSale)
            out.push_back(&item);
    return out;
}

const Item *Shop::findItem(const std::string &id) const
{
    const auto it = itemIndex_.find(id);
    // The index is right only if index() ran after the last change to items_.
    return it == itemIndex_.end() ? nullptr : &items_[it->second];
}

Item *Shop::findItem(const std::string &id)
{
    listCache_.valid = false; // the caller may change the item
    const auto it = itemIndex_.find(id);
    return it == itemIndex_.end() ? nullptr : &items_[it->second];
}

const SourceItem *Shop::findSource(const std::string &id) const
{
    const auto it = sourceIndex_.find(id);
    return it == sourceIndex_.end() ? nullptr : &sources_[it->second];
}

int Shop::onSaleCount() const
{
    // Counts with a full pass on each call. warehouseCount makes a second pass through this.
    return static_cast<int>(std::count_if(items_.begin(), items_.end(), [](const Item &i) { return i.onSale; }));
}

int Shop::warehouseCount() const { return static_cast<int>(items_.size()) - onSaleCount(); }

nlohmann::json Shop::itemToJson(const Item &item)
{
    const char *markup = item.priceMarkup == Item::PriceMarkup::PriceNow    ? "price-now"
                         : item.priceMarkup == Item::PriceMarkup::DataPrice ? "data-price"
                                                                            : "none";
    // These keys and spellings are the ones fromJson reads, so the output loads back. The price
    // goes through formatCents, and post_time loses its seconds.
    return {{"id", item.id},
            {"title", item.title},
            {"price", formatCents(item.priceCents)},
            {"stock", item.stock},
            {"sales", item.sales},
            {"post_time", formatPostTime(item.postTime)},
            {"code", item.code},
            {"code_field", item.codeField},
            {"category", item.category},
            {"shop_category", item.shopCategory},
            {"on_sale", item.onSale},
            {"price_markup", markup},
            {"stock_markup", item.stockInData ? "data-num" : "itemnum"}};
}

nlohmann::json Shop::sourceToJson(const SourceItem &source)
{
    nlohmann::json j = {{"id", source.id},
                        {"title", source.title},
                        {"price", formatCents(source.priceCents)},
                        {"hidden_field", source.hiddenField}};
    // price_high is written only when it is above price, matching setSources' default for
    // hidden_field.
    if (source.priceHighCents > source.priceCents)
        j["price_high"] = formatCents(source.priceHighCents);
    if (source.hiddenText)
        j["hidden_text"] = *source.hiddenText;
    if (source.priceText)
        j["price_text"] = *source.priceText;
    return j;
}

nlohmann::json Shop::summaryJson() const
{
    nlohmann::json cats = nlohmann::json::array();
    for (const Category &c : categories_)
        cats.push_back({{"id", c.id}, {"name", c.name}});
    nlohmann::json shopCats = nlohmann::json::array();
    for (const ShopCategory &c : shopCategories_)
        shopCats.push_back({{"value", c.value}, {"text", c.text}});
    // The counts are computed when called. Categories and shop categories keep their table order.
    return {{"on_sale", onSaleCount()},
            {"warehouse", warehouseCount()},
            {"sources", sources_.size()},
            {"categories", cats},
            {"shop_categories", shopCats}};
}

} // namespace marketsim
