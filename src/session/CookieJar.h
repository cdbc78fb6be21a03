#pragma once
// The browser's cookies as the program reads them: a mirror of the browser
// profile's cookie store (HttpOnly cookies included), answering "which
// cookies would the browser send to this URL". Thread-safe.

#include <QList>
#include <QMutex>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>

class CookieJar {
public:
    // A cookie the browser stored or replaced (same name, domain and path
    // replace). origin is the page it came from, for host-only cookies.
    void insert(const QNetworkCookie &cookie, const QUrl &origin = QUrl());
    void remove(const QNetworkCookie &cookie);
    void clear();

    // "name=value; name=value" for url: domain match including parent
    // domains, path prefix, secure cookies only for https, expired ones
    // left out. Longer paths first, then older cookies first, as browsers
    // send them. Empty when none match.
    QString cookieStringFor(const QUrl &url) const;

    int size() const;

    // The whole jar as text (one raw Set-Cookie form a line) and back, so
    // the browser's cookies can be kept beside its profile between runs.
    QByteArray serialize() const;
    void restore(const QByteArray &text);

private:
    static bool sameCookie(const QNetworkCookie &a, const QNetworkCookie &b);
    static bool domainMatches(const QString &cookieDomain, const QString &host);
    static bool pathMatches(const QString &cookiePath, const QString &requestPath);

    mutable QMutex m_lock;
    QList<QNetworkCookie> m_cookies;
};
