/*
 * Turns repeated logout reports into at most one notice per login. m_marked blocks repeats until
 * loggedIn, with a non-empty account, clears it.
 */
#include "worker/LogoutNotice.h"

#include "worker/LogSink.h"

QString LogoutNotice::text() { return QStringLiteral("账号已经掉线，请重新登录。"); }

LogoutNotice::LogoutNotice(LogSink &window, std::function<void(bool)> mark)
    : m_window(window), m_mark(std::move(mark))
{
}

void LogoutNotice::loggedIn(const QString &account)
{
    if (account.isEmpty())
        return; // no account, no login: a mark shown stays
    m_account = account;
    if (m_marked) {
        m_marked = false;
        m_mark(false);
    }
}

void LogoutNotice::loggedOut()
{
    if (m_account.isEmpty() || m_marked)
        return;
    m_marked = true;
    m_mark(true);
    const QString line =
        m_shop.isEmpty() ? text() : QStringLiteral("店铺“") + m_shop + QStringLiteral("”：") + text();
    m_window.log(line, 0);
    m_window.showTrayBalloon(QStringLiteral("亲爱的 ") + m_account, line, 0);
}
