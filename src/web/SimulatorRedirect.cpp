/*
 * Turns the simulator setting into a connection redirect and an extra trust anchor. parse splits
 * HOST:TLSPORT:PLAINPORT from the right, fromEnvironment reads both variables and drops a
 * malformed spec with a warning, and connectToEntries turns the result into curl connect-to lines.
 * On the CA side, caPem reads the named file without blocking and keeps only the CA certificates
 * valid now (liveCaCertificates), and trustBundle puts them after the system bundle. When no
 * usable CA certificate is found, the bundle is empty.
 */
#include "SimulatorRedirect.h"

#include <QFile>
#include <QLoggingCategory>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // An empty field leaves ok false and fails here; "080" passes the digit loop and gives 80,
    // while "+80" or " 80" was already rejected there.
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
    // The plainSep > 0 guard keeps -1 from reaching lastIndexOf, where it would mean "from the
    // end". For example, "::1:8443:8080" gives plainSep 8, tlsSep 3 and host "::1"; a spec with
    // one colon, or starting with ':', fails the next test.
    const qsizetype tlsSep = plainSep > 0 ? spec.lastIndexOf(u':', plainSep - 1) : -1;
    if (tlsSep <= 0)
        return fail(u"expected HOST:TLSPORT:PLAINPORT, got \""_s + spec + u'"');

    SimulatorRedirect r;
    QStringView host = QStringView(spec).left(tlsSep);
    // The brackets are stripped so host stays bare, as the field requires; connectToEntries adds
    // them again.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        return fail(u"empty host in \""_s + spec + u'"');
    // Only ASCII letters, digits, '.', '-', ':' and '_' are accepted, so nothing else can reach
    // the connect-to line.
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
    // A colon marks an IPv6 host, which needs brackets so the port that follows can be told apart:
    // "::1" with TLS port 8443 gives "[::1]:8443".
    const QByteArray target = host.contains(u':') ? '[' + host.toLatin1() + ']' : host.toLatin1();
    const QByteArray tls = target + ':' + QByteArray::number(tlsPort);
    const QByteArray plain = target + ':' + QByteArray::number(plainPort);
    // The source host is left empty so each entry applies to every host, e.g. ":443:[::1]:8443".
    return {":443:"_ba + tls, ":80:"_ba + plain, ":8880:"_ba + plain};
}

namespace {

struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};

// The file's bytes when it is a regular file of at most maxBytes; else
// nullopt and why. Opened without waiting (a pipe or device must not block
// the caller) and checked on the open file, not on its name.
std::optional<QByteArray> readSmallRegularFile(const QString &path, qint64 maxBytes, QString *why)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps open from waiting for a writer on a FIFO; all later checks use this
    // descriptor, so they apply to the file actually read.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    std::optional<QByteArray> content;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
        *why = u"not a regular file"_s;
    } else if (st.st_size > maxBytes) {
        *why = u"larger than "_s + QString::number(maxBytes) + u" bytes"_s;
    } else {
        // The buffer is one byte over the cap, so a file that grew after fstat fills it and is
        // caught by the size check below.
        QByteArray data(qsizetype(maxBytes) + 1, Qt::Uninitialized);
        qsizetype filled = 0;
        for (;;) {
            const ssize_t n = ::read(fd, data.data() + filled, size_t(data.size() - filled));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *why = QString::fromLocal8Bit(std::strerror(errno));
                break;
            }
            filled += n;
            // Stops at end of file, or once the buffer is full.
            if (n == 0 || filled == data.size())
                break;
        }
        if (filled > maxBytes) // grew since it was looked at
            *why = u"larger than "_s + QString::number(maxBytes) + u" bytes"_s;
        else if (why->isEmpty())
            content = data.left(filled);
    }
    ::close(fd);
    return content;
}

} // namespace

QByteArray SimulatorRedirect::liveCaCertificates(const QByteArray &pem)
{
    QByteArray out;
    BIO *in = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    BIO *kept = BIO_new(BIO_s_mem());
    if (!in || !kept) {
        BIO_free(in);
        BIO_free(kept);
        return out;
    }
    // Reads certificates until PEM parsing returns null; the unique_ptr frees each one at the end
    // of its pass.
    while (std::unique_ptr<X509, X509Free> cert{PEM_read_bio_X509(in, nullptr, nullptr, nullptr)}) {
        // basicConstraints CA:TRUE, and neither expired nor not yet valid:
        // a server certificate must not become a trust anchor of its own.
        const bool ca = X509_check_ca(cert.get()) == 1;
        // notBefore must compare as earlier than now and notAfter as later; an error result of 0
        // fails both tests.
        const bool live = X509_cmp_current_time(X509_get0_notBefore(cert.get())) < 0
            && X509_cmp_current_time(X509_get0_notAfter(cert.get())) > 0;
        if (ca && live)
            PEM_write_bio_X509(kept, cert.get());
    }
    ERR_clear_error(); // the end of the text reads as "no start line"
    char *data = nullptr;
    // The pointer refers to kept's own memory, so the bytes are copied into out before kept is
    // freed.
    const long n = BIO_get_mem_data(kept, &data);
    if (n > 0)
        out = QByteArray(data, qsizetype(n));
    BIO_free(in);
    BIO_free(kept);
    return out;
}

QByteArray SimulatorRedirect::caPem() const
{
    if (caFile.isEmpty())
        return {};
    QString why;
    // why starts empty here, as readSmallRegularFile requires.
    const std::optional<QByteArray> file = readSmallRegularFile(caFile, kMaxCaFileBytes, &why);
    if (!file) {
        qCWarning(lcSimulator).noquote() << "simulator CA not used:" << caFile << ":" << why;
        return {};
    }
    const QByteArray pem = liveCaCertificates(*file);
    if (pem.isEmpty())
        qCWarning(lcSimulator).noquote() << "simulator CA not used:" << caFile << "holds no valid CA certificate";
    return pem;
}

QByteArray SimulatorRedirect::trustBundle(const QByteArray &systemBundlePath) const
{
    return trustBundle(systemBundlePath, caPem());
}

QByteArray SimulatorRedirect::trustBundle(const QByteArray &systemBundlePath, const QByteArray &ca)
{
    // With no CA there is no bundle at all, not one holding only the system certificates.
    if (ca.isEmpty())
        return {};
    QByteArray bundle;
    QFile system(QString::fromLocal8Bit(systemBundlePath));
    if (!systemBundlePath.isEmpty() && system.open(QIODevice::ReadOnly)) {
        bundle = system.readAll();
        // Without the added newline, the CA's first PEM line would join the system bundle's last
        // line.
        if (!bundle.isEmpty() && !bundle.endsWith('\n'))
            bundle += '\n';
    } else {
        // The bundle then holds only the CA certificates.
        qCWarning(lcSimulator).noquote() << "system CA bundle not readable:" << QString::fromLocal8Bit(systemBundlePath);
    }
    bundle += ca;
    return bundle;
}
