#pragma once
// Development setting: send every connection to a local marketplace
// simulator while URLs, Host headers and TLS SNI keep the real host names.
//
//   BRINDLEVOXTAR_SIMULATOR=HOST:TLSPORT:PLAINPORT
//       port 443 of any host -> HOST:TLSPORT, ports 80 and 8880 -> HOST:PLAINPORT
//   BRINDLEVOXTAR_SIMULATOR_CA=/path/ca.pem
//       a CA trusted in addition to the system's (verification stays on)
//
// Without BRINDLEVOXTAR_SIMULATOR nothing is redirected.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct SimulatorRedirect {
    QString host; // without brackets, also for IPv6
    int tlsPort = 0;
    int plainPort = 0;
    QString caFile; // empty: system CAs only

    // Parses "HOST:TLSPORT:PLAINPORT" (an IPv6 HOST may be bracketed).
    // On failure returns nullopt and, when error is given, says why.
    static std::optional<SimulatorRedirect> parse(const QString &spec, const QString &caFile,
                                                  QString *error = nullptr);

    // Reads the two environment variables; a malformed setting is reported
    // as a warning and gives no redirection.
    static std::optional<SimulatorRedirect> fromEnvironment();

    // curl CURLOPT_CONNECT_TO entries ("HOST:PORT:TO-HOST:TO-PORT", empty
    // HOST = any host).
    QList<QByteArray> connectToEntries() const;

    // The PEM bundle to trust: the system bundle followed by caFile. Empty
    // when there is no caFile or it cannot be read (reported as a warning).
    QByteArray trustBundle(const QByteArray &systemBundlePath) const;
};
