/*
 * Serves a simulated version of the marketplace's web hosts to a program under test, and records
 * and checks everything that program sends. handle takes each request under one lock. /__sim/
 * paths go to control, which inspects and reconfigures the simulator. Every other request is first
 * screened by watch (leaked secrets, unknown hosts, injected pairs), then answered by the first
 * matching misbehave rule or routed by host to the login, seller-centre, item, trade and rate
 * handlers, and finally logged by record. Sessions are keyed by their cookie2 value and hold the
 * form token and x_id that seller forms must echo; each configured account has its own shop and
 * trade book, and any other login name falls back to the default shop_ and trades_.
 */
#include "Simulator.h"

#include "Pages.h"
#include "Redaction.h"
#include "ShelvingPages.h"
#include "Text.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace marketsim {

namespace {

using nlohmann::json;

// Host names that route compares exactly with req.host(); the paths below are compared with
// req.path, so a trailing slash or a different letter case gives a different page.
const std::string kLoginHost = "login.taobao.com";
const std::string kAccountHomeHost = "i.taobao.com";
const std::string kSellerCentreHost = "sell.taobao.com";
const std::string kItemHost = "item.taobao.com";
const std::string kListPath = "/auction/merchandise/auction_list.htm";
const std::string kShopCategoryPath = "/auction/goods/get_shop_category.htm";
const std::string kPriceEditPath = "/auction/merchandise/auction_list.json";
// The action values forms must carry: sellerCentre sends the list path to itemCommand only when
// action equals kManageAction, and priceEdit refuses any other action than kPriceEditAction with
// ACTION_INVALID.
const std::string kManageAction = "goodsmanager/GoodsManageAction";
const std::string kPriceEditAction = "goodsmanager/GoodsPriceEditAction";
// Cap on actions_: recordAction drops the oldest entries beyond this many while actionSeq_ keeps
// rising, so seq numbers continue after old entries go.
constexpr std::size_t kActionLog = 10000;
const std::string kTradeHost = "trade.taobao.com";
const std::string kRateHost = "rate.taobao.com";
const std::string kSoldListPath = "/trade/itemlist/list_sold_items.htm";
const std::string kRatePath = "/remarkBuyer.jhtml";
const std::string kRateAction = "rate/RemarkBuyerAction";
// Trades waiting for a rating in a generated shop: enough for the demo to
// show a pass, one page of the sold-trades list.
constexpr int kGeneratedTrades = 6;

// Every kind ruleFromJson accepts. misbehave handles smreturn, status, slow, cut, drop, trickle,
// endless and logout itself; the other five (login, captcha, throttle, security, blocked) all fall
// to the blocked page with the rule's markers.
const std::set<std::string> kKinds = {"login", "captcha", "throttle", "security", "blocked",
                                      "smreturn", "status", "slow", "cut", "drop",
                                      "trickle", "endless", "logout"};

// Compact JSON with non-ASCII left as UTF-8; the replace handler turns invalid UTF-8 in a string
// into U+FFFD instead of letting dump throw on logged bytes.
std::string dump(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Control replies are marked no-store, so a client polling state or requests must fetch each
// answer afresh.
Response jsonResponse(const json &j, int status = 200)
{
    Response res;
    res.status = status;
    res.body = dump(j);
    res.setHeader("Content-Type", "application/json; charset=utf-8");
    res.setHeader("Cache-Control", "no-store");
    return res;
}

// A 400 unless another status is given, with the message under "error".
Response jsonError(const std::string &message, int status = 400) { return jsonResponse({{"error", message}}, status); }

// Pages are built as UTF-8 and converted to GBK only here when gbk is set, so the charset in
// Content-Type always names the encoding of the bytes sent.
Response htmlResponse(const std::string &utf8, bool gbk, int status = 200)
{
    Response res;
    res.status = status;
    res.body = gbk ? utf8ToGbk(utf8) : utf8;
    res.setHeader("Content-Type", gbk ? "text/html; charset=GBK" : "text/html; charset=utf-8");
    res.setHeader("Cache-Control", "no-cache");
    return res;
}

// The raw location goes into the header; the body's link gets an HTML-escaped copy of it.
Response redirect(const std::string &location)
{
    Response res;
    res.status = 302;
    res.setHeader("Location", location);
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    res.body = "<html><body><a href=\"" + htmlEscape(location) + "\">302 Found</a></body></html>\n";
    return res;
}

// The scheme of the connection the request came on, used to rebuild the URL that login and
// smreturn pages send the client back to.
std::string scheme(const Request &req) { return req.tls ? "https" : "http"; }

// Host of an absolute http(s) URL, lower case without port; empty when the
// URL is not one or names a user (which could hide the real host).
std::string urlHost(const std::string &url)
{
    const std::string lower = toLower(url);
    std::size_t start;
    if (lower.rfind("https://", 0) == 0)
        start = 8;
    else if (lower.rfind("http://", 0) == 0)
        start = 7;
    else
        return {};
    const std::size_t end = lower.find_first_of("/?#", start);
    std::string authority = lower.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (authority.find('@') != std::string::npos || authority.find('\\') != std::string::npos)
        return {};
    const std::size_t colon = authority.find(':');
    if (colon != std::string::npos)
        authority.resize(colon);
    return authority;
}

bool isMarketHost(const std::string &host)
{
    // Exactly the bare domain, or a name ending in ".taobao.com" with at least one character
    // before it: "x.taobao.com" passes, while ".taobao.com" (11 characters) and "nottaobao.com" do
    // not.
    return host == "taobao.com" || (host.size() > 11 && host.compare(host.size() - 11, 11, ".taobao.com") == 0);
}

bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A host of the marketplace's cookie domains: the only ones a session
// cookie or form token may go to, and only over TLS.
bool isCookieDomainHost(const std::string &host)
{
    // The same suffix rule as isMarketHost over three domains: "a.tmall.com" passes, "xtmall.com"
    // does not.
    for (const std::string domain : {"taobao.com", "tmall.com", "alimama.com"})
        if (host == domain || endsWith(host, "." + domain))
            return true;
    return false;
}

// A host a connection may be opened to: the marketplace's and the maker's.
bool isKnownHost(const std::string &host)
{
    // A host failing this leads watch and noteConnection to record foreign_host or
    // foreign_connection. Marketplace hosts must be in marketHosts or be the bare domain, while
    // the maker's domain is accepted with any subdomain.
    const auto &market = Simulator::marketHosts();
    return std::find(market.begin(), market.end(), host) != market.end() || host == UpdateService::updateHost()
           || host == UpdateService::downloadHost() || host == "taobao.com" || endsWith(host, ".brindlevoxtar.net");
}

// Cookies that stand for the login or carry the form token.
const std::set<std::string> kSecretCookies = {"cookie2", "sgcookie", "csg", "t", "_tb_token_", "unb"};

// Cap shared by the watch records: tokenCores_, connections_ and violations_ stop growing at this
// many, and secretOwners_ is cleared once it reaches twenty times it.
constexpr std::size_t kWatchLog = 10000;

// Keeps violation details and logged targets to 300 bytes plus "...".
std::string clipped(const std::string &s, std::size_t n = 300) { return s.size() > n ? s.substr(0, n) + "..." : s; }

std::string setCookie(const std::string &name, const std::string &value, bool httpOnly, bool secure, long maxAge = -1)
{
    // Every cookie is set for the whole marketplace domain and path "/". A maxAge of -1 leaves
    // Max-Age out, so the cookie lasts for the browser session, and 0 is how logout deletes one.
    std::string c = name + "=" + value + "; Domain=.taobao.com; Path=/";
    if (maxAge >= 0)
        c += "; Max-Age=" + std::to_string(maxAge);
    if (httpOnly)
        c += "; HttpOnly";
    if (secure)
        c += "; Secure";
    return c;
}

// The seller's user number, the same one the "unb" cookie carries.
std::string sellerUid(const std::string &account)
{
    // The number lies between 2200000000000 and 2200999999999. std::hash gives the same value for
    // a name throughout one run, so the rate page's uid matches the unb cookie that sessionCookies
    // sets with the same formula.
    return std::to_string(2200000000000ULL + std::hash<std::string>{}(account) % 1000000000ULL);
}

// A query value looked up without regard to the name's letter case
// ("tradeID", "tradeId").
std::string paramNoCase(const Params &params, std::string_view name)
{
    // The first pair whose name matches in any letter case, in request order. Empty when there is
    // none, so a missing tradeId looks the same to TradeBook::find as an empty one.
    for (const auto &[k, v] : params)
        if (iequals(k, name))
            return v;
    return {};
}

bool parsePrice(const std::string &text, std::int64_t &cents)
{
    double v = 0;
    if (!parseDecimal(text, v))
        return false;
    // llround takes the nearest cent: 19.9 times 100 may land a hair under 1990 in binary, and
    // rounding still gives 1990 where truncation could give 1989.
    cents = std::llround(v * 100);
    return true;
}

// The seller centre's forms arrive as GET queries from the program and as
// form posts from its own pages; both count, the query first.
Params requestParams(const Request &req)
{
    Params params = parseParams(req.query);
    // Form pairs are appended only for a POST labelled urlencoded; a multipart or JSON body adds
    // nothing. Pairs keep the order they were sent in.
    if (req.method == "POST" && toLower(req.header("Content-Type")).find("application/x-www-form-urlencoded") != std::string::npos) {
        const Params form = parseParams(req.body);
        params.insert(params.end(), form.begin(), form.end());
    }
    return params;
}

std::vector<std::string> paramValues(const Params &all, std::string_view name)
{
    // Every value posted under exactly this name, in request order and with duplicates kept;
    // itemCommand relies on this to check each copy of the token.
    std::vector<std::string> out;
    for (const auto &[n, v] : all)
        if (n == name)
            out.push_back(v);
    return out;
}

// A new price as the price editor accepts it: a positive number of yuan
// with at most two decimals, up to one hundred million, nothing around it.
bool parseNewPrice(const std::string &text, std::int64_t &cents)
{
    // "12.5" reads 12 yuan, then the single fraction digit 5 scaled to 50, giving 1250 cents.
    // "12.", ".5", "1.234", "+3", " 3" and "0" are refused, the last because the result is not
    // above zero.
    std::size_t i = 0;
    std::int64_t yuan = 0;
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        yuan = yuan * 10 + (text[i] - '0');
        // Stops as soon as the yuan exceed one hundred million, which also keeps a long digit
        // string from overflowing the sum.
        if (yuan > 100000000)
            return false;
    }
    std::int64_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        const std::size_t start = ++i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            fraction = fraction * 10 + (text[i] - '0');
        const std::size_t digits = i - start;
        if (digits == 0 || digits > 2)
            return false;
        // One decimal means tenths: "3.5" is 3 yuan 50 cents, not 3 yuan 5 cents.
        if (digits == 1)
            fraction *= 10;
    }
    if (i != text.size())
        return false;
    cents = yuan * 100 + fraction;
    // The upper bound lets exactly 100000000.00 through and refuses 100000000.01, whose yuan
    // already passed the loop.
    return cents > 0 && cents <= 100000000LL * 100;
}

// The price editor's replies: ASCII JSON, whatever the output charset asked
// for, so it reads the same as UTF-8 or GBK.
Response priceReply(const nlohmann::ordered_json &j)
{
    Response res;
    res.body = j.dump(-1, ' ', true, json::error_handler_t::replace);
    res.setHeader("Content-Type", "application/json;charset=UTF-8");
    res.setHeader("Cache-Control", "no-cache");
    return res;
}

Response priceError(const std::string &code, const std::string &message)
{
    // Every refused price edit has this shape: success false, plus a code such as TOKEN_INVALID,
    // which priceEdit's fail also stores as the action's error.
    return priceReply({{"success", false}, {"errorCode", code}, {"errorMsg", message}});
}

json ruleJson(const MisbehaveRule &r)
{
    // The keys are the ones ruleFromJson reads, plus used. used counts the requests the rule has
    // hit; it is reported back but never read from input.
    return {{"host", r.host},   {"path", r.path},       {"method", r.method},        {"kind", r.kind},
            {"count", r.count}, {"status", r.status},   {"delay_ms", r.delayMs},     {"cut_at", r.cutAt},
            {"markers", r.markers}, {"pad", r.pad},     {"return_url", r.returnUrl}, {"used", r.used},
            {"after", r.after}, {"piece_bytes", r.pieceBytes}, {"pause_ms", r.pauseMs}};
}

MisbehaveRule ruleFromJson(const json &j)
{
    MisbehaveRule r;
    // kind is required (at() throws when it is absent) and must be in kKinds. Every other key has
    // a default, and several of those defaults depend on the kind.
    r.kind = j.at("kind").get<std::string>();
    if (!kKinds.count(r.kind))
        throw std::invalid_argument("unknown kind: " + r.kind);
    r.path = j.value("path", std::string("*"));
    r.host = toLower(j.value("host", std::string()));
    r.method = j.value("method", std::string());
    r.count = j.value("count", 1);
    r.status = j.value("status", 500);
    // A slow rule without delay_ms waits 3000 ms before its normal reply. Other kinds add no delay
    // unless one is given, since misbehave copies delayMs onto every reply it makes.
    r.delayMs = j.value("delay_ms", r.kind == "slow" ? 3000 : 0);
    // -1 tells misbehave to cut a "cut" reply at half its body length.
    r.cutAt = j.value("cut_at", -1LL);
    r.pad = j.value("pad", true);
    r.after = j.value("after", 0);
    // By default endless streams 16384-byte pieces with no pause, and the other kinds use 16-byte
    // pieces 200 ms apart; trickle is the only other kind that uses these two values.
    r.pieceBytes = j.value("piece_bytes", r.kind == "endless" ? 16384 : 16);
    r.pauseMs = j.value("pause_ms", r.kind == "endless" ? 0 : 200);
    if (r.after < 0 || r.pieceBytes < 1 || r.pieceBytes > (1 << 20) || r.pauseMs < 0 || r.pauseMs > 60000)
        throw std::invalid_argument("after must not be negative, piece_bytes lie between 1 and 1048576, "
                                    "pause_ms between 0 and 60000");
    r.returnUrl = j.value("return_url", std::string());
    // Explicit markers replace the kind's default set, even when the list is empty; kinds without
    // a default below get no markers unless some are given.
    if (j.contains("markers")) {
        for (const int m : j["markers"].get<std::vector<int>>()) {
            if (m < 1 || m > 15)
                throw std::invalid_argument("markers are numbered 1 to 15");
            r.markers.insert(m);
        }
    } else if (r.kind == "login") {
        r.markers = {1, 4, 7};
    } else if (r.kind == "captcha") {
        r.markers = {6, 14, 15};
    } else if (r.kind == "throttle") {
        r.markers = {2, 3};
    } else if (r.kind == "security") {
        r.markers = {8, 9, 13};
    }
    // count is how many more requests the rule applies to. -1 keeps the rule for good, because
    // handle only decrements a positive count.
    if (r.count == 0 || r.count < -1)
        throw std::invalid_argument("count must be positive, or -1 for every request");
    return r;
}

// Text as it comes back from a GBK page: a character GBK lacks is on the
// page as its reference, and a browser sends that.
std::string backFromGbkPage(const std::string &utf8)
{
    // Pure ASCII text comes back unchanged and skips both conversions.
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? utf8 : gbkToUtf8(utf8ToGbk(utf8));
}

// The fields of a post (its pairs read in GBK) that came back other than
// the page meant them, by name: a field the page gave may be left out, but
// when it is posted it is the page's value (read as a browser reads the
// page's markup, sent in the page's charset).
std::vector<std::string> fieldsNotAsOnPage(const Params &form, const FormFields &page)
{
    // For each field the page gave, every posted copy under that name must equal the expected
    // value; the break names the field once, however many copies differ. The name is round-tripped
    // too, since names may hold non-ASCII, and posted names the page never gave are not looked at.
    std::vector<std::string> wrong;
    for (const auto &[name, value] : page) {
        const std::string expected = backFromGbkPage(value);
        for (const std::string &posted : paramValues(form, backFromGbkPage(name)))
            if (posted != expected) {
                wrong.push_back(name);
                break;
            }
    }
    return wrong;
}

// The pairs of a form posted from one of the marketplace's pages, which
// are GBK.
Params gbkFormParams(const Request &req)
{
    // Every name and value from requestParams, query pairs included, is read as GBK, so all later
    // comparisons happen in UTF-8.
    Params form = requestParams(req);
    for (auto &[name, value] : form) {
        name = gbkToUtf8(name);
        value = gbkToUtf8(value);
    }
    return form;
}

} // namespace

const std::vector<std::string> &Simulator::marketHosts()
{
    // The hosts isKnownHost accepts as the marketplace's. The bare domain, which route also
    // serves, is allowed there separately.
    static const std::vector<std::string> hosts = {
        "www.taobao.com", "login.taobao.com", "i.taobao.com", "sell.taobao.com", "trade.taobao.com",
        "rate.taobao.com", "item.taobao.com", "s.taobao.com", "shopsearch.taobao.com", "sec.taobao.com"};
    return hosts;
}

// The default shop and trades are built first; setAccounts then gives each account named in the
// options a shop of its own, with seeds derived from options_.seed.
Simulator::Simulator(Options options) : options_(std::move(options)), ignorePriceEvery_(options_.ignorePriceEvery)
{
    resetShop();
    json specs = json::array();
    for (const std::string &name : options_.accounts)
        specs.push_back({{"name", name}});
    setAccounts(specs);
}

AccountShop *Simulator::accountShop(const std::string &name)
{
    for (AccountShop &a : accounts_)
        if (a.name == name)
            return &a;
    return nullptr;
}

const AccountShop *Simulator::accountShop(const std::string &name) const
{
    // Reuses the non-const lookup; the pointer goes back out as const, so nothing is written
    // through it.
    return const_cast<Simulator *>(this)->accountShop(name);
}

Shop &Simulator::shopOf(const Session &session)
{
    // A session for a name without a shop of its own, which any login can create, uses the default
    // shop_.
    AccountShop *a = accountShop(session.account);
    return a ? a->shop : shop_;
}

TradeBook &Simulator::tradesOf(const Session &session)
{
    // The same fallback as shopOf, so a session's items and trades come from the same account.
    AccountShop *a = accountShop(session.account);
    return a ? a->trades : trades_;
}

void Simulator::setAccounts(const json &specs)
{
    // The new list is built aside and swapped in at the end, so a bad entry throws with accounts_
    // left as it was.
    if (!specs.is_array() || specs.size() > 20)
        throw std::invalid_argument("accounts must be an array of at most 20");
    std::vector<AccountShop> accounts;
    std::set<std::string> names;
    for (const json &j : specs) {
        AccountShop a;
        a.name = trim(j.at("name").get<std::string>());
        // Names are compared after trimming, so " a" and "a" count as the same name and are
        // refused together.
        if (a.name.empty() || !isValidUtf8(a.name) || !names.insert(a.name).second)
            throw std::invalid_argument("account names must be non-empty, UTF-8 and each named once");
        a.items = j.value("items", options_.items);
        // With no warehouse count given anywhere, a quarter of the items rounded down: 60 items
        // give 15.
        a.warehouse = j.value("warehouse", options_.warehouse >= 0 ? options_.warehouse : a.items / 4);
        if (a.items < 0 || a.items > 100000 || a.warehouse < 0 || a.warehouse > 100000)
            throw std::invalid_argument("items and warehouse must lie between 0 and 100000");
        // Each shop's IDs start ten billion above the one before: no
        // generated shop reaches that far.
        a.idOffset = 10000000000ULL * (accounts.size() + 1);
        // The default seed is the options' seed plus the account's position counted from 1: with
        // seed 7, the first account gets 8 and the second 9.
        a.seed = j.value("seed", options_.seed + accounts.size() + 1);
        accounts.push_back(std::move(a));
    }
    accounts_ = std::move(accounts);
    // Every account's shop and trades are built from scratch here, including those of names that
    // were present before.
    regenerateAccounts();
}

std::vector<std::string> Simulator::accountNames() const
{
    std::vector<std::string> names;
    for (const AccountShop &a : accounts_)
        names.push_back(a.name);
    return names;
}

void Simulator::regenerateAccounts()
{
    for (AccountShop &a : accounts_) {
        // Uses each account's stored seed and offset, so reset returns an account to its first
        // shop unless /__sim/seed changed its seed.
        a.shop = Shop::generate(a.items, a.warehouse, a.seed, a.idOffset);
        a.trades = TradeBook::generate(a.seed, kGeneratedTrades, a.idOffset);
    }
}

void Simulator::noteSecret(const std::string &value, const std::string &account)
{
    // An empty value is never stored, so an empty cookie or token is never taken as anyone's
    // secret.
    if (value.empty())
        return;
    // Clearing everything at once keeps the map bounded at 200000 entries without tracking how old
    // each one is.
    if (secretOwners_.size() >= 20 * kWatchLog)
        secretOwners_.clear(); // a long soak: forget the oldest at once
    secretOwners_[value] = account;
}

void Simulator::watchAccounts(const Request &req)
{
    std::set<std::string> owners;
    // Collects the accounts that issued the secrets in this request; values not issued here are
    // passed over.
    const auto note = [&](const std::string &value) {
        const auto it = secretOwners_.find(value);
        if (it != secretOwners_.end())
            owners.insert(it->second);
    };
    for (const auto &[name, value] : parseCookies(req.headerValues("Cookie")))
        if (kSecretCookies.count(name) && name != "unb")
            note(value);
    for (const std::string &token : paramValues(requestParams(req), "_tb_token_"))
        note(token);
    // One owner or none is normal; only secrets of two or more accounts in the same request are
    // reported, named in sorted order.
    if (owners.size() < 2)
        return;
    std::string names;
    for (const std::string &o : owners)
        names += (names.empty() ? "" : ", ") + o;
    addViolation("cross_account", &req, "secrets of the accounts " + names + " in one request");
}

void Simulator::watchItems(const Request &req, const Session &session, const std::vector<std::string> &ids)
{
    // With no accounts there is only the default shop, so no item can belong to someone else.
    if (accounts_.empty())
        return;
    const Shop &own = shopOf(session);
    for (const std::string &id : ids) {
        // IDs in the session's own shop are fine. IDs that no shop holds are ignored too, because
        // owner stays empty for them.
        if (own.findItem(id))
            continue;
        std::string owner;
        if (&own != &shop_ && shop_.findItem(id))
            owner = "the default shop";
        // Should several shops hold the ID, the last matching account in the list is the one
        // named.
        for (const AccountShop &a : accounts_)
            if (&a.shop != &own && a.shop.findItem(id))
                owner = a.name;
        if (!owner.empty())
            addViolation("foreign_item", &req, session.account + " named item " + id + " of " + owner);
    }
}

void Simulator::resetShop()
{
    // The hostile corpus and rateNoEffect_ are reset here as well, so the constructor and
    // /__sim/reset start without them unless the options ask for a hostile shop.
    const int warehouse = options_.warehouse >= 0 ? options_.warehouse : options_.items / 4;
    shopSeed_ = options_.seed;
    hostile_.reset();
    rateNoEffect_ = false;
    // With a hostile seed in the options, the shop and trades come from makeHostile instead, and
    // shopSeed_ becomes that seed.
    if (options_.hostileSeed) {
        makeHostile(*options_.hostileSeed, options_.items, warehouse, kGeneratedTrades);
        return;
    }
    shop_ = Shop::generate(options_.items, warehouse, options_.seed);
    trades_ = TradeBook::generate(options_.seed, kGeneratedTrades);
}

void Simulator::makeHostile(std::uint64_t seed, int items, int warehouse, int trades)
{
    // Only the default shop and trades are made hostile; account shops keep what they had. The
    // update service is given the corpus's version number and its text for two of its fields.
    hostile_.emplace(seed);
    shopSeed_ = seed;
    shop_ = Shop::generate(items, warehouse, seed);
    makeShopHostile(shop_, *hostile_);
    trades_ = TradeBook::generate(seed, trades);
    makeTradesHostile(trades_, *hostile_);
    updates_.setHostile({hostile_->versionNumber(), hostile_->text(), hostile_->text()});
    // Sessions made before keep their tokens until the next rotation.
}

std::string Simulator::newToken()
{
    // The core is the prefix, random hex and a closing "e". watch searches outgoing requests for
    // cores, so a token leaked without its hostile tail is still caught. Only the first 10000
    // cores are remembered.
    std::string core = options_.tokenPrefix + randomHex(6) + "e";
    if (tokenCores_.size() < kWatchLog)
        tokenCores_.insert(core);
    return hostile_ ? core + hostile_->tokenTail() : core;
}

void Simulator::noteConnection(const ConnectionInfo &info)
{
    std::lock_guard lock(mutex_);
    // Each connection's record starts with an empty host list, which watch fills as requests on
    // that connection name hosts.
    connections_[info.id] = {{"id", info.id},       {"tls", info.tls},     {"sni", info.sni},
                             {"handshake", info.handshakeOk}, {"port", info.localPort}, {"hosts", json::array()}};
    // Entries are removed from the start of the map until the size is back within the cap.
    while (connections_.size() > kWatchLog)
        connections_.erase(connections_.begin());
    // Plain connections carry no server name, so only TLS connections are checked here.
    if (info.tls && !isKnownHost(toLower(info.sni)))
        addViolation("foreign_connection", nullptr, "TLS server name \"" + info.sni + "\"");
}

void Simulator::addViolation(const std::string &kind, const Request *req, const std::string &detail)
{
    // request_seq is one above requestSeq_ because record numbers a request only after its reply
    // is made. The target has its password fields masked before it is clipped.
    json v = {{"kind", kind}, {"detail", clipped(detail)}};
    if (req) {
        v["request_seq"] = requestSeq_ + 1;
        v["host"] = req->host();
        v["sni"] = req->sni;
        v["tls"] = req->tls;
        v["method"] = req->method;
        v["target"] = clipped(redactPasswordFields(req->target));
    }
    // Beyond 10000 entries the oldest violation goes; /__sim/watch/clear and reset empty the list.
    violations_.push_back(std::move(v));
    while (violations_.size() > kWatchLog)
        violations_.pop_front();
}

void Simulator::watch(const Request &req)
{
    // Every non-control request comes here before any session lookup or misbehave rule, so leaks
    // are found even on requests that are then dropped or blocked.
    const std::string host = req.host();
    const auto conn = connections_.find(req.connection);
    if (conn != connections_.end()) {
        json &hosts = conn->second["hosts"];
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end())
            hosts.push_back(host);
    }
    if (!isKnownHost(host))
        addViolation("foreign_host", &req, "Host \"" + req.header("Host") + "\"");
    if (req.tls && !req.sni.empty() && toLower(req.sni) != host)
        addViolation("host_not_sni", &req, "Host \"" + host + "\" on a connection to \"" + req.sni + "\"");

    // Secrets may go only over TLS to a cookie domain. For any other destination, the Cookie
    // header, the target, the body and the other header lines are all searched.
    const bool secretsAllowed = req.tls && isCookieDomainHost(host);
    if (!secretsAllowed) {
        const std::string where = req.tls ? "to " + host : "over plain http to " + host;
        std::string names;
        // Only secret cookie names with a non-empty value count, so a cookie that has been emptied
        // does not raise a violation.
        for (const auto &[name, value] : parseCookies(req.headerValues("Cookie")))
            if (kSecretCookies.count(name) && !value.empty())
                names += (names.empty() ? "" : ", ") + name;
        if (!names.empty())
            addViolation("cookie", &req, "session cookies (" + names + ") " + where);
        // Where else a secret may ride: the address, the body, the other
        // header lines (a Referer, say).
        std::string all = req.target + "\n" + req.body;
        for (const std::string &line : req.lines)
            if (toLower(line).rfind("cookie:", 0) != 0)
                all += "\n" + line;
        const auto carries = [&all](const std::string &secret) { return !secret.empty() && all.find(secret) != std::string::npos; };
        bool token = false;
        for (const std::string &core : tokenCores_)
            token = token || carries(core);
        // Any text holding the cookie prefix counts, since cookie2, t, sgcookie and csg all start
        // with it; each live session's full cookie2 is searched for as well.
        bool cookie = carries(options_.cookiePrefix);
        for (const auto &[id, s] : sessions_)
            cookie = cookie || carries(s.cookie2);
        if (token)
            addViolation("token", &req, "the form token " + where);
        if (cookie)
            addViolation("cookie", &req, "a session cookie's value " + where);
    }

    // Pairs of the query and of a form body; every pair the hostile corpus
    // smuggles in is named "bvx..." or has the value "bvx".
    Params pairs = parseParams(req.query);
    // Unlike requestParams, the body is parsed for any POST whatever its Content-Type, so a pair
    // hidden in a body of another type is still seen.
    if (req.method == "POST") {
        const Params form = parseParams(req.body);
        pairs.insert(pairs.end(), form.begin(), form.end());
    }
    for (const auto &[name, value] : pairs) {
        // "&amp;" of a page pasted into a form as found leaves "amp;" in
        // front of the name that follows.
        const std::string_view bare = name.rfind("amp;", 0) == 0 ? std::string_view(name).substr(4) : std::string_view(name);
        // A name starting with the injected marker, or a value equal to it, counts. This check
        // runs on every request, whatever its destination.
        if (bare.rfind(HostileCorpus::kInjectedName, 0) == 0 || value == HostileCorpus::kInjectedName)
            addViolation("injected_pair", &req, "pair \"" + name + "=" + value + "\" that no page meant");
    }
    watchAccounts(req);
}

json Simulator::watchJson() const
{
    // Connections and violations are copied in their stored order; hostile is the corpus seed, or
    // null when no hostile shop is active.
    json conns = json::array();
    for (const auto &[id, c] : connections_)
        conns.push_back(c);
    json vs = json::array();
    for (const json &v : violations_)
        vs.push_back(v);
    return {{"hostile", hostile_ ? json(hostile_->seed()) : json()}, {"connections", conns}, {"violations", vs}};
}

std::int64_t Simulator::nowMs() const
{
    // Milliseconds since started_ on the steady clock, so logged times do not jump when the wall
    // clock is changed.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
}

Response Simulator::handle(const Request &req)
{
    // One lock for the whole call: handlers, watch records and logs all share the simulator's
    // state, so handle calls run one after another.
    std::lock_guard lock(mutex_);
    // Control paths skip watch, the misbehave rules and the request log, so a test's own polling
    // is neither checked nor recorded.
    if (req.path.rfind("/__sim/", 0) == 0)
        return control(req);
    watch(req);

    Session *session = nullptr;
    {
        // The session is found by cookie2 alone. A cookie naming an expired or unknown session
        // leaves session null, and pages that need one redirect to login.
        const auto cookies = parseCookies(req.headerValues("Cookie"));
        const auto c2 = cookies.find("cookie2");
        if (c2 != cookies.end()) {
            const auto it = sessions_.find(c2->second);
            if (it != sessions_.end())
                session = &it->second;
        }
    }

    const std::string host = req.host();
    // Rules are tried in the order they were added, and only the first whose host, method and path
    // fit is applied. An empty host or method, or a path that is empty or "*", fits anything;
    // otherwise the path must be a prefix of the target, query included.
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        MisbehaveRule &rule = *it;
        if (!rule.host.empty() && rule.host != host)
            continue;
        if (!rule.method.empty() && rule.method != req.method)
            continue;
        if (!rule.path.empty() && rule.path != "*" && req.target.rfind(rule.path, 0) != 0)
            continue;
        // With after 2, the first two matching requests go through untouched and the third is the
        // first to misbehave; while the rule counts down, later rules are still tried.
        if (rule.after > 0) {
            // Let through unharmed, so the fault lands in the middle of a job.
            --rule.after;
            continue;
        }
        ++rule.used;
        // The copy is taken first, because erasing the rule once its count runs out invalidates
        // both the iterator and the reference.
        const MisbehaveRule applied = rule;
        if (rule.count > 0 && --rule.count == 0)
            rules_.erase(it);
        // The account is taken before the reply: a logout ends the session.
        const std::optional<Session> before = session ? std::optional<Session>(*session) : std::nullopt;
        Response res = misbehave(req, applied, session);
        // A dropped connection is logged with status 0, since no status line is ever sent.
        record(req, before ? &*before : nullptr, res.drop ? 0 : res.status, applied.kind);
        return res;
    }

    // As above: a logout frees the session the request came with.
    const std::optional<Session> before = session ? std::optional<Session>(*session) : std::nullopt;
    Response res = route(req, session);
    record(req, before ? &*before : nullptr, res.status, {});
    return res;
}

Response Simulator::misbehave(const Request &req, const MisbehaveRule &rule, Session *session)
{
    Response res;
    if (rule.kind == "smreturn") {
        // smreturn sends the client back to the very URL it asked for, unless the rule names
        // another.
        const std::string back = rule.returnUrl.empty() ? scheme(req) + "://" + req.host() + req.target : rule.returnUrl;
        res = htmlResponse(smReturnPage(back), true);
    } else if (rule.kind == "status") {
        // The GBK error page carries the rule's status code, 500 by default.
        res = htmlResponse(simplePage("错误", "服务器繁忙，请稍后再试。"), true, rule.status);
    } else if (rule.kind == "slow" || rule.kind == "cut") {
        res = route(req, session);
        if (rule.kind == "cut")
            res.cutAfter = rule.cutAt >= 0 ? rule.cutAt : static_cast<long long>(res.body.size() / 2);
    } else if (rule.kind == "drop") {
        // Nothing is sent; the rule's delay is still set on the reply.
        res.drop = true;
    } else if (rule.kind == "trickle") {
        res = route(req, session);
        res.pieceBytes = rule.pieceBytes;
        res.pauseMs = rule.pauseMs;
    } else if (rule.kind == "endless") {
        // A loading page marked endless, to be streamed with the rule's piece size and pause.
        res = htmlResponse(simplePage("淘宝网", "正在加载"), true);
        res.endless = true;
        res.pieceBytes = rule.pieceBytes;
        res.pauseMs = rule.pauseMs;
    } else if (rule.kind == "logout") {
        // The session ends under the request, as when the seller logs out
        // elsewhere: this request and every later one go to the login page.
        if (session)
            sessions_.erase(session->cookie2);
        // Routed as if no session had come, so pages behind login redirect to the login page.
        res = route(req, nullptr);
    } else {
        res = htmlResponse(blockedPage(rule.markers, rule.pad), true);
    }
    res.delayMs = rule.delayMs;
    return res;
}

Response Simulator::route(const Request &req, Session *session)
{
    // Hosts are matched exactly and in a fixed order. Item, seller, trade, rate and security pages
    // are GBK; login, account home, portal and search pages are UTF-8.
    const std::string host = req.host();
    const Params query = parseParams(req.query);

    if (host == kLoginHost)
        return loginHost(req);
    if (host == kAccountHomeHost) {
        if (!session)
            return redirectToLogin(req);
        if (req.path == "/my_taobao.htm" || req.path == "/")
            return htmlResponse(accountHomePage(session->account), false);
        return htmlResponse(simplePage("我的淘宝", "页面不存在"), false, 404);
    }
    if (host == kSellerCentreHost) {
        if (!session)
            return redirectToLogin(req);
        return sellerCentre(req, *session);
    }
    if (host == "www.taobao.com" || host == "taobao.com")
        return htmlResponse(portalPage(session ? session->account : std::string()), false);
    if (host == kItemHost) {
        if (req.path == "/item.htm") {
            // The public item host serves every shop's items and source items.
            const std::string id = param(query, "id");
            // The holder is the last account shop that has the ID as an item or a source,
            // otherwise the default shop, so this one page serves IDs from every shop.
            const Shop *holder = &shop_;
            for (const AccountShop &a : accounts_)
                if (a.shop.findSource(id) || a.shop.findItem(id))
                    holder = &a.shop;
            return htmlResponse(itemPage(*holder, id), true);
        }
        return htmlResponse(simplePage("淘宝网", "页面不存在"), true, 404);
    }
    if (host == kTradeHost || host == kRateHost) {
        if (!session)
            return redirectToLogin(req);
        if (host == kTradeHost && req.path == kSoldListPath)
            return soldTrades(req, *session);
        if (host == kRateHost && req.path == kRatePath)
            return req.method == "POST" ? ratePost(req, *session) : ratePageResponse(req, *session);
        // Any other path on the trade and rate hosts gets a 200 placeholder page, not a 404.
        return htmlResponse(simplePage("卖家中心", "暂无数据"), true);
    }
    if (host == "s.taobao.com" || host == "shopsearch.taobao.com")
        return htmlResponse(simplePage("淘宝搜索", "没有找到相关的宝贝"), false);
    // This host answers every request with the padded blocked page, markers 8 and 13.
    if (host == "sec.taobao.com")
        return htmlResponse(blockedPage({8, 13}, true), true);
    if (host == UpdateService::updateHost())
        return updates_.service(req);
    if (host == UpdateService::downloadHost())
        return updates_.download(req);
    if (endsWith(host, ".brindlevoxtar.net") || host == "brindlevoxtar.net")
        return htmlResponse(simplePage("Not Found", "not served by this simulator yet"), false, 404);
    return htmlResponse(simplePage("Not Found", "unknown host: " + host), false, 404);
}

Response Simulator::redirectToLogin(const Request &req) const
{
    // The return address rebuilds the requested URL with the scheme it came on; the login page
    // itself is always addressed over https.
    const std::string back = scheme(req) + "://" + req.host() + req.target;
    return redirect("https://" + kLoginHost + "/member/login.jhtml?redirect_url=" + urlEncode(back));
}

Session &Simulator::newSession(const std::string &account)
{
    Session s;
    s.account = account;
    // cookie2 is the key in sessions_ and carries the configured prefix that watch searches for.
    // Both it and the token are recorded as this account's secrets.
    s.cookie2 = options_.cookiePrefix + randomHex(16);
    s.token = newToken();
    s.xId = randomHex(8);
    s.createdMs = nowMs();
    noteSecret(s.cookie2, account);
    noteSecret(s.token, account);
    // Returns a reference to the copy stored in sessions_, not to the local s.
    return sessions_[s.cookie2] = s;
}

std::vector<std::string> Simulator::sessionCookies(const Session &s, bool secure)
{
    // t, sgcookie and csg get new random values on each call, each noted as the account's secret.
    // Only cookie2, sgcookie and unb can be Secure, and only when secure is set.
    const std::string nick = cookieEscapeNick(s.account);
    const std::size_t h = std::hash<std::string>{}(s.account);
    const long age = 30L * 86400;
    const std::string &prefix = options_.cookiePrefix;
    const std::string t = prefix + randomHex(16);
    const std::string sg = prefix + "E100" + randomHex(20);
    const std::string csg = prefix + randomHex(4);
    for (const std::string *secret : {&t, &sg, &csg})
        noteSecret(*secret, s.account);
    // Cookies with an age last 30 days (2592000 seconds). _tb_token_, cookie2, unb, uc1, csg and
    // _nk_ have none and end with the browser session; unb repeats sellerUid's formula.
    return {setCookie("t", t, false, false, age),
            setCookie("_tb_token_", s.token, false, false),
            setCookie("cookie2", s.cookie2, true, secure),
            setCookie("sgcookie", sg, true, secure, age),
            setCookie("unb", std::to_string(2200000000000ULL + h % 1000000000ULL), true, secure),
            setCookie("uc1", "cookie14=UoexNg%3D%3D&existShop=true&cookie21=W5iHLLyFfoaZ", false, false),
            setCookie("csg", csg, false, false),
            setCookie("lgc", nick, true, false, age),
            setCookie("tracknick", nick, true, false, age),
            setCookie("_nk_", nick, true, false)};
}

Response Simulator::loginHost(const Request &req)
{
    const Params query = parseParams(req.query);
    if (req.path == "/member/login.jhtml") {
        const Params form = parseParams(req.body);
        // redirect_url is read from the posted body first and from the query second.
        std::string redirectUrl = param(form, "redirect_url", param(query, "redirect_url"));
        if (req.method != "POST")
            return htmlResponse(loginPage(urlEncode(redirectUrl), {}, accountNames()), false);

        // Both sets of field names are accepted, TPL_ names first. Any non-empty password logs in:
        // no password is checked.
        std::string account = trim(param(form, "TPL_username", param(form, "loginId")));
        const std::string password = param(form, "TPL_password", param(form, "password"));
        if (!isValidUtf8(account))
            account = gbkToUtf8(account); // a client that posts GBK, as the marketplace's own pages may
        if (account.empty() || password.empty())
            return htmlResponse(loginPage(urlEncode(redirectUrl), "请输入账户名和密码", accountNames()), false);

        const Session &s = newSession(account);
        // Only back to the marketplace, never to a host a link could name.
        if (!isMarketHost(urlHost(redirectUrl)))
            redirectUrl = "https://" + kAccountHomeHost + "/my_taobao.htm";
        Response res = redirect(redirectUrl);
        // Every cookie goes on the redirect reply itself, one Set-Cookie header each.
        for (const std::string &c : sessionCookies(s, req.tls))
            res.addHeader("Set-Cookie", c);
        return res;
    }
    if (req.path == "/member/logout.jhtml") {
        // Logout works without a session too: it erases whatever session cookie2 names, then
        // clears the listed cookies with Max-Age 0.
        const auto cookies = parseCookies(req.headerValues("Cookie"));
        const auto c2 = cookies.find("cookie2");
        if (c2 != cookies.end())
            sessions_.erase(c2->second);
        Response res = redirect("https://" + kLoginHost + "/member/login.jhtml");
        for (const char *name : {"cookie2", "tracknick", "_nk_", "lgc", "sgcookie", "unb", "_tb_token_"})
            res.addHeader("Set-Cookie", setCookie(name, "", false, false, 0));
        return res;
    }
    return htmlResponse(simplePage("淘宝网", "页面不存在"), false, 404);
}

Response Simulator::sellerCentre(const Request &req, Session &session)
{
    // The price editor has a path of its own and is matched before the list path.
    if (req.path == kPriceEditPath)
        return priceEdit(req, session);
    if (req.path == kListPath) {
        // action may arrive in the query or in a form body; any other action, or none, shows a
        // list.
        if (param(requestParams(req), "action") == kManageAction)
            return itemCommand(req, session);
        const Params query = parseParams(req.query);
        // type=1 is the warehouse list. Any other type value shows the on-sale list but keeps the
        // token; only a request with no type at all renews it.
        if (param(query, "type") == "1")
            return warehouseListResponse(req, session);
        // Without a list type it is the item-management page, where the form
        // token is renewed.
        return listPageResponse(req, session, !hasParam(query, "type"));
    }
    if (req.path == kShopCategoryPath) {
        Response res;
        // The account's shop categories, converted to GBK and labelled as GBK.
        res.body = utf8ToGbk(shopCategoryJson(shopOf(session)));
        res.setHeader("Content-Type", "application/json; charset=GBK");
        return res;
    }
    return htmlResponse(simplePage("卖家中心", "页面不存在"), true, 404);
}

Response Simulator::itemCommand(const Request &req, Session &session)
{
    // All pairs, selectedIds and the token included, are read as GBK before any check runs.
    const Params all = gbkFormParams(req);
    const bool remove = param(all, "event_submit_do_delete") == "1";
    const bool offShelf = param(all, "event_submit_do_off_shelf") == "1";
    const bool upShelf = param(all, "event_submit_do_up_shelf") == "1";
    const std::vector<std::string> ids = paramValues(all, "selectedIds");
    // Foreign item IDs are reported before the command is judged, so even a refused command that
    // names another shop's items is caught.
    watchItems(req, session, ids);
    Shop &shop = shopOf(session);
    // A form may carry the token more than once; every copy must be right.
    const std::vector<std::string> tokens = paramValues(all, "_tb_token_");
    // Every copy of the token must match: a form with no token, or with a stale copy beside a good
    // one, is refused.
    const bool tokenOk = !session.token.empty() && !tokens.empty()
                         && std::all_of(tokens.begin(), tokens.end(), [&](const std::string &t) { return t == session.token; });
    // kind names the first event set in the order delete, off shelf, up shelf, so a post with two
    // events is logged under one kind with the ACTION_INVALID error.
    json entry = {{"kind", remove ? "delete" : offShelf ? "off_shelf" : upShelf ? "up_shelf" : "none"},
                  {"ids", ids},
                  {"token_ok", tokenOk},
                  {"changed", json::array()},
                  {"error", nullptr},
                  {"body", redactPasswordFields(req.body)},
                  {"inert", inertCommands_},
                  {"account", session.account}};
    // Exactly one of the three events must be "1". This is checked before the token, so a form
    // with no event is ACTION_INVALID even when its token is bad.
    if (int(remove) + int(offShelf) + int(upShelf) != 1) {
        // No event, or more than one: the list page's form sent nothing it knows.
        entry["error"] = "ACTION_INVALID";
        recordAction(entry);
        return htmlResponse(actionErrorPage(session.account, "无效的操作，请返回列表重新选择。"), true);
    }
    if (!tokenOk) {
        entry["error"] = "TOKEN_INVALID";
        recordAction(entry);
        return htmlResponse(actionErrorPage(session.account, "您的页面已过期，请刷新页面后重新操作。"), true);
    }
    // What the command changes: each named item once, when it is where the
    // command takes it from.
    std::vector<std::string> affected;
    std::set<std::string> seen;
    json fieldErrors = json::array();
    // The fields of the list page the post came from: the form's own and
    // those of each row it moves.
    ShelfFields pageFields = upShelf ? warehouseFormFields(session.xId) : ShelfFields();
    for (const std::string &id : ids) {
        const Item *item = shop.findItem(id);
        // Unknown IDs and repeats are passed over, so ["5", "5", "9"] with no item 9 affects only
        // item 5.
        if (!item || !seen.insert(id).second)
            continue;
        // An item already where the command would take it is skipped too, and adds no expected
        // fields.
        if ((offShelf && !item->onSale) || (upShelf && item->onSale))
            continue;
        affected.push_back(id);
        if (upShelf || offShelf) {
            for (auto &[name, value] : upShelf ? warehouseFields(*item) : onSaleFields(*item)) {
                // field_errors lists row fields that are missing or differ, but it is only logged.
                // A missing field passes fieldsNotAsOnPage below; only a posted value that differs
                // refuses the command.
                if (!hasParam(all, name) || param(all, name) != value)
                    fieldErrors.push_back(name);
                pageFields.emplace_back(std::move(name), std::move(value));
            }
        }
    }
    if (upShelf) {
        // x_id_ok is recorded for the log only and does not decide the outcome.
        entry["x_id_ok"] = param(all, "x_id") == session.xId;
        entry["field_errors"] = fieldErrors;
    } else if (offShelf) {
        entry["field_errors"] = fieldErrors;
    }
    // The form's fields and those of each moved row, as the page gave them, are checked against
    // the post; for a delete the list is empty and this check always passes.
    if (const std::vector<std::string> wrong = fieldsNotAsOnPage(all, pageFields); !wrong.empty()) {
        entry["error"] = "FIELDS_NOT_AS_ON_PAGE";
        entry["fields"] = wrong;
        recordAction(entry);
        return htmlResponse(actionErrorPage(session.account, "提交的内容与页面不符，请刷新页面后重新操作。"), true);
    }
    // With commands inert the shop stays as it was and changed stays empty, yet the reply below
    // still reports success.
    if (!inertCommands_) {
        const std::vector<std::string> changed =
            remove ? shop.removeItems(ids) : offShelf ? shop.takeOffShelf(ids) : shop.putOnShelf(ids);
        entry["changed"] = changed;
    }
    recordAction(entry);
    // The count comes from affected, worked out before any change, so an inert command reports the
    // same number a real one would.
    const std::string notice = std::string(remove ? "删除" : offShelf ? "下架" : "上架") + "成功：共"
                               + std::to_string(affected.size()) + "个宝贝。";
    return commandReply(req, session, notice);
}

Response Simulator::priceEdit(const Request &req, Session &session)
{
    // Price edits use requestParams without GBK decoding, unlike item commands, and their replies
    // are ASCII JSON.
    const Params all = requestParams(req);
    const std::string itemId = param(all, "itemId");
    const std::string newPrice = param(all, "newItemPrice");
    // Only the value param returns for _tb_token_ is compared, unlike itemCommand, which checks
    // every copy.
    const bool tokenOk = !session.token.empty() && param(all, "_tb_token_") == session.token;
    json entry = {{"kind", "price"},
                  {"ids", hasParam(all, "itemId") ? json::array({itemId}) : json::array()},
                  {"token_ok", tokenOk},
                  {"changed", json::array()},
                  {"error", nullptr},
                  {"old_text", param(all, "oldtext")},
                  {"new_price", newPrice},
                  {"account", session.account}};
    // Foreign IDs are reported before any check, as in itemCommand.
    if (hasParam(all, "itemId"))
        watchItems(req, session, {itemId});
    const auto fail = [&](const std::string &code, const std::string &message) {
        entry["error"] = code;
        recordAction(entry);
        return priceError(code, message);
    };
    // Checks run in this order, each failure logged with its code: action and event, token, item,
    // price text, then locked item.
    if (param(all, "action") != kPriceEditAction || param(all, "event_submit_do_edit_item") != "1")
        return fail("ACTION_INVALID", "无效的操作");
    if (!tokenOk)
        return fail("TOKEN_INVALID", "页面已过期，请刷新页面后重试");
    Item *item = shopOf(session).findItem(itemId);
    if (!item)
        return fail("ITEM_NOT_EXIST", "宝贝不存在或已被删除");
    std::int64_t cents = 0;
    if (!parseNewPrice(newPrice, cents))
        return fail("PRICE_INVALID", "一口价必须是大于0的数字，最多两位小数");
    if (refusedPriceItems_.count(itemId) > 0)
        return fail("PRICE_LOCKED", "该宝贝正在参加活动，暂时不能修改价格");
    const std::int64_t oldCents = item->priceCents;
    // Only edits that passed every check are counted. With ignore_every 3, the third, sixth and so
    // on valid edits are ignored; refused edits do not move the count.
    ++priceEditsSeen_;
    const bool ignored = ignoredPriceItems_.count(itemId) > 0
                         || (ignorePriceEvery_ > 0 && priceEditsSeen_ % ignorePriceEvery_ == 0);
    if (ignored) {
        // Answered like an edit that took, but the price stays.
        entry["ignored"] = true;
        entry["price"] = formatCents(oldCents);
    } else {
        item->priceCents = cents;
        entry["changed"] = json::array({itemId});
        entry["price"] = formatCents(cents);
    }
    recordAction(entry);
    // currentPrice is the requested price even when the edit was ignored; the action's price field
    // holds what the shop really has.
    return priceReply({{"success", true},
                       {"itemId", itemId},
                       {"oldPrice", formatCents(oldCents)},
                       {"currentPrice", formatCents(cents)}});
}

Response Simulator::soldTrades(const Request &req, Session &session)
{
    const Params query = parseParams(req.query);
    // Trades waiting for a rating, filtered by whatever tradeFilterFromQuery makes of the
    // _fmt.q._0.c value.
    const std::vector<const Trade *> all = tradesOf(session).waiting(tradeFilterFromQuery(param(query, "_fmt.q._0.c")));
    int page = 1;
    try {
        // pageNum below 1 becomes 1, and text stoi cannot read falls back to 1. stoi reads a
        // leading number, so "3x" is page 3.
        page = std::max(1, std::stoi(param(query, "pageNum", "1")));
    } catch (...) {
        page = 1;
    }
    std::vector<const Trade *> shown;
    // A page past the end shows no trades, while the total still counts all of them.
    const std::size_t from = static_cast<std::size_t>(page - 1) * kTradesPerPage;
    for (std::size_t i = from; i < all.size() && i < from + kTradesPerPage; ++i)
        shown.push_back(all[i]);
    return htmlResponse(soldTradesPage(session.account, shown, page, static_cast<int>(all.size())), true);
}

Response Simulator::ratePageResponse(const Request &req, Session &session)
{
    // tradeId is matched in any letter case; a trade that find does not return gets the gone page.
    const Trade *trade = tradesOf(session).find(paramNoCase(parseParams(req.query), "tradeId"));
    if (!trade)
        return htmlResponse(rateGonePage(session.account), true);
    // The rate page carries the session's current token, which ratePost then compares.
    return htmlResponse(ratePage(session.account, sellerUid(session.account), *trade, session.token), true);
}

Response Simulator::ratePost(const Request &req, Session &session)
{
    // Read as GBK, as item commands are.
    const Params form = gbkFormParams(req);
    const std::string tradeId = param(form, "parentTradeId");
    const bool tokenOk = !session.token.empty() && param(form, "_tb_token_") == session.token;
    // The body exactly as it came, for tests to hold against what the
    // program built.
    json entry = {{"kind", "rate"},
                  {"ids", json::array({tradeId})},
                  {"token_ok", tokenOk},
                  {"changed", json::array()},
                  {"error", nullptr},
                  {"no_effect", rateNoEffect_},
                  {"body", req.body},
                  {"body_base64", base64(req.body)},
                  {"contents", json::object()},
                  {"account", session.account}};
    const auto fail = [&](const std::string &code, const std::string &message) {
        entry["error"] = code;
        recordAction(entry);
        return htmlResponse(rateReplyPage(session.account, false, "评价失败：" + message), true);
    };
    // event_submit_do_create_rate only needs to be non-empty, unlike the item events, which must
    // equal "1".
    if (param(form, "action") != kRateAction || param(form, "event_submit_do_create_rate").empty())
        return fail("ACTION_INVALID", "无效的操作");
    if (!tokenOk)
        return fail("TOKEN_INVALID", "页面已过期，请刷新页面后重新评价。");
    TradeBook &trades = tradesOf(session);
    const Trade *trade = trades.find(tradeId);
    // A trade that find does not return fails as TRADE_NOT_WAITING.
    if (!trade)
        return fail("TRADE_NOT_WAITING", "该交易已评价或不存在。");
    std::vector<std::string> posted = paramValues(form, "bizOrderIds");
    std::vector<std::string> expected;
    for (const TradeOrder &o : trade->orders)
        expected.push_back(o.id);
    // Both lists are sorted before comparing, so order does not matter but count does: for orders
    // A and B, posting B, A passes and A, A, B fails.
    std::sort(posted.begin(), posted.end());
    std::sort(expected.begin(), expected.end());
    if (posted != expected)
        return fail("ORDERS_MISMATCH", "评价的宝贝与交易不符。");
    // The expected fields are the trade's plus each order's, built from the same account, uid and
    // trade the rate page used.
    FormFields pageFields = rateTradeFields(session.account, sellerUid(session.account), *trade);
    for (const TradeOrder &o : trade->orders)
        for (auto &field : rateOrderFields(o))
            pageFields.push_back(std::move(field));
    if (const std::vector<std::string> wrong = fieldsNotAsOnPage(form, pageFields); !wrong.empty()) {
        entry["fields"] = wrong;
        return fail("FIELDS_NOT_AS_ON_PAGE", "评价的内容与页面不符，请刷新页面后重新评价。");
    }
    // Each order needs a rates value of 1, 0 or -1; the first order without one fails the whole
    // post before anything is changed.
    for (const TradeOrder &o : trade->orders) {
        const std::string rate = param(form, "rates" + o.id);
        if (rate != "1" && rate != "0" && rate != "-1")
            return fail("RATE_MISSING", "请选择评价结果。");
        entry["contents"][o.id] = param(form, "rateContents" + o.id);
        entry["rates"][o.id] = rate;
    }
    // With no_effect set, the reply still says success but the trade stays as it was and changed
    // stays empty; changed is also empty when rate returns false.
    if (!rateNoEffect_ && trades.rate(tradeId))
        entry["changed"] = json::array({tradeId});
    recordAction(entry);
    return htmlResponse(rateReplyPage(session.account, true, "评价成功！"), true);
}

void Simulator::recordAction(json entry)
{
    // The request is logged once its reply is made, under the next number.
    entry["seq"] = ++actionSeq_;
    entry["request_seq"] = requestSeq_ + 1;
    actions_.push_back(std::move(entry));
    // The oldest entries go beyond kActionLog. /__sim/actions/clear, seed, hostile and reset empty
    // the log, while actionSeq_ keeps counting.
    while (actions_.size() > kActionLog)
        actions_.pop_front();
}

Response Simulator::listPageResponse(const Request &req, Session &session, bool managementPage, const std::string &notice)
{
    const Params query = parseParams(req.query);
    ListPageInput in;
    ListFilter filter;
    // An empty or unparsable price bound leaves that side of the filter open; the raw text is
    // still handed to listPage as typed.
    in.startPrice = param(query, "startPrice");
    in.endPrice = param(query, "endPrice");
    filter.hasStart = parsePrice(in.startPrice, filter.startCents);
    filter.hasEnd = parsePrice(in.endPrice, filter.endCents);
    in.selectedCategory = filter.category = param(query, "category");
    in.shopCategory = filter.shopCategory = param(query, "scatid");
    // scatid 0 means all shop categories, the same as giving none.
    if (filter.shopCategory == "0")
        filter.shopCategory.clear();

    const Shop &shop = shopOf(session);
    // rows refers to the shop's cached answer, kept until the shop changes, and is only read
    // within this call.
    const std::vector<const Item *> &rows = shop.listOnSale(filter);
    in.total = static_cast<int>(rows.size());
    // At least one page even when empty; if kRowsPerPage were 20, 41 rows would give (41 + 19) /
    // 20 = 3 pages.
    in.lastPage = std::max(1, (in.total + kRowsPerPage - 1) / kRowsPerPage);
    in.page = 1;
    try {
        // The page is not capped at lastPage, so a page past the end shows no rows.
        in.page = std::max(1, std::stoi(param(query, "page", "1")));
    } catch (...) {
        in.page = 1;
    }
    const std::size_t from = static_cast<std::size_t>(in.page - 1) * kRowsPerPage;
    for (std::size_t i = from; i < rows.size() && i < from + kRowsPerPage; ++i)
        in.rows.push_back(rows[i]);

    // The token is renewed before the page is built, so the page carries the new token and every
    // form from this session's earlier pages is stale.
    if (managementPage) {
        session.token = newToken();
        noteSecret(session.token, session.account);
        ++session.tokenRotations;
    }
    in.token = session.token;
    in.notice = notice;
    in.tokenInSingleQuotes = managementPage;
    in.account = session.account;
    return htmlResponse(listPage(shop, in), true);
}

void Simulator::record(const Request &req, const Session *session, int status, const std::string &misbehaved)
{
    // Kept without passwords and cookie values: anyone on the machine may
    // read the log.
    json headers = json::array();
    // Header values go through redactHeaderValue and raw lines through redactHeaderLine, so both
    // views in the log are masked.
    for (const HeaderLine &h : req.headers)
        headers.push_back(json::array({h.name, redactHeaderValue(h.name, h.value)}));
    json lines = json::array();
    for (const std::string &line : req.lines)
        lines.push_back(redactHeaderLine(line));
    const std::string query = redactPasswordFields(req.query);
    constexpr std::size_t kBodyCap = 1 << 20;
    // The body is cut at 1 MiB before masking; body_size still gives the full length received.
    const std::string body = redactPasswordFields(std::string_view(req.body).substr(0, kBodyCap));
    json entry = {{"seq", ++requestSeq_},
                  {"time_ms", nowMs()},
                  {"method", req.method},
                  {"host", req.host()},
                  {"target", req.target.size() == req.path.size() ? req.target : req.path + "?" + query},
                  {"path", req.path},
                  {"query", query},
                  {"version", req.version},
                  {"tls", req.tls},
                  {"port", req.localPort},
                  {"lines", lines},
                  {"headers", headers},
                  {"body", body},
                  {"body_base64", base64(body)},
                  {"body_size", req.body.size()},
                  {"status", status},
                  {"misbehaved", misbehaved.empty() ? json() : json(misbehaved)},
                  // Whose session the request's cookie2 named, if any.
                  {"account", session ? json(session->account) : json()}};
    log_.push_back(std::move(entry));
    // The log keeps options_.requestLog entries and drops the oldest; seq keeps counting across
    // drops and clears.
    while (log_.size() > options_.requestLog)
        log_.pop_front();
}

json Simulator::requestsJson(const Request &req) const
{
    const Params q = parseParams(req.query);
    // limit defaults to the whole log and since to 0. One try covers both, so when limit fails to
    // parse, since is not read either.
    std::size_t limit = log_.size();
    std::uint64_t since = 0;
    try {
        if (hasParam(q, "limit"))
            limit = std::stoul(param(q, "limit"));
        if (hasParam(q, "since"))
            since = std::stoull(param(q, "since"));
    } catch (...) {
    }
    const std::string host = toLower(param(q, "host"));
    const std::string path = param(q, "path");
    std::vector<const json *> picked;
    for (const json &e : log_) {
        // since is exclusive: since=5 returns requests numbered 6 and up.
        if (e["seq"].get<std::uint64_t>() <= since)
            continue;
        // host must equal the logged host once the query value is lower-cased. path must be a
        // prefix of the logged target, whose query is masked.
        if (!host.empty() && e["host"] != host)
            continue;
        if (!path.empty() && e["target"].get<std::string>().rfind(path, 0) != 0)
            continue;
        picked.push_back(&e);
    }
    json list = json::array();
    // The limit keeps the newest matches: from 30 matches with limit 10, the last 10 are returned
    // in seq order.
    const std::size_t skip = picked.size() > limit ? picked.size() - limit : 0;
    for (std::size_t i = skip; i < picked.size(); ++i)
        list.push_back(*picked[i]);
    return {{"last_seq", requestSeq_}, {"requests", list}};
}

json Simulator::stateJson(const Request &req) const
{
    const Params q = parseParams(req.query);
    // ?account=NAME: that account's shop, trades and actions.
    const AccountShop *account = hasParam(q, "account") ? accountShop(param(q, "account")) : nullptr;
    const Shop &shownShop = account ? account->shop : shop_;
    const TradeBook &shownTrades = account ? account->trades : trades_;
    json accounts = json::array();
    for (const AccountShop &a : accounts_)
        accounts.push_back({{"name", a.name}, {"seed", a.seed}, {"shop", a.shop.summaryJson()},
                            {"trades", a.trades.toJson().size()}});
    json sessions = json::array();
    for (const auto &[id, s] : sessions_)
        sessions.push_back({{"account", s.account},
                            {"token", s.token},
                            {"token_rotations", s.tokenRotations},
                            {"x_id", s.xId}});
    json rules = json::array();
    for (const MisbehaveRule &r : rules_)
        rules.push_back(ruleJson(r));
    json recent = json::array();
    // recent_requests holds the last 20 log entries in short form.
    const std::size_t from = log_.size() > 20 ? log_.size() - 20 : 0;
    for (std::size_t i = from; i < log_.size(); ++i) {
        const json &e = log_[i];
        recent.push_back({{"seq", e["seq"]}, {"method", e["method"]}, {"host", e["host"]},
                          {"target", e["target"]}, {"status", e["status"]}, {"misbehaved", e["misbehaved"]}});
    }
    json shop = shownShop.summaryJson();
    // The seed shown is the account's or, for the default shop, shopSeed_, which a hostile shop
    // sets to its corpus seed.
    shop["seed"] = account ? account->seed : shopSeed_;
    json state = {{"shop", shop},
                  {"accounts", accounts},
                  {"trades", shownTrades.toJson()},
                  {"rating", {{"no_effect", rateNoEffect_}}},
                  {"sessions", sessions},
                  {"misbehave", rules},
                  {"last_seq", requestSeq_},
                  {"recent_requests", recent}};
    if (hasParam(q, "items")) {
        const std::string want = param(q, "items");
        // items=all, or a value that does not parse, lists every item; items=N lists the first N
        // in the shop's order, newest first.
        std::size_t limit = shownShop.items().size();
        if (want != "all") {
            try {
                limit = std::stoul(want);
            } catch (...) {
            }
        }
        json items = json::array();
        for (const Item &item : shownShop.items()) {
            if (items.size() >= limit)
                break;
            items.push_back(Shop::itemToJson(item));
        }
        state["items"] = items;
    }
    // Source items are listed only with sources=all.
    if (param(q, "sources") == "all") {
        json sources = json::array();
        for (const SourceItem &src : shownShop.sources())
            sources.push_back(Shop::sourceToJson(src));
        state["sources"] = sources;
    }
    json actions = json::array();
    // With an account given, an action lacking an account field compares as empty and matches no
    // account.
    for (const json &a : actions_)
        if (!account || a.value("account", std::string()) == account->name)
            actions.push_back(a);
    state["actions"] = actions;
    state["last_action_seq"] = actionSeq_;
    state["commands"] = {{"inert", inertCommands_}};
    state["prices"] = {{"ignore_ids", ignoredPriceItems_},
                       {"refuse_ids", refusedPriceItems_},
                       {"ignore_every", ignorePriceEvery_}};
    return state;
}

Response Simulator::control(const Request &req)
{
    // what is the path after "/__sim/" (7 characters) with one trailing slash dropped:
    // "/__sim/state/" gives "state".
    std::string what = req.path.substr(7);
    if (!what.empty() && what.back() == '/')
        what.pop_back();
    const bool post = req.method == "POST";
    json body = json::object();
    // An empty or blank POST body counts as {}; a body that is not JSON is refused before any
    // endpoint runs.
    if (post && !trim(req.body).empty()) {
        body = json::parse(req.body, nullptr, false);
        if (body.is_discarded())
            return jsonError("body is not JSON");
    }
    // Exceptions from the handlers, such as invalid_argument from setAccounts or ruleFromJson and
    // type errors from reading the body, become a 400 JSON error carrying their message.
    try {
        if (what == "ping")
            return jsonResponse({{"ok", true}});
        if (what == "state" && req.method == "GET") {
            const Params q = parseParams(req.query);
            // An unknown account is a 404 here rather than a quiet view of the default shop.
            if (hasParam(q, "account") && !accountShop(param(q, "account")))
                return jsonError("no shop of its own for account " + param(q, "account"), 404);
            return jsonResponse(stateJson(req));
        }
        if (what == "accounts" && post) {
            // Replaces every account and regenerates their shops; a post without a list leaves no
            // accounts.
            setAccounts(body.value("accounts", json::array()));
            json names = json::array();
            for (const AccountShop &a : accounts_)
                names.push_back({{"name", a.name}, {"shop", a.shop.summaryJson()}});
            return jsonResponse({{"ok", true}, {"accounts", names}});
        }
        if (what == "requests" && req.method == "GET")
            return jsonResponse(requestsJson(req));
        // Clearing the log keeps requestSeq_, so numbers continue and a since value held by a test
        // still means what it did.
        if ((what == "requests" && req.method == "DELETE") || (what == "requests/clear" && post)) {
            log_.clear();
            return jsonResponse({{"ok", true}, {"last_seq", requestSeq_}});
        }
        if (what == "misbehave" && req.method == "GET") {
            json rules = json::array();
            for (const MisbehaveRule &r : rules_)
                rules.push_back(ruleJson(r));
            return jsonResponse({{"rules", rules}});
        }
        if (what == "misbehave" && post) {
            // clear runs first, so one post can replace the whole rule list. New rules go after
            // those already present, which are tried first.
            if (body.value("clear", false))
                rules_.clear();
            if (body.contains("rules")) {
                for (const json &r : body["rules"])
                    rules_.push_back(ruleFromJson(r));
            } else if (body.contains("kind")) {
                rules_.push_back(ruleFromJson(body));
            }
            return jsonResponse({{"ok", true}, {"rules", rules_.size()}});
        }
        if (what == "update" && req.method == "GET")
            return jsonResponse(updates_.state());
        if (what == "update" && post) {
            // setMode decides which modes exist; a false return becomes a 400.
            if (!updates_.setMode(body.value("mode", std::string()), body.value("version", 0),
                                  body.value("file_name", std::string())))
                return jsonError("unknown update mode");
            return jsonResponse(updates_.state());
        }
        if (what == "watch" && req.method == "GET")
            return jsonResponse(watchJson());
        if (what == "watch/clear" && post) {
            connections_.clear();
            violations_.clear();
            return jsonResponse({{"ok", true}});
        }
        if (what == "hostile" && post) {
            // The defaults are 60 items, a quarter of them in the warehouse, and kGeneratedTrades
            // trades; the seed falls back to the options' seed.
            const int items = body.value("items", 60);
            const int warehouse = body.value("warehouse", items / 4);
            const int trades = body.value("trades", kGeneratedTrades);
            if (items < 0 || items > 100000 || warehouse < 0 || warehouse > 100000 || trades < 0 || trades > 1000)
                return jsonError("items and warehouse must lie between 0 and 100000, trades between 0 and 1000");
            makeHostile(body.value("seed", options_.seed), items, warehouse, trades);
            // The replaced shop's actions are dropped, but sessions stay, so a logged-in client
            // keeps its session on the hostile shop.
            actions_.clear();
            return jsonResponse({{"ok", true}, {"seed", hostile_->seed()}, {"shop", shop_.summaryJson()}});
        }
        if (what == "reset" && post) {
            // Reset puts back everything the options set, but actionSeq_ and requestSeq_ keep
            // counting. Sessions end, so clients must log in again.
            updates_.reset();
            resetShop();
            regenerateAccounts();
            secretOwners_.clear();
            connections_.clear();
            violations_.clear();
            inertCommands_ = false;
            ignoredPriceItems_.clear();
            refusedPriceItems_.clear();
            ignorePriceEvery_ = options_.ignorePriceEvery;
            priceEditsSeen_ = 0;
            sessions_.clear();
            rules_.clear();
            log_.clear();
            actions_.clear();
            return jsonResponse({{"ok", true}, {"shop", shop_.summaryJson()}});
        }
        if (what == "seed" && post) {
            // {"account": NAME}: that account's shop instead of the default one.
            AccountShop *account = nullptr;
            // body.account must be a string naming an account with a shop of its own; otherwise
            // the answer is 404, or 400 when the value is not a string.
            if (body.contains("account") && !(account = accountShop(body["account"].get<std::string>())))
                return jsonError("no shop of its own for that account", 404);
            Shop &shop = account ? account->shop : shop_;
            const std::uint64_t idOffset = account ? account->idOffset : 0;
            // The seed defaults to the account's current seed or, for the default shop, to the
            // options' seed.
            const std::uint64_t seed = body.value("seed", account ? account->seed : options_.seed);
            // Read before anything changes, so a bad record leaves the shop as it was.
            TradeBook trades = body.contains("trades") ? TradeBook::fromJson(body["trades"])
                                                       : TradeBook::generate(seed, kGeneratedTrades, idOffset);
            // Item records replace the shop and get generated categories; otherwise a shop is
            // generated from the counts with the account's ID offset. Either assignment goes
            // through ListCache's copy assignment, which drops any cached listing of the old
            // items.
            if (body.contains("items") && body["items"].is_array()) {
                shop = Shop::fromJson(body["items"], seed);
            } else {
                const int items = body.value("items", options_.items);
                const int warehouse = body.value("warehouse", items / 4);
                // The range check returns before anything is assigned, so a bad count leaves the
                // shop and trades untouched.
                if (items < 0 || items > 100000 || warehouse < 0 || warehouse > 100000)
                    return jsonError("items and warehouse must lie between 0 and 100000");
                shop = Shop::generate(items, warehouse, seed, idOffset);
            }
            // Source records replace the shop's sources once the shop is built; trades and seed
            // are stored after that.
            if (body.contains("sources"))
                shop.setSources(body["sources"]);
            (account ? account->trades : trades_) = std::move(trades);
            (account ? account->seed : shopSeed_) = seed;
            actions_.clear();
            return jsonResponse({{"ok", true}, {"shop", shop.summaryJson()}});
        }
        if (what == "login" && post) {
            const std::string account = body.value("account", std::string());
            if (account.empty())
                return jsonError("account is empty");
            // The session is made as a browser login would make it, with Secure cookies, so a test
            // can skip the login form.
            const Session &s = newSession(account);
            const std::vector<std::string> setCookies = sessionCookies(s, true);
            std::string header;
            for (const std::string &line : setCookies)
                header += (header.empty() ? "" : "; ") + line.substr(0, line.find(';'));
            return jsonResponse({{"account", s.account}, {"cookie2", s.cookie2}, {"token", s.token},
                                 {"cookie_header", header}, {"set_cookie", setCookies}});
        }
        if (what == "rating" && post) {
            // no_effect defaults to false, so a post without it turns the setting off.
            rateNoEffect_ = body.value("no_effect", false);
            return jsonResponse({{"ok", true}, {"no_effect", rateNoEffect_}});
        }
        if (what == "commands" && post) {
            // {"inert": true}: item commands answer as usual but change nothing.
            if (body.contains("inert"))
                inertCommands_ = body["inert"].get<bool>();
            return jsonResponse({{"ok", true}, {"inert", inertCommands_}});
        }
        if (what == "prices" && post) {
            // {"ignore_ids": [...], "ignore_every": N}: those price edits
            // answer success but change nothing. {"refuse_ids": [...]}: those
            // are refused (the item's price is locked by a promotion).
            const auto idSet = [](const json &list) {
                std::set<std::string> ids;
                for (const json &id : list)
                    ids.insert(id.get<std::string>());
                return ids;
            };
            // Each list given replaces the previous set as a whole; every ID must be a JSON
            // string, or get throws and the post fails with a 400.
            if (body.contains("ignore_ids"))
                ignoredPriceItems_ = idSet(body["ignore_ids"]);
            if (body.contains("refuse_ids"))
                refusedPriceItems_ = idSet(body["refuse_ids"]);
            if (body.contains("ignore_every")) {
                const int every = body["ignore_every"].get<int>();
                if (every < 0)
                    return jsonError("ignore_every must be 0 or more");
                // Setting ignore_every restarts the count of valid edits, so with 2 the second
                // valid edit after this post is the first one ignored; 0 turns ignoring off.
                ignorePriceEvery_ = every;
                priceEditsSeen_ = 0;
            }
            return jsonResponse({{"ok", true},
                                 {"ignore_ids", ignoredPriceItems_},
                                 {"refuse_ids", refusedPriceItems_},
                                 {"ignore_every", ignorePriceEvery_}});
        }
        if (what == "actions/clear" && post) {
            actions_.clear();
            return jsonResponse({{"ok", true}, {"last_action_seq", actionSeq_}});
        }
        if (what == "renew-tokens" && post) {
            // As the seller centre does when its item-management page is
            // opened elsewhere: every form made before now is expired.
            for (auto &[id, session] : sessions_) {
                session.token = newToken();
                noteSecret(session.token, session.account);
                ++session.tokenRotations;
            }
            return jsonResponse({{"ok", true}, {"renewed", sessions_.size()}});
        }
        if (what == "expire-sessions" && post) {
            // The sessions go, but their noted secrets stay in secretOwners_, so mixing old and
            // new secrets in one request is still caught.
            const std::size_t n = sessions_.size();
            sessions_.clear();
            return jsonResponse({{"ok", true}, {"expired", n}});
        }
    } catch (const std::exception &e) {
        return jsonError(e.what());
    }
    // Unknown endpoints and wrong methods, such as a GET on reset, end here with a 404.
    return jsonError("no such control endpoint: " + req.method + " " + req.path, 404);
}

} // namespace marketsim
