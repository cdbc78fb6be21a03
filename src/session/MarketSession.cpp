/*
 * Each accessor holds m_lock only for one copy or assignment, so no reader sees a half-written
 * string; the two fields are not locked together across calls.
 */
#include "session/MarketSession.h"

#include <QMutexLocker>

QString MarketSession::sessionCookies() const
{
    QMutexLocker lock(&m_lock);
    return m_sessionCookies;
}

QString MarketSession::accountName() const
{
    QMutexLocker lock(&m_lock);
    return m_accountName;
}

void MarketSession::setSessionCookies(const QString &cookies)
{
    QMutexLocker lock(&m_lock);
    m_sessionCookies = cookies;
}

void MarketSession::setAccountName(const QString &name)
{
    QMutexLocker lock(&m_lock);
    m_accountName = name;
}

void MarketSession::clear()
{
    QMutexLocker lock(&m_lock);
    m_sessionCookies.clear();
    m_accountName.clear();
}
