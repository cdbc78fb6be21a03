#pragma once
// The simulated marketplace: routes each request by its Host header, keeps
// the shop and the login sessions, records what it was sent, and goes wrong
// on request.

#include "Hostile.h"
#include "HttpServer.h"
#include "Shop.h"
#include "Trades.h"
#include "Updates.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace marketsim {

struct Options {
    int tlsPort = 0;
    int plainPort = 0;
    std::string caOut;
    std::string stateDir;
    int items = 200;
    int warehouse = -1; // -1: a quarter of the items
    std::uint64_t seed = 1;
    std::size_t requestLog = 5000;
    bool exitOnStdinEof = false;
    // Put in front of every session cookie value that stands for the login
    // (cookie2, t, sgcookie, csg), so a test can look for them wherever they
    // must not turn up. Letters, digits, '-' and '_' only.
    std::string cookiePrefix;
    // Likewise in front of every form token (_tb_token_) a session gets.
    std::string tokenPrefix;
    // Every Nth price edit answers success but changes nothing (0: none).
    int ignorePriceEvery = 0;
    // Set: the hostile shop of this seed (see Hostile.h).
    std::optional<std::uint64_t> hostileSeed;
    // Account names (UTF-8) with a shop of their own each; logins under
    // other names share the default shop.
    std::vector<std::string> accounts;
};

// The shop of one account: a login under its name lists, changes and rates
// only this shop's items and trades. Its IDs lie apart from every other
// shop's, so a request naming another shop's item shows.
struct AccountShop {
    std::string name; // UTF-8, as typed at login
    int items = 0;
    int warehouse = 0;
    std::uint64_t seed = 1;
    std::uint64_t idOffset = 0;
    Shop shop;
    TradeBook trades;
};

struct Session {
    std::string account; // UTF-8
    std::string cookie2;
    std::string token;   // the current form token
    std::string xId;     // the warehouse list's x_id, fixed for the session
    int tokenRotations = 0;
    std::int64_t createdMs = 0;
};

// One misbehaviour rule: the next `count` requests that match answer wrongly.
struct MisbehaveRule {
    std::string host;   // empty: any host
    std::string path;   // prefix of path and query; "*" or empty: any
    std::string method; // empty: any
    std::string kind;   // login captcha throttle security blocked smreturn status slow cut drop
                        // trickle endless logout
    int count = 1;      // -1: until cleared
    int after = 0;      // matching requests let through unharmed before the rule applies
    int status = 500;
    int delayMs = 0;
    long long cutAt = -1; // bytes of the body sent by "cut"; -1: half
    int pieceBytes = 0;   // "trickle" and "endless": bytes per piece
    int pauseMs = 0;      // "trickle" and "endless": pause between pieces
    std::set<int> markers;
    bool pad = true;
    std::string returnUrl;
    int used = 0;
};

class Simulator {
public:
    explicit Simulator(Options options);

    Response handle(const Request &req);

    // Hosts the simulator answers for; the rest get 404.
    static const std::vector<std::string> &marketHosts();

    // The public key the simulator's releases are signed with (PEM).
    std::string updateKeyPem() const { return updates_.publicKeyPem(); }

    // Every connection routed here, with the TLS server name it asked for.
    void noteConnection(const ConnectionInfo &info);

private:
    Response control(const Request &req);
    Response route(const Request &req, Session *session);
    Response misbehave(const Request &req, const MisbehaveRule &rule, Session *session);

    Response loginHost(const Request &req);
    Response sellerCentre(const Request &req, Session &session);
    Response listPageResponse(const Request &req, Session &session, bool managementPage,
                              const std::string &notice = {});
    Response itemCommand(const Request &req, Session &session);
    // Shelving (Shelving.cpp): the warehouse list and the reply to a
    // command posted to it.
    Response warehouseListResponse(const Request &req, Session &session, const std::string &notice = {});
    Response commandReply(const Request &req, Session &session, const std::string &notice);
    Response priceEdit(const Request &req, Session &session);
    Response soldTrades(const Request &req, Session &session);
    Response ratePageResponse(const Request &req, Session &session);
    Response ratePost(const Request &req, Session &session);
    void recordAction(nlohmann::json entry);

    Session &newSession(const std::string &account);
    std::vector<std::string> sessionCookies(const Session &session, bool secure);
    Response redirectToLogin(const Request &req) const;

    void resetShop();
    // A shop, trades and update reply of hostile texts; tokens from then on
    // carry hostile tails.
    void makeHostile(std::uint64_t seed, int items, int warehouse, int trades);
    std::string newToken();
    // What no request may be: sent to a host outside the marketplace and
    // the maker's, carrying a session cookie or form token over plain HTTP
    // or to such a host, or with a form pair that no page meant.
    void watch(const Request &req);
    void addViolation(const std::string &kind, const Request *req, const std::string &detail);
    nlohmann::json watchJson() const;
    nlohmann::json stateJson(const Request &req) const;
    nlohmann::json requestsJson(const Request &req) const;
    void record(const Request &req, const Session *session, int status, const std::string &misbehaved);

    // The shop and trades a session works on: its account's, else the
    // default ones.
    AccountShop *accountShop(const std::string &name);
    const AccountShop *accountShop(const std::string &name) const;
    Shop &shopOf(const Session &session);
    TradeBook &tradesOf(const Session &session);
    // Replaces the account shops ({"name", "items", "warehouse", "seed"}
    // each); throws std::invalid_argument on a bad record, changing nothing.
    void setAccounts(const nlohmann::json &specs);
    void regenerateAccounts();
    std::vector<std::string> accountNames() const;
    // Notes a secret value (cookie, form token) as the account's, and finds
    // requests that carry the secrets of more than one account, or name an
    // item of a shop other than the session's.
    void noteSecret(const std::string &value, const std::string &account);
    void watchAccounts(const Request &req);
    void watchItems(const Request &req, const Session &session, const std::vector<std::string> &ids);
    std::int64_t nowMs() const;

    Options options_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    mutable std::mutex mutex_;
    Shop shop_;
    TradeBook trades_; // waiting for the seller's rating
    // Rating posts answer as usual but rate nothing (a marketplace that
    // quietly drops them).
    bool rateNoEffect_ = false;
    std::uint64_t shopSeed_ = 1;
    std::map<std::string, Session> sessions_; // by cookie2
    std::vector<AccountShop> accounts_;
    // Every secret cookie value and form token given out, to its account.
    std::map<std::string, std::string> secretOwners_;
    std::vector<MisbehaveRule> rules_;
    std::deque<nlohmann::json> log_;
    std::uint64_t requestSeq_ = 0;
    // What the item commands did, oldest first, for tests to read back.
    std::deque<nlohmann::json> actions_;
    std::uint64_t actionSeq_ = 0;
    // While set, item commands answer as usual but change nothing.
    bool inertCommands_ = false;
    // Price edits that answer success but change nothing: those of these
    // items, and every Nth edit (0: none), counted since the switch was set.
    std::set<std::string> ignoredPriceItems_;
    std::set<std::string> refusedPriceItems_;
    int ignorePriceEvery_ = 0;
    int priceEditsSeen_ = 0;
    UpdateService updates_;
    std::optional<HostileCorpus> hostile_;
    // The first part of every form token issued (without a hostile tail),
    // to find a token wherever it turns up.
    std::set<std::string> tokenCores_;
    // By connection number: TLS or not, the server name, the Host of each
    // request on it. The oldest are forgotten past a limit.
    std::map<std::uint64_t, nlohmann::json> connections_;
    std::deque<nlohmann::json> violations_;
};

} // namespace marketsim
