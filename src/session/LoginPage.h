#pragma once
// The "网页" page: the embedded browser the seller logs in with, its address
// bar, and the account detection once the account's own page shows. It owns
// the browser profile that every browser page of the program shares.

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QWebEngineView;

class BrowserSession;
class MarketSession;

class LoginPage : public QWidget {
    Q_OBJECT
public:
    // The browser keeps its profile (cookies, the login) in profileDir,
    // under profileName (each shop's profile has a name of its own).
    LoginPage(MarketSession &session, const QString &profileDir, QWidget *parent = nullptr,
              const QString &profileName = QStringLiteral("Brindlevoxtar"));

    static QString loginUrl();

    // The start-up state of the page's controls.
    void InitMainControls();
    void OpenLoginPage();

    QString GetBrowserCookies(const QString &url) const;
    // Reads the session cookies from the browser when none are held, and the
    // account name from them.
    void ReadSessionCookies();
    void DetectAccount();

    BrowserSession *browser() const { return m_browser; }
    // Closes the page and the browser profile, which then writes its cookies
    // and the login to disk. Pages of other owners on the profile must be
    // gone first. The browser is gone afterwards.
    void closeBrowser();

Q_SIGNALS:
    // A line for the window's log (log types as for workers).
    void logLine(const QString &value, int logType);
    // The account was read again after a login; the session holds its name,
    // empty when none was found.
    void accountDetected();

public:
    // Controls, named as their objectName.
    QWidget *pnlInfo = nullptr;
    QLabel *lbl1 = nullptr;
    QWidget *pnlWebControl = nullptr;
    QLineEdit *leURL = nullptr;
    QPushButton *btnOpen = nullptr;
    QPushButton *btnRefresh = nullptr;
    QPushButton *btnStop = nullptr;
    QWebEngineView *wb = nullptr;
    QStatusBar *statWeb = nullptr;

private:
    void showAddress(const QString &url);
    void wbTitleChange(const QString &title);

    MarketSession &m_session;
    BrowserSession *m_browser = nullptr;
};
