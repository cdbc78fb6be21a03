// HttpClient against real servers on loopback: what goes over the wire,
// what comes back, and how failures come out as values.
#include "web/HttpClient.h"
#include "web/SimulatorRedirect.h"

#include "TestSupport.h"
#include "TlsTestCerts.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>

#include <QElapsedTimer>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// One request as a server saw it; a default value, with remotePort -1, is what last() returns when
// nothing was recorded.
struct Recorded {
    std::string method;
    std::string target;
    std::string body;
    httplib::Headers headers;
    int remotePort = -1;
    // Server name the TLS client sent; empty on plain connections.
    std::string sni;

    // Headers is a multimap, so a count above one reveals a repeated header line.
    size_t count(const std::string &name) const { return headers.count(name); }
    std::string value(const std::string &name) const
    {
        auto it = headers.find(name);
        // A marker rather than an empty string, so a failed comparison shows the header was
        // missing, not empty.
        return it == headers.end() ? std::string("<absent>") : it->second;
    }
};

// A cpp-httplib server (plain or TLS) on a free loopback port, recording
// every request it sees.
class LoopbackServer {
public:
    // Binds before listening, so the port is known as soon as the constructor returns; a failed
    // bind leaves port_ negative and valid() false.
    explicit LoopbackServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server))
    {
        installRoutes();
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // stop() is a no-op until the accept loop runs, so wait for it.
        while (port_ > 0 && !server_->is_running())
            std::this_thread::sleep_for(1ms);
    }
    ~LoopbackServer()
    {
        // Raised before stop(), so a handler waiting in waitForRelease returns and the join does
        // not wait out its ten-second limit.
        release_ = true;
        server_->stop();
        thread_.join();
    }

    // Needs both a bound port and a server that reports itself valid; a TLS server with unreadable
    // certificate files is not valid.
    bool valid() const { return port_ > 0 && server_->is_valid(); }
    int port() const { return port_; }
    QString url(const char *path) const
    {
        return u"http://127.0.0.1:"_s + QString::number(port_) + QString::fromUtf8(path);
    }
    // Handlers run on the server's threads, so the log is copied under the lock.
    std::vector<Recorded> requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    Recorded last()
    {
        std::lock_guard lock(mutex_);
        return requests_.empty() ? Recorded{} : requests_.back();
    }

private:
    // Each handler calls this first, so a request is logged even when its reply then stalls or
    // never completes.
    void record(const httplib::Request &req)
    {
        Recorded r{req.method, req.target, req.body, req.headers, req.remote_port, {}};
        if (req.ssl) {
            // Reads the server name from the OpenSSL connection; absent when the client sent none.
            if (const char *sni = SSL_get_servername(req.ssl, TLSEXT_NAMETYPE_host_name))
                r.sni = sni;
        }
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(r));
    }

    // Waits until the test ends (or a safety limit), for stalling replies.
    void waitForRelease()
    {
        // At most 1000 rounds of 10 ms, so a stalled handler lets go after about ten seconds even
        // if no test releases it.
        for (int i = 0; i < 1000 && !release_; ++i)
            std::this_thread::sleep_for(10ms);
    }

    void installRoutes()
    {
        httplib::Server &s = *server_;
        // Request bodies up to 64 MiB are accepted, so large form posts are not cut by the server.
        s.set_payload_max_length(64 * 1024 * 1024);
        auto echo = [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            res.set_header("X-Test", "1");
            // The body is always the 5 bytes "hello", a length the progress test checks for.
            res.set_content("hello", "text/plain");
        };
        s.Get("/echo", echo);
        s.Post("/echo", echo);
        // Sends every request on to /echo, so a followed redirect leaves two log entries.
        s.Get("/redirect", [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            res.set_redirect("/echo");
        });
        s.Post("/redirect", [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            res.set_redirect("/echo");
        });
        // Redirects to ?to=, with the status of ?status= (302 when absent).
        auto goTo = [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            const std::string status = req.get_param_value("status");
            res.set_redirect(req.get_param_value("to"), status.empty() ? 302 : std::stoi(status));
        };
        s.Get("/goto", goTo);
        s.Post("/goto", goTo);
        // Redirects to itself, so a client that follows it never reaches a final reply.
        s.Get("/loop", [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            res.set_redirect("/loop");
        });
        // Answers with the status in the path, plus a marker header and a body, so error replies
        // can be checked for both.
        s.Get(R"(/status/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            res.status = std::stoi(req.matches[1]);
            res.set_header("X-Why", "because");
            res.set_content("error page", "text/html");
        });
        s.Get("/setcookie", [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            res.set_header("Set-Cookie", "sid=s1; Path=/");
            res.set_content("ok", "text/plain");
        });
        // A cookie for the whole main domain, not marked Secure: a cookie
        // engine of its own would send it to any of its hosts, http too.
        s.Get("/setdomaincookie", [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            res.set_header("Set-Cookie", "wide=w1; Domain=taobao.com; Path=/");
            res.set_content("ok", "text/plain");
        });
        // Known-length reply of N bytes; the server sends its Content-Length.
        s.Get(R"(/big/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
        });
        // Reply of unknown length in chunks of up to 1000 bytes; for 2500: 1000, 1000, then 500,
        // then the end.
        s.Get(R"(/chunked/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            const size_t total = std::stoul(req.matches[1]);
            res.set_chunked_content_provider("text/plain", [total](size_t offset, httplib::DataSink &sink) {
                if (offset >= total) {
                    sink.done();
                    return true;
                }
                const std::string chunk(std::min<size_t>(1000, total - offset), 'y');
                return sink.write(chunk.data(), chunk.size());
            });
        });
        // Sends a first chunk, then holds the connection open until released, and then ends it
        // without finishing the reply.
        s.Get("/stall-body", [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink &sink) {
                if (offset == 0)
                    return sink.write("partial", 7);
                waitForRelease();
                return false;
            });
        });
        // Blocks before the status line, so the client waits for headers that come only at
        // release.
        s.Get("/stall-headers", [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            waitForRelease();
            res.set_content("late", "text/plain");
        });
        // Eight one-byte chunks, each after the first preceded by 300 ms: about 2.1 s in all,
        // never silent for a full second.
        s.Get("/drip", [this](const httplib::Request &req, httplib::Response &res) {
            record(req);
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink &sink) {
                if (offset >= 8) {
                    sink.done();
                    return true;
                }
                if (offset > 0)
                    std::this_thread::sleep_for(300ms);
                return sink.write("d", 1);
            });
        });
    }

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = -1;
    std::mutex mutex_;
    std::vector<Recorded> requests_;
    std::atomic<bool> release_{false};
};


// Accepts one request per connection and keeps its exact bytes, for
// assertions on what cpp-httplib would normalise away (empty values,
// header order).
class RawCaptureServer {
public:
    // Binds to port 0 on loopback so the system picks a free port, learnt through getsockname; on
    // any failure port_ stays 0 and no thread starts.
    RawCaptureServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~RawCaptureServer()
    {
        // run() wakes at least every 20 ms, so it sees the flag soon and the join returns.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    int port() const { return port_; }
    QString url(const char *path) const
    {
        return u"http://127.0.0.1:"_s + QString::number(port_) + QString::fromUtf8(path);
    }
    std::vector<std::string> heads()
    {
        std::lock_guard lock(mutex_);
        return heads_;
    }

private:
    // Serves one connection at a time: reads up to the blank line after the head, keeps the head,
    // answers with a fixed reply and closes.
    void run()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The short poll time-out lets the loop check stop_ even when no client connects.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            std::string data;
            char buf[4096];
            size_t headEnd = std::string::npos;
            while (headEnd == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                // A client that closes or errors before finishing its head is answered without
                // anything being kept.
                if (n <= 0)
                    break;
                data.append(buf, size_t(n));
                headEnd = data.find("\r\n\r\n");
            }
            if (headEnd != std::string::npos) {
                std::lock_guard lock(mutex_);
                // Keeps the last header line's CRLF but not the blank line, so a kept head ends
                // with that header's line.
                heads_.push_back(data.substr(0, headEnd + 2));
            }
            // Connection: close, so the client opens a new connection for any further request.
            static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)!::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
            ::close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> heads_;
};

// Fixture: a plain loopback server for each test, with no simulator redirection from the
// environment.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The environment must not redirect these tests.
        qunsetenv("BRINDLEVOXTAR_SIMULATOR");
        server = std::make_unique<LoopbackServer>(std::make_unique<httplib::Server>());
        ASSERT_TRUE(server->valid());
    }
    std::unique_ptr<LoopbackServer> server;
};

TEST_F(HttpClientTest, GetSendsFieldsAndExtraLinesExactly)
{
    HttpClient http;
    http.request().accept = u"text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8"_s;
    http.request().acceptLanguage = u"zh-CN,zh;q=0.8,en-US;q=0.5,en;q=0.3"_s;
    http.request().userAgent = u"Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko"_s;
    http.request().connection = u"keep-alive"_s;
    http.request().contentType = u"text/html"_s;
    http.request().referer = u"https://sell.taobao.com/list.htm?a=1"_s;
    http.extraLines() = {u"DNT: 1"_s, u"Cookie: t=abc; _tb_token_=x1"_s};

    const HttpReply reply = http.get(server->url("/echo"));
    ASSERT_TRUE(reply.ok) << reply.error.toStdString();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "hello"_ba);
    EXPECT_TRUE(reply.error.isEmpty());
    ASSERT_FALSE(reply.headerLines.isEmpty());
    EXPECT_EQ(reply.headerLines.first(), "HTTP/1.1 200 OK"_ba);
    EXPECT_TRUE(reply.headerLines.contains("X-Test: 1"_ba));
    // The header text ends with a line break after its last line.
    EXPECT_TRUE(reply.headerText().endsWith(u"\r\n"_s));

    const Recorded r = server->last();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/echo");
    EXPECT_EQ(r.value("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8");
    EXPECT_EQ(r.value("Accept-Language"), "zh-CN,zh;q=0.8,en-US;q=0.5,en;q=0.3");
    EXPECT_EQ(r.value("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko");
    EXPECT_EQ(r.value("Connection"), "keep-alive");
    EXPECT_EQ(r.value("Content-Type"), "text/html");
    EXPECT_EQ(r.value("Referer"), "https://sell.taobao.com/list.htm?a=1");
    EXPECT_EQ(r.value("DNT"), "1");
    // Plain http to a host outside the marketplace: the cookie gate keeps
    // the line back (see CookieGate below for where it goes).
    EXPECT_EQ(r.count("Cookie"), 0u) << r.value("Cookie");
    // The Host header carries the port because it is not the default one.
    EXPECT_EQ(r.value("Host"), "127.0.0.1:" + std::to_string(server->port()));
    // No compression unless asked for, and nothing else of curl's own.
    EXPECT_EQ(r.count("Accept-Encoding"), 0u);
    EXPECT_EQ(r.count("Expect"), 0u);
    EXPECT_EQ(r.count("Accept-Charset"), 0u);
    EXPECT_EQ(r.count("Range"), 0u);
}

TEST_F(HttpClientTest, DefaultsAndEmptyAccept)
{
    HttpClient http;
    ASSERT_TRUE(http.get(server->url("/echo")).ok);
    Recorded r = server->last();
    EXPECT_EQ(r.value("Accept"), HttpClient::kDefaultAccept);
    EXPECT_EQ(r.value("User-Agent"), HttpClient::kDefaultUserAgent);
    EXPECT_EQ(r.count("Referer"), 0u);
    EXPECT_EQ(r.count("Cookie"), 0u);

    http.request().accept.clear();
    http.request().userAgent.clear();
    ASSERT_TRUE(http.get(server->url("/echo")).ok);
    r = server->last();
    // An empty accept field removes the header entirely rather than letting curl fill one in.
    EXPECT_EQ(r.count("Accept"), 0u) << "curl's */* must not appear";
    EXPECT_EQ(r.count("User-Agent"), 0u);
}

TEST_F(HttpClientTest, FormPostGoesOutByteForByte)
{
    HttpClient http;
    // The request's content type field is not used for a POST and is not changed by it.
    http.request().contentType = u"text/html"_s; // a POST is a form whatever the field says
    const QByteArray body = "_tb_token_=abc&title=%D6%D0%CE%C4+x&price=1.50&a%26b=%3D"_ba;
    const HttpReply reply = http.post(server->url("/echo"), body);
    ASSERT_TRUE(reply.ok) << reply.error.toStdString();
    const Recorded r = server->last();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, body.toStdString());
    EXPECT_EQ(r.value("Content-Type"), "application/x-www-form-urlencoded");
    // The body goes out with its exact length and without waiting for a continue answer.
    EXPECT_EQ(r.value("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(r.count("Expect"), 0u);
    EXPECT_EQ(http.request().contentType, u"text/html"_s);

    // The next request on the same client is a plain GET again.
    ASSERT_TRUE(http.get(server->url("/echo")).ok);
    EXPECT_EQ(server->last().method, "GET");
    EXPECT_EQ(server->last().body, "");
    // The GET after the POST uses the content type field again, carries no body and is not a POST.
    EXPECT_EQ(server->last().value("Content-Type"), "text/html");
}

// One rule for turning a send() string into a form body; a body of nullopt means the string makes
// the request a GET.
struct FormBodyCase {
    const char *name;
    QString postStr;
    std::optional<QByteArray> body; // nullopt: GET
};

class FormBody : public ::testing::TestWithParam<FormBodyCase> {};

TEST_P(FormBody, Rules)
{
    // formBody joins lines with '&' after trimming the whole string; for "a=1\r\nb=2\r\n" that
    // gives "a=1&b=2".
    EXPECT_EQ(HttpClient::formBody(GetParam().postStr), GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(Table, FormBody, ::testing::Values(
    FormBodyCase{"empty", QString(), std::nullopt},
    FormBodyCase{"blanksOnly", u" \t\r\n "_s, std::nullopt},
    FormBodyCase{"oneLineUnchanged", u"a=1&b=%2B"_s, "a=1&b=%2B"_ba},
    FormBodyCase{"trimmed", u"  a=1 \r\n"_s, "a=1"_ba},
    FormBodyCase{"crlfLinesJoined", u"a=1\r\nb=2\r\nc=3"_s, "a=1&b=2&c=3"_ba},
    FormBodyCase{"lfAndCrLines", u"a=1\nb=2\rc=3"_s, "a=1&b=2&c=3"_ba},
    FormBodyCase{"finalBreakAddsNoLine", u"a=1\r\nb=2\r\n"_s, "a=1&b=2"_ba},
    FormBodyCase{"innerEmptyLineKept", u"a=1\r\n\r\nb=2"_s, "a=1&&b=2"_ba},
    FormBodyCase{"nonAsciiAsGbk", u"t=中"_s, "t=\xD6\xD0"_ba}),
    [](const auto &info) { return std::string(info.param.name); });

// send() posts when the string gives a form body, and otherwise makes a GET with no body.
TEST_F(HttpClientTest, SendPostsFormLinesAndBlankBodyGets)
{
    HttpClient http;
    ASSERT_TRUE(http.send(server->url("/echo"), u"a=1\r\nb=2"_s).ok);
    EXPECT_EQ(server->last().method, "POST");
    EXPECT_EQ(server->last().body, "a=1&b=2");
    ASSERT_TRUE(http.send(server->url("/echo"), u"   "_s).ok);
    EXPECT_EQ(server->last().method, "GET");
    // A GET carries no Content-Length.
    EXPECT_EQ(server->last().count("Content-Length"), 0u);
}

TEST_F(HttpClientTest, LargePostBodyWithoutContinueRoundTrip)
{
    HttpClient http;
    // Above curl's 1 KiB threshold for "Expect: 100-continue".
    const QByteArray body = "k=" + QByteArray(8000, 'v');
    ASSERT_TRUE(http.post(server->url("/echo"), body).ok);
    // The whole 8002-byte body arrives.
    EXPECT_EQ(server->last().body.size(), size_t(body.size()));
    EXPECT_EQ(server->last().count("Expect"), 0u);
}

// Header fields and extra lines stay set across requests until changed or reset.
TEST_F(HttpClientTest, HeaderStateCarriesOverUntilChanged)
{
    HttpClient http;
    http.request().referer = u"https://www.taobao.com/"_s;
    http.request().acceptLanguage = u"zh-CN"_s;
    http.request().userAgent = u"UA-1"_s;
    http.request().connection = u"Keep-Alive"_s;
    http.request().acceptCharset = u"gbk"_s;
    http.extraLines() = {u"DNT: 1"_s};
    ASSERT_TRUE(http.get(server->url("/echo")).ok);
    ASSERT_TRUE(http.get(server->url("/echo")).ok);
    Recorded r = server->last();
    EXPECT_EQ(r.value("Referer"), "https://www.taobao.com/");
    EXPECT_EQ(r.value("User-Agent"), "UA-1");
    EXPECT_EQ(r.value("DNT"), "1");
    EXPECT_EQ(r.value("Accept-Charset"), "gbk");

    // Resetting returns User-Agent and Accept to their defaults and drops Connection and
    // Accept-Charset, but not Referer, Accept-Language or the extra lines.
    http.resetHeaderFields();
    ASSERT_TRUE(http.get(server->url("/echo")).ok);
    r = server->last();
    // Reset: back to defaults...
    EXPECT_EQ(r.value("User-Agent"), HttpClient::kDefaultUserAgent);
    EXPECT_EQ(r.value("Accept"), HttpClient::kDefaultAccept);
    EXPECT_EQ(r.count("Connection"), 0u);
    EXPECT_EQ(r.count("Accept-Charset"), 0u);
    // ...but Referer, Accept-Language and the extra lines stay.
    EXPECT_EQ(r.value("Referer"), "https://www.taobao.com/");
    EXPECT_EQ(r.value("Accept-Language"), "zh-CN");
    EXPECT_EQ(r.value("DNT"), "1");
}

// The same client port for all three requests shows that one TCP connection served the GET, the
// POST and the GET.
TEST_F(HttpClientTest, ConnectionIsReusedAcrossRequests)
{
    HttpClient http;
    ASSERT_TRUE(http.get(server->url("/echo")).ok);
    ASSERT_TRUE(http.post(server->url("/echo"), "a=1"_ba).ok);
    ASSERT_TRUE(http.get(server->url("/echo")).ok);
    const auto reqs = server->requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].remotePort, reqs[1].remotePort);
    EXPECT_EQ(reqs[1].remotePort, reqs[2].remotePort);
}

// Line breaks inside values are dropped, so each value stays on its own line; extra lines that are
// blank or empty are left out.
TEST_F(HttpClientTest, HostileHeaderValuesCannotInjectLines)
{
    HttpClient http;
    http.request().referer = u"http://a.cn/\r\nX-Injected: 1"_s;
    http.extraLines() = {u"X-One: a\r\nX-Injected: 2"_s, u"\n"_s, QString()};
    ASSERT_TRUE(http.get(server->url("/echo")).ok);
    const Recorded r = server->last();
    EXPECT_EQ(r.count("X-Injected"), 0u);
    // The CR and LF are removed and the rest kept, so the would-be header ends up as part of the
    // Referer.
    EXPECT_EQ(r.value("Referer"), "http://a.cn/X-Injected: 1");
    EXPECT_EQ(r.value("X-One"), "aX-Injected: 2");
}

// The space and the Chinese characters are percent-encoded as UTF-8, while an escape already
// present, %41, is kept as written.
TEST_F(HttpClientTest, UrlWithBlanksAndChineseIsEncoded)
{
    HttpClient http;
    ASSERT_TRUE(http.get(server->url("/echo?q=中 文&x=%41")).ok);
    EXPECT_EQ(server->last().target, "/echo?q=%E4%B8%AD%20%E6%96%87&x=%41");
}

// Checks the raw head: Host, then Accept, Connection, Referer and User-Agent in that order, then
// the extra lines, with nothing else added.
TEST(HttpClientWire, RequestHeadAsSent)
{
    RawCaptureServer raw;
    ASSERT_GT(raw.port(), 0);
    HttpClient http;
    http.request().accept = u"text/html"_s;
    http.request().userAgent = u"UA"_s;
    http.request().referer = u"http://r/"_s;
    http.request().connection = u"keep-alive"_s;
    http.extraLines() = {u"DNT: 1"_s, u"Cookie: a=1"_s};
    // With the cookie engine off, any Cookie header could come only from the extra lines.
    http.setCookiesEnabled(false);
    ASSERT_TRUE(http.get(raw.url("/p?q=1")).ok);
    ASSERT_EQ(raw.heads().size(), 1u);
    const std::string expected = "GET /p?q=1 HTTP/1.1\r\n"
                                 "Host: 127.0.0.1:" + std::to_string(raw.port()) + "\r\n"
                                 "Accept: text/html\r\n"
                                 "Connection: keep-alive\r\n"
                                 "Referer: http://r/\r\n"
                                 "User-Agent: UA\r\n"
                                 "DNT: 1\r\n";
    // No "Cookie: a=1": plain http to a host outside the marketplace.
    EXPECT_EQ(raw.heads().front(), expected);
}

TEST_F(HttpClientTest, FollowsRedirectsAndKeepsOnlyTheLastResponse)
{
    HttpClient http;
    http.request().referer = u"https://ref.example/"_s;
    const HttpReply reply = http.get(server->url("/redirect"));
    ASSERT_TRUE(reply.ok) << reply.error.toStdString();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "hello"_ba);
    EXPECT_EQ(reply.headerLines.first(), "HTTP/1.1 200 OK"_ba);
    for (const QByteArray &line : reply.headerLines)
        EXPECT_FALSE(line.startsWith("Location")) << line.constData();
    const auto reqs = server->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].target, "/echo");
    // The hop is plain http outside the marketplace: no Referer goes there
    // (see RedirectGate for a hop that gets one).
    EXPECT_EQ(reqs[1].count("Referer"), 0u) << reqs[1].value("Referer");
}

// The POST to /redirect is followed with a GET.
TEST_F(HttpClientTest, PostRedirectedWithSeeOtherBecomesGet)
{
    HttpClient http;
    const HttpReply reply = http.post(server->url("/redirect"), "a=1"_ba);
    ASSERT_TRUE(reply.ok) << reply.error.toStdString();
    const auto reqs = server->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[1].method, "GET");
}

TEST_F(HttpClientTest, RedirectNotFollowedWhenOff)
{
    HttpClient http;
    http.setFollowRedirects(false);
    const HttpReply reply = http.get(server->url("/redirect"));
    EXPECT_TRUE(reply.ok);
    // With following off, the redirect itself is the reply: ok, status 302, and its Location line
    // kept.
    EXPECT_EQ(reply.status, 302);
    EXPECT_TRUE(reply.headerLines.contains("Location: /echo"_ba));
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(HttpClientTest, EndlessRedirectsFail)
{
    HttpClient http;
    const HttpReply reply = http.get(server->url("/loop"));
    EXPECT_FALSE(reply.ok);
    // A redirect loop ends as a failed reply with error text instead of running forever.
    EXPECT_FALSE(reply.error.isEmpty());
}

struct StatusCase {
    int status;
    const char *statusLine;
};

class ErrorStatus : public HttpClientTest, public ::testing::WithParamInterface<StatusCase> {};

// For each 4xx or 5xx status: not ok, the error text is the status line, and the reply's headers
// and body are still kept.
TEST_P(ErrorStatus, IsAFailureWithStatusLineAndHeaders)
{
    HttpClient http;
    const QByteArray path = "/status/" + QByteArray::number(GetParam().status);
    const HttpReply reply = http.get(server->url(path.constData()));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.status, GetParam().status);
    EXPECT_EQ(reply.error, QString::fromLatin1(GetParam().statusLine));
    EXPECT_TRUE(reply.headerLines.contains("X-Why: because"_ba));
    EXPECT_EQ(reply.body, "error page"_ba);
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorStatus, ::testing::Values(
    StatusCase{400, "HTTP/1.1 400 Bad Request"},
    StatusCase{403, "HTTP/1.1 403 Forbidden"},
    StatusCase{404, "HTTP/1.1 404 Not Found"},
    StatusCase{500, "HTTP/1.1 500 Internal Server Error"},
    StatusCase{503, "HTTP/1.1 503 Service Unavailable"}));

// Binding to port 0 yields a port free just now; once the socket is closed, nobody is listening on
// it.
TEST_F(HttpClientTest, RefusedConnectionIsAFailureValue)
{
    // A port that was free a moment ago and has nobody listening now.
    int freePort = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
        freePort = ntohs(addr.sin_port);
        ::close(fd);
    }
    HttpClient http;
    const HttpReply reply = http.get(u"http://127.0.0.1:"_s + QString::number(freePort) + u"/"_s);
    EXPECT_FALSE(reply.ok);
    // No reply came at all: status 0 and no header lines, with the failure in the error text.
    EXPECT_EQ(reply.status, 0);
    EXPECT_TRUE(reply.headerLines.isEmpty());
    EXPECT_FALSE(reply.error.isEmpty());
}

TEST_F(HttpClientTest, FailureDiagnosticsShowNoQueryString)
{
    // Command addresses carry the form token in their query.
    testsupport::DiagnosticsCapture diagnostics;
    HttpClient http;
    const HttpReply reply = http.get(server->url("/status/404?_tb_token_=tk7secret&itemId=1#f"));
    ASSERT_FALSE(reply.ok);
    const QString all = diagnostics.messages().join(u'\n');
    // The logged address keeps scheme, host, port and path, but neither the query nor the
    // fragment.
    EXPECT_TRUE(all.contains(u"127.0.0.1:"_s + QString::number(server->port()) + u"/status/404"_s)) << all.toStdString();
    EXPECT_FALSE(all.contains(u"tk7secret"_s)) << all.toStdString();
    EXPECT_FALSE(all.contains(u"itemId"_s)) << all.toStdString();
}

TEST_F(HttpClientTest, MalformedUrlIsAFailureValue)
{
    HttpClient http;
    // Empty, unparseable, an unsupported scheme and a missing host: each must fail with error text
    // rather than throw or hang.
    for (const QString &url : {QString(), u"http://[bad/"_s, u"ftp://127.0.0.1/x"_s, u"http://"_s}) {
        const HttpReply reply = http.get(url);
        EXPECT_FALSE(reply.ok) << url.toStdString();
        EXPECT_FALSE(reply.error.isEmpty()) << url.toStdString();
    }
}

class ReadTimeout : public HttpClientTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(ReadTimeout, ServerThatStallsFails)
{
    HttpClient http;
    // One second of silence fails both a server that never sends headers and one that stops
    // partway through the body.
    http.setReadTimeoutMs(1000);
    const HttpReply reply = http.get(server->url(GetParam()));
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.error.contains(u"timed out"_s, Qt::CaseInsensitive)) << reply.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, ReadTimeout, ::testing::Values("/stall-headers", "/stall-body"));

TEST_F(HttpClientTest, AbandonFlagEndsAStalledRequestFromAnotherThread)
{
    HttpClient http; // no read time-out: only the flag can end the wait
    std::atomic<bool> abandon{false};
    // The client checks this flag during the transfer, and another thread may set it.
    http.setAbandonFlag(&abandon);
    std::thread giveUp([&abandon] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        abandon = true;
    });
    const HttpReply reply = http.get(server->url("/stall-headers"));
    giveUp.join();
    EXPECT_FALSE(reply.ok);
    // An abandoned reply is marked as such, apart from other failures.
    EXPECT_TRUE(reply.abandoned) << reply.error.toStdString();

    // Lowered again, the client serves the next request as usual.
    abandon = false;
    EXPECT_TRUE(http.get(server->url("/echo")).ok);
}

TEST_F(HttpClientTest, ReadTimeoutIsNotACapOnTheWholeTransfer)
{
    // Eight bytes 300 ms apart: longer than the time-out, never idle that long.
    HttpClient http;
    http.setReadTimeoutMs(1000);
    const HttpReply reply = http.get(server->url("/drip"));
    ASSERT_TRUE(reply.ok) << reply.error.toStdString();
    EXPECT_EQ(reply.body, "dddddddd"_ba);
}

// What does cap the whole transfer: the total time-out, the low-speed limit
// measured over the read time-out, and either shortened by the time-out
// scale tests run workers with.
struct SlowReplyCase {
    const char *name;
    int readTimeoutMs;
    int totalTimeoutMs;
    // Lowest speed in bytes per second; the drip's roughly 3 bytes a second is far below 1000.
    qint64 lowSpeed;
    // Multiplies the time-outs: 100000 ms at 0.01 gives 1000 ms, shorter than the drip's 2.1 s.
    double scale;
    const char *error;
};

class SlowReply : public HttpClientTest, public ::testing::WithParamInterface<SlowReplyCase> {};

TEST_P(SlowReply, DrippingReplyIsGivenUp)
{
    const SlowReplyCase &c = GetParam();
    HttpClient http;
    http.setReadTimeoutMs(c.readTimeoutMs);
    http.setTotalTimeoutMs(c.totalTimeoutMs);
    http.setLowSpeedLimit(c.lowSpeed);
    http.setTimeoutScale(c.scale);
    const HttpReply reply = http.get(server->url("/drip"));
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.error.startsWith(QLatin1StringView(c.error))) << reply.error.toStdString();
    // Fewer than all 8 bytes shows the transfer was cut off, not finished and then judged late.
    EXPECT_TRUE(reply.body.size() < 8) << "the reply was read to its end";
}

INSTANTIATE_TEST_SUITE_P(Table, SlowReply,
                         ::testing::Values(SlowReplyCase{"Total", 1000, 1000, 0, 1.0, "Request timed out"},
                                           SlowReplyCase{"LowSpeed", 1000, 0, 1000, 1.0, "Transfer too slow"},
                                           SlowReplyCase{"ScaledTotal", 100000, 100000, 0, 0.01, "Request timed out"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct CapCase {
    const char *name;
    const char *path;
    bool ok;
};

class BodyCap : public HttpClientTest, public ::testing::WithParamInterface<CapCase> {};

// With a 10000-byte cap, exactly 10000 bytes pass; beyond that the reply fails, with the cap in
// the error, whether or not the length was known ahead.
TEST_P(BodyCap, LimitsTheReply)
{
    HttpClient http;
    http.setMaxBodyBytes(10000);
    const HttpReply reply = http.get(server->url(GetParam().path));
    EXPECT_EQ(reply.ok, GetParam().ok) << reply.error.toStdString();
    if (!GetParam().ok) {
        EXPECT_TRUE(reply.error.contains(u"10000"_s)) << reply.error.toStdString();
        // Even a refused unknown-length reply keeps no more than the cap.
        EXPECT_LE(reply.body.size(), 10000);
    }
    // The client is still usable afterwards.
    EXPECT_TRUE(http.get(server->url("/echo")).ok);
}

INSTANTIATE_TEST_SUITE_P(Table, BodyCap, ::testing::Values(
    CapCase{"exactlyAtCap", "/big/10000", true},
    CapCase{"knownLengthAbove", "/big/10001", false},
    CapCase{"unknownLengthAtCap", "/chunked/10000", true},
    CapCase{"unknownLengthAbove", "/chunked/50000", false}),
    [](const auto &info) { return std::string(info.param.name); });

// A body streamed to a sink: all of it reaches the sink and none the reply,
// the cap counts what the sink took, and a sink that fails fails the request.
TEST_F(HttpClientTest, BodySinkTakesTheBodyUnderTheSameCap)
{
    HttpClient http;
    http.setMaxBodyBytes(10000);
    QByteArray taken;
    bool refuse = false;
    // The sink gets each piece of the body; returning false fails the request.
    http.bodySink = [&](const char *data, qint64 size) {
        taken.append(data, size);
        return !refuse;
    };
    struct Case {
        const char *path;
        bool refuse;
        bool ok;
        qint64 taken;
        const char *error;
    };
    for (const Case &c : {Case{"/chunked/3000", false, true, 3000, ""},
                          Case{"/big/10000", false, true, 10000, ""},
                          Case{"/chunked/50000", false, false, -1, "10000"},
                          Case{"/chunked/3000", true, false, -1, "Writing the reply body failed"}}) {
        SCOPED_TRACE(c.path);
        taken.clear();
        refuse = c.refuse;
        const HttpReply reply = http.get(server->url(c.path));
        EXPECT_EQ(reply.ok, c.ok) << reply.error.toStdString();
        // With a sink set, the reply's own body stays empty, whether the request succeeds or
        // fails.
        EXPECT_TRUE(reply.body.isEmpty());
        if (c.ok)
            EXPECT_EQ(taken.size(), c.taken);
        else
            EXPECT_TRUE(reply.error.contains(QString::fromUtf8(c.error))) << reply.error.toStdString();
        EXPECT_LE(taken.size(), 10000);
    }
}

TEST_F(HttpClientTest, DefaultCapAllowsLargePages)
{
    HttpClient http;
    // Three million bytes pass with no cap set, so the default cap is at least that large.
    const HttpReply reply = http.get(server->url("/chunked/3000000"));
    ASSERT_TRUE(reply.ok) << reply.error.toStdString();
    EXPECT_EQ(reply.body.size(), 3000000);
}

TEST_F(HttpClientTest, EventsReportStatusTransferAndProgress)
{
    HttpClient http;
    QStringList statuses;
    std::vector<qint64> begins;
    qint64 lastReceived = -1, lastTotal = 0;
    bool monotonic = true;
    http.onStatus = [&](const QString &s) { statuses << s; };
    http.onTransferBegin = [&](qint64 expected) { begins.push_back(expected); };
    http.onProgress = [&](qint64 received, qint64 total) {
        // Progress counts must rise strictly on each report.
        monotonic = monotonic && received > lastReceived;
        lastReceived = received;
        lastTotal = total;
    };

    ASSERT_TRUE(http.get(server->url("/big/250000")).ok);
    ASSERT_EQ(begins.size(), 1u);
    // The expected length is the Content-Length, 250000.
    EXPECT_EQ(begins[0], 250000);
    EXPECT_EQ(lastReceived, 250000);
    EXPECT_EQ(lastTotal, 250000);
    EXPECT_TRUE(monotonic);
    ASSERT_GE(statuses.size(), 2);
    EXPECT_TRUE(statuses.first().startsWith(u"Resolving hostname 127.0.0.1"_s)) << statuses.first().toStdString();
    EXPECT_TRUE(statuses.last().startsWith(u"Connected to 127.0.0.1:"_s)) << statuses.last().toStdString();

    // Unknown length, and a redirect that is followed: one begin, for the
    // final reply only.
    begins.clear();
    ASSERT_TRUE(http.get(server->url("/chunked/5000")).ok);
    ASSERT_EQ(begins.size(), 1u);
    // With no length known, the begin event gives -1 and progress reports a total of -1.
    EXPECT_EQ(begins[0], -1);
    EXPECT_EQ(lastTotal, -1);
    begins.clear();
    ASSERT_TRUE(http.get(server->url("/redirect")).ok);
    ASSERT_EQ(begins.size(), 1u);
    // After the followed redirect, 5 is the length of the final "hello" reply, not of the
    // redirect's.
    EXPECT_EQ(begins[0], 5);
}

// --- TLS -----------------------------------------------------------------

class HttpClientTlsTest : public ::testing::Test {
protected:
    // Fixture: a TLS server whose certificate, signed by a test CA, covers the names listed here,
    // plus a plain server; redirection comes only from redirect(), never from the environment.
    void SetUp() override
    {
        qunsetenv("BRINDLEVOXTAR_SIMULATOR");
        qunsetenv("BRINDLEVOXTAR_SIMULATOR_CA");
        certs = testsupport::makeTlsTestCerts({u"sell.taobao.com"_s, u"www.taobao.com"_s, u"www.tmall.com"_s,
                                               u"www.brindlevoxtar.net"_s, u"taobao.com.brindlevoxtar.net"_s,
                                               u"www.example.org"_s, u"taobao.com.example.org"_s});
        ASSERT_TRUE(certs);
        tls = std::make_unique<LoopbackServer>(std::make_unique<httplib::SSLServer>(
            certs->serverCertPath.toLocal8Bit().constData(), certs->serverKeyPath.toLocal8Bit().constData()));
        plain = std::make_unique<LoopbackServer>(std::make_unique<httplib::Server>());
        ASSERT_TRUE(tls->valid());
        ASSERT_TRUE(plain->valid());
    }
    void TearDown() override
    {
        qunsetenv("BRINDLEVOXTAR_SIMULATOR");
        qunsetenv("BRINDLEVOXTAR_SIMULATOR_CA");
    }
    SimulatorRedirect redirect(bool withCa) const
    {
        // Sends https traffic to the TLS server and http to the plain one, both on loopback;
        // without a CA path no test CA is trusted.
        return SimulatorRedirect{u"127.0.0.1"_s, tls->port(), plain->port(), withCa ? certs->caCertPath : QString()};
    }

    std::unique_ptr<testsupport::TlsTestCerts> certs;
    std::unique_ptr<LoopbackServer> tls;
    std::unique_ptr<LoopbackServer> plain;
};

TEST_F(HttpClientTlsTest, SelfSignedCertificateIsRefused)
{
    LoopbackServer selfSigned(std::make_unique<httplib::SSLServer>(
        certs->selfSignedCertPath.toLocal8Bit().constData(), certs->selfSignedKeyPath.toLocal8Bit().constData()));
    ASSERT_TRUE(selfSigned.valid());
    HttpClient http;
    // A cookie line is set, yet no request may reach the server at all, so none of it leaves the
    // client.
    http.extraLines() = {u"Cookie: secret=1"_s};
    const HttpReply reply = http.get(u"https://127.0.0.1:"_s + QString::number(selfSigned.port()) + u"/echo"_s);
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.error.contains(u"certificate"_s, Qt::CaseInsensitive)) << reply.error.toStdString();
    // The handshake fails before any request is sent.
    EXPECT_TRUE(selfSigned.requests().empty()) << "no request may reach an unverified peer";
}

TEST_F(HttpClientTlsTest, TestCaIsNotTrustedWithoutTheSetting)
{
    HttpClient http;
    const HttpReply reply = http.get(u"https://127.0.0.1:"_s + QString::number(tls->port()) + u"/echo"_s);
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(tls->requests().empty());
}

TEST_F(HttpClientTlsTest, RedirectionKeepsRealHostNames)
{
    HttpClient http;
    http.setSimulatorRedirect(redirect(true));

    HttpReply reply = http.get(u"https://sell.taobao.com/echo?p=1"_s);
    ASSERT_TRUE(reply.ok) << reply.error.toStdString();
    Recorded r = tls->last();
    // The redirected request still names the real host in both the Host header and the TLS server
    // name.
    EXPECT_EQ(r.value("Host"), "sell.taobao.com");
    EXPECT_EQ(r.sni, "sell.taobao.com");
    EXPECT_EQ(r.target, "/echo?p=1");

    reply = http.get(u"http://www.taobao.com/echo"_s);
    ASSERT_TRUE(reply.ok) << reply.error.toStdString();
    EXPECT_EQ(plain->last().value("Host"), "www.taobao.com");

    reply = http.get(u"http://download.brindlevoxtar.net:8880/echo"_s);
    ASSERT_TRUE(reply.ok) << reply.error.toStdString();
    // An explicit port in the URL stays in the Host header, although the connection goes to the
    // plain server's port.
    EXPECT_EQ(plain->last().value("Host"), "download.brindlevoxtar.net:8880");
}

TEST_F(HttpClientTlsTest, RedirectionWithoutCaStillVerifies)
{
    HttpClient http;
    http.setSimulatorRedirect(redirect(false));
    const HttpReply reply = http.get(u"https://sell.taobao.com/echo"_s);
    EXPECT_FALSE(reply.ok);
    // Redirection alone does not lower verification: without the CA setting the test server is not
    // trusted.
    EXPECT_TRUE(tls->requests().empty());
}

TEST_F(HttpClientTlsTest, CertificateMustMatchTheHostName)
{
    // The test CA signs for sell/www only: another host is refused even
    // though the connection lands on the same server.
    HttpClient http;
    http.setSimulatorRedirect(redirect(true));
    // A name the server certificate does not cover fails the host name check.
    const HttpReply reply = http.get(u"https://rate.taobao.com/echo"_s);
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(tls->requests().empty());
}

// The simulator's CA vouches only for the hosts the simulator stands in
// for, although every connection goes to it.
struct CaScopeCase {
    const char *name;
    const char *url;
    bool trusted;
};

void PrintTo(const CaScopeCase &c, std::ostream *os) { *os << c.name; }

class SimulatorCaScope : public HttpClientTlsTest, public ::testing::WithParamInterface<CaScopeCase> {};

// The server certificate covers every host below, so each refusal comes from the client limiting
// which hosts the simulator's CA may vouch for.
TEST_P(SimulatorCaScope, CoversTheSimulatedHostsOnly)
{
    HttpClient http;
    http.setSimulatorRedirect(redirect(true));
    const HttpReply reply = http.get(QString::fromLatin1(GetParam().url));
    EXPECT_EQ(reply.ok, GetParam().trusted) << reply.error.toStdString();
    EXPECT_EQ(tls->requests().size(), GetParam().trusted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, SimulatorCaScope, ::testing::Values(
    CaScopeCase{"marketHost", "https://sell.taobao.com/echo", true},
    CaScopeCase{"mallHost", "https://www.tmall.com/echo", true},
    CaScopeCase{"makerHost", "https://www.brindlevoxtar.net/echo", true},
    CaScopeCase{"otherHost", "https://www.example.org/echo", false},
    CaScopeCase{"lookalikeHost", "https://taobao.com.example.org/echo", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HttpClientTlsTest, ServerCertificateNamedAsTheCaIsNotTrusted)
{
    // Trusted as an anchor of its own, the server's certificate would let
    // that one server through without any CA.
    SimulatorRedirect r = redirect(false);
    // Named as the CA file, the server's own certificate is not accepted as a trust anchor for
    // itself.
    r.caFile = certs->serverCertPath;
    HttpClient http;
    http.setSimulatorRedirect(r);
    const HttpReply reply = http.get(u"https://sell.taobao.com/echo"_s);
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(tls->requests().empty());
}

TEST_F(HttpClientTlsTest, RedirectionFromTheEnvironment)
{
    // The setting reads host, TLS port and plain port, separated by colons; the CA path comes from
    // its own variable.
    qputenv("BRINDLEVOXTAR_SIMULATOR",
            QByteArray("127.0.0.1:") + QByteArray::number(tls->port()) + ':' + QByteArray::number(plain->port()));
    qputenv("BRINDLEVOXTAR_SIMULATOR_CA", certs->caCertPath.toLocal8Bit());
    HttpClient http;
    const HttpReply reply = http.get(u"https://www.taobao.com/echo"_s);
    ASSERT_TRUE(reply.ok) << reply.error.toStdString();
    EXPECT_EQ(tls->last().value("Host"), "www.taobao.com");

    // A malformed setting redirects nothing.
    qputenv("BRINDLEVOXTAR_SIMULATOR", "127.0.0.1:notaport");
    HttpClient direct;
    direct.setConnectTimeoutMs(3000); // covers a resolver that cannot answer
    // With the port unreadable nothing is redirected, so the request goes out to an unresolvable
    // name, fails, and never reaches the plain server.
    const HttpReply refused = direct.get(u"http://www.taobao.com.invalid/echo"_s);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(plain->requests().size(), 0u);
}

// The session's cookie line goes along a redirect only to a marketplace
// host over https; every hop still reaches the simulator's ports.
struct CookieRedirectCase {
    const char *name;
    const char *target; // where https://sell.taobao.com/goto sends the request
    bool overTls;       // the hop lands on the TLS server (else the plain one)
    const char *host;   // Host header of the hop
    bool cookieGoes;
};

void PrintTo(const CookieRedirectCase &c, std::ostream *os) { *os << c.name; }

class CookieAcrossRedirects : public HttpClientTlsTest,
                              public ::testing::WithParamInterface<std::tuple<CookieRedirectCase, bool>> {};

TEST_P(CookieAcrossRedirects, OnlyToMarketplaceHostsOverHttps)
{
    // Each case runs twice, with the cookie engine on and off; the cookie line always comes from
    // the extra lines.
    const auto &[c, cookieEngine] = GetParam();
    const std::string line = "cookie2=c2secret; _tb_token_=tksecret; sgcookie=sgsecret";
    HttpClient http;
    http.setSimulatorRedirect(redirect(true));
    http.setCookiesEnabled(cookieEngine);
    http.extraLines() = {u"X-Kept: 1"_s, u"Cookie: "_s + QString::fromStdString(line)};
    http.request().referer = u"https://sell.taobao.com/act.htm?_tb_token_=tksecret"_s;

    // The target is percent-encoded into the to parameter, so its own query and slashes survive.
    const QString url = u"https://sell.taobao.com/goto?to="_s + QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(c.target)));
    const HttpReply reply = http.get(url);
    ASSERT_TRUE(reply.ok) << reply.error.toStdString();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "hello"_ba);
    EXPECT_TRUE(reply.headerLines.contains("X-Test: 1"_ba)) << "the last response's header lines";

    const auto first = tls->requests();
    ASSERT_FALSE(first.empty());
    // rfind from position 0 checks that the first request's target starts with /goto.
    EXPECT_EQ(first.front().target.rfind("/goto", 0), 0u);
    EXPECT_EQ(first.front().value("Cookie"), line) << "the first request carries the line";

    // The hop lands on the TLS or the plain server according to the case.
    const Recorded hop = c.overTls ? tls->last() : plain->last();
    ASSERT_EQ(hop.target, "/echo");
    EXPECT_EQ(hop.value("Host"), c.host);
    // Extra lines other than the cookie line go along every hop.
    EXPECT_EQ(hop.value("X-Kept"), "1");
    if (c.cookieGoes) {
        EXPECT_EQ(hop.value("Cookie"), line);
        EXPECT_EQ(hop.value("Referer"), "https://sell.taobao.com/act.htm?_tb_token_=tksecret");
    } else {
        // The Referer may be an action address with the form token in it.
        EXPECT_EQ(hop.count("Cookie"), 0u) << hop.value("Cookie");
        EXPECT_EQ(hop.count("Referer"), 0u) << hop.value("Referer");
    }
}

// Every host case runs with the engine both on and off; the test names get a suffix for the
// engine.
INSTANTIATE_TEST_SUITE_P(Table, CookieAcrossRedirects, ::testing::Combine(::testing::Values(
    CookieRedirectCase{"sameHost", "/echo", true, "sell.taobao.com", true},
    CookieRedirectCase{"otherMarketHost", "https://www.taobao.com/echo", true, "www.taobao.com", true},
    CookieRedirectCase{"mallDomain", "https://www.tmall.com/echo", true, "www.tmall.com", true},
    CookieRedirectCase{"outsideHost", "https://www.brindlevoxtar.net/echo", true, "www.brindlevoxtar.net", false},
    CookieRedirectCase{"lookalikeHost", "https://taobao.com.brindlevoxtar.net/echo", true,
                       "taobao.com.brindlevoxtar.net", false},
    CookieRedirectCase{"downToHttpSameHost", "http://sell.taobao.com/echo", false, "sell.taobao.com", false},
    CookieRedirectCase{"downToHttpOtherHost", "http://www.taobao.com/echo", false, "www.taobao.com", false}),
    ::testing::Bool()),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_engineOn" : "_engineOff");
    });

TEST_F(HttpClientTlsTest, RedirectsAcrossHostsStillGoToTheSimulator)
{
    // Three hops over three host names and both ports: none may leave the
    // loopback servers, and the reply is the last one's.
    HttpClient http;
    http.setSimulatorRedirect(redirect(true));
    const QString last = u"https://www.taobao.com/goto?to=/echo"_s;
    // The hops go https, then plain http to a third host, then https again, each given as the to
    // parameter of the hop before.
    const QString middle = u"http://www.tmall.com/goto?to="_s + QString::fromUtf8(QUrl::toPercentEncoding(last));
    const HttpReply reply =
        http.get(u"https://sell.taobao.com/goto?to="_s + QString::fromUtf8(QUrl::toPercentEncoding(middle)));
    ASSERT_TRUE(reply.ok) << reply.error.toStdString();
    EXPECT_EQ(reply.body, "hello"_ba);
    // Only the middle hop is plain http.
    ASSERT_EQ(plain->requests().size(), 1u);
    EXPECT_EQ(plain->last().value("Host"), "www.tmall.com");
    const auto hops = tls->requests();
    // The TLS server sees the first /goto, the last /goto and the final /echo.
    ASSERT_EQ(hops.size(), 3u);
    EXPECT_EQ(hops[0].value("Host"), "sell.taobao.com");
    EXPECT_EQ(hops[1].value("Host"), "www.taobao.com");
    EXPECT_EQ(hops[2].value("Host"), "www.taobao.com");
    // After switching hosts, the TLS server name follows the new host.
    EXPECT_EQ(hops[2].sni, "www.taobao.com");
}

TEST_F(HttpClientTlsTest, CookieEngineKeepsReplyCookiesAndMergesExplicitLine)
{
    HttpClient http;
    http.setSimulatorRedirect(redirect(true));
    // The reply's Set-Cookie goes into the engine's store for this host.
    ASSERT_TRUE(http.get(u"https://sell.taobao.com/setcookie"_s).ok);
    http.extraLines() = {u"Cookie: t=abc"_s};
    ASSERT_TRUE(http.get(u"https://sell.taobao.com/echo"_s).ok);
    Recorded r = tls->last();
    ASSERT_EQ(r.count("Cookie"), 1u) << "one Cookie header, not two";
    // The stored cookie and the explicit line are merged into one header, the stored cookie first.
    EXPECT_EQ(r.value("Cookie"), "sid=s1; t=abc");
}

TEST_F(HttpClientTlsTest, SeveralCookieLinesAndTheStoreGoOutAsOneHeader)
{
    // A list read on the affiliate domain keeps the previous request's
    // cookie line and adds its own: nothing of either may be lost.
    HttpClient http;
    http.setSimulatorRedirect(redirect(true));
    ASSERT_TRUE(http.get(u"https://sell.taobao.com/setcookie"_s).ok);
    // The line that is empty after "Cookie:" is dropped, and the other two follow the stored
    // cookie in their own order.
    http.extraLines() = {u"Cookie: old=1"_s, u"X-Extra: y"_s, u"Cookie: "_s, u"Cookie: new=2"_s};
    ASSERT_TRUE(http.get(u"https://sell.taobao.com/echo"_s).ok);
    Recorded r = tls->last();
    ASSERT_EQ(r.count("Cookie"), 1u);
    EXPECT_EQ(r.value("Cookie"), "sid=s1; old=1; new=2");
    EXPECT_EQ(r.value("X-Extra"), "y");
}

TEST_F(HttpClientTlsTest, CookieEngineOffSendsOnlyTheExplicitLine)
{
    HttpClient http;
    http.setSimulatorRedirect(redirect(true));
    ASSERT_TRUE(http.get(u"https://sell.taobao.com/setcookie"_s).ok);
    // Switching off sets the store aside without emptying it.
    http.setCookiesEnabled(false);
    http.extraLines() = {u"Cookie: t=abc"_s};
    ASSERT_TRUE(http.get(u"https://sell.taobao.com/echo"_s).ok);
    Recorded r = tls->last();
    ASSERT_EQ(r.count("Cookie"), 1u);
    EXPECT_EQ(r.value("Cookie"), "t=abc");

    // Replies do not reach the parked store while off...
    http.extraLines().clear();
    ASSERT_TRUE(http.get(u"https://sell.taobao.com/setcookie"_s).ok);
    ASSERT_TRUE(http.get(u"https://sell.taobao.com/echo"_s).ok);
    // A cookie the server sets while the engine is off is not sent afterwards.
    EXPECT_EQ(tls->last().count("Cookie"), 0u);

    // ...and switching on again brings back what was kept before.
    http.setCookiesEnabled(true);
    ASSERT_TRUE(http.get(u"https://sell.taobao.com/echo"_s).ok);
    // Turned on again, the engine sends what it held before, not the cookie set while it was off.
    EXPECT_EQ(tls->last().value("Cookie"), "sid=s1");
}

// The cookie gate holds for the very first request, whoever set the line
// and however its name is written, and for the engine's own store.
struct CookieGateCase {
    const char *name;
    const char *url;
    bool overTls;
    bool cookieGoes;
};

void PrintTo(const CookieGateCase &c, std::ostream *os) { *os << c.name; }

class CookieGate : public HttpClientTlsTest,
                   public ::testing::WithParamInterface<std::tuple<CookieGateCase, bool>> {};

TEST_P(CookieGate, FirstRequestCarriesCookiesOnlyToMarketplaceHttps)
{
    // Each host case runs with the engine on and off; in both, the store first gets a cookie for
    // the whole main domain.
    const auto &[c, cookieEngine] = GetParam();
    HttpClient http;
    http.setSimulatorRedirect(redirect(true));
    // The engine's store first holds a cookie for the whole main domain.
    ASSERT_TRUE(http.get(u"https://sell.taobao.com/setdomaincookie"_s).ok);
    http.setCookiesEnabled(cookieEngine);
    // The second line's name differs in case and has a space before the colon, and it must still
    // be treated as a cookie line.
    for (const QString &line : {u"Cookie: cookie2=c2secret"_s, u"cOOKIE : sgcookie=sgsecret"_s}) {
        http.extraLines() = {u"X-Kept: 1"_s, line};
        const HttpReply reply = http.get(QString::fromLatin1(c.url));
        ASSERT_TRUE(reply.ok) << reply.error.toStdString();
        const Recorded r = c.overTls ? tls->last() : plain->last();
        ASSERT_EQ(r.target, "/echo");
        EXPECT_EQ(r.value("X-Kept"), "1");
        if (!c.cookieGoes) {
            EXPECT_EQ(r.count("Cookie"), 0u) << qPrintable(line) << ": " << r.value("Cookie");
            // The odd spelling must not get through as a header of its own either.
            EXPECT_EQ(r.count("cOOKIE "), 0u);
            continue;
        }
        const std::string sent = r.value("Cookie");
        // section(':', 1) takes everything after the name, so the check finds the line's cookie in
        // what was sent.
        EXPECT_NE(sent.find(line.section(u':', 1).trimmed().toStdString()), std::string::npos) << sent;
        // The stored cookie is the main domain's: the mall host never gets it.
        const bool wideGoes = cookieEngine && std::string(c.url).find(".taobao.com/") != std::string::npos;
        EXPECT_EQ(sent.find("wide=w1") != std::string::npos, wideGoes) << sent;
    }
    if (cookieEngine) {
        // The store set aside for a refused request is back afterwards.
        http.extraLines().clear();
        // A request with no extra lines, to another host of the main domain, gets the stored
        // cookie alone.
        ASSERT_TRUE(http.get(u"https://www.taobao.com/echo"_s).ok);
        EXPECT_EQ(tls->last().value("Cookie"), "wide=w1");
    }
}

// Every host case runs with the engine both on and off.
INSTANTIATE_TEST_SUITE_P(Table, CookieGate, ::testing::Combine(::testing::Values(
    CookieGateCase{"marketHttps", "https://sell.taobao.com/echo", true, true},
    CookieGateCase{"mallHttps", "https://www.tmall.com/echo", true, true},
    CookieGateCase{"outsideHttps", "https://www.brindlevoxtar.net/echo", true, false},
    CookieGateCase{"lookalikeHttps", "https://taobao.com.brindlevoxtar.net/echo", true, false},
    CookieGateCase{"marketOverHttp", "http://sell.taobao.com/echo", false, false},
    CookieGateCase{"otherMarketHostOverHttp", "http://www.taobao.com/echo", false, false}),
    ::testing::Bool()),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_engineOn" : "_engineOff");
    });

TEST_F(HttpClientTlsTest, CookiesSetOverPlainHttpAreNotKept)
{
    // Plain http can be written by anyone on the way: what it sets must
    // not come back on an encrypted request.
    HttpClient http;
    http.setSimulatorRedirect(redirect(true));
    // The cookie set over plain http is not stored, so the later https request goes out without
    // any Cookie header.
    ASSERT_TRUE(http.get(u"http://sell.taobao.com/setcookie"_s).ok);
    ASSERT_TRUE(http.get(u"https://sell.taobao.com/echo"_s).ok);
    EXPECT_EQ(tls->last().count("Cookie"), 0u) << tls->last().value("Cookie");
}

struct RedirectMethodCase {
    int status;
    const char *method; // of the request after the redirect
    const char *body;
};

class RedirectedPost : public HttpClientTlsTest, public ::testing::WithParamInterface<RedirectMethodCase> {};

// Whether a redirected POST stays a POST with its body, or becomes a bodyless GET, depends only on
// the redirect's status.
TEST_P(RedirectedPost, KeepsOrDropsTheMethodByStatus)
{
    HttpClient http;
    http.setSimulatorRedirect(redirect(true));
    const QString url = u"https://sell.taobao.com/goto?to=/echo&status="_s + QString::number(GetParam().status);
    const HttpReply reply = http.post(url, "a=1"_ba);
    ASSERT_TRUE(reply.ok) << reply.error.toStdString();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "hello"_ba);
    const auto reqs = tls->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[1].target, "/echo");
    EXPECT_EQ(reqs[1].method, GetParam().method);
    EXPECT_EQ(reqs[1].body, GetParam().body);
}

// 301, 302 and 303 become GET without a body; 307 and 308 repeat the POST with its body.
INSTANTIATE_TEST_SUITE_P(Table, RedirectedPost, ::testing::Values(
    RedirectMethodCase{301, "GET", ""},
    RedirectMethodCase{302, "GET", ""},
    RedirectMethodCase{303, "GET", ""},
    RedirectMethodCase{307, "POST", "a=1"},
    RedirectMethodCase{308, "POST", "a=1"}),
    [](const auto &info) { return std::to_string(info.param.status); });


// A form moved by 307 or 308 is not repeated where the cookies may not go
// (it carries the form token); the request ends as failed and the next hop
// sees nothing at all.
struct FormRedirectCase {
    const char *name;
    const char *target;
    int status;
};

void PrintTo(const FormRedirectCase &c, std::ostream *os) { *os << c.name; }

class FormRedirect : public HttpClientTlsTest, public ::testing::WithParamInterface<FormRedirectCase> {};

// Only the first POST goes out, with its body as given; neither server sees a second request.
TEST_P(FormRedirect, IsNotRepeatedOutsideTheMarketplace)
{
    const FormRedirectCase &c = GetParam();
    HttpClient http;
    http.setSimulatorRedirect(redirect(true));
    http.request().referer = u"https://sell.taobao.com/act.htm?_tb_token_=tksecret"_s;
    http.extraLines() = {u"Cookie: cookie2=c2secret"_s};
    const QString url = u"https://sell.taobao.com/goto?status="_s + QString::number(c.status) + u"&to="_s
        + QString::fromUtf8(QUrl::toPercentEncoding(QString::fromLatin1(c.target)));
    const HttpReply reply = http.post(url, "_tb_token_=tksecret&price=1"_ba);
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.error.contains(u"Redirect"_s)) << reply.error.toStdString();
    ASSERT_EQ(tls->requests().size(), 1u) << "only the first request went out";
    EXPECT_EQ(tls->requests().front().body, "_tb_token_=tksecret&price=1");
    EXPECT_TRUE(plain->requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, FormRedirect, ::testing::Values(
    FormRedirectCase{"outsideHost307", "https://www.brindlevoxtar.net/echo", 307},
    FormRedirectCase{"outsideHost308", "https://www.brindlevoxtar.net/echo", 308},
    FormRedirectCase{"downToHttp307", "http://sell.taobao.com/echo", 307},
    FormRedirectCase{"strangerHost302", "https://www.example.org/echo", 302}),
    [](const auto &info) { return std::string(info.param.name); });

// A 307 to another marketplace host over https repeats the form with its body, Referer and cookie
// line.
TEST_F(HttpClientTlsTest, FormMovedWithinTheMarketplaceKeepsBodyRefererAndCookie)
{
    HttpClient http;
    http.setSimulatorRedirect(redirect(true));
    http.request().referer = u"https://sell.taobao.com/act.htm?_tb_token_=tksecret"_s;
    http.extraLines() = {u"Cookie: cookie2=c2secret"_s};
    const HttpReply reply = http.post(
        u"https://sell.taobao.com/goto?status=307&to="_s + QString::fromUtf8(QUrl::toPercentEncoding(u"https://www.taobao.com/echo"_s)),
        "_tb_token_=tksecret"_ba);
    ASSERT_TRUE(reply.ok) << reply.error.toStdString();
    const Recorded hop = tls->last();
    EXPECT_EQ(hop.value("Host"), "www.taobao.com");
    EXPECT_EQ(hop.method, "POST");
    EXPECT_EQ(hop.body, "_tb_token_=tksecret");
    EXPECT_EQ(hop.value("Referer"), "https://sell.taobao.com/act.htm?_tb_token_=tksecret");
    EXPECT_EQ(hop.value("Cookie"), "cookie2=c2secret");
}

TEST_F(HttpClientTlsTest, RedirectToAStrangersHostIsNotFollowed)
{
    HttpClient http;
    http.setSimulatorRedirect(redirect(true));
    // The stranger's host is percent-encoded into the to parameter.
    const HttpReply reply = http.get(u"https://sell.taobao.com/goto?to=https%3A%2F%2Fwww.example.org%2Fecho"_s);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, u"Redirect to a host outside the marketplace"_s);
    // The redirect is refused before any second request goes out, with a fixed error text.
    EXPECT_EQ(tls->requests().size(), 1u);
}

} // namespace
