#pragma once
// A small HTTP/1.1 server over plain TCP and TLS on loopback, written for the
// simulator rather than taken from a library because tests need the request
// exactly as it came off the wire (header lines in order, duplicates, empty
// values) and replies that go wrong on purpose (slow, cut short, dropped).

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace marketsim {

class Connection;

struct HeaderLine {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;
    std::string target; // path and query as sent
    std::string path;
    std::string query;
    std::string version;
    std::vector<std::string> lines;  // header lines exactly as received, without line ends
    std::vector<HeaderLine> headers; // the same, split; values without surrounding blanks
    std::string body;                // de-chunked
    bool tls = false;
    int localPort = 0;
    int remotePort = 0;
    std::uint64_t connection = 0; // numbered from 1 in the order connections were accepted
    std::string sni;              // the TLS server name the client asked for; empty for plain HTTP

    // First value of a header (case-insensitive name), empty when absent.
    std::string header(std::string_view name) const;
    std::vector<std::string> headerValues(std::string_view name) const;
    // Host header in lower case without its port.
    std::string host() const;
};

struct Response {
    int status = 200;
    std::vector<HeaderLine> headers;
    std::string body;

    // Ways to go wrong, for tests of the program's failure handling.
    int delayMs = 0;           // wait this long before answering
    bool drop = false;         // close the connection without any reply
    long long cutAfter = -1;   // announce the whole body but send only this many bytes, then close
    // Send the body in pieces of this many bytes with pauseMs between them,
    // then close (0: at once).
    int pieceBytes = 0;
    int pauseMs = 0;
    // A 200 whose chunked body never ends: the body, then filler in pieces
    // of pieceBytes every pauseMs, until the client hangs up.
    bool endless = false;

    void setHeader(const std::string &name, const std::string &value);
    void addHeader(const std::string &name, const std::string &value);
};

// A connection as the server saw it open, before any request on it.
struct ConnectionInfo {
    std::uint64_t id = 0;
    bool tls = false;
    std::string sni;          // the server name of the TLS hello; empty when none was sent
    bool handshakeOk = false; // false: the client gave up on the TLS handshake
    int localPort = 0;
};

class HttpServer {
public:
    using Handler = std::function<Response(const Request &)>;
    using ConnectionObserver = std::function<void(const ConnectionInfo &)>;

    explicit HttpServer(Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Binds both ports on 127.0.0.1 (0 picks a free port). The TLS port is
    // served with sslCtx, which must outlive the server.
    bool listen(int tlsPort, int plainPort, SSL_CTX *sslCtx, std::string &error);
    int tlsPort() const { return tlsPort_; }
    int plainPort() const { return plainPort_; }

    // Told of every connection once its TLS handshake ended (at once for
    // plain HTTP); set before start().
    void setConnectionObserver(ConnectionObserver observer) { observer_ = std::move(observer); }

    void start();
    // Closes the ports and every open connection and waits for them.
    void stop();

    // Sleeps up to ms; returns early once the server stops.
    void pause(int ms);

private:
    void acceptLoop();
    void serveConnection(int fd, bool tls, int localPort, int remotePort, std::uint64_t id);
    void sendTrickle(Connection &conn, const std::string &head, const Response &res);
    void sendEndless(Connection &conn, const std::string &head, const Response &res);
    bool registerConnection(int fd);
    void unregisterConnection(int fd);

    Handler handler_;
    ConnectionObserver observer_;
    std::atomic<std::uint64_t> connectionSeq_{0};
    SSL_CTX *sslCtx_ = nullptr;
    int tlsFd_ = -1;
    int plainFd_ = -1;
    int tlsPort_ = 0;
    int plainPort_ = 0;
    int wakePipe_[2] = {-1, -1};
    std::thread acceptThread_;
    std::atomic<bool> stopping_{false};

    std::mutex mutex_;
    std::condition_variable idle_;
    std::condition_variable stopped_;
    std::set<int> connections_;
    int active_ = 0;
};

} // namespace marketsim
