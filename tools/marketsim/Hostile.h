#pragma once
// The hostile shop: every free text the simulator serves (titles, merchant
// codes, category names, buyer nicks and memos, trade and order IDs, form
// tokens, the update reply's fields) drawn, by seed, from a corpus of
// strings only an attacker would write: look-alike marketplace links,
// escapes, line breaks, quotes, form and URL syntax, control characters,
// 64 KiB strings, right-to-left marks and bytes that are no GBK.
//
// Every string that could smuggle a form pair in carries one named
// kInjectedName... or of that value, so such a pair reaching the simulator
// is one no page meant.

#include "Shop.h"
#include "Trades.h"

#include <cstdint>
#include <string>
#include <vector>

namespace marketsim {

class HostileCorpus {
public:
    explicit HostileCorpus(std::uint64_t seed);

    std::uint64_t seed() const { return seed_; }

    // Any string of the corpus.
    std::string text();
    // An ID: `digits` (which keep it unique) followed by a string of the
    // corpus, at most 2 KiB, so it still fits a request line.
    std::string id(const std::string &digits);
    // A form token: hostile in a URL or form body, yet a valid cookie value
    // and unchanged inside a single-quoted HTML attribute.
    std::string tokenTail();
    // A version text for the update reply's <int>.
    std::string versionNumber();

    static const std::vector<std::string> &strings();
    static const std::vector<std::string> &tokenTails();

    // Name prefix, or whole value, of every pair the corpus tries to smuggle
    // into a form.
    static constexpr const char *kInjectedName = "bvx";

private:
    std::uint64_t next();
    std::uint64_t seed_;
    std::uint64_t state_;
};

// Replaces the shop's titles, merchant codes, category names and shop
// category names with strings of the corpus. Item IDs stay digits.
void makeShopHostile(Shop &shop, HostileCorpus &corpus);
// Replaces buyer nicks, memos, trade IDs, order IDs and order titles.
void makeTradesHostile(TradeBook &trades, HostileCorpus &corpus);

} // namespace marketsim
