/*
 * Serves HTTP/1.1 on two loopback listeners, one plain and one wrapped in OpenSSL, passing each
 * parsed Request to the handler and writing back its Response, including the deliberately broken
 * replies a Response can ask for. listen() opens the sockets and a wake pipe, start() runs
 * acceptLoop on its own thread, and acceptLoop gives every accepted socket a detached thread
 * running serveConnection. Open sockets are counted and recorded under mutex_, so stop() can shut
 * each one down and wait for active_ to reach zero; stopping_ and the stopped_ condition cut every
 * pause short. Within a connection, requests are read one after another from one buffer, so bytes
 * past the end of one request stay there for the next.
 */
#include "HttpServer.h"

#include "Text.h"

#include <openssl/err.h>

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace marketsim {

namespace {

// A head with no blank line within this many buffered bytes is refused with 431; the check runs
// before each read, so the buffer can pass it by up to one read of 16 KiB.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// Caps both a Content-Length and the total of a chunked body; more is refused with 413.
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;
// Sockets accepted beyond this many open at once are closed at once, without a reply.
constexpr int kMaxConnections = 512;
// Used as both the receive and the send time-out on every socket, so a client silent for this long
// ends its connection.
constexpr int kIdleSeconds = 60;

const char *reasonPhrase(int status)
{
    // Any status not listed still gets a reason phrase, the word "Status", so the status line
    // always has three parts.
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

} // namespace

// One connection, plain or TLS.
class Connection {
public:
    // Does not own fd or ssl: serveConnection frees the SSL object and unregisterConnection closes
    // the socket.
    Connection(int fd, SSL *ssl) : fd_(fd), ssl_(ssl) {}

    // Returns the byte count, or -1 for an error, a time-out and an orderly close alike, so
    // callers treat every one of them as the end of the connection.
    long read(char *buf, std::size_t size)
    {
        if (ssl_) {
            // The int cast is sound only for sizes up to INT_MAX; the only caller here passes a 16
            // KiB buffer.
            const int n = SSL_read(ssl_, buf, static_cast<int>(size));
            return n > 0 ? n : -1;
        }
        for (;;) {
            // Only the plain path retries on EINTR; the TLS path returns -1 for any SSL_read
            // failure.
            const ssize_t n = ::recv(fd_, buf, size, 0);
            if (n < 0 && errno == EINTR)
                continue;
            return n > 0 ? static_cast<long>(n) : -1;
        }
    }

    // Loops until every byte is out, since send and SSL_write may each take only part of the data;
    // false on the first failed write.
    bool writeAll(std::string_view data)
    {
        std::size_t done = 0;
        while (done < data.size()) {
            if (ssl_) {
                const int n = SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done));
                if (n <= 0)
                    return false;
                done += static_cast<std::size_t>(n);
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE;
                // start() also ignores SIGPIPE process-wide, which covers the writes SSL_write
                // makes on its own.
                const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return false;
                done += static_cast<std::size_t>(n);
            }
        }
        return true;
    }

private:
    int fd_;
    SSL *ssl_;
};

namespace {

int openListener(int port, int &boundPort, std::string &error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // SO_REUSEADDR lets a fresh run bind the same port while sockets of an earlier run linger in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 256) != 0) {
        error = "bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
    return fd;
}

// Keeps the server name of the TLS hello where the connection's
// SSL_set_app_data pointed, whatever becomes of the handshake after it.
int noteServerName(SSL *ssl, int *, void *)
{
    // The app data points at a ConnectionInfo::sni only while serveConnection is inside
    // SSL_accept; at other times it is null and nothing is recorded.
    if (auto *out = static_cast<std::string *>(SSL_get_app_data(ssl))) {
        const char *name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        *out = name ? name : "";
    }
    // The name is never checked, so the handshake goes on whatever name the client sent, or none.
    return SSL_TLSEXT_ERR_OK;
}

// Splits a head into request line and header lines. The request line is cut at its first two
// spaces, so the version is everything after the second; for example "GET /a?b=1 HTTP/1.1" gives
// method GET, target /a?b=1, path /a, query b=1.
bool parseHead(std::string_view head, Request &req)
{
    std::size_t pos = 0;
    bool first = true;
    while (pos < head.size()) {
        std::size_t nl = head.find('\n', pos);
        if (nl == std::string_view::npos)
            nl = head.size();
        std::string_view line = head.substr(pos, nl - pos);
        // Accepts both CRLF and bare LF line ends, matching the two head terminators
        // serveConnection looks for.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        pos = nl + 1;
        if (first) {
            first = false;
            const std::size_t a = line.find(' ');
            const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
            // A request line with fewer than two spaces fails the whole head, and the caller
            // answers 400.
            if (a == std::string_view::npos || b == std::string_view::npos)
                return false;
            req.method = std::string(line.substr(0, a));
            req.target = std::string(line.substr(a + 1, b - a - 1));
            req.version = std::string(line.substr(b + 1));
            const std::size_t q = req.target.find('?');
            req.path = req.target.substr(0, q);
            // Only the first '?' splits: "/p?a=1?b" gives path /p and query "a=1?b".
            req.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
            continue;
        }
        if (line.empty())
            continue;
        req.lines.emplace_back(line);
        const std::size_t colon = line.find(':');
        // A line with no colon is kept as a header with the whole line as its name and an empty
        // value, so nothing received is lost from headers.
        if (colon == std::string_view::npos)
            req.headers.push_back({std::string(line), std::string()});
        else
            req.headers.push_back({std::string(line.substr(0, colon)), trim(line.substr(colon + 1))});
    }
    // Also false when the request line starts with a space (empty method) or the head is empty.
    return !req.method.empty();
}

// A refusal after which the connection closes.
std::string refusal(int status)
{
    // Content-Length 0 and Connection: close, because every caller stops reading the connection
    // right after sending it.
    return "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status)
           + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// The size on a chunk's first line: hex digits, then perhaps blanks and
// ";extensions". 0 when it is one, else the status to refuse it with: 413
// for a number past 64 bits, 400 for anything else.
int chunkSizeRefusal(std::string_view line, std::uint64_t &size)
{
    // std::from_chars in base 16 accepts no "0x" prefix, sign or leading blank, so " 1a" is
    // refused with 400 while "1a;ext=v" gives size 26 and 0.
    const char *end = line.data() + line.size();
    const auto [stop, ec] = std::from_chars(line.data(), end, size, 16);
    // Seventeen or more significant hex digits, e.g. "10000000000000000", overflow 64 bits and
    // give 413, not 400.
    if (ec == std::errc::result_out_of_range)
        return 413;
    if (ec != std::errc())
        return 400;
    std::string_view rest(stop, static_cast<std::size_t>(end - stop));
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    return rest.empty() || rest.front() == ';' ? 0 : 400;
}

// Reads a chunked body from `buffer`, refilled by `fill`, into `body`, up to
// `limit` bytes in all. 0 when it is complete, -1 when the connection ended,
// else the status to refuse it with. Each chunk's size is weighed against
// what is left of the limit before a byte of it is awaited, so a size near
// 2^64 cannot wrap a running total.
template <typename Fill>
int readChunkedBody(std::string &buffer, const Fill &fill, std::string &body, std::size_t limit)
{
    // Room enough for a size in any number of leading zeros and extensions.
    constexpr std::size_t kMaxSizeLine = 4096;
    // Waits for the next CRLF; a line longer than kMaxSizeLine is refused with 400 before more
    // bytes are read, so a client cannot grow the buffer without limit.
    const auto awaitLine = [&](std::size_t &end) -> int {
        while ((end = buffer.find("\r\n")) == std::string::npos) {
            if (buffer.size() > kMaxSizeLine)
                return 400;
            if (!fill())
                return -1;
        }
        return 0;
    };
    for (;;) {
        std::size_t nl = 0;
        if (const int r = awaitLine(nl); r != 0)
            return r;
        std::uint64_t size = 0;
        if (const int refused = chunkSizeRefusal(std::string_view(buffer).substr(0, nl), size); refused != 0)
            return refused;
        // body.size() never exceeds limit, so the subtraction cannot wrap. With 60 MiB already
        // read and a limit of 64 MiB, a chunk of 5 MiB is refused, since 5 MiB is more than the 4
        // MiB left.
        if (size > limit - body.size())
            return 413;
        // The size line and its CRLF are dropped before any data is awaited, so the buffer starts
        // at the chunk's data.
        buffer.erase(0, nl + 2);
        if (size == 0)
            break;
        // size is at most limit here, so size + 2 cannot overflow.
        while (buffer.size() < size + 2)
            if (!fill())
                return -1;
        // Each chunk's data must be followed directly by CRLF; anything else means the size lied,
        // and the chunk is refused with 400.
        if (buffer.compare(size, 2, "\r\n") != 0)
            return 400;
        body.append(buffer, 0, size);
        buffer.erase(0, size + 2);
    }
    // Trailer section up to the empty line, no larger than a head.
    std::size_t trailer = 0;
    // Trailer lines are read and thrown away; none reach the Request.
    for (;;) {
        std::size_t nl = 0;
        if (const int r = awaitLine(nl); r != 0)
            return r;
        buffer.erase(0, nl + 2);
        // An empty line (CRLF at position 0) ends the trailer and the body.
        if (nl == 0)
            return 0;
        trailer += nl + 2;
        if (trailer > kMaxHeaderBytes)
            return 431;
    }
}

} // namespace

// Returns the first matching header only; a missing header and one sent with an empty value both
// give an empty string.
std::string Request::header(std::string_view name) const
{
    for (const HeaderLine &h : headers)
        if (iequals(h.name, name))
            return h.value;
    return {};
}

// Every value of the name in the order received, duplicates included.
std::vector<std::string> Request::headerValues(std::string_view name) const
{
    std::vector<std::string> out;
    for (const HeaderLine &h : headers)
        if (iequals(h.name, name))
            out.push_back(h.value);
    return out;
}

std::string Request::host() const
{
    // Lower-cased first, so "Example.COM.:8080" becomes "example.com": the port goes, then one
    // trailing dot.
    std::string h = toLower(header("Host"));
    // A bracketed IPv6 literal keeps its brackets and loses the port: "[::1]:8443" gives "[::1]".
    // With no ']' the find yields npos, npos + 1 wraps to 0, and the result is empty.
    if (!h.empty() && h.front() == '[')
        return h.substr(0, h.find(']') + 1);
    const std::size_t colon = h.find(':');
    if (colon != std::string::npos)
        h.resize(colon);
    if (!h.empty() && h.back() == '.')
        h.pop_back();
    return h;
}

// Overwrites the first header of the same name (case-insensitive) and leaves any later duplicates;
// appends when there is none.
void Response::setHeader(const std::string &name, const std::string &value)
{
    for (HeaderLine &h : headers) {
        if (iequals(h.name, name)) {
            h.value = value;
            return;
        }
    }
    headers.push_back({name, value});
}

// Always appends, so a response can carry a header twice (e.g. several Set-Cookie lines).
void Response::addHeader(const std::string &name, const std::string &value) { headers.push_back({name, value}); }

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::listen(int tlsPort, int plainPort, SSL_CTX *sslCtx, std::string &error)
{
    // The server-name callback is installed on the shared context, so every SSL object made from
    // sslCtx afterwards records its name through noteServerName.
    sslCtx_ = sslCtx;
    if (sslCtx_) {
        SSL_CTX_set_tlsext_servername_callback(sslCtx_, noteServerName);
        tlsFd_ = openListener(tlsPort, tlsPort_, error);
        if (tlsFd_ < 0)
            return false;
    }
    // When the TLS port is already open and this fails, its socket stays open until stop() closes
    // it.
    plainFd_ = openListener(plainPort, plainPort_, error);
    if (plainFd_ < 0)
        return false;
    // The pipe's read end sits in acceptLoop's poll set; stop() writes one byte to it to wake a
    // poll that has no timeout.
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void HttpServer::start()
{
    // Ignored for the whole process so a write to a hung-up peer on the TLS path returns an error
    // instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void HttpServer::stop()
{
    // exchange makes stop() run once: the destructor calls it too, and later calls return at once.
    if (stopping_.exchange(true))
        return;
    if (wakePipe_[1] >= 0) {
        const char c = 'x';
        [[maybe_unused]] const ssize_t n = ::write(wakePipe_[1], &c, 1);
    }
    // Wakes every pause() at once, so trickling, endless and delayed replies stop waiting.
    stopped_.notify_all();
    // The accept thread is joined before the listeners and pipe are closed, so it never polls or
    // accepts on a closed descriptor.
    if (acceptThread_.joinable())
        acceptThread_.join();
    for (int *fd : {&tlsFd_, &plainFd_, &wakePipe_[0], &wakePipe_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    // Taken before shutting sockets down: unregisterConnection closes sockets under the same
    // mutex, so no socket in connections_ has been closed (and its number reused) while this loop
    // runs.
    std::unique_lock lock(mutex_);
    for (const int fd : connections_)
        ::shutdown(fd, SHUT_RDWR);
    // Waits at most 5 s; the serving threads are detached, so any still busy after that are left
    // running when stop() returns.
    idle_.wait_for(lock, std::chrono::seconds(5), [this] { return active_ == 0; });
}

void HttpServer::pause(int ms)
{
    // Zero or negative means no wait at all, which is the default delayMs and pauseMs of a
    // Response.
    if (ms <= 0)
        return;
    std::unique_lock lock(mutex_);
    // The predicate is checked first, so once stopping_ is set no pause waits at all.
    stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

bool HttpServer::registerConnection(int fd)
{
    std::lock_guard lock(mutex_);
    // Refused during shutdown or once kMaxConnections are open; the caller then closes the socket
    // without a reply.
    if (stopping_ || active_ >= kMaxConnections)
        return false;
    connections_.insert(fd);
    ++active_;
    return true;
}

void HttpServer::unregisterConnection(int fd)
{
    std::lock_guard lock(mutex_);
    connections_.erase(fd);
    ::close(fd);
    --active_;
    // Lets stop() re-check active_ each time a connection ends.
    idle_.notify_all();
}

void HttpServer::acceptLoop()
{
    while (!stopping_) {
        pollfd fds[3] = {{wakePipe_[0], POLLIN, 0}, {plainFd_, POLLIN, 0}, {tlsFd_, POLLIN, 0}};
        // Without TLS only the first two entries are polled, so the unused tlsFd_ of -1 is left
        // out.
        const nfds_t count = tlsFd_ >= 0 ? 3 : 2;
        const int n = ::poll(fds, count, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A readable wake pipe means stop() was called; the loop ends without accepting what is
        // pending.
        if (fds[0].revents != 0 || stopping_)
            return;
        for (nfds_t i = 1; i < count; ++i) {
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            const int fd = ::accept4(fds[i].fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
            // A failed accept (e.g. the client already gone, or out of descriptors) skips that
            // listener for this round and leaves the loop running.
            if (fd < 0)
                continue;
            if (!registerConnection(fd)) {
                ::close(fd);
                continue;
            }
            const bool tls = fds[i].fd == tlsFd_;
            const int localPort = tls ? tlsPort_ : plainPort_;
            const int remotePort = ntohs(peer.sin_port);
            // Numbers start at 1 and follow the order of accepts across both listeners.
            const std::uint64_t id = ++connectionSeq_;
            // Detached: nothing joins these threads; stop() learns of their end only through
            // active_ and idle_.
            std::thread([this, fd, tls, localPort, remotePort, id] {
                serveConnection(fd, tls, localPort, remotePort, id);
                unregisterConnection(fd);
            }).detach();
        }
    }
}

// Writes the head at once, then the body in pieces of pieceBytes with pauseMs before each piece
// after the first: a 10-byte body in pieces of 4 goes out as 4, 4 and 2 bytes with two pauses.
void HttpServer::sendTrickle(Connection &conn, const std::string &head, const Response &res)
{
    if (!conn.writeAll(head))
        return;
    const std::size_t piece = static_cast<std::size_t>(res.pieceBytes);
    // Stops early once the server stops, leaving the body short of its Content-Length.
    for (std::size_t at = 0; at < res.body.size() && !stopping_; at += piece) {
        if (at > 0)
            pause(res.pauseMs);
        if (!conn.writeAll(std::string_view(res.body).substr(at, piece)))
            return; // the client gave up
    }
}

void HttpServer::sendEndless(Connection &conn, const std::string &head, const Response &res)
{
    // Frames data as one chunk: hex size, CRLF, data, CRLF; 300 bytes get the size line "12c".
    const auto chunk = [](std::string_view data) {
        char size[32];
        const int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return std::string(size, static_cast<std::size_t>(n)) + std::string(data) + "\r\n";
    };
    // The head and the body's chunk go out in one write; no closing zero-size chunk is ever sent
    // afterwards.
    if (!conn.writeAll(head + chunk(res.body)))
        return;
    // Filler until a write fails: the client hung up, or stopped reading
    // for the send time-out. Bounded all the same, so a client that reads
    // for ever cannot keep a thread here for ever.
    const std::string filler = chunk(std::string(static_cast<std::size_t>(res.pieceBytes), ' '));
    // 8 GiB: the byte cap that, with the ten-minute deadline, bounds the filler loop.
    constexpr long long kMaxEndlessBytes = 8LL << 30;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    for (long long sent = 0; sent < kMaxEndlessBytes && !stopping_ && std::chrono::steady_clock::now() < deadline;
         sent += res.pieceBytes) {
        if (!conn.writeAll(filler))
            return;
        // pause returns early once stopping_ is set, and the loop condition then ends the filler.
        pause(res.pauseMs);
    }
}

// Serves one accepted socket to its end: handshake, then requests one after another until an
// error, a reply that ends the connection, a request without keep-alive, or stop(). The socket
// itself is closed afterwards by unregisterConnection.
void HttpServer::serveConnection(int fd, bool tls, int localPort, int remotePort, std::uint64_t id)
{
    // No Nagle delay: small writes such as trickled pieces leave at once, so their timing is what
    // the Response asked for.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // With these time-outs a client silent for kIdleSeconds makes read return -1, and a client
    // that stops reading makes a write fail, ending the connection either way.
    timeval tv{};
    tv.tv_sec = kIdleSeconds;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    SSL *ssl = nullptr;
    ConnectionInfo info;
    info.id = id;
    info.tls = tls;
    info.localPort = localPort;
    if (tls) {
        ssl = SSL_new(sslCtx_);
        SSL_set_fd(ssl, fd);
        // Points noteServerName at info.sni for the duration of SSL_accept only; it is cleared
        // right after so the callback never writes to info once this stack frame is gone.
        SSL_set_app_data(ssl, &info.sni);
        info.handshakeOk = SSL_accept(ssl) > 0;
        SSL_set_app_data(ssl, nullptr);
        // A failed handshake is still reported to the observer, with handshakeOk false, and no
        // request is read.
        if (!info.handshakeOk) {
            // Clears this thread's OpenSSL error queue so the failure is not seen by later OpenSSL
            // calls on the thread.
            ERR_clear_error();
            SSL_free(ssl);
            if (observer_)
                observer_(info);
            return;
        }
    } else {
        info.handshakeOk = true;
    }
    // The observer hears of each connection once, before its first request.
    if (observer_)
        observer_(info);
    Connection conn(fd, ssl);
    bool cleanShutdown = true;

    std::string buffer;
    char chunk[16384];
    // Appends whatever one read returns to buffer; false when the connection ended, failed or
    // timed out.
    const auto fill = [&]() {
        const long n = conn.read(chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    };

    while (!stopping_) {
        // Head.
        std::size_t headEnd = std::string::npos;
        std::size_t sepLen = 0;
        for (;;) {
            // Whichever of CRLF CRLF and LF LF comes first ends the head, and sepLen records how
            // many bytes the separator takes.
            const std::size_t crlf = buffer.find("\r\n\r\n");
            const std::size_t lf = buffer.find("\n\n");
            if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
                headEnd = crlf;
                sepLen = 4;
            } else if (lf != std::string::npos) {
                headEnd = lf;
                sepLen = 2;
            }
            if (headEnd != std::string::npos)
                break;
            // Checked only when no head end is found, so a head of any size that is already
            // complete in the buffer is accepted.
            if (buffer.size() > kMaxHeaderBytes) {
                conn.writeAll(refusal(431));
                goto done;
            }
            if (!fill())
                goto done;
        }
        {
            // Skip blank lines before a request line (allowed by RFC 9112).
            std::size_t start = 0;
            // Blank lines are skipped only at the start; parseHead still gets everything up to the
            // head end.
            while (start < headEnd && (buffer[start] == '\r' || buffer[start] == '\n'))
                ++start;
            Request req;
            req.tls = tls;
            req.localPort = localPort;
            req.remotePort = remotePort;
            req.connection = id;
            req.sni = info.sni;
            if (!parseHead(std::string_view(buffer).substr(start, headEnd - start), req)) {
                conn.writeAll(refusal(400));
                goto done;
            }
            // What stays in buffer is this request's body, then perhaps the next pipelined
            // request.
            buffer.erase(0, headEnd + sepLen);

            // Body.
            const bool chunked = toLower(req.header("Transfer-Encoding")).find("chunked") != std::string::npos;
            const std::string lengthText = req.header("Content-Length");
            std::size_t length = 0;
            if (!lengthText.empty()) {
                try {
                    // std::stoull skips leading blanks and stops at the first non-digit, so
                    // "12abc" gives 12; "-1" wraps to the largest value and is refused below with
                    // 413; only text with no leading number throws and gets 400.
                    length = std::stoull(lengthText);
                } catch (...) {
                    conn.writeAll(refusal(400));
                    goto done;
                }
            }
            if (length > kMaxBodyBytes) {
                conn.writeAll(refusal(413));
                goto done;
            }
            // 100 Continue is sent only when the body is not already fully buffered, since a
            // client that sent it all needs no go-ahead.
            if (iequals(req.header("Expect"), "100-continue") && (chunked || buffer.size() < length))
                conn.writeAll("HTTP/1.1 100 Continue\r\n\r\n");
            if (chunked) {
                const int refused = readChunkedBody(buffer, fill, req.body, kMaxBodyBytes);
                // A positive result is a status to refuse with; -1 means the client went away, and
                // the connection closes with nothing written.
                if (refused > 0)
                    conn.writeAll(refusal(refused));
                if (refused != 0)
                    goto done;
            } else {
                // The server waits for the full Content-Length; a client that sends less keeps it
                // waiting until the idle time-out.
                while (buffer.size() < length)
                    if (!fill())
                        goto done;
                req.body = buffer.substr(0, length);
                buffer.erase(0, length);
            }

            Response res;
            try {
                res = handler_(req);
            } catch (const std::exception &e) {
                res = Response{};
                res.status = 500;
                res.body = std::string("simulator error: ") + e.what();
                res.setHeader("Content-Type", "text/plain; charset=utf-8");
            }
            // delayMs is honoured before every reply, drop included; stop() cuts the wait short
            // and the reply is then never sent.
            pause(res.delayMs);
            if (stopping_)
                goto done;
            if (res.drop) {
                // Marks the end as abrupt: no TLS close_notify, and a reset instead of an orderly
                // close below.
                cleanShutdown = false;
                goto done;
            }

            const std::string connection = toLower(req.header("Connection"));
            // HTTP/1.1 keeps the connection unless the client asked to close; any other version
            // keeps it only when it asked for keep-alive. The match is by substring, so a value
            // such as "Close, Upgrade" still closes.
            bool keepAlive = req.version == "HTTP/1.1" ? connection.find("close") == std::string::npos
                                                        : connection.find("keep-alive") != std::string::npos;
            // A trickled, cut or endless reply ends the connection, so keep-alive is turned off
            // and the header written below says close.
            if (res.cutAfter >= 0 || res.pieceBytes > 0 || res.endless)
                keepAlive = false;
            for (const HeaderLine &h : res.headers)
                if (iequals(h.name, "Connection") && toLower(h.value).find("close") != std::string::npos)
                    keepAlive = false;

            // HEAD, 1xx, 204 and 304 replies are sent as a head alone, even when the handler set a
            // body.
            const bool noBody = req.method == "HEAD" || res.status == 204 || res.status == 304 || res.status < 200;
            std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + reasonPhrase(res.status) + "\r\n";
            bool hasLength = false;
            bool hasConnection = false;
            for (const HeaderLine &h : res.headers) {
                head += h.name + ": " + h.value + "\r\n";
                hasLength = hasLength || iequals(h.name, "Content-Length");
                hasConnection = hasConnection || iequals(h.name, "Connection");
            }
            // An endless body is framed as chunked; every other reply gets a Content-Length of the
            // body's size unless the handler set one itself, so a HEAD reply announces the length
            // the GET would have.
            if (res.endless)
                head += "Transfer-Encoding: chunked\r\n";
            else if (!hasLength && res.status != 204 && res.status != 304)
                head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
            // A Connection header from the handler is left as it is; otherwise the header states
            // what the server will really do.
            if (!hasConnection)
                head += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
            head += "\r\n";

            if (noBody) {
                if (!conn.writeAll(head))
                    goto done;
            } else if (res.endless) {
                sendEndless(conn, head, res);
                goto done;
            } else if (res.pieceBytes > 0) {
                sendTrickle(conn, head, res);
                goto done;
            } else if (res.cutAfter >= 0) {
                // The head still announces the full body: with a body of 1000 bytes and cutAfter
                // 300, the client is promised 1000 and gets 300 before the close; cutAfter 0 sends
                // only the head.
                const std::size_t part = std::min<std::size_t>(static_cast<std::size_t>(res.cutAfter), res.body.size());
                conn.writeAll(head + res.body.substr(0, part));
                goto done;
            } else {
                // One write for small replies; big ones go out without a copy.
                if (res.body.size() < 65536) {
                    // Below 64 KiB head and body are joined into one string, so the reply leaves
                    // in a single write.
                    if (!conn.writeAll(head + res.body))
                        goto done;
                } else if (!conn.writeAll(head) || !conn.writeAll(res.body)) {
                    goto done;
                }
            }
            if (!keepAlive)
                goto done;
        }
    }
done:
    // After a drop no close_notify is sent, so a TLS client sees the connection end with no
    // closure alert.
    if (ssl) {
        if (cleanShutdown)
            SSL_shutdown(ssl);
        // Empties this thread's OpenSSL error queue before the thread moves on, whatever
        // SSL_shutdown left there.
        ERR_clear_error();
        SSL_free(ssl);
    }
    // SO_LINGER of {1, 0} makes the later close in unregisterConnection send a TCP reset instead
    // of the usual FIN.
    if (!cleanShutdown) {
        // Reset rather than close politely: the client sees the connection
        // vanish without a reply.
        linger lg{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
}

} // namespace marketsim
