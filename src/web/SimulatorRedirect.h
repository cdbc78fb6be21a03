#pragma once
// Development setting: send every connection to a local marketplace
// simulator while URLs, Host headers and TLS SNI keep the real host names.
//
//   BRINDLEVOXTAR_SIMULATOR=HOST:TLSPORT:PLAINPORT
//       port 443 of any host -> HOST:TLSPORT, ports 80 and 8880 -> HOST:PLAINPORT
//   BRINDLEVOXTAR_SIMULATOR_CA=/path/ca.pem
//       a CA trusted in addition to the system's (verification stays on)
//
// Without BRINDLEVOXTAR_SIMULATOR, or with a value that does not parse,
// nothing is redirected and the CA is not trusted either. The CA vouches
// only for the marketplace's and the maker's hosts (see HostTable).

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

    // The largest CA file read; a CA certificate is about 1 KB.
    static constexpr qint64 kMaxCaFileBytes = 1024 * 1024;

    // The certificates of caFile that may vouch for the simulator, as PEM:
    // CA certificates valid today, nothing else of the file. Empty (with a
    // warning) when caFile is no regular file (a pipe would never end), is
    // larger than kMaxCaFileBytes, or holds no such certificate.
    QByteArray caPem() const;
    // The same check for PEM text.
    static QByteArray liveCaCertificates(const QByteArray &pem);

    // The PEM bundle to trust: the system bundle followed by caPem(). Empty
    // when there is no caFile or caPem() is empty.
    QByteArray trustBundle(const QByteArray &systemBundlePath) const;
    // The same with the CA certificates already read.
    static QByteArray trustBundle(const QByteArray &systemBundlePath, const QByteArray &caPem);
};
