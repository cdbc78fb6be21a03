/*
 * Builds the page top to bottom: an info strip, an address bar, a web view whose page comes from a
 * BrowserSession on the given profile, and a status bar, then wires the view's signals to the
 * address bar and status text. OpenLoginPage loads the login address. When a page title marks the
 * account's own page, wbTitleChange waits a second and then runs DetectAccount. DetectAccount
 * drops the held cookies, reads fresh ones from the browser and derives the account name, storing
 * both in the shared MarketSession before it emits logLine and accountDetected.
 */
#include "session/LoginPage.h"

#include "session/AccountName.h"
#include "session/BrowserSession.h"
#include "session/MarketSession.h"
#include "web/HostTable.h"
#include "widgets/NamedControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>

using namespace widgets;

LoginPage::LoginPage(MarketSession &session, const QString &profileDir, QWidget *parent, const QString &profileName)
    : QWidget(parent), m_session(session)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnlInfo = named(new QWidget, "pnlInfo", QStringLiteral("登录提示"));
    pnlInfo->setFixedHeight(24);
    pnlInfo->setAutoFillBackground(true);
    pnlInfo->setStyleSheet(QStringLiteral("background: white;"));
    auto *infoLayout = new QHBoxLayout(pnlInfo);
    infoLayout->setContentsMargins(8, 0, 8, 0);
    lbl1 = named(new QLabel(QStringLiteral("请在以下页面登录您的店铺账号")), "lbl1",
                 QStringLiteral("请在以下页面登录您的店铺账号"));
    infoLayout->addWidget(lbl1);
    layout->addWidget(pnlInfo);

    pnlWebControl = named(new QWidget, "pnlWebControl", QStringLiteral("地址栏"));
    pnlWebControl->setFixedHeight(27);
    pnlWebControl->setStyleSheet(QStringLiteral("#pnlWebControl { background: white; border-bottom: 1px solid #a0a0a0; }"));
    pnlWebControl->setAttribute(Qt::WA_StyledBackground);
    auto *bar = new QHBoxLayout(pnlWebControl);
    bar->setContentsMargins(4, 1, 4, 2);
    leURL = named(new QLineEdit, "leURL", QStringLiteral("链接"));
    btnOpen = button("btnOpen", QStringLiteral("打开"));
    btnRefresh = button("btnRefresh", QStringLiteral("刷新"));
    btnStop = button("btnStop", QStringLiteral("停止"));
    bar->addWidget(labelFor(QStringLiteral("链接"), leURL));
    bar->addWidget(leURL, 1);
    bar->addWidget(btnOpen);
    bar->addWidget(btnRefresh);
    bar->addWidget(btnStop);
    layout->addWidget(pnlWebControl);

    static bool routed = false; // the browser reads its switches once per process
    if (!routed) {
        BrowserSession::applySimulatorRouting();
        routed = true;
    }
    // m_browser is freed only by closeBrowser, and the view's page comes from it, which is why
    // closeBrowser deletes wb first.
    m_browser = new BrowserSession(profileDir, this, profileName);
    wb = named(new QWebEngineView, "wb", QStringLiteral("网页浏览器"));
    BrowserPage *webPage = m_browser->newPage(wb);
    wb->setPage(webPage);
    layout->addWidget(wb, 1);
    connect(wb, &QWebEngineView::urlChanged, this, [this](const QUrl &url) {
        // The page shown, after its redirects; an address being typed stays.
        if (url.isEmpty() || url.scheme() == QLatin1String("about") || (leURL->hasFocus() && leURL->isModified()))
            return;
        showAddress(url.toString());
    });
    connect(webPage, &QWebEnginePage::linkHovered, this, [this](const QString &link) { statWeb->showMessage(link); });
    connect(webPage, &QWebEnginePage::loadStarted, this, [this] { statWeb->showMessage(QStringLiteral("正在打开网页...")); });
    connect(webPage, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        statWeb->showMessage(ok ? QStringLiteral("完成") : QStringLiteral("无法打开网页"));
    });
    connect(wb, &QWebEngineView::titleChanged, this, &LoginPage::wbTitleChange);
    connect(btnOpen, &QPushButton::clicked, this, [this] { wb->load(QUrl::fromUserInput(leURL->text().trimmed())); });
    // Enter in the address field clicks Open, so both load through the lambda above.
    connect(leURL, &QLineEdit::returnPressed, btnOpen, &QPushButton::click);
    connect(btnRefresh, &QPushButton::clicked, wb, &QWebEngineView::reload);
    connect(btnStop, &QPushButton::clicked, wb, &QWebEngineView::stop);

    statWeb = named(new QStatusBar, "statWeb", QStringLiteral("网页状态"));
    statWeb->setSizeGripEnabled(false);
    layout->addWidget(statWeb);
}

void LoginPage::closeBrowser()
{
    // The view's page lives on the profile: it goes first.
    delete wb;
    // With m_browser null, GetBrowserCookies returns an empty string instead of reaching a freed
    // session.
    wb = nullptr;
    delete m_browser;
    m_browser = nullptr;
}

void LoginPage::InitMainControls()
{
    btnOpen->setFlat(true);
    btnRefresh->setFlat(true);
    btnStop->setFlat(true);
}

QString LoginPage::loginUrl()
{
    // The redirect target is written already percent-encoded (%3A for ':', %2F for '/', %3F and
    // %26 for '?' and '&'), so the account home host name is spliced between encoded pieces
    // unescaped.
    return HostTable::url(Scheme::Https, HostRole::LoginHost,
                          QString(QStringLiteral("/member/login.jhtml?from=taobaoindex&f=top&style=&sub=true&redirect_url=https%3A%2F%2F") +
                              HostTable::hostName(HostRole::AccountHomeHost) +
                              QStringLiteral("%2Fmy_taobao.htm%3Fsns%3Dtrue%26single%3Dtrue")));
}

void LoginPage::OpenLoginPage()
{
    // The info strip that DetectAccount hides is shown again, and the address is filled before
    // loading so the bar shows it while the page is still loading.
    pnlInfo->setVisible(true);
    showAddress(loginUrl());
    wb->load(QUrl(loginUrl()));
}

void LoginPage::showAddress(const QString &url)
{
    leURL->setText(url);
    leURL->setCursorPosition(0); // the host first, not the end of a long query
}

void LoginPage::wbTitleChange(const QString &title)
{
    // Each matching title change queues its own DetectAccount, so a title that changes twice on
    // the account page runs detection twice.
    if (!title.contains(QStringLiteral("我的淘宝"), Qt::CaseInsensitive))
        return;
    // Let the account page settle (and its cookies reach the jar) first;
    // a timer keeps the window responsive meanwhile.
    QTimer::singleShot(1000, this, &LoginPage::DetectAccount);
}

QString LoginPage::GetBrowserCookies(const QString &url) const
{
    return m_browser ? m_browser->GetBrowserCookies(url) : QString();
}

void LoginPage::ReadSessionCookies()
{
    // Only an empty session string is refilled, so cookies already held are kept; DetectAccount
    // empties it first to force a fresh read from the portal host's root.
    if (m_session.sessionCookies().isEmpty())
        m_session.setSessionCookies(GetBrowserCookies(HostTable::url(Scheme::Https, HostRole::PortalHost, u"/")));
    // The name is recomputed from whatever the session now holds, even when no cookies were found.
    m_session.setAccountName(accountNameFromCookies(m_session.sessionCookies()));
}

void LoginPage::DetectAccount()
{
    pnlInfo->setVisible(false);
    // Clearing the name before the cookies means another thread reading between these steps sees
    // no account rather than the previous one.
    m_session.setAccountName(QString());
    // A login may be another shop's: its cookies replace the last ones.
    m_session.setSessionCookies(QString());
    ReadSessionCookies();
    const QString account = m_session.accountName();
    if (!account.isEmpty())
        Q_EMIT logLine(QStringLiteral("Login Success,当前店铺账号为：") + account, 0);
    else
        Q_EMIT logLine(QStringLiteral("获取登录账号失败。"), 0);
    // Emitted on success and on failure alike; listeners read the name from the session, which is
    // empty on failure.
    Q_EMIT accountDetected();
}
