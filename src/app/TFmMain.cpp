#include "app/TFmMain.h"

#include "app/BrowserPageLoader.h"
#include "app/DesktopNotifications.h"
#include "app/LogPage.h"
#include "app/MainWindowPort.h"
#include "app/RememberedPageChoices.h"
#include "app/WindowPlacement.h"
#include "app/ShopBar.h"
#include "items/ItemMgrPage.h"
#include "rating/CommentPage.h"
#include "session/LoginPage.h"
#include "shop/Shop.h"
#include "shop/ShopList.h"
#include "shelving/UpDownPage.h"
#include "store/Database.h"
#include "store/UserSettings.h"
#include "update/TFmUpdate.h"
#include "web/BrowserFetch.h"
#include "web/SimulatorRedirect.h"
#include "widgets/NamedControls.h"
#include "worker/LogLine.h"
#include "worker/LogoutNotice.h"
#include "worker/UiHandOver.h"
#include "worker/WorkerThread.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEvent>
#include <QMessageBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <utility>

using widgets::named;

namespace {

// The program's icon in the sizes desktops ask for (data/icons), the
// same images the desktop entry installs.
QIcon appIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/appicon/%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

QString TFmMain::programFolder(const QString &appDir)
{
    QString folder = appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

static void initAppIconResource() { Q_INIT_RESOURCE(appicon); } // bv_gui is a static library

TFmMain::TFmMain(const QString &appDir, MessageSink messages, QWidget *parent)
    : TFmMain(appDir, std::move(messages), shop::ShopList::defaultShopName(), QString(), parent)
{
}

TFmMain::TFmMain(const QString &appDir, MessageSink messages, const QString &shopName, const QString &shopFolder,
                 QWidget *parent)
    : QMainWindow(parent),
      // The default shop keeps its files in the program's folder.
      m_shop(std::make_unique<shop::Shop>(shopName, shopFolder.isEmpty() ? programFolder(appDir) : shopFolder)),
      Session(m_shop->session()), showMessage(std::move(messages))
{
    initAppIconResource();
    AppDir = programFolder(appDir);
    LogDir = m_shop->logDir();
    m_port = std::make_unique<MainWindowPort>(this);
    m_logFlush = new QTimer(this);
    m_logFlush->setSingleShot(true);
    connect(m_logFlush, &QTimer::timeout, this, &TFmMain::flushSomeWorkerLog);
    if (!showMessage)
        showMessage = [this](const QString &text) { QMessageBox::information(this, windowTitle(), text); };
    m_trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    m_notifications = std::make_unique<DesktopNotifications>();
    // The pages work with the shop from the start; its database file is
    // opened once the window has started up.
    connect(m_shop.get(), &shop::Shop::workerEnded, this, &TFmMain::onWorkerFinished);
    buildUi();
    FormCreate();
}

TFmMain::~TFmMain()
{
    // Workers that end in time are deleted here; one that does not is left
    // running rather than destroyed under its own feet.
    stopWorkers(std::chrono::seconds(5));
    m_choices.reset(); // stores what is pending while the window can still log
    m_shop->deleteEndedWorkers();
    closeBrowser();
}

void TFmMain::closeBrowser()
{
    // Browser pages must go before the profile they live on.
    delete m_pageLoader;
    m_pageLoader = nullptr;
    m_loginPage->closeBrowser();
}

bool TFmMain::stopWorkers(std::chrono::milliseconds bound)
{
    // The schedule would start new shelving jobs while we wait below.
    m_upDownPage->tmrUpDownItem->stop();
    if (m_pageLoader)
        m_pageLoader->close();
    m_shop->requestStopAll();
    const QDeadlineTimer deadline(bound);
    for (;;) {
        if (!m_shop->anyStartedRunning())
            return true;
        if (deadline.hasExpired())
            return false;
        // A worker may be waiting for the window (a log line, a grid cell).
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// ---------------------------------------------------------------- layout

void TFmMain::buildUi()
{
    setObjectName(QStringLiteral("FmMain"));
    resize(801, 517 + 22);

    shop::Shop &shop = *m_shop;
    // Each shop's browser profile has a name of its own; the default
    // shop's is the one it always had.
    const bool defaultShop = shop.folder() == AppDir;
    m_loginPage = new LoginPage(shop.session(), shop.browserProfileDir(), nullptr,
                                defaultShop ? QStringLiteral("Brindlevoxtar")
                                            : QStringLiteral("Brindlevoxtar-") + QDir(shop.folder()).dirName());
    const MessageSink message = [this](const QString &text) { showMessage(text); };
    m_commentPage = new CommentPage({shop, *m_port, shop.session(), shop.users(), shop.database(), shop.folder(),
                                     shop.dump(),
                                     [this](const QString &url) { return m_loginPage->GetBrowserCookies(url); },
                                     message});
    m_itemPage = new ItemMgrPage({shop, *m_port, shop.session(), shop.database(), shop.dump(), shop.folder(), message});
    m_upDownPage = new UpDownPage({shop, *m_port, shop.session(), shop.dump(), shop.database()});
    m_logPage = new LogPage;

    pgc = named(new QTabWidget, "pgc", QStringLiteral("功能页"));
    pgc->setIconSize(QSize(32, 32));
    // Every caption whole, whatever the desktop's style prefers: the strip
    // is as wide as its tabs.
    pgc->setUsesScrollButtons(false);
    pgc->setElideMode(Qt::ElideNone);
    QStyle *st = style();
    struct PageDef {
        QWidget *widget;
        const char *name;
        QString caption;
        QStyle::StandardPixmap icon;
    };
    const PageDef pages[] = {
        // A linked page: the network drive's image has no 32-pixel size.
        {m_loginPage, "tsWeb", QStringLiteral("网页"), QStyle::SP_FileLinkIcon},
        {m_commentPage, "tsComment", QStringLiteral("自动评价"), QStyle::SP_DialogYesButton},
        {m_itemPage, "tsItemMgr", QStringLiteral("宝贝管理"), QStyle::SP_FileDialogDetailedView},
        {m_upDownPage, "tsUpDownTimer", QStringLiteral("上/下架管理"), QStyle::SP_BrowserReload},
        {m_logPage, "tsLog", QStringLiteral("日志"), QStyle::SP_FileDialogContentsView},
        {new QWidget, "tsUpdate", QStringLiteral("软件升级"), QStyle::SP_ArrowUp},
        {new QWidget, "tsExit", QStringLiteral("退出"), QStyle::SP_DialogCloseButton},
    };
    for (const PageDef &page : pages) {
        named(page.widget, page.name, page.caption);
        pgc->addTab(page.widget, st->standardIcon(page.icon), page.caption);
    }
    shopBar = new ShopBar;
    shopBar->setShops({shop.name()}, 0, false);
    auto *central = new QWidget;
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    centralLayout->addWidget(shopBar);
    centralLayout->addWidget(pgc, 1);
    setCentralWidget(central);
    connect(pgc, &QTabWidget::currentChanged, this, &TFmMain::pgcChange);

    // Beside the tabs, so it is in sight on every page whose choices it
    // keeps, and before a login tells the seller that it waits for one.
    m_choices = std::make_unique<RememberedPageChoices>(
        shop.database(), shop.session(), m_upDownPage->rememberedControls() + m_itemPage->rememberedControls(),
        [this](const QString &line) { Log(line, 0); }, message);
    m_choices->switchBox()->placeBeside(pgc);
    m_choices->switchBox()->show();

    // Between the pages: a login loads the account's rating settings (and
    // starts auto rating when they ask for it), and an item job reads the
    // login's cookies first.
    connect(m_loginPage, &LoginPage::logLine, this, &TFmMain::Log);
    connect(m_loginPage, &LoginPage::accountDetected, m_commentPage, &CommentPage::LoadSettingsAndAutoStart);
    connect(m_loginPage, &LoginPage::accountDetected, m_itemPage, &ItemMgrPage::loadPriceLimits);
    connect(m_loginPage, &LoginPage::accountDetected, m_upDownPage, &UpDownPage::loadPlan);
    connect(m_loginPage, &LoginPage::accountDetected, m_choices.get(), &RememberedPageChoices::accountDetected);
    connect(m_itemPage, &ItemMgrPage::sessionNeeded, m_loginPage, &LoginPage::ReadSessionCookies);

    stat = named(new QStatusBar, "stat", QStringLiteral("状态栏"));
    setStatusBar(stat);
    lblLoggedOut = named(new QLabel(LogoutNotice::text()), "lblLoggedOut", LogoutNotice::text());
    lblLoggedOut->setStyleSheet(QStringLiteral("QLabel { color: #c00000; font-weight: bold; }"));
    lblLoggedOut->hide();
    stat->addWidget(lblLoggedOut);
    pbItemJob = named(new QProgressBar, "pbItemJob", QStringLiteral("宝贝管理进度"));
    pbReadPrice = named(new QProgressBar, "pbReadPrice", QStringLiteral("读取对应价格进度"));
    for (QProgressBar *bar : {pbItemJob, pbReadPrice}) {
        bar->setMinimumWidth(260);
        bar->setTextVisible(true);
        // A bar keeps its place while hidden: one appearing at a job's start
        // would otherwise lay the whole window out and repaint it.
        QSizePolicy keepPlace = bar->sizePolicy();
        keepPlace.setRetainSizeWhenHidden(true);
        bar->setSizePolicy(keepPlace);
        bar->hide();
        stat->addPermanentWidget(bar);
    }
    m_logoutNotice = std::make_unique<LogoutNotice>(*m_port, [this](bool on) { lblLoggedOut->setVisible(on); });
    // Only a login seen in this run makes a later login page a logout.
    connect(m_loginPage, &LoginPage::accountDetected, this,
            [this] { m_logoutNotice->loggedIn(Session.accountName()); });

    setupTray();
}

void TFmMain::setupTray()
{
    icoTray = new QSystemTrayIcon(this);
    icoTray->setObjectName(QStringLiteral("icoTray"));
    connect(icoTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            icoTrayClick();
    });
}

// ---------------------------------------------------------------- start-up

void TFmMain::FormCreate()
{
    FirstShow = true;
    InitMainControls();
    QApplication::setApplicationDisplayName(QString());
    QString title = QStringLiteral("Quellmarde-Brindlevoxtar");
    // Nobody should drive a redirected program without knowing it.
    if (const std::optional<SimulatorRedirect> sim = SimulatorRedirect::fromEnvironment()) {
        const QString where = sim->host + QLatin1Char(':') + QString::number(sim->tlsPort);
        title += QStringLiteral(" [simulator ") + where + QLatin1Char(']');
        Log(QStringLiteral("注意：模拟器转发已开启，所有连接都发往模拟器 ") + where, 0);
    }
    setWindowTitle(title);
    QApplication::setWindowIcon(appIcon());
    setWindowIcon(QApplication::windowIcon());
    OpenDatabase();
    m_commentPage->SetCommentBusy(false);
    m_itemPage->SetItemMgrBusy(false);
    m_upDownPage->tmrUpDownItem->start();
    placeWindow();
}

void TFmMain::placeWindow()
{
    if (!WindowPlacement(AppDir).restore(*this)) {
        // Unmaximised, the window is its designed size at the screen's centre.
        if (const QScreen *screen = this->screen()) {
            QRect normal(QPoint(), size());
            normal.moveCenter(screen->availableGeometry().center());
            move(normal.topLeft());
        }
        setWindowState(windowState() | Qt::WindowMaximized);
    }
    // The state is set before the window is first shown, so that the window
    // manager finds it on the window when it maps it.
    m_restoreState = windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    if (m_restoreState & Qt::WindowMaximized)
        m_showingIn = m_restoreState;
}

void TFmMain::noteGeometry()
{
    // Minimised (or hidden in the tray), the window's normal geometry reads
    // as its maximised one.
    if (isVisible() && !(windowState() & Qt::WindowMinimized))
        m_geometry = saveGeometry();
}

void TFmMain::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    noteGeometry();
}

void TFmMain::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    noteGeometry();
}

void TFmMain::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    m_choices->flush();
    noteGeometry();
    // The state to come back in: the one before a minimise to the tray.
    QString error;
    if (!WindowPlacement(AppDir).save(*this, m_geometry.isEmpty() ? saveGeometry() : m_geometry,
                                      bool(m_restoreState & Qt::WindowMaximized), &error))
        qWarning("the window's placement was not saved: %s", qPrintable(error));
}

void TFmMain::InitMainControls()
{
    m_loginPage->InitMainControls();
    Session.setSessionCookies(QString());
    m_itemPage->InitMainControls();
    m_logPage->InitMainControls();
    m_upDownPage->InitMainControls();
    Session.setAccountName(QString());
    setActivePage(PageWeb);
}

void TFmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_showingIn) {
        if (!m_showingEnd) {
            m_showingEnd = new QTimer(this);
            m_showingEnd->setInterval(kShowingCheckMs);
            connect(m_showingEnd, &QTimer::timeout, this, [this] {
                // Half a second on screen without a break (a second mapping
                // breaks it), or never within 10 s (a desktop that shows
                // nothing of it): from now on a change of state is the
                // seller's (or the desktop's) and stays.
                if (windowHandle() && windowHandle()->isExposed())
                    ++m_showingOnScreenChecks;
                else
                    m_showingOnScreenChecks = 0;
                if (m_showingOnScreenChecks * kShowingCheckMs >= 500 || ++m_showingChecks * kShowingCheckMs >= 10000) {
                    m_showingIn.reset();
                    m_showingEnd->stop();
                }
            });
        }
        m_showingChecks = 0;
        m_showingOnScreenChecks = 0;
        m_showingEnd->start();
    }
    FormShow();
}

void TFmMain::FormShow()
{
    if (!FirstShow)
        return;
    ShowTrayIcon();
    m_loginPage->OpenLoginPage();
    FirstShow = false;
}

void TFmMain::ShowTrayIcon()
{
    icoTray->setIcon(QApplication::windowIcon());
    icoTray->setToolTip(windowTitle());
    icoTray->show();
}

void TFmMain::OpenDatabase()
{
    const QString failure = m_shop->openDatabase();
    if (!failure.isEmpty())
        showMessage(failure);
}

store::Database &TFmMain::database() { return m_shop->database(); }

// ---------------------------------------------------------------- pages, tray

void TFmMain::setActivePage(int index)
{
    m_pageChangeFromCode = true;
    pgc->setCurrentIndex(index);
    m_pageChangeFromCode = false;
    LastPageIndex = pgc->currentIndex();
}

void TFmMain::pgcChange(int index)
{
    if (m_pageChangeFromCode)
        return;
    if (index == PageExit) {
        close();
    } else if (index == PageUpdate) {
        m_pageChangeFromCode = true;
        pgc->setCurrentIndex(LastPageIndex);
        m_pageChangeFromCode = false;
        TFmUpdate *update = updateWindow();
        update->open(); // modal to the application, without a nested event loop
    }
    LastPageIndex = pgc->currentIndex();
}

TFmUpdate *TFmMain::updateWindow()
{
    if (!m_update) {
        m_update = new TFmUpdate(AppDir, this);
        m_update->setWindowModality(Qt::ApplicationModal);
    }
    return m_update;
}

void TFmMain::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // What the manager says of a window it does not show (hidden in the
    // tray) is no state of the seller's: it forgets the state of a window
    // it no longer shows.
    if (event->spontaneous() && !isVisible())
        return;
    // Nor is what it says while the window is being shown (see showEvent):
    // the browser switches the window to OpenGL right after its first
    // showing, which maps it a second time, and a manager drops the state
    // of a window that is unmapped; and a window hidden in the tray before
    // the manager had minimised it can be minimised by the manager once it
    // is shown again. A state lost so is set again.
    // The program's own change is the state to hold from then on, and so is
    // a minimise while the window is on screen: the seller's (the title
    // bar's button, a key). What the manager says of the window's earlier
    // mapping reaches the window before it is on screen again, and no
    // minimise of the manager's is still to come then (see hideToTray).
    if (m_showingIn) {
        const Qt::WindowStates kinds = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
        const bool minimisedOnScreen =
            (windowState() & Qt::WindowMinimized) && windowHandle() && windowHandle()->isExposed();
        if (!event->spontaneous() || minimisedOnScreen) {
            m_showingIn = windowState() & kinds;
        } else if ((windowState() & kinds) != *m_showingIn) {
            setWindowState((windowState() & ~kinds) | *m_showingIn);
            return;
        }
    }
    if (windowState() & Qt::WindowMinimized) {
        // Only the tray icon stays. Without a tray to restore from, hiding
        // would strand the window, so it then stays on the taskbar.
        if (m_trayAvailable && !m_goingToTray) {
            m_goingToTray = true;
            hideToTray(0);
        }
    } else if (!(event->spontaneous() && m_goingToTray)) {
        // (On its way to minimising the window, a manager may pass through
        // other states: they are not the seller's either.)
        m_restoreState = windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
        noteGeometry();
    }
}

void TFmMain::hideToTray(int waitedMs)
{
    QTimer::singleShot(waitedMs == 0 ? 0 : kShowingCheckMs, this, [this, waitedMs] {
        if (!(windowState() & Qt::WindowMinimized)) {
            m_goingToTray = false;
            return;
        }
        // Hidden once the manager has taken the window off screen: hidden
        // before, the manager would minimise it after it is shown again.
        // A manager that never does (or no manager) does not keep it.
        if (windowHandle() && windowHandle()->isExposed() && waitedMs < 1000)
            return hideToTray(waitedMs + kShowingCheckMs);
        m_goingToTray = false;
        hide();
    });
}

void TFmMain::icoTrayClick()
{
    if (!isVisible())
        m_showingIn = m_restoreState;
    if (m_restoreState & Qt::WindowMaximized)
        showMaximized();
    else
        showNormal();
    raise();
    activateWindow();
}

void TFmMain::ShowTrayIcoBalloon(const QString &title, const QString &HintStr, int ShowTime)
{
    if (QThread::currentThread() != thread())
        return handOverToUi(this, [&] { ShowTrayIcoBalloon(title, HintStr, ShowTime); });
    if (!isVisible() && balloonsWhileHidden)
        return balloonsWhileHidden(title, HintStr, ShowTime);
    const int shownMs = ShowTime > 0 ? ShowTime : 5000;
    if (m_trayAvailable)
        icoTray->showMessage(title, HintStr, QSystemTrayIcon::Information, shownMs);
    else
        m_notifications->notify(title, HintStr, shownMs);
}

void TFmMain::accountLoggedOut() { m_logoutNotice->loggedOut(); }

void TFmMain::setShopNamedInNotices(const QString &name) { m_logoutNotice->setShopName(name); }

// ---------------------------------------------------------------- progress

QProgressBar *TFmMain::progressBarOf(ItemWindow::JobProgress::Source source) const
{
    return source == ItemWindow::JobProgress::PriceReader ? pbReadPrice : pbItemJob;
}

TFmMain::HeldProgress &TFmMain::heldProgressOf(ItemWindow::JobProgress::Source source)
{
    HeldProgress &held = m_heldProgress[source == ItemWindow::JobProgress::PriceReader ? 1 : 0];
    if (!held.timer) {
        held.timer = new QTimer(this);
        held.timer->setSingleShot(true);
        connect(held.timer, &QTimer::timeout, this, [this, &held] {
            if (held.latest)
                paintJobProgress(*std::exchange(held.latest, std::nullopt));
        });
    }
    return held;
}

void TFmMain::showJobProgress(const ItemWindow::JobProgress &progress)
{
    HeldProgress &held = heldProgressOf(progress.source);
    const qint64 since = held.shown.isValid() ? held.shown.elapsed() : kProgressRepaintMs;
    if (since < kProgressRepaintMs) {
        held.latest = progress;
        if (!held.timer->isActive())
            held.timer->start(static_cast<int>(kProgressRepaintMs - since));
        return;
    }
    paintJobProgress(progress);
}

void TFmMain::paintJobProgress(const ItemWindow::JobProgress &progress)
{
    heldProgressOf(progress.source).shown.start();
    QProgressBar *bar = progressBarOf(progress.source);
    const int total = std::max({progress.total, progress.done, 1});
    bar->setRange(0, total);
    bar->setValue(std::max(progress.done, 0));
    QString text;
    if (progress.items >= 0)
        text = QStringLiteral("第") + QString::number(progress.done) + QLatin1Char('/') + QString::number(total) +
               QStringLiteral("页，已读取") + QString::number(progress.items) + QStringLiteral("个宝贝");
    else
        text = QString::number(progress.done) + QLatin1Char('/') + QString::number(total) + QStringLiteral("个宝贝");
    if (progress.source == ItemWindow::JobProgress::PriceReader)
        text = QStringLiteral("对应价格 ") + text;
    bar->setFormat(text); // no placeholders in it: shown as it stands
    bar->setToolTip(text);
    bar->show();
}

void TFmMain::hideJobProgress(ItemWindow::JobProgress::Source source)
{
    HeldProgress &held = heldProgressOf(source);
    held.timer->stop();
    held.latest.reset();
    held.shown.invalidate();
    QProgressBar *bar = progressBarOf(source);
    bar->hide();
    bar->reset();
}

// ---------------------------------------------------------------- logging

void TFmMain::Log(const QString &value, int LogType)
{
    const QString line = formatLogLine(QTime::currentTime(), value);
    if (QThread::currentThread() != thread()) {
        bool first = false;
        {
            QMutexLocker lock(&m_queuedLogMutex);
            first = m_queuedLog.isEmpty();
            m_queuedLog.append(line);
            m_queuedLogTypes.append(LogType);
        }
        if (first)
            QMetaObject::invokeMethod(
                this, [this] { if (!m_logFlush->isActive()) m_logFlush->start(kLogFlushMs); }, Qt::QueuedConnection);
        return;
    }
    flushWorkerLog(); // the window's own line comes after the workers' earlier ones
    showLogLines({line}, {LogType});
}

void TFmMain::flushWorkerLog()
{
    QStringList lines;
    QList<int> types;
    {
        QMutexLocker lock(&m_queuedLogMutex);
        lines.swap(m_queuedLog);
        types.swap(m_queuedLogTypes);
    }
    m_logFlush->stop();
    if (!lines.isEmpty())
        showLogLines(lines, types);
}

void TFmMain::flushSomeWorkerLog()
{
    // A group's text is laid out at once; taking a few hundred lines a turn
    // keeps each turn short when a worker has run far ahead of the panes.
    constexpr qsizetype kMostLinesATurn = 300;
    QStringList lines;
    QList<int> types;
    bool more = false;
    {
        QMutexLocker lock(&m_queuedLogMutex);
        const qsizetype n = std::min(kMostLinesATurn, m_queuedLog.size());
        lines = m_queuedLog.mid(0, n);
        types = m_queuedLogTypes.mid(0, n);
        m_queuedLog.remove(0, n);
        m_queuedLogTypes.remove(0, n);
        more = !m_queuedLog.isEmpty();
    }
    if (more)
        m_logFlush->start(0);
    if (!lines.isEmpty())
        showLogLines(lines, types);
}

void TFmMain::showLogLines(const QStringList &lines, const QList<int> &types)
{
    QStringList itemLines;
    QString ratingLine;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        switch (logTargetFor(types[i])) {
        case LogTarget::ItemPane:
            itemLines.append(lines[i]);
            break;
        case LogTarget::RatingStatus:
            ratingLine = lines[i]; // the status shows the latest
            break;
        case LogTarget::GeneralOnly:
            break;
        }
    }
    LogPage::appendLines(m_logPage->mmoLog, lines);
    if (!itemLines.isEmpty())
        LogPage::appendLines(m_itemPage->mmoItemMgrLog, itemLines);
    if (!ratingLine.isNull())
        m_commentPage->ShowCommentStatus(ratingLine);
}

void TFmMain::UpDownLog(const QString &value)
{
    if (QThread::currentThread() != thread())
        return handOverToUi(this, [&] { UpDownLog(value); });
    LogPage::appendLine(m_upDownPage->mmoUpDownLog, formatLogLine(QTime::currentTime(), value));
}

void TFmMain::SaveHTML(const QString &fn, const QString &html) const { m_shop->dump().save(fn, html); }

// ---------------------------------------------------------------- workers

ItemWindow &TFmMain::workerWindow() { return *m_port; }

void TFmMain::browserFetch(BrowserFetch *request)
{
    BrowserSession *browser = m_loginPage->browser();
    if (!browser) { // closed: the load fails
        request->answer(QString());
        return;
    }
    if (!m_pageLoader)
        m_pageLoader = new BrowserPageLoader(browser, this);
    m_pageLoader->load(request);
}

void TFmMain::setBrowserFetchTimeout(int ms)
{
    if (!m_pageLoader)
        m_pageLoader = new BrowserPageLoader(m_loginPage->browser(), this);
    m_pageLoader->setTimeout(ms);
}

QString TFmMain::endMessageOf(WorkerKind kind)
{
    switch (kind) {
    case WorkerKind::Seller:
        return QStringLiteral("宝贝管理线程退出.");
    case WorkerKind::ReadItemPrice:
        return QStringLiteral("读取对应价格线程退出。");
    case WorkerKind::CheckComment:
        return QStringLiteral("检测评价交易完毕,线程退出。");
    case WorkerKind::UpDownItem:
        return QStringLiteral("线程已退出");
    }
    return {};
}

void TFmMain::startWorker(WorkerKind kind, WorkerThread *worker) { m_shop->startWorker(kind, worker); }

WorkerThread *TFmMain::workerOf(WorkerKind kind) const { return m_shop->workerOf(kind); }

bool TFmMain::hasRunningWorkers() const { return m_shop->hasRunningWorkers(); }

void TFmMain::onWorkerFinished(WorkerKind kind, WorkerThread *worker)
{
    // The shop has cleared its reference of the kind.
    Log(endMessageOf(kind), 0);
    if (kind == WorkerKind::CheckComment)
        m_commentPage->CommentWorkerDone();
    else if (kind == WorkerKind::Seller)
        m_itemPage->SetItemMgrBusy(false);
    if (kind == WorkerKind::Seller)
        hideJobProgress(ItemWindow::JobProgress::ItemJob);
    else if (kind == WorkerKind::ReadItemPrice)
        hideJobProgress(ItemWindow::JobProgress::PriceReader);
    // An error that ended the worker (a database that cannot be used, say)
    // is shown like any other error of the program.
    const QString failure = worker->failure();
    worker->deleteLater();
    if (!failure.isEmpty())
        showMessage(failure);
}
