#pragma once
// Starts the marketplace simulator (the program named by $BV_MARKETSIM) on
// free loopback ports for one test, and talks to its control endpoints.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A reply exactly as it came off the wire (cpp-httplib's client decodes
// percent escapes in header values, which hides what a server really sent).
struct RawReply {
    bool ok = false;
    std::string error;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // in order
    std::string body;

    std::string header(const std::string &name) const; // first, case-insensitive
    std::vector<std::string> headerValues(const std::string &name) const;
};

class SimulatorProcess {
public:
    struct Options {
        int items = 200;
        int warehouse = -1; // -1: the simulator's default
        quint64 seed = 1;
        QStringList extraArguments;
        int startTimeoutMs = 30000;
    };

    SimulatorProcess();
    explicit SimulatorProcess(const Options &options);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // Starts the process and waits for its READY line. On failure,
    // errorString() says why (with the simulator's own error output).
    bool start();
    bool isRunning() const;
    QString errorString() const { return error_; }
    // Stops it (SIGTERM, then kill); also done by the destructor.
    void stop();

    // The running simulator's process ID (0 when it is not running).
    qint64 processId() const { return process_.processId(); }
    int tlsPort() const { return tlsPort_; }
    int plainPort() const { return plainPort_; }
    QString caFile() const { return caFile_; }
    // The public key its releases are signed with (PEM file).
    QString updateKeyFile() const { return updateKeyFile_; }
    // "127.0.0.1:TLS:PLAIN", the value of BRINDLEVOXTAR_SIMULATOR.
    QString redirectSetting() const;

    // Clients for a marketplace host name, connected to the simulator. The
    // TLS one trusts only the simulator's CA and checks the host name.
    std::unique_ptr<httplib::SSLClient> tlsClient(const std::string &host) const;
    std::unique_ptr<httplib::Client> plainClient(const std::string &host) const;

    // One request over a fresh connection, sent byte for byte; TLS checks
    // the simulator's certificate for `host` (also sent as SNI).
    RawReply exchange(const std::string &host, const std::string &request, bool tls = true) const;
    // GET or POST with Host and "Connection: close" added before extraLines
    // ("Name: value" each).
    RawReply get(const std::string &host, const std::string &target, const std::vector<std::string> &extraLines = {},
                 bool tls = true) const;
    RawReply post(const std::string &host, const std::string &target, const std::string &body,
                  const std::vector<std::string> &extraLines = {}, bool tls = true) const;

    // Control endpoints. Each returns the reply's JSON; a transport failure
    // or an error status is a test failure, with {"error": ...} returned.
    nlohmann::json control(const std::string &method, const std::string &path, const nlohmann::json &body = nullptr) const;
    nlohmann::json state(const std::string &query = {}) const;
    nlohmann::json requests(const std::string &query = {}) const;
    // The actions the shop carried out of one kind ("rate", ...), in order.
    nlohmann::json actions(const std::string &kind) const;
    // The IDs of the trades still waiting for the seller's rating.
    std::set<std::string> waitingTradeIds() const;
    nlohmann::json misbehave(const nlohmann::json &rule) const;
    nlohmann::json seed(const nlohmann::json &shop) const;
    nlohmann::json reset() const;
    // A logged-in session without the login page: "cookie_header" holds the
    // cookie string a browser would send.
    nlohmann::json login(const std::string &account) const;
    void clearRequests() const;
    // A Cookie line as the request log shows it: names kept, values masked.
    static std::string loggedCookieLine(const std::string &sent);

private:
    Options options_;
    QTemporaryDir dir_;
    QProcess process_;
    QString error_;
    QString caFile_;
    QString updateKeyFile_;
    int tlsPort_ = 0;
    int plainPort_ = 0;
};

} // namespace testsupport
