#pragma once
// Whether a certificate chain that the browser refused was issued by the
// development simulator's CA (BRINDLEVOXTAR_SIMULATOR_CA). The browser then
// accepts it; any other certificate error stays an error.

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

struct x509_st;

class SimulatorTrust {
public:
    // The CA of the environment's simulator redirection. Trusts nothing
    // when the redirection is off or does not parse, or when the CA file
    // gives no valid CA certificate (see SimulatorRedirect::caPem()).
    static SimulatorTrust fromEnvironment();
    // Trusts the CA certificates among caPem (none: nothing).
    explicit SimulatorTrust(const QByteArray &caPem = QByteArray());

    bool isActive() const { return !m_cas.isEmpty(); }
    // chainDer: the server's chain, leaf first, DER encoded. True only for
    // a leaf signed by one of the CAs, both valid today, naming `host`, and
    // `host` one the simulator stands in for (HostTable::isSimulatedHost).
    bool accepts(const QList<QByteArray> &chainDer, const QString &host) const;

private:
    QList<std::shared_ptr<x509_st>> m_cas;
};
