#pragma once
// Tells the seller once that the account has been logged out: a tray
// balloon, a line in the general log and a mark that stays until the next
// login. Workers report every login page they meet and the online check
// reports every three minutes; only the first report after a login counts.
// An account that was not logged in during this run cannot be logged out,
// so reports before the first login are ignored.

#include <QString>

#include <functional>

class LogSink;

class LogoutNotice {
public:
    // The text of the balloon, the log line and the mark.
    static QString text();

    // mark(true) shows the mark, mark(false) takes it away. Runs on the
    // window's thread, like every call here.
    LogoutNotice(LogSink &window, std::function<void(bool)> mark);

    // A login was detected for `account` (empty: none was found).
    void loggedIn(const QString &account);
    // A worker met the login page, or the online check found no login.
    void loggedOut();

    bool marked() const { return m_marked; }

    // Among several shops, the shop the account is of: its name then opens
    // the log line and the balloon. Empty (one shop): not named.
    void setShopName(const QString &shop) { m_shop = shop; }

private:
    LogSink &m_window;
    std::function<void(bool)> m_mark;
    QString m_account; // logged in during this run; empty before
    QString m_shop;
    bool m_marked = false;
};
