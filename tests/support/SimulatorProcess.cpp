#include "SimulatorProcess.h"

#include "Redaction.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>

namespace testsupport {

namespace {

// Header names compare ASCII case-insensitively, as HTTP field names do; the length check comes
// first so std::equal never reads past b.
bool sameName(const std::string &a, const std::string &b)
{
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

RawReply parseReply(const std::string &bytes)
{
    RawReply reply;
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        reply.error = bytes.empty() ? "no reply" : "reply without a complete head";
        return reply;
    }
    std::size_t pos = bytes.find("\r\n");
    const std::string statusLine = bytes.substr(0, pos);
    // "HTTP/1.x NNN" needs at least 12 characters; atoi at offset 9 then reads the code, e.g. 502
    // from "HTTP/1.1 502 Bad Gateway".
    if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12) {
        reply.error = "bad status line: " + statusLine;
        return reply;
    }
    reply.status = std::atoi(statusLine.c_str() + 9);
    // pos starts at the status line's CRLF and steps from CRLF to CRLF until the one that opens
    // the blank line. A line with no colon becomes a header named by the whole line with an empty
    // value. Leading spaces of a value are dropped; trailing ones are kept.
    while (pos < headEnd) {
        const std::size_t next = bytes.find("\r\n", pos + 2);
        const std::string line = bytes.substr(pos + 2, next - pos - 2);
        const std::size_t colon = line.find(':');
        std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        reply.headers.emplace_back(line.substr(0, colon), value);
        pos = next;
    }
    reply.body = bytes.substr(headEnd + 4);
    const std::string length = reply.header("Content-Length");
    // A body that differs from Content-Length, such as a reply cut short, is an error, yet status,
    // headers and the partial body stay filled for the test.
    if (!length.empty() && reply.body.size() != std::stoull(length)) {
        reply.error = "body of " + std::to_string(reply.body.size()) + " bytes, announced " + length;
        return reply;
    }
    reply.ok = true;
    return reply;
}

} // namespace

// Gives the first header of that name, or empty if none; headerValues gives every one, for
// repeated lines.
std::string RawReply::header(const std::string &name) const
{
    for (const auto &[n, v] : headers)
        if (sameName(n, name))
            return v;
    return {};
}

std::vector<std::string> RawReply::headerValues(const std::string &name) const
{
    std::vector<std::string> out;
    for (const auto &[n, v] : headers)
        if (sameName(n, name))
            out.push_back(v);
    return out;
}

SimulatorProcess::SimulatorProcess() : SimulatorProcess(Options{}) {}

SimulatorProcess::SimulatorProcess(const Options &options) : options_(options)
{
    // The simulator resets connections on purpose; a TLS write to one must
    // fail as a value in the test, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
}

SimulatorProcess::~SimulatorProcess() { stop(); }

bool SimulatorProcess::start()
{
    const QString program = qEnvironmentVariable("BV_MARKETSIM");
    if (program.isEmpty()) {
        error_ = QStringLiteral("BV_MARKETSIM is not set: run the test through ctest, or set it to the marketsim binary");
        return false;
    }
    if (!dir_.isValid()) {
        error_ = QStringLiteral("cannot create a temporary folder for the CA file");
        return false;
    }
    caFile_ = dir_.filePath(QStringLiteral("simulator-ca.pem"));
    // Port 0 lets the system pick free ports, which READY reports, so parallel runs do not
    // collide; --exit-on-stdin-eof ties the simulator to the stdin pipe that stop closes.
    QStringList args = {QStringLiteral("--tls-port"),   QStringLiteral("0"),
                        QStringLiteral("--plain-port"), QStringLiteral("0"),
                        QStringLiteral("--ca-out"),     caFile_,
                        QStringLiteral("--items"),      QString::number(options_.items),
                        QStringLiteral("--seed"),       QString::number(options_.seed),
                        QStringLiteral("--exit-on-stdin-eof")};
    if (options_.warehouse >= 0)
        args << QStringLiteral("--warehouse") << QString::number(options_.warehouse);
    args << options_.extraArguments;

    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(program, args);
    if (!process_.waitForStarted(10000)) {
        error_ = QStringLiteral("cannot start %1: %2").arg(program, process_.errorString());
        return false;
    }

    // The READY line's CA path replaces the requested caFile_ with the file the simulator actually
    // wrote.
    static const QRegularExpression ready(
        QStringLiteral("^READY tls=(\\d+) plain=(\\d+) update_key=(.*) ca=(.*)$"));
    QDeadlineTimer deadline(options_.startTimeoutMs);
    QByteArray out;
    while (!deadline.hasExpired()) {
        // Buffered lines are read without waiting. Otherwise the wait is the time left, clamped to
        // at least 1 ms, so a remainingTime of -1, which waitForReadyRead would take as no
        // timeout, cannot reach it.
        if (process_.canReadLine() || process_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                const auto m = ready.match(line);
                if (m.hasMatch()) {
                    tlsPort_ = m.captured(1).toInt();
                    plainPort_ = m.captured(2).toInt();
                    updateKeyFile_ = m.captured(3);
                    caFile_ = m.captured(4);
                    return true;
                }
                out += line.toUtf8() + '\n';
            }
        }
        // A simulator that exits early ends the wait at once instead of running out the deadline.
        if (process_.state() == QProcess::NotRunning)
            break;
    }
    const QString stderrText = QString::fromUtf8(process_.readAllStandardError());
    if (process_.state() == QProcess::NotRunning)
        error_ = QStringLiteral("the simulator ended (exit code %1) before it was ready:\n%2%3")
                     .arg(process_.exitCode())
                     .arg(QString::fromUtf8(out), stderrText);
    else
        error_ = QStringLiteral("no READY line from the simulator within %1 ms:\n%2%3")
                     .arg(options_.startTimeoutMs)
                     .arg(QString::fromUtf8(out), stderrText);
    stop();
    return false;
}

bool SimulatorProcess::isRunning() const { return process_.state() == QProcess::Running; }

// Closing stdin first lets the simulator end by itself; terminate and then kill each get five
// seconds. On a stopped process it does nothing, so the destructor may follow an explicit stop.
void SimulatorProcess::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.closeWriteChannel();
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString SimulatorProcess::redirectSetting() const
{
    return QStringLiteral("127.0.0.1:%1:%2").arg(tlsPort_).arg(plainPort_);
}

std::unique_ptr<httplib::SSLClient> SimulatorProcess::tlsClient(const std::string &host) const
{
    // The client keeps the given host name for the TLS handshake and certificate check while
    // connecting to 127.0.0.1.
    auto client = std::make_unique<httplib::SSLClient>(host, tlsPort_);
    client->set_hostname_addr_map({{host, "127.0.0.1"}});
    client->set_ca_cert_path(caFile_.toStdString());
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(10);
    client->set_read_timeout(60);
    return client;
}

std::unique_ptr<httplib::Client> SimulatorProcess::plainClient(const std::string &host) const
{
    auto client = std::make_unique<httplib::Client>(host, plainPort_);
    client->set_hostname_addr_map({{host, "127.0.0.1"}});
    client->set_connection_timeout(10);
    client->set_read_timeout(60);
    return client;
}

// Methods other than GET and DELETE go out as POST with the JSON body, empty when body is null. A
// transport failure, a non-2xx status or a body that is not JSON adds a non-fatal failure and
// returns {"error": message}, so callers still get an object to read.
nlohmann::json SimulatorProcess::control(const std::string &method, const std::string &path, const nlohmann::json &body) const
{
    httplib::Client client("127.0.0.1", plainPort_);
    client.set_connection_timeout(10);
    client.set_read_timeout(60);
    const std::string text = body.is_null() ? std::string() : body.dump();
    httplib::Result res = method == "GET"      ? client.Get(path.c_str())
                          : method == "DELETE" ? client.Delete(path.c_str())
                                               : client.Post(path.c_str(), text, "application/json");
    if (!res) {
        const std::string message = "simulator control " + method + " " + path + ": " + httplib::to_string(res.error());
        ADD_FAILURE() << message;
        return {{"error", message}};
    }
    nlohmann::json reply = nlohmann::json::parse(res->body, nullptr, false);
    if (res->status / 100 != 2 || reply.is_discarded()) {
        const std::string message =
            "simulator control " + method + " " + path + ": status " + std::to_string(res->status) + ": " + res->body;
        ADD_FAILURE() << message;
        return {{"error", message}};
    }
    return reply;
}

nlohmann::json SimulatorProcess::state(const std::string &query) const
{
    return control("GET", "/__sim/state" + (query.empty() ? std::string() : "?" + query));
}

nlohmann::json SimulatorProcess::requests(const std::string &query) const
{
    return control("GET", "/__sim/requests" + (query.empty() ? std::string() : "?" + query));
}

nlohmann::json SimulatorProcess::actions(const std::string &kind) const
{
    nlohmann::json out = nlohmann::json::array();
    const nlohmann::json all = state(); // kept: the loop must not walk a dead temporary
    for (const nlohmann::json &a : all["actions"])
        if (a["kind"] == kind)
            out.push_back(a);
    return out;
}

std::set<std::string> SimulatorProcess::waitingTradeIds() const
{
    std::set<std::string> ids;
    const nlohmann::json all = state();
    for (const nlohmann::json &t : all["trades"])
        ids.insert(t["id"].get<std::string>());
    return ids;
}

nlohmann::json SimulatorProcess::misbehave(const nlohmann::json &rule) const { return control("POST", "/__sim/misbehave", rule); }

nlohmann::json SimulatorProcess::seed(const nlohmann::json &shop) const { return control("POST", "/__sim/seed", shop); }

nlohmann::json SimulatorProcess::reset() const { return control("POST", "/__sim/reset"); }

nlohmann::json SimulatorProcess::login(const std::string &account) const
{
    return control("POST", "/__sim/login", {{"account", account}});
}

void SimulatorProcess::clearRequests() const { control("POST", "/__sim/requests/clear"); }

std::string SimulatorProcess::loggedCookieLine(const std::string &sent) { return marketsim::redactCookieLine(sent); }

} // namespace testsupport

namespace testsupport {

// Sends one request on a new loopback connection and reads until the peer closes; the Connection:
// close line of get and post makes that the end of the reply. Over TLS the CA file is the only
// trust root, and the certificate must match host, which is also sent as SNI. Connect and
// handshake failures return a RawReply with only error set.
RawReply SimulatorProcess::exchange(const std::string &host, const std::string &request, bool tls) const
{
    RawReply failed;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(tls ? tlsPort_ : plainPort_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The 60-second receive timeout bounds each read, so a server that stops sending without
    // closing ends the loop with the bytes read so far.
    timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        failed.error = "cannot connect";
        return failed;
    }
    std::string bytes;
    char buf[16384];
    if (tls) {
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(ctx, caFile_.toStdString().c_str(), nullptr);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL *ssl = SSL_new(ctx);
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) != 1) {
            char err[256] = {};
            ERR_error_string_n(ERR_get_error(), err, sizeof err);
            failed.error = std::string("TLS handshake: ") + err;
        } else {
            SSL_write(ssl, request.data(), static_cast<int>(request.size()));
            int n;
            while ((n = SSL_read(ssl, buf, sizeof buf)) > 0)
                bytes.append(buf, static_cast<std::size_t>(n));
        }
        // Empties this thread's OpenSSL error queue, so a failed handshake or a reset read leaves
        // nothing for the next TLS call.
        ERR_clear_error();
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    } else {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!failed.error.empty())
        return failed;
    return parseReply(bytes);
}

RawReply SimulatorProcess::get(const std::string &host, const std::string &target, const std::vector<std::string> &extraLines,
                               bool tls) const
{
    // Each extraLines entry is added as given with a CRLF before the blank line; {"Cookie: a=1"}
    // adds one header.
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    for (const std::string &line : extraLines)
        request += line + "\r\n";
    return exchange(host, request + "\r\n", tls);
}

RawReply SimulatorProcess::post(const std::string &host, const std::string &target, const std::string &body,
                                const std::vector<std::string> &extraLines, bool tls) const
{
    // The form content type and the body's byte count are always sent; an extra line with the same
    // name adds a second header rather than replacing it.
    std::string request = "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                          + std::to_string(body.size()) + "\r\n";
    for (const std::string &line : extraLines)
        request += line + "\r\n";
    return exchange(host, request + "\r\n" + body, tls);
}

} // namespace testsupport
