#include "session/SimulatorTrust.h"

#include <QFile>
#include <QLoggingCategory>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

Q_LOGGING_CATEGORY(lcTrust, "brindlevoxtar.session")

namespace {
struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
} // namespace

SimulatorTrust SimulatorTrust::fromEnvironment()
{
    if (qEnvironmentVariableIsEmpty("BRINDLEVOXTAR_SIMULATOR"))
        return SimulatorTrust();
    const QString path = qEnvironmentVariable("BRINDLEVOXTAR_SIMULATOR_CA");
    if (path.isEmpty())
        return SimulatorTrust();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        qCWarning(lcTrust) << "simulator CA not readable:" << path << f.errorString();
        return SimulatorTrust();
    }
    return SimulatorTrust(f.readAll());
}

SimulatorTrust::SimulatorTrust(const QByteArray &caPem) : m_caPem(caPem) {}

bool SimulatorTrust::accepts(const QList<QByteArray> &chainDer, const QString &host) const
{
    if (m_caPem.isEmpty() || chainDer.isEmpty())
        return false;
    BIO *bio = BIO_new_mem_buf(m_caPem.constData(), int(m_caPem.size()));
    X509Ptr ca(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    if (!ca)
        return false;
    const QByteArray &leafDer = chainDer.first();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(leafDer.constData());
    X509Ptr leaf(d2i_X509(nullptr, &p, long(leafDer.size())));
    if (!leaf)
        return false;
    // Issued by our CA, signed with its key, and naming the host asked for.
    if (X509_check_issued(ca.get(), leaf.get()) != X509_V_OK)
        return false;
    if (X509_verify(leaf.get(), X509_get0_pubkey(ca.get())) != 1)
        return false;
    const QByteArray h = host.toUtf8();
    return X509_check_host(leaf.get(), h.constData(), size_t(h.size()), 0, nullptr) == 1;
}
