#include "web/TrustStore.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace TrustStore {

namespace {

X509_STORE *parse(const QByteArray &pem)
{
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio)
        return nullptr;
    STACK_OF(X509_INFO) *infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!infos)
        return nullptr;
    X509_STORE *store = X509_STORE_new();
    int added = 0;
    for (int i = 0; store && i < sk_X509_INFO_num(infos); ++i) {
        const X509_INFO *info = sk_X509_INFO_value(infos, i);
        if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1)
            ++added;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    if (!store || added == 0) {
        X509_STORE_free(store);
        return nullptr;
    }
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

struct Cache {
    QMutex lock;
    QHash<QByteArray, X509_STORE *> byBundle;
    QHash<QByteArray, X509_STORE *> byFile;
};

Cache &cache()
{
    static Cache *c = new Cache; // alive for the process: connections may outlive statics
    return *c;
}

} // namespace

x509_store_st *forBundle(const QByteArray &pem)
{
    Cache &c = cache();
    QMutexLocker locker(&c.lock);
    const auto known = c.byBundle.constFind(pem);
    if (known != c.byBundle.cend())
        return known.value();
    X509_STORE *store = parse(pem);
    c.byBundle.insert(pem, store);
    return store;
}

x509_store_st *forFile(const QByteArray &path)
{
    {
        Cache &c = cache();
        QMutexLocker locker(&c.lock);
        const auto known = c.byFile.constFind(path);
        if (known != c.byFile.cend())
            return known.value();
    }
    QFile file(QString::fromLocal8Bit(path));
    X509_STORE *store = file.open(QIODevice::ReadOnly) ? forBundle(file.readAll()) : nullptr;
    Cache &c = cache();
    QMutexLocker locker(&c.lock);
    c.byFile.insert(path, store);
    return store;
}

} // namespace TrustStore
