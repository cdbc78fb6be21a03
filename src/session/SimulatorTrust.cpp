/*
 * Parses the simulator's CA certificates into OpenSSL objects once, then judges a refused chain
 * from its leaf alone: the leaf must be within its validity period, name the host, and have been
 * issued and signed by one CA that is itself valid.
 */
#include "session/SimulatorTrust.h"

#include "web/HostTable.h"
#include "web/SimulatorRedirect.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

bool validNow(const X509 *cert)
{
    // X509_cmp_current_time is negative for times before now, positive after, and 0 on error, so
    // this holds only strictly inside the period.
    return X509_cmp_current_time(X509_get0_notBefore(cert)) < 0 && X509_cmp_current_time(X509_get0_notAfter(cert)) > 0;
}

} // namespace

SimulatorTrust SimulatorTrust::fromEnvironment()
{
    const std::optional<SimulatorRedirect> redirect = SimulatorRedirect::fromEnvironment();
    if (!redirect)
        return SimulatorTrust();
    return SimulatorTrust(redirect->caPem());
}

SimulatorTrust::SimulatorTrust(const QByteArray &caPem)
{
    const QByteArray live = SimulatorRedirect::liveCaCertificates(caPem);
    BIO *bio = BIO_new_mem_buf(live.constData(), int(live.size()));
    if (!bio)
        return;
    // Reading stops at the buffer's end or at the first block that does not parse; ERR_clear_error
    // then drops the error that stop leaves queued.
    while (X509 *ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
        m_cas.append(std::shared_ptr<X509>(ca, X509Free()));
    ERR_clear_error();
    BIO_free(bio);
}

bool SimulatorTrust::accepts(const QList<QByteArray> &chainDer, const QString &host) const
{
    if (m_cas.isEmpty() || chainDer.isEmpty() || !HostTable::isSimulatedHost(host))
        return false;
    const QByteArray &leafDer = chainDer.first();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(leafDer.constData());
    // d2i_X509 advances p; the chain's other certificates are never read.
    X509Ptr leaf(d2i_X509(nullptr, &p, long(leafDer.size())));
    if (!leaf || !validNow(leaf.get()))
        return false;
    const QByteArray h = host.toUtf8();
    if (X509_check_host(leaf.get(), h.constData(), size_t(h.size()), 0, nullptr) != 1)
        return false;
    for (const std::shared_ptr<X509> &ca : m_cas) {
        // Issued by the CA and signed with its key, while the CA is valid.
        if (validNow(ca.get()) && X509_check_issued(ca.get(), leaf.get()) == X509_V_OK
            && X509_verify(leaf.get(), X509_get0_pubkey(ca.get())) == 1)
            return true;
    }
    return false;
}
