#pragma once
// The logged-in shop account: the browser's cookie string for the
// marketplace and the account name taken from it. Written on the UI thread,
// read by workers; every read is a copy taken under the one lock.

#include <QMutex>
#include <QString>

class MarketSession {
public:
    QString sessionCookies() const;
    QString accountName() const;
    void setSessionCookies(const QString &cookies);
    void setAccountName(const QString &name);
    void clear();

private:
    mutable QMutex m_lock;
    QString m_sessionCookies;
    QString m_accountName;
};
