/*
 * Keeps cookies in a mutex-guarded list. A cookie is identified by its name, its domain (ignoring
 * case) and its path, so inserting one with the same identity replaces it. serialize writes one
 * raw cookie per line, and restore reads them back through insert. cookieStringFor joins the
 * unexpired cookies whose secure flag, domain and path fit the URL, longest paths first.
 */
#include "session/CookieJar.h"

#include "web/HostTable.h"

#include <QDateTime>
#include <QMutexLocker>

#include <algorithm>

bool CookieJar::sameCookie(const QNetworkCookie &a, const QNetworkCookie &b)
{
    // The value, expiry and flags play no part, so a newer value overwrites an older one.
    return a.name() == b.name() && a.domain().compare(b.domain(), Qt::CaseInsensitive) == 0 &&
           a.path() == b.path();
}

void CookieJar::insert(const QNetworkCookie &cookie, const QUrl &origin)
{
    QNetworkCookie c = cookie;
    if (c.domain().isEmpty() && origin.isValid())
        c.setDomain(origin.host()); // host-only cookie: exactly that host
    // An empty path is stored as "/", and remove does the same, so both agree on a cookie's
    // identity.
    if (c.path().isEmpty())
        c.setPath(QStringLiteral("/"));
    QMutexLocker lock(&m_lock);
    for (QNetworkCookie &existing : m_cookies) {
        if (sameCookie(existing, c)) {
            existing = c;
            return;
        }
    }
    m_cookies.append(c);
}

void CookieJar::remove(const QNetworkCookie &cookie)
{
    QNetworkCookie c = cookie;
    if (c.path().isEmpty())
        c.setPath(QStringLiteral("/"));
    QMutexLocker lock(&m_lock);
    m_cookies.removeIf([&](const QNetworkCookie &existing) { return sameCookie(existing, c); });
}

void CookieJar::clear()
{
    QMutexLocker lock(&m_lock);
    m_cookies.clear();
}

int CookieJar::size() const
{
    QMutexLocker lock(&m_lock);
    return int(m_cookies.size());
}

bool CookieJar::domainMatches(const QString &cookieDomain, const QString &host)
{
    return HostTable::isInDomain(host, cookieDomain);
}

bool CookieJar::pathMatches(const QString &cookiePath, const QString &requestPath)
{
    const QString path = requestPath.isEmpty() ? QStringLiteral("/") : requestPath;
    if (path == cookiePath)
        return true;
    // Example: the cookie path "/trade" matches "/trade/list" but not "/trades". at() stays in
    // range because path is known to be longer than cookiePath at this point.
    if (!path.startsWith(cookiePath))
        return false;
    return cookiePath.endsWith(QLatin1Char('/')) || path.at(cookiePath.size()) == QLatin1Char('/');
}

QByteArray CookieJar::serialize() const
{
    QMutexLocker lock(&m_lock);
    QByteArray out;
    for (const QNetworkCookie &c : m_cookies)
        out += c.toRawForm(QNetworkCookie::Full) + '\n';
    return out;
}

void CookieJar::restore(const QByteArray &text)
{
    for (const QByteArray &line : text.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        // Cookies without a domain are dropped here, because restore has no origin to fill one in.
        for (const QNetworkCookie &c : QNetworkCookie::parseCookies(line))
            if (!c.domain().isEmpty())
                insert(c);
    }
}

QString CookieJar::cookieStringFor(const QUrl &url) const
{
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> matching;
    {
        QMutexLocker lock(&m_lock);
        for (const QNetworkCookie &c : m_cookies) {
            if (c.isSecure() && !https)
                continue;
            // Session cookies never expire while they sit in the jar.
            if (!c.isSessionCookie() && c.expirationDate().toUTC() <= now)
                continue;
            if (!domainMatches(c.domain(), url.host()) || !pathMatches(c.path(), url.path()))
                continue;
            matching.append(c);
        }
    }
    // The stable sort keeps insertion order among cookies whose paths have the same length.
    std::stable_sort(matching.begin(), matching.end(), [](const QNetworkCookie &a, const QNetworkCookie &b) {
        return a.path().size() > b.path().size();
    });
    QString out;
    for (const QNetworkCookie &c : matching) {
        if (!out.isEmpty())
            out += QLatin1String("; ");
        out += QString::fromUtf8(c.name()) + QLatin1Char('=') + QString::fromUtf8(c.value());
    }
    return out;
}
