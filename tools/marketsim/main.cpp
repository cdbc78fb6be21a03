// marketsim: the marketplace simulator for tests and the demo. See --help.

#include "HttpServer.h"
#include "PrivateDir.h"
#include "Simulator.h"
#include "Tls.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// Self-pipe: the signal handler writes to end 1 and the main loop polls end 0; both stay -1 until
// pipe2 fills them.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // write may be called from a signal handler, unlike stdio; the result is ignored, since the
    // loop stops on the first byte it sees.
    const char c = 's';
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// Printed for --help and after an unknown option; the READY line it documents is what a parent
// process waits for.
const char *kUsage =
    "usage: marketsim [options]\n"
    "\n"
    "Serves the marketplace's hosts (by Host header) on 127.0.0.1, TLS on one\n"
    "port and plain HTTP on another, and prints\n"
    "  READY tls=<port> plain=<port> update_key=<file> ca=<file>\n"
    "once it accepts connections.\n"
    "\n"
    "  --tls-port N          TLS port (0 = a free one; default 0)\n"
    "  --plain-port N        plain HTTP port (0 = a free one; default 0)\n"
    "  --ca-out FILE         write the CA certificate (PEM) there\n"
    "                        (default: <state-dir>/ca.pem, else ca.pem in a new private\n"
    "                        folder under $TMPDIR or /tmp, removed at exit)\n"
    "  --state-dir DIR       keep the CA (ca.pem, ca.key) there and reuse it next time;\n"
    "                        a folder of ours that others cannot write to, made private\n"
    "  --items N             items on sale, 0 to 100000 (default 200)\n"
    "  --warehouse N         items in the warehouse, 0 to 100000 (default items/4)\n"
    "  --seed S              seed of the generated shop (default 1)\n"
    "  --request-log N       requests kept for /__sim/requests (default 5000)\n"
    "  --ignore-price-every N  every Nth price edit answers success but changes nothing\n"
    "                        (default 0: none; POST /__sim/prices changes it)\n"
    "  --cookie-prefix TEXT  start the login's secret cookie values (cookie2, t, sgcookie,\n"
    "                        csg) with TEXT (letters, digits, - and _), so that a test can\n"
    "                        find them wherever they turn up\n"
    "  --token-prefix TEXT   the same for every form token (_tb_token_) a session gets\n"
    "  --hostile SEED        the hostile shop: every free text served (titles, merchant\n"
    "                        codes, category names, buyer nicks and memos, trade and\n"
    "                        order IDs, form tokens, the update reply) drawn by SEED\n"
    "                        from a corpus of attackers' strings (also POST /__sim/hostile\n"
    "                        {\"seed\": S, \"items\": N, \"warehouse\": W, \"trades\": T})\n"
    "  --accounts A,B,...    each named account gets a shop of its own (items, warehouse\n"
    "                        and trades as above, seeds S+1, S+2, ..., IDs apart from\n"
    "                        every other shop's); a login under that name works on it\n"
    "                        alone, other names share the default shop (also POST\n"
    "                        /__sim/accounts {\"accounts\": [{\"name\": A, \"items\": N,\n"
    "                        \"warehouse\": W, \"seed\": S}, ...]})\n"
    "  --exit-on-stdin-eof   stop when standard input closes\n"
    "  --help                this text\n"
    "\n"
    "Point the program at it with\n"
    "  BRINDLEVOXTAR_SIMULATOR=127.0.0.1:<tls port>:<plain port>\n"
    "  BRINDLEVOXTAR_SIMULATOR_CA=<ca file>\n"
    "  BRINDLEVOXTAR_SIMULATOR_UPDATE_KEY=<update_key file>\n"
    "(the update key is made at every start, into <state-dir>/update-key.pem or\n"
    "beside the CA; the program trusts it only while the first variable is set).\n"
    "\n"
    "The maker's update service (update.brindlevoxtar.net/update.asp, the release\n"
    "notes) and download server (download.brindlevoxtar.net, port 8880, i.e. the\n"
    "plain port) serve a signed release; /__sim/update shows it, and POST\n"
    "{\"mode\": M, \"version\": N, \"file_name\": F} (N: the number announced,\n"
    "default 202; F: the name the reply names and signs instead of the release's)\n"
    "makes it go wrong: good, tampered (bytes), badsig, nosig,\n"
    "traversal (a \"../\" name, validly signed), oversized (body longer than\n"
    "signed), old (version 150), replayed (version 202 with 150's signature),\n"
    "retexted (a version text other than the signed one), uptodate.\n"
    "/__sim/reset goes back to good.\n"
    "\n"
    "Control endpoints on every host: GET /__sim/state, GET /__sim/requests,\n"
    "POST /__sim/misbehave, /__sim/seed, /__sim/login, /__sim/reset,\n"
    "/__sim/expire-sessions, /__sim/renew-tokens, /__sim/requests/clear, /__sim/actions/clear,\n"
    "GET /__sim/watch: every connection (TLS server name, Host of its requests) and\n"
    "every violation seen: a connection or request to a host outside the marketplace\n"
    "and the maker's, a session cookie or form token over plain http or to such a\n"
    "host, a form pair named bvx... (smuggled in by hostile text); POST\n"
    "/__sim/watch/clear forgets them.\n"
    "/__sim/rating ({\"no_effect\": true}: rating posts answer as usual but rate nothing).\n"
    "/__sim/commands ({\"inert\": true}: item commands answer as usual but change\n"
    "nothing, until reset or set false).\n"
    "/__sim/prices ({\"ignore_ids\": [...], \"ignore_every\": N}: price edits of those\n"
    "items, and every Nth price edit, answer success but leave the price as it was;\n"
    "\"refuse_ids\": [...]: price edits of those items are refused).\n"
    "\n"
    "POST /__sim/misbehave {\"kind\": K, ...} makes the next \"count\" requests\n"
    "(default 1, -1: until cleared with {\"clear\": true}) that match \"host\",\n"
    "\"method\" and \"path\" (a prefix of path and query) go wrong, once \"after\"\n"
    "matching requests (default 0) went through unharmed. Kinds: status (\"status\",\n"
    "default 500), slow (\"delay_ms\", default 3000), cut (\"cut_at\" bytes of the\n"
    "body, default half, then close), drop (close without a reply), trickle (the\n"
    "reply's body in pieces of \"piece_bytes\", default 16, \"pause_ms\" apart, default\n"
    "200), endless (a 200 whose chunked body never ends: filler in pieces of\n"
    "\"piece_bytes\", default 16384, every \"pause_ms\", default 0, until the client\n"
    "hangs up; at most 10 minutes), logout (the request's session ends: it and every\n"
    "later request go to the login page), blocked, login, captcha, throttle,\n"
    "security (blocked pages; \"markers\" 1 to 15, \"pad\"), smreturn (\"return_url\").\n"
    "\n"
    "/__sim/requests shows cookie values, credentials and password fields\n"
    "(names with \"password\", \"passwd\" or \"pwd\") as (redacted).\n"
    "\n"
    "With accounts of their own, /__sim/state?account=NAME shows that account's shop,\n"
    "trades and actions (every action and request names its account), /__sim/seed\n"
    "takes \"account\", and the watch adds two violations: cross_account (one request\n"
    "carrying the cookies or form tokens of two accounts) and foreign_item (a session\n"
    "naming an item of another account's shop).\n"
    "\n"
    "/__sim/state lists the item commands carried out (\"actions\": kind delete,\n"
    "off_shelf, up_shelf or price, ids, token_ok, changed, error, the body\n"
    "received; for shelf posts field_errors, the per-item inputs that did not\n"
    "match the list, for up-shelf x_id_ok, and with error FIELDS_NOT_AS_ON_PAGE\n"
    "the fields posted other than the list meant them); ?items=all adds every\n"
    "item, ?sources=all the source items. /__sim/seed takes \"sources\" records\n"
    "(id, title, price, price_high, hidden_field, hidden_text, price_text)\n"
    "and \"trades\" waiting for the seller's rating (id, buyer, buyer_uid,\n"
    "buyer_rated, orders: id, title, item_id, sku_id, price, pict_url, leaf_cat,\n"
    "root_cat, end_time); /__sim/state shows the waiting \"trades\", and each\n"
    "rating post as an action of kind rate with the body it received.\n";

// Accepts only a whole base-10 number within [lo, hi]: "12x", "" and 70000 for a port all fail and
// leave out unchanged. errno is cleared first so that strtoll's ERANGE on overflow is noticed.
bool parseNumber(const char *text, long long lo, long long hi, long long &out)
{
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    marketsim::Options options;
    // Options are read left to right; a repeated option overrides its earlier value, except
    // --accounts, whose names add up.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        const std::size_t eq = arg.find('=');
        bool inlineValue = false;
        // Only arguments starting with "--" are split, at their first '=': "--items=50" becomes
        // "--items" and "50", and the value may itself contain '='.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            inlineValue = true;
        }
        // Takes the inline value or consumes the next argument, so "--items 50" and "--items=50"
        // mean the same; an option with an inline value never consumes the next one.
        const auto needValue = [&]() -> bool {
            if (inlineValue)
                return true;
            if (i + 1 >= argc) {
                std::fprintf(stderr, "marketsim: %s needs a value\n", arg.c_str());
                return false;
            }
            value = argv[++i];
            return true;
        };
        // needValue plus a range check; on failure it prints the option name, the range and the
        // rejected text.
        const auto number = [&](long long lo, long long hi, long long &out) -> bool {
            if (!needValue())
                return false;
            if (!parseNumber(value.c_str(), lo, hi, out)) {
                std::fprintf(stderr, "marketsim: %s wants a number from %lld to %lld, not \"%s\"\n", arg.c_str(), lo, hi,
                             value.c_str());
                return false;
            }
            return true;
        };
        long long n = 0;
        // -h has no "=" form; it and --help print the usage and exit with 0 before any later
        // argument is checked.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--tls-port") {
            // Exit status 2 marks a bad command line, 1 a failure while starting.
            if (!number(0, 65535, n))
                return 2;
            options.tlsPort = static_cast<int>(n);
        } else if (arg == "--plain-port") {
            if (!number(0, 65535, n))
                return 2;
            options.plainPort = static_cast<int>(n);
        } else if (arg == "--items") {
            if (!number(0, 100000, n))
                return 2;
            options.items = static_cast<int>(n);
        } else if (arg == "--warehouse") {
            if (!number(0, 100000, n))
                return 2;
            options.warehouse = static_cast<int>(n);
        } else if (arg == "--seed") {
            // Parsed as a signed 64-bit number, so seeds above 0x7FFFFFFFFFFFFFFF cannot be given
            // even though the field is unsigned.
            if (!number(0, 0x7FFFFFFFFFFFFFFFLL, n))
                return 2;
            options.seed = static_cast<std::uint64_t>(n);
        } else if (arg == "--ignore-price-every") {
            if (!number(0, 1000000, n))
                return 2;
            options.ignorePriceEvery = static_cast<int>(n);
        } else if (arg == "--request-log") {
            // At least 1: the request log cannot be turned off from the command line.
            if (!number(1, 1000000, n))
                return 2;
            options.requestLog = static_cast<std::size_t>(n);
        } else if (arg == "--ca-out") {
            if (!needValue())
                return 2;
            options.caOut = value;
        } else if (arg == "--state-dir") {
            if (!needValue())
                return 2;
            options.stateDir = value;
        } else if (arg == "--cookie-prefix" || arg == "--token-prefix") {
            if (!needValue())
                return 2;
            // The prefix ends up inside cookie values and form tokens, so it is limited to 1 to 64
            // letters, digits, '-' and '_', which need no quoting or escaping in either place.
            const bool cookieSafe = !value.empty() && value.size() <= 64 &&
                                    value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") ==
                                        std::string::npos;
            if (!cookieSafe) {
                std::fprintf(stderr, "marketsim: %s wants 1 to 64 letters, digits, - or _, not \"%s\"\n", arg.c_str(),
                             value.c_str());
                return 2;
            }
            (arg == "--cookie-prefix" ? options.cookiePrefix : options.tokenPrefix) = value;
        } else if (arg == "--hostile") {
            if (!number(0, 0x7FFFFFFFFFFFFFFFLL, n))
                return 2;
            options.hostileSeed = static_cast<std::uint64_t>(n);
        } else if (arg == "--accounts") {
            if (!needValue())
                return 2;
            // Splits on commas and skips empty names: "a,,b," gives a and b. comma is clamped to
            // value.size() when no comma is left, from <= size lets the last piece in, and from =
            // size + 1 ends the loop.
            std::size_t from = 0;
            while (from <= value.size()) {
                const std::size_t comma = std::min(value.find(',', from), value.size());
                if (comma > from)
                    options.accounts.push_back(value.substr(from, comma - from));
                from = comma + 1;
            }
            // The limit counts the names of every --accounts option together; duplicate names are
            // not checked here.
            if (options.accounts.empty() || options.accounts.size() > 20) {
                std::fprintf(stderr, "marketsim: --accounts wants 1 to 20 names separated by commas\n");
                return 2;
            }
        } else if (arg == "--exit-on-stdin-eof") {
            options.exitOnStdinEof = true;
        } else {
            // Prints argv[i] rather than arg so the option shows as typed, with any "=value".
            std::fprintf(stderr, "marketsim: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    // O_CLOEXEC closes both ends in any program started through exec.
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
        std::perror("marketsim: pipe");
        return 1;
    }
    // No SA_RESTART, so a signal makes poll in the main loop return EINTR; the next pass then
    // finds the byte in the pipe.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a peer that has closed then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    std::string error;
    // Every start-up failure below fills error first, then this prints it and gives exit status 1.
    const auto fail = [&error] {
        std::fprintf(stderr, "marketsim: %s\n", error.c_str());
        return 1;
    };
    std::unique_ptr<marketsim::PrivateDir> stateDir;
    // Without --state-dir there is no store, so the CA is new on every start and never saved.
    if (!options.stateDir.empty() && !(stateDir = marketsim::PrivateDir::open(options.stateDir, error)))
        return fail();
    marketsim::TlsIdentity identity;
    // create receives null when no state directory was given.
    if (!identity.create(stateDir.get(), error))
        return fail();
    // Without a place named for it, the CA certificate goes into a folder of
    // its own rather than under a guessable name in a shared one.
    std::unique_ptr<marketsim::PrivateDir> caDir;
    if (!options.caOut.empty()) {
        // An explicit --ca-out wins even with a state directory, which still keeps its own ca.pem
        // for reuse.
        if (!marketsim::writeFileReplacing(options.caOut, identity.caPem(), 0644, error))
            return fail();
    } else if (stateDir) {
        // create has already read or written ca.pem there, so nothing more is written.
        options.caOut = stateDir->filePath("ca.pem");
    } else {
        caDir = marketsim::PrivateDir::createTemporary("marketsim-", error);
        if (!caDir || !caDir->write("ca.pem", identity.caPem(), 0644, error))
            return fail();
        // From here options.caOut names the CA file in every case, for the READY line.
        options.caOut = caDir->filePath("ca.pem");
    }
    // Built once the CA file is out and before the simulator; all of this happens before listen.
    SSL_CTX *ctx = identity.serverContext(error);
    if (!ctx)
        return fail();

    std::unique_ptr<marketsim::Simulator> made;
    try {
        // Any exception from building the simulator is reported and ends the start with status 2.
        made = std::make_unique<marketsim::Simulator>(options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "marketsim: %s\n", e.what());
        return 2;
    }
    marketsim::Simulator &simulator = *made;
    // The public key the program is to trust for the simulator's releases,
    // beside the CA: made fresh at every start, never kept.
    std::unique_ptr<marketsim::PrivateDir> keyDir;
    // The update key goes beside the CA: into the state directory, else the temporary CA folder;
    // with --ca-out and no state directory neither exists, so another temporary folder is made.
    marketsim::PrivateDir *keyHome = stateDir ? stateDir.get() : caDir.get();
    if (!keyHome) {
        keyDir = marketsim::PrivateDir::createTemporary("marketsim-", error);
        if (!keyDir)
            return fail();
        keyHome = keyDir.get();
    }
    // Written on every start, so the file always holds this run's public key.
    if (!keyHome->write("update-key.pem", simulator.updateKeyPem(), 0644, error))
        return fail();
    const std::string updateKeyFile = keyHome->filePath("update-key.pem");
    // The handlers capture simulator by reference; server is declared after made, so it is
    // destroyed first and stop runs before either goes.
    marketsim::HttpServer server([&simulator](const marketsim::Request &req) { return simulator.handle(req); });
    server.setConnectionObserver([&simulator](const marketsim::ConnectionInfo &info) { simulator.noteConnection(info); });
    // Port 0 asks for a free port; the ports actually bound are read back from server for the
    // READY line.
    if (!server.listen(options.tlsPort, options.plainPort, ctx, error))
        return fail();
    server.start();
    // Printed only once listening and started, so a parent waiting for READY can connect at once;
    // the flush matters because stdout into a pipe is fully buffered.
    std::printf("READY tls=%d plain=%d update_key=%s ca=%s\n", server.tlsPort(), server.plainPort(),
                updateKeyFile.c_str(), options.caOut.c_str());
    std::fflush(stdout);

    for (;;) {
        // Built anew on each pass because poll writes the revents fields.
        pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // A count of 1 leaves stdin unwatched unless --exit-on-stdin-eof was given; -1 waits
        // without a timeout.
        const int n = ::poll(fds, options.exitOnStdinEof ? 2 : 1, -1);
        if (n < 0) {
            // A signal that interrupts poll gives EINTR; polling again finds the byte the handler
            // wrote.
            if (errno == EINTR)
                continue;
            break;
        }
        // Any event on the signal pipe, a byte or an error, stops the loop.
        if (fds[0].revents != 0)
            break;
        if (options.exitOnStdinEof && fds[1].revents != 0) {
            char buf[256];
            // Input is read and thrown away: a line keeps the simulator running, while 0 (end of
            // input) or an error stops it.
            const ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
            if (r <= 0)
                break;
        }
    }
    // Stops the server before the simulator and the folders held in unique_ptrs are destroyed on
    // return.
    server.stop();
    return 0;
}
