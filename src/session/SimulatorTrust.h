#pragma once
// Whether a certificate chain that the browser refused was issued by the
// development simulator's CA (BRINDLEVOXTAR_SIMULATOR_CA). The browser then
// accepts it; any other certificate error stays an error.

#include <QByteArray>
#include <QList>
#include <QString>

class SimulatorTrust {
public:
    // Reads the CA named by the environment; untrusting when unset/unreadable.
    static SimulatorTrust fromEnvironment();
    explicit SimulatorTrust(const QByteArray &caPem = QByteArray());

    bool isActive() const { return !m_caPem.isEmpty(); }
    // chainDer: the server's chain, leaf first, DER encoded.
    bool accepts(const QList<QByteArray> &chainDer, const QString &host) const;

private:
    QByteArray m_caPem;
};
