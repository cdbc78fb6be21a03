#include "SimulatorRedirect.h"

#include <QFile>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcSimulator, "bv.web.simulator")
}

namespace {

using namespace Qt::StringLiterals;

constexpr char kSimulatorVar[] = "BRINDLEVOXTAR_SIMULATOR";
constexpr char kSimulatorCaVar[] = "BRINDLEVOXTAR_SIMULATOR_CA";

bool parsePort(QStringView text, int *port)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    // toInt accepts a sign and blanks; a port is plain digits.
    for (QChar c : text) {
        if (!c.isDigit() || c.unicode() > 127)
            return false;
    }
    if (!ok || value < 1 || value > 65535)
        return false;
    *port = value;
    return true;
}

} // namespace

std::optional<SimulatorRedirect> SimulatorRedirect::parse(const QString &spec, const QString &caFile, QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<SimulatorRedirect> {
        if (error)
            *error = why;
        return std::nullopt;
    };

    // Ports are the last two fields, so an IPv6 host keeps its colons.
    const qsizetype plainSep = spec.lastIndexOf(u':');
    const qsizetype tlsSep = plainSep > 0 ? spec.lastIndexOf(u':', plainSep - 1) : -1;
    if (tlsSep <= 0)
        return fail(u"expected HOST:TLSPORT:PLAINPORT, got \""_s + spec + u'"');

    SimulatorRedirect r;
    QStringView host = QStringView(spec).left(tlsSep);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        return fail(u"empty host in \""_s + spec + u'"');
    for (QChar c : host) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || u == u'.' || u == u'-' || u == u':' || u == u'_';
        if (!allowed)
            return fail(u"invalid character in host \""_s + host.toString() + u'"');
    }
    r.host = host.toString();

    if (!parsePort(QStringView(spec).mid(tlsSep + 1, plainSep - tlsSep - 1), &r.tlsPort))
        return fail(u"invalid TLS port in \""_s + spec + u'"');
    if (!parsePort(QStringView(spec).mid(plainSep + 1), &r.plainPort))
        return fail(u"invalid plain port in \""_s + spec + u'"');

    r.caFile = caFile;
    return r;
}

std::optional<SimulatorRedirect> SimulatorRedirect::fromEnvironment()
{
    if (!qEnvironmentVariableIsSet(kSimulatorVar))
        return std::nullopt;
    const QString spec = qEnvironmentVariable(kSimulatorVar).trimmed();
    const QString ca = qEnvironmentVariable(kSimulatorCaVar).trimmed();
    if (spec.isEmpty())
        return std::nullopt;
    QString error;
    auto r = parse(spec, ca, &error);
    if (!r) {
        qCWarning(lcSimulator).noquote() << kSimulatorVar << "ignored, no redirection:" << error;
        return std::nullopt;
    }
    if (!ca.isEmpty() && !QFile::exists(ca))
        qCWarning(lcSimulator).noquote() << kSimulatorCaVar << "names a missing file:" << ca;
    return r;
}

QList<QByteArray> SimulatorRedirect::connectToEntries() const
{
    const QByteArray target = host.contains(u':') ? '[' + host.toLatin1() + ']' : host.toLatin1();
    const QByteArray tls = target + ':' + QByteArray::number(tlsPort);
    const QByteArray plain = target + ':' + QByteArray::number(plainPort);
    return {":443:"_ba + tls, ":80:"_ba + plain, ":8880:"_ba + plain};
}

QByteArray SimulatorRedirect::trustBundle(const QByteArray &systemBundlePath) const
{
    if (caFile.isEmpty())
        return {};
    QFile ca(caFile);
    if (!ca.open(QIODevice::ReadOnly)) {
        qCWarning(lcSimulator).noquote() << "cannot read the simulator CA" << caFile << ":" << ca.errorString();
        return {};
    }
    QByteArray bundle;
    QFile system(QString::fromLocal8Bit(systemBundlePath));
    if (!systemBundlePath.isEmpty() && system.open(QIODevice::ReadOnly)) {
        bundle = system.readAll();
        if (!bundle.isEmpty() && !bundle.endsWith('\n'))
            bundle += '\n';
    } else {
        qCWarning(lcSimulator).noquote() << "system CA bundle not readable:" << QString::fromLocal8Bit(systemBundlePath);
    }
    bundle += ca.readAll();
    return bundle;
}
