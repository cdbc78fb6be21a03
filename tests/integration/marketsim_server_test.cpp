// The simulator as a server: TLS for the real host names under its own CA,
// routing by Host header, the request record, the misbehaviour switch and
// its process life.

#include "PageText.h"
#include "SimulatorProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


using testsupport::SimulatorProcess;

namespace {

using namespace pagetext;

// Sends bytes as they are over a fresh loopback connection and returns
// everything the server sends back until it closes.
std::string rawExchange(int port, const std::string &bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    // The 10-second receive timeout bounds the read loop when the server never closes: recv then
    // returns -1 and the loop ends with what arrived. MSG_NOSIGNAL stops a peer that has already
    // closed from raising SIGPIPE in the test process.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    // recv returning 0 (orderly close) and -1 (timeout or error) both end the loop. Callers
    // therefore ask the server to close, as the tests do with "Connection: close".
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}


// Counts UTF-16 units, the way the program measures a page.
std::size_t utf16Length(const std::string &utf8)
{
    // QString stores UTF-16, so size() counts code units. For example, the three UTF-8 bytes of
    // one CJK character give 1, an ASCII byte gives 1, and a character outside the BMP gives 2.
    return static_cast<std::size_t>(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).size());
}

// One simulator process and one logged-in session serve every test in the suite. SetUp clears the
// misbehaviour rules and the request record before each test, so a test sees only its own rules
// and requests.
class SimulatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // 120 generated items start the shop. After the start succeeds, one login yields the
        // Cookie header that listPage sends on every fetch.
        SimulatorProcess::Options options;
        options.items = 120;
        sim = new SimulatorProcess(options);
        ASSERT_TRUE(sim->start()) << sim->errorString().toStdString();
        // The session lives on the heap because both statics are raw pointers, released in
        // TearDownTestSuite.
        session = new std::string(sim->login("测试店铺")["cookie_header"].get<std::string>());
    }
    static void TearDownTestSuite()
    {
        delete sim;
        delete session;
        // Both pointers go back to null after deletion. A later SetUp's ASSERT_NE then fails
        // instead of using freed objects.
        sim = nullptr;
        session = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(sim, nullptr);
        // Rules left by an earlier test would otherwise still apply, for example a count -1 rule.
        // The record is cleared last, so nothing sent during SetUp stays in it.
        sim->control("POST", "/__sim/misbehave", {{"clear", true}});
        sim->clearRequests();
    }

    // Fetches the seller list page over TLS with the suite's session cookie. Callers pass their
    // own target only to add query parameters, such as a page number.
    httplib::Result listPage(const std::string &target = "/auction/merchandise/auction_list.htm?type=11")
    {
        return sim->tlsClient("sell.taobao.com")->Get(target.c_str(), {{"Cookie", *session}});
    }

    // Suite-wide state: created once in SetUpTestSuite, read by every test, and freed in
    // TearDownTestSuite.
    static SimulatorProcess *sim;
    static std::string *session;
};

SimulatorProcess *SimulatorTest::sim = nullptr;
std::string *SimulatorTest::session = nullptr;

TEST_F(SimulatorTest, ServesTlsForEveryMarketHostUnderItsOwnCa)
{
    const QString redirect = sim->redirectSetting();
    EXPECT_EQ(redirect, QStringLiteral("127.0.0.1:%1:%2").arg(sim->tlsPort()).arg(sim->plainPort()));
    for (const std::string host : {"www.taobao.com", "login.taobao.com", "i.taobao.com", "sell.taobao.com",
                                   "trade.taobao.com", "rate.taobao.com", "item.taobao.com", "s.taobao.com",
                                   "shopsearch.taobao.com", "sec.taobao.com", "update.brindlevoxtar.net"}) {
        SCOPED_TRACE(host);
        // tlsClient trusts the simulator's CA, so a Result exists only if the handshake for that
        // name succeeded. Any status above 0 is accepted, because only certificate coverage of
        // each host is checked here.
        auto res = sim->tlsClient(host)->Get("/");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_GT(res->status, 0);
    }
}

TEST_F(SimulatorTest, TlsIsRefusedWithoutItsCaOrForAnotherName)
{
    // Verification with the system's CAs only: the simulator's CA is unknown.
    // The program's HTTP client trusts the same bundle.
    const char *systemBundle = "/etc/ssl/certs/ca-certificates.crt";
    ASSERT_TRUE(QFileInfo(QString::fromLatin1(systemBundle)).isReadable())
        << "no system CA bundle at " << systemBundle << " (package ca-certificates, installed by scripts/deps.sh)";
    // This client trusts the system bundle alone. The hostname map sends the real name to
    // loopback, so SNI and the certificate name check use the market name while the bytes reach
    // the simulator.
    httplib::SSLClient untrusting("login.taobao.com", sim->tlsPort());
    untrusting.set_hostname_addr_map({{"login.taobao.com", "127.0.0.1"}});
    untrusting.set_ca_cert_path(systemBundle);
    untrusting.enable_server_certificate_verification(true);
    auto res = untrusting.Get("/member/login.jhtml");
    ASSERT_FALSE(res);
    // The failure must be a verification error. A connection or read error would mean the server
    // never presented a certificate.
    EXPECT_EQ(res.error(), httplib::Error::SSLServerVerification);

    // A name the certificate does not carry.
    auto other = sim->tlsClient("www.example.org")->Get("/");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), httplib::Error::SSLServerVerification);
}

TEST_F(SimulatorTest, RoutesByHostHeaderIgnoringThePort)
{
    auto client = sim->plainClient("www.taobao.com");
    const struct {
        std::string host;
        int status;
    } cases[] = {
        {"www.taobao.com", 200},
        {"WWW.TAOBAO.COM:80", 200},
        {"sell.taobao.com:443", 302}, // no session: off to the login page
        {"login.taobao.com", 200},
        {"nowhere.example.org", 404},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        // Only the login host is asked for its login path. rfind(prefix, 0) == 0 is a starts-with
        // test, so "login.taobao.com" matches it and "sell.taobao.com:443" does not.
        const std::string target = c.host.rfind("login", 0) == 0 ? "/member/login.jhtml" : "/";
        // Raw bytes put the Host header on the wire exactly as written, including upper case and a
        // port suffix.
        const std::string reply =
            rawExchange(sim->plainPort(), "GET " + target + " HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n");
        // The first 12 bytes are "HTTP/1.1 " plus the three-digit status, for example "HTTP/1.1
        // 404". An empty reply from a failed connection gives "" and fails the comparison.
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << reply.substr(0, 200);
    }
}

TEST_F(SimulatorTest, RecordsHeaderLinesInOrderAsSent)
{
    // The repeated X-Second line and the empty Cookie value check that the record keeps
    // duplicates, empty values and order. Content-Length 11 is the exact byte count of the body
    // that follows.
    const std::string request = "POST /auction/x.htm?a=1&b=%E4%B8%AD HTTP/1.1\r\n"
                                "Host: sell.taobao.com\r\n"
                                "X-Second: 2\r\n"
                                "Cookie: \r\n"
                                "Accept: */*\r\n"
                                "X-Second: 3\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: 11\r\n"
                                "Connection: close\r\n"
                                "\r\n"
                                "name=%D6%D0";
    // The reply itself is ignored. Only what the simulator recorded is checked.
    rawExchange(sim->plainPort(), request);
    const auto log = sim->requests();
    ASSERT_EQ(log["requests"].size(), 1u) << log.dump(1);
    const auto &r = log["requests"][0];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["host"], "sell.taobao.com");
    // target keeps the path and query still percent-encoded. query is the part after '?', left
    // undecoded.
    EXPECT_EQ(r["target"], "/auction/x.htm?a=1&b=%E4%B8%AD");
    EXPECT_EQ(r["query"], "a=1&b=%E4%B8%AD");
    EXPECT_EQ(r["tls"], false);
    const std::vector<std::string> lines = {"Host: sell.taobao.com", "X-Second: 2", "Cookie: ", "Accept: */*", "X-Second: 3",
                                            "Content-Type: application/x-www-form-urlencoded", "Content-Length: 11",
                                            "Connection: close"};
    // lines holds each header line as sent. headers holds [name, value] pairs in the same order,
    // so index 2 is the third line, the empty Cookie.
    EXPECT_EQ(r["lines"].get<std::vector<std::string>>(), lines);
    EXPECT_EQ(r["headers"][2], nlohmann::json::array({"Cookie", ""}));
    EXPECT_EQ(r["body"], "name=%D6%D0");
    // body_base64 carries the same bytes as body, so bodies that are not valid text can still be
    // compared exactly.
    EXPECT_EQ(r["body_base64"], "bmFtZT0lRDYlRDA=");
}

TEST_F(SimulatorTest, RecordsChunkedBodiesAndKeepsConnectionsAlive)
{
    // Two requests are sent in one write. The first body has a 3-byte chunk, then a 2-byte chunk
    // whose ";name=value" extension must be skipped, then the 0 terminator. The second request
    // asks to close, which ends rawExchange's read.
    const std::string two = "POST /a HTTP/1.1\r\nHost: www.taobao.com\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "3\r\nabc\r\n2;name=value\r\nde\r\n0\r\n\r\n"
                            "GET /b HTTP/1.1\r\nHost: www.taobao.com\r\nConnection: close\r\n\r\n";
    const std::string reply = rawExchange(sim->plainPort(), two);
    // find and rfind differ only when "HTTP/1.1 200" occurs at least twice, meaning both pipelined
    // requests were answered on this connection.
    EXPECT_NE(reply.find("HTTP/1.1 200"), reply.rfind("HTTP/1.1 200")) << "two replies on one connection";
    const auto log = sim->requests();
    ASSERT_EQ(log["requests"].size(), 2u);
    // The recorded body is the chunks joined, "abc" + "de", with sizes, extension and terminator
    // removed.
    EXPECT_EQ(log["requests"][0]["body"], "abcde");
    EXPECT_EQ(log["requests"][1]["target"], "/b");
}

TEST_F(SimulatorTest, ChunkSizesPastTheBodyLimitOrUnreadableAreRefusedAtOnce)
{
    // After a first chunk of one byte, so that a size of 2^64 - 1 would wrap
    // a running total back to zero. Nothing follows the size line: the
    // reply must not wait for chunk data.
    const struct {
        std::string size;
        std::string status;
    } cases[] = {
        {"ffffffffffffffff", "413"},
        {"10000000000000001", "413"}, // does not fit in 64 bits
        {"4000000", "413"},           // 64 MiB: one byte past the limit with the first chunk
        {"0000000000000000000000004000000", "413"},
        {"zz", "400"},
        {"", "400"},
        {"-1", "400"},
    };
    // Worked number: 0x4000000 is 67,108,864 bytes. Together with the first chunk's one byte that
    // makes 67,108,865. The 31-digit form has the same value with leading zeros, so it must also
    // get 413 rather than 400.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const std::string reply = rawExchange(sim->plainPort(), "POST /a HTTP/1.1\r\nHost: www.taobao.com\r\n"
                                                                "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n"
                                                                    + c.size + "\r\n");
        // A reply that waited for chunk data would run into rawExchange's 10-second timeout and
        // come back empty, failing this prefix check.
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + c.status) << reply.substr(0, 200);
    }
    EXPECT_TRUE(sim->requests()["requests"].empty()) << "a refused body never reaches the simulator";
    // A normal fetch after all the refusals shows the server still answers.
    EXPECT_EQ(listPage()->status, 200);
}

TEST_F(SimulatorTest, BlockedPagesCarryTheirMarkersForCountRequestsThenNormalPages)
{
    const struct {
        std::string kind;
        std::vector<std::string> markers;
    } cases[] = {
        {"login", {"<div id=\"J_Login\" class=\"login\">", "登录名：", "使用其他账户登录"}},
        {"captcha", {"请提交验证码后继续", "亲，这是个机器人猖狂的时代，请输入验证码证明咱是正常人", " id=checkcodeImg "}},
        {"throttle", {">亲，访问受限了</", "亲，慢慢来，请先坐下来喝口水"}},
        {"security", {"<title>SecurityMatrix</title>", "\"http%3A%2F%2Fsec.taobao.com%2Fquery.htm%3F",
                      "//sec.taobao.com/query.htm", " class=\"submit\" "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        // The rule matches paths beginning with the given prefix. With count 2 it serves the next
        // two matching requests and is then used up, so the third fetch below gets the normal
        // list.
        sim->misbehave({{"path", "/auction/merchandise/"}, {"kind", c.kind}, {"count", 2}});
        for (int i = 0; i < 2; ++i) {
            auto res = listPage();
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 200);
            // Blocked pages still answer 200 with the GBK content type. Only their text tells them
            // apart, and it is decoded to UTF-8 because the markers are UTF-8 literals.
            EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=GBK");
            const std::string page = gbkToUtf8(res->body);
            for (const std::string &m : c.markers)
                EXPECT_NE(page.find(m), std::string::npos) << m;
            // "goods-sid" is the class of a list row, the same pattern ShopTest splits rows by.
            // Its absence means the page carries no items.
            EXPECT_EQ(page.find("goods-sid"), std::string::npos);
            // Long enough that only the markers make it a blocked page.
            EXPECT_GE(utf16Length(page), 10000u);
        }
        auto normal = listPage();
        ASSERT_TRUE(normal);
        EXPECT_NE(normal->body.find("goods-sid"), std::string::npos);
    }
}

TEST_F(SimulatorTest, ChosenMarkersAloneAndUnpadded)
{
    // Markers are numbered 1 to 15, in the order of the texts array below. Marker 16 is refused by
    // the control endpoint.
    for (int marker = 1; marker <= 15; ++marker) {
        SCOPED_TRACE(marker);
        // With no count, the rule is used up by one request, as FailuresOnTheWire shows. pad false
        // keeps the page short, unlike the padded blocked pages above.
        sim->misbehave({{"kind", "blocked"}, {"markers", {marker}}, {"pad", false}});
        auto res = listPage();
        ASSERT_TRUE(res);
        const std::string page = gbkToUtf8(res->body);
        EXPECT_LT(utf16Length(page), 10000u);
        // Each of the other markers stays absent, so a test can aim at one.
        static const char *texts[] = {"<div id=\"J_Login\" class=\"login\">", ">亲，访问受限了</", "亲，慢慢来，请先坐下来喝口水",
                                      "登录名：", "为保障安全，请确认密码", "请提交验证码后继续", "使用其他账户登录",
                                      "<title>SecurityMatrix</title>", "\"http%3A%2F%2Fsec.taobao.com%2Fquery.htm%3F",
                                      "<iframe id=\"J_loginIframe\"", "<DIV class=login id=J_Login>",
                                      "<script>window.location.href=", "//sec.taobao.com/query.htm",
                                      "亲，这是个机器人猖狂的时代，请输入验证码证明咱是正常人", " id=checkcodeImg "};
        // For each index, the found flag must equal (other == marker). For marker 3, texts[2] must
        // be present and all 14 other texts absent.
        for (int other = 1; other <= 15; ++other)
            EXPECT_EQ(page.find(texts[other - 1]) != std::string::npos, other == marker) << "marker " << other;
    }
}

TEST_F(SimulatorTest, SmReturnPageIsShortAndNamesTheWayBack)
{
    // A host-only rule matches any path on the seller host, including page 2 fetched below.
    sim->misbehave({{"kind", "smreturn"}, {"host", "sell.taobao.com"}});
    auto res = listPage("/auction/merchandise/auction_list.htm?type=11&page=2");
    ASSERT_TRUE(res);
    const std::string page = gbkToUtf8(res->body);
    EXPECT_LT(utf16Length(page), 5000u);
    // The page embeds the full https URL of the request it replaced, with the query kept, so a
    // reader can return there after passing the check.
    EXPECT_NE(page.find("smReturn:\"https://sell.taobao.com/auction/merchandise/auction_list.htm?type=11&page=2\""),
              std::string::npos)
        << page;
}

TEST_F(SimulatorTest, FailuresOnTheWire)
{
    // Each misbehave call adds a rule that the single fetch after it uses up. The record then
    // lists which rule each request met, in order.
    sim->misbehave({{"kind", "status"}, {"status", 503}});
    auto status = listPage();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 503);

    sim->misbehave({{"kind", "drop"}});
    // drop gives no response at all, so the Result is empty rather than carrying a status.
    EXPECT_FALSE(listPage());

    sim->misbehave({{"kind", "cut"}, {"cut_at", 100}});
    EXPECT_FALSE(listPage()) << "a body shorter than its Content-Length is a failed read";

    sim->misbehave({{"kind", "slow"}, {"delay_ms", 1200}});
    QElapsedTimer timer;
    timer.start();
    auto slow = listPage();
    ASSERT_TRUE(slow);
    // The elapsed time of at least 1200 ms shows the delay happened. The "goods-sid" check shows
    // the page still arrived whole.
    EXPECT_GE(timer.elapsed(), 1200);
    EXPECT_NE(slow->body.find("goods-sid"), std::string::npos);

    EXPECT_TRUE(listPage()) << "every rule was used up";
    const auto log = sim->requests();
    std::vector<nlohmann::json> kinds;
    for (const auto &r : log["requests"])
        kinds.push_back(r["misbehaved"]);
    // The fifth request met no rule, so its misbehaved entry reads as null.
    EXPECT_EQ(kinds, (std::vector<nlohmann::json>{"status", "drop", "cut", "slow", nullptr}));
}

TEST_F(SimulatorTest, TrickleSendsTheWholeReplyInSmallPiecesOnceAfterRequestsPassed)
{
    // after 1 lets one matching request pass untouched. That first fetch gives the reference body
    // the trickled copy is compared with.
    sim->misbehave({{"kind", "trickle"}, {"piece_bytes", 4096}, {"pause_ms", 20}, {"after", 1}});
    const auto whole = listPage();
    ASSERT_TRUE(whole);
    std::string body;
    std::size_t pieces = 0;
    std::size_t largest = 0;
    // The receiver is called once per piece of body read. pieces counts the calls and largest
    // records the biggest piece.
    auto trickled = sim->tlsClient("sell.taobao.com")->Get("/auction/merchandise/auction_list.htm?type=11",
                                                           {{"Cookie", *session}}, [&](const char *data, size_t len) {
                                                               body.append(data, len);
                                                               ++pieces;
                                                               largest = std::max(largest, len);
                                                               return true;
                                                           });
    ASSERT_TRUE(trickled);
    EXPECT_EQ(trickled->status, 200);
    EXPECT_EQ(body.size(), whole->body.size());
    EXPECT_NE(body.find("</html>"), std::string::npos);
    EXPECT_LE(largest, 4096u);
    // Worked number: a 100,000-byte body in pieces of at most 4096 bytes needs at least 100000 /
    // 4096 = 24 reads.
    EXPECT_GE(pieces, body.size() / 4096);
    const auto log = sim->requests();
    std::vector<nlohmann::json> kinds;
    for (const auto &r : log["requests"])
        kinds.push_back(r["misbehaved"]);
    EXPECT_EQ(kinds, (std::vector<nlohmann::json>{nullptr, "trickle"})) << "the first request passes unharmed";
}

// Threads of the simulator's process, from /proc.
int simulatorThreads(qint64 pid)
{
    // Linux lists one directory per thread under /proc/<pid>/task. NoDotAndDotDot excludes "." and
    // "..", so the count equals the thread count.
    return int(QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

TEST_F(SimulatorTest, EndlessBodyGoesOnUntilTheClientHangsUpWithoutHoldingTheSimulator)
{
    // The thread count before streaming is the baseline that the simulator must return to after
    // the client hangs up.
    const int idle = simulatorThreads(sim->processId());
    sim->misbehave({{"kind", "endless"}, {"piece_bytes", 4096}, {"pause_ms", 5}});
    std::size_t received = 0;
    bool otherRequestAnswered = false;
    auto endless = sim->tlsClient("sell.taobao.com")->Get("/auction/merchandise/auction_list.htm?type=11",
                                                          {{"Cookie", *session}}, [&](const char *, size_t len) {
                                                              received += len;
                                                              // While it streams, the shop answers others.
                                                              if (!otherRequestAnswered && received > 64 * 1024)
                                                                  otherRequestAnswered = listPage() && sim->state()["last_seq"] > 0;
                                                              // Returning false after 512 KiB makes the client
                                                              // stop reading and close. That is the only way this
                                                              // reply ends, so endless is an error Result.
                                                              return received < 512 * 1024;
                                                          });
    EXPECT_FALSE(endless) << "a body that never ends is only ended by the client";
    EXPECT_GE(received, 512u * 1024);
    EXPECT_TRUE(otherRequestAnswered);
    // Once the client is gone the reply's thread ends.
    EXPECT_TRUE(testsupport::waitFor([&] { return simulatorThreads(sim->processId()) <= idle; }, 20000))
        << simulatorThreads(sim->processId()) << " threads, " << idle << " when idle";
}

TEST_F(SimulatorTest, LogoutEndsTheRequestsSessionOnly)
{
    // A second shop logs in, so the logout rule can end its session while the suite's session is
    // checked afterwards.
    const std::string other = sim->login("退出店")["cookie_header"].get<std::string>();
    auto seller = sim->tlsClient("sell.taobao.com");
    sim->misbehave({{"kind", "logout"}, {"host", "sell.taobao.com"}});
    const auto first = seller->Get("/auction/merchandise/auction_list.htm?type=11", {{"Cookie", other}});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 302);
    // Starts-with check: Location must begin with the login page URL. Any query the simulator
    // appends is allowed.
    EXPECT_EQ(first->get_header_value("Location").rfind("https://login.taobao.com/member/login.jhtml", 0), 0u);
    const auto later = seller->Get("/auction/merchandise/auction_list.htm?type=11", {{"Cookie", other}});
    ASSERT_TRUE(later);
    EXPECT_EQ(later->status, 302) << "the session stays ended";
    EXPECT_EQ(listPage()->status, 200) << "another seller's session lives on";
}

TEST_F(SimulatorTest, RulesMatchByHostMethodAndPathPrefix)
{
    // count -1 keeps the rule for every match. The path matches by string prefix including the
    // query, so "?id=1" catches id=1 and id=15 but not id=2.
    sim->misbehave({{"kind", "status"}, {"status", 500}, {"host", "item.taobao.com"}, {"path", "/item.htm?id=1"}, {"count", -1}});
    auto item = sim->tlsClient("item.taobao.com");
    EXPECT_EQ(item->Get("/item.htm?id=2")->status, 200);
    EXPECT_EQ(item->Get("/item.htm?id=1")->status, 500);
    EXPECT_EQ(item->Get("/item.htm?id=15")->status, 500);
    // The list page lives on another host, so the item-host rule does not apply and the fetch
    // stays 200.
    EXPECT_EQ(listPage()->status, 200);
    // used counts only the two requests the rule actually changed.
    EXPECT_EQ(sim->control("GET", "/__sim/misbehave")["rules"][0]["used"], 2);
}

TEST_F(SimulatorTest, BadControlRequestsAreRefused)
{
    // The Host header here is the loopback address, yet /__sim/ paths still answer. Control
    // requests do not depend on routing by market host.
    httplib::Client control("127.0.0.1", sim->plainPort());
    EXPECT_EQ(control.Post("/__sim/misbehave", R"({"kind":"explode"})", "application/json")->status, 400);
    EXPECT_EQ(control.Post("/__sim/misbehave", R"({"kind":"blocked","markers":[16]})", "application/json")->status, 400);
    EXPECT_EQ(control.Post("/__sim/misbehave", "not json", "application/json")->status, 400);
    // 100001 is one more than the largest shop LargestShopPagesToTheEnd seeds, 100000 items.
    EXPECT_EQ(control.Post("/__sim/seed", R"({"items":100001})", "application/json")->status, 400);
    EXPECT_EQ(control.Get("/__sim/nothing")->status, 404);
}

TEST(SimulatorProcessTest, EndsWhenItsStandardInputCloses)
{
    QProcess process;
    // The temporary directory receives the CA file the simulator writes, and removes it when the
    // test ends.
    QTemporaryDir dir;
    // BV_MARKETSIM names the simulator binary. Zero items keeps start-up short.
    process.start(qEnvironmentVariable("BV_MARKETSIM"),
                  {QStringLiteral("--exit-on-stdin-eof"), QStringLiteral("--items"), QStringLiteral("0"),
                   QStringLiteral("--ca-out"), dir.filePath(QStringLiteral("ca.pem"))});
    ASSERT_TRUE(process.waitForReadyRead(30000));
    // The first line the process prints announces readiness and its TLS port. The test waits for
    // it before closing stdin, so EOF arrives at a running server.
    EXPECT_TRUE(process.readLine().startsWith("READY tls="));
    // Closing the write channel gives the process EOF on stdin. With --exit-on-stdin-eof that must
    // end it normally with exit code 0.
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

TEST(SimulatorProcessTest, EndsCleanlyOnTerminate)
{
    SimulatorProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    // The CA file must exist while the simulator runs. tlsClient needs it to trust the simulator's
    // certificates.
    EXPECT_TRUE(QFile::exists(sim.caFile()));
    sim.stop();
    EXPECT_FALSE(sim.isRunning());
}

TEST(SimulatorProcessTest, RefusesBadCommandLines)
{
    // Each command line must be refused with exit code 2 and a message on stderr. Examples: an
    // item count one past the limit, a non-numeric port, an unknown option, --seed without a
    // value, and prefixes holding forbidden characters.
    for (const QStringList &args : {QStringList{QStringLiteral("--items"), QStringLiteral("100001")},
                                    QStringList{QStringLiteral("--tls-port"), QStringLiteral("x")},
                                    QStringList{QStringLiteral("--frobnicate")}, QStringList{QStringLiteral("--seed")},
                                    // A cookie value may not hold ';', '=' or blanks.
                                    QStringList{QStringLiteral("--cookie-prefix"), QStringLiteral("a;b=c")},
                                    QStringList{QStringLiteral("--cookie-prefix=")},
                                    QStringList{QStringLiteral("--token-prefix"), QStringLiteral("a'b")}}) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        QProcess process;
        process.start(qEnvironmentVariable("BV_MARKETSIM"), args);
        // waitForFinished succeeding within 10 s shows the process quit instead of starting to
        // serve.
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 2);
        EXPECT_FALSE(process.readAllStandardError().isEmpty());
    }
}

TEST(SimulatorProcessTest, StartFailureIsExplained)
{
    SimulatorProcess::Options options;
    // The negative item count makes the process refuse to start. start() must return false, and
    // its error text must name the offending option.
    options.extraArguments = {QStringLiteral("--items"), QStringLiteral("-5")};
    SimulatorProcess sim(options);
    EXPECT_FALSE(sim.start());
    EXPECT_TRUE(sim.errorString().contains(QStringLiteral("--items"))) << sim.errorString().toStdString();
}

} // namespace
