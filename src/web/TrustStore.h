#pragma once
// The certificates TLS connections trust, parsed once per process for each
// PEM bundle. Every new connection used to parse the system's bundle (some
// 140 certificates) again, which took longer than fetching a list page.

#include <QByteArray>

struct x509_store_st;

namespace TrustStore {

// A store with every certificate of the PEM bundle and the verification
// flags curl would set on its own store (trusted certificates first,
// partial chains accepted); owned by the cache, alive for the process, safe
// to share between connections and threads. nullptr when the bundle holds
// no certificate.
x509_store_st *forBundle(const QByteArray &pem);

// The same for the bundle file at path (read once); nullptr when the file
// cannot be read or holds no certificate.
x509_store_st *forFile(const QByteArray &path);

} // namespace TrustStore
