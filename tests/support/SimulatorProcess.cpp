#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>

namespace testsupport {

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

    static const QRegularExpression ready(QStringLiteral("^READY tls=(\\d+) plain=(\\d+) ca=(.*)$"));
    QDeadlineTimer deadline(options_.startTimeoutMs);
    QByteArray out;
    while (!deadline.hasExpired()) {
        if (process_.canReadLine() || process_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                const auto m = ready.match(line);
                if (m.hasMatch()) {
                    tlsPort_ = m.captured(1).toInt();
                    plainPort_ = m.captured(2).toInt();
                    caFile_ = m.captured(3);
                    return true;
                }
                out += line.toUtf8() + '\n';
            }
        }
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

nlohmann::json SimulatorProcess::misbehave(const nlohmann::json &rule) const { return control("POST", "/__sim/misbehave", rule); }

nlohmann::json SimulatorProcess::seed(const nlohmann::json &shop) const { return control("POST", "/__sim/seed", shop); }

nlohmann::json SimulatorProcess::reset() const { return control("POST", "/__sim/reset"); }

nlohmann::json SimulatorProcess::login(const std::string &account) const
{
    return control("POST", "/__sim/login", {{"account", account}});
}

void SimulatorProcess::clearRequests() const { control("POST", "/__sim/requests/clear"); }

} // namespace testsupport
