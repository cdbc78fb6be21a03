/*
 * Builds OpenSSL certificate stores from PEM bundles and keeps one store per distinct bundle for
 * the whole process. forFile reads the file and hands its bytes to the bundle cache, so two paths
 * with the same contents share one store. Both caches sit behind one mutex. Failures are cached
 * too: a bundle or path that gave nullptr once gives nullptr again, without another parse or read.
 */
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

// Gives nullptr when the PEM yields no certificate or OpenSSL cannot allocate. Entries that hold
// no certificate (a lone key or CRL) are skipped.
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
    // The store keeps its own reference to each certificate it added, so freeing the parsed
    // entries leaves them alive.
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    if (!store || added == 0) {
        X509_STORE_free(store);
        return nullptr;
    }
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

// Stores by bundle and by file, alive for the process: connections may
// outlive static objects.
QMutex &cacheLock()
{
    static QMutex *lock = new QMutex;
    return *lock;
}

// Under cacheLock().
X509_STORE *storeForBundleLocked(const QByteArray &pem)
{
    static auto *byBundle = new QHash<QByteArray, X509_STORE *>;
    const auto known = byBundle->constFind(pem);
    if (known != byBundle->cend())
        return known.value();
    return *byBundle->insert(pem, parse(pem));
}

} // namespace

x509_store_st *forBundle(const QByteArray &pem)
{
    QMutexLocker locker(&cacheLock());
    return storeForBundleLocked(pem);
}

x509_store_st *forFile(const QByteArray &path)
{
    static auto *byFile = new QHash<QByteArray, X509_STORE *>;
    QMutexLocker locker(&cacheLock());
    const auto known = byFile->constFind(path);
    if (known != byFile->cend())
        return known.value();
    QFile file(QString::fromLocal8Bit(path));
    X509_STORE *store = file.open(QIODevice::ReadOnly) ? storeForBundleLocked(file.readAll()) : nullptr;
    byFile->insert(path, store);
    return store;
}

} // namespace TrustStore
