#pragma once
// The main window: the page control and its order, the tray icon, the status
// bar, the log routing, the database connection's settings, the references
// to running workers, and the wiring between the pages. Each page owns its
// controls and their handlers.

#include "items/ItemWindow.h"
#include "session/MarketSession.h"
#include "worker/PageDump.h"
#include "worker/WorkerHost.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMutex>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QStatusBar;
class QSystemTrayIcon;
class QTabWidget;

class BrowserFetch;
class BrowserPageLoader;
class DesktopNotifications;
class CommentPage;
class ItemMgrPage;
class ItemWindow;
class LogPage;
class QTimer;
class LoginPage;
class LogoutNotice;
class MainWindowPort;
class RememberedPageChoices;
class ShopBar;
class TFmUpdate;
class UpDownPage;
class WorkerThread;
namespace shop {
class Shop;
}
namespace store {
class Database;
}

class TFmMain : public QMainWindow, public WorkerHost {
    Q_OBJECT
    // The shop the pages work for: its folder, session, database file, Log
    // folder and workers. Declared first, since Session refers into it.
    std::unique_ptr<shop::Shop> m_shop;

public:
    // The kinds of worker the window keeps one reference to.
    using WorkerKind = WorkerHost::Kind;

    using MessageSink = std::function<void(const QString &)>;

    // appDir: the folder the program runs from (tests pass a temporary one);
    // empty means the executable's folder. The shop's files lie there.
    // messages: where message boxes go
    // (tests record them); empty means real message boxes.
    explicit TFmMain(const QString &appDir = QString(), MessageSink messages = {}, QWidget *parent = nullptr);
    // The window of one shop among several: shopFolder holds its files
    // (empty: the program's folder, for the default shop).
    TFmMain(const QString &appDir, MessageSink messages, const QString &shopName, const QString &shopFolder,
            QWidget *parent = nullptr);
    ~TFmMain() override;

    // Application state.
    QString AppDir;
    QString LogDir;
    bool FirstShow = false;
    int LastPageIndex = 0;
    // The shop's session.
    MarketSession &Session;
    shop::Shop &currentShop() { return *m_shop; }

    // Logging (any thread). A line logged on the window's thread is in its
    // panes when the call returns. A worker's line is queued and the call
    // returns at once: the panes take queued lines in groups every
    // kLogFlushMs (laying a pane's text out line by line took the window's
    // thread most of a listing), always before a line of the window's own,
    // and before the end of a worker's job is shown.
    void Log(const QString &value, int LogType);
    static constexpr int kLogFlushMs = 40;
    // Puts the queued worker lines into the panes now.
    void flushWorkerLog();
    void UpDownLog(const QString &value);
    void SaveHTML(const QString &fn, const QString &html) const;

    // At the tray icon; without a system tray, through the desktop's
    // notification service.
    void ShowTrayIcoBalloon(const QString &title, const QString &HintStr, int ShowTime);
    // While the window is hidden behind another shop's, its balloons go
    // there (the shown window's tray icon is the one on the desktop).
    std::function<void(const QString &title, const QString &hint, int showTime)> balloonsWhileHidden;
    DesktopNotifications &notifications() { return *m_notifications; }

    // A worker met the login page or the online check found no login: the
    // seller is told once per logout (LogoutNotice).
    void accountLoggedOut();
    const LogoutNotice &logoutNotice() const { return *m_logoutNotice; }
    // Among several shops the logout notice names the window's shop;
    // empty: it does not (one shop).
    void setShopNamedInNotices(const QString &name);

    // The status bar's progress of a job: shown while it runs, gone when
    // it ends. A listing reports every page; the bar takes the latest
    // report at most every kProgressRepaintMs (painting the bar's text a
    // hundred times a second was a tenth of the window's work in a listing).
    void showJobProgress(const ItemWindow::JobProgress &progress);
    static constexpr int kProgressRepaintMs = 150;
    void hideJobProgress(ItemWindow::JobProgress::Source source);
    QProgressBar *progressBarOf(ItemWindow::JobProgress::Source source) const;

    // The shop's database file, which the window and the item worker share.
    void OpenDatabase();
    store::Database &database();

    // The pages, in tab order.
    LoginPage *loginPage() const { return m_loginPage; }
    CommentPage *commentPage() const { return m_commentPage; }
    ItemMgrPage *itemPage() const { return m_itemPage; }
    UpDownPage *upDownPage() const { return m_upDownPage; }
    LogPage *logPage() const { return m_logPage; }

    // What workers use to reach this window.
    ItemWindow &workerWindow();

    // Registers a worker under its kind and starts it; its end clears the
    // reference, logs the kind's end message and turns its buttons idle.
    void startWorker(WorkerKind kind, WorkerThread *worker) override;
    WorkerThread *workerOf(WorkerKind kind) const override;
    bool hasRunningWorkers() const;
    // Closing: asks every worker to stop, answers the browser requests they
    // wait for as failed, and waits up to `bound` for them to end while the
    // window goes on answering their calls. False when one still runs.
    bool stopWorkers(std::chrono::milliseconds bound);
    // Closes the pages and the browser profile, which then writes its
    // cookies and the login to disk. The browser is gone afterwards.
    void closeBrowser();
    static QString endMessageOf(WorkerKind kind);
    // The program's folder: appDir, else the executable's; ends with "/".
    static QString programFolder(const QString &appDir);

    // WM_BROWSER_FETCH: starts loading the page; the answer comes later.
    void browserFetch(BrowserFetch *request);
    // How long a browser page load may take before it counts as failed.
    void setBrowserFetchTimeout(int ms);

    TFmUpdate *updateWindow();

    // Seams for tests: message boxes, and whether a system tray exists.
    MessageSink showMessage;
    void setTrayAvailable(bool available) { m_trayAvailable = available; }
    Qt::WindowStates restoreState() const { return m_restoreState; }

    // Pages in tab order.
    enum Page { PageWeb, PageComment, PageItemMgr, PageUpDownTimer, PageLog, PageUpdate, PageExit };

    void icoTrayClick();
    // The switch "记住上次的设置" and the choices it keeps per account.
    RememberedPageChoices &rememberedChoices() { return *m_choices; }
    // Makes a page active from code (does not run the page-change handling).
    void setActivePage(int index);

Q_SIGNALS:
    void sellerJobDone();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildUi();
    void setupTray();

    void FormCreate();
    void InitMainControls();
    void FormShow();
    // The placement of the last run, else maximised (the very first start).
    void placeWindow();
    // Takes the window's geometry while it is on screen, for the next start.
    void noteGeometry();
    // Hides the minimised window, leaving the tray icon (waitedMs: how long
    // it has waited for the manager so far).
    void hideToTray(int waitedMs);
    void ShowTrayIcon();
    void pgcChange(int index);
    void onWorkerFinished(WorkerKind kind, WorkerThread *worker);
    void showLogLines(const QStringList &lines, const QList<int> &types);
    void flushSomeWorkerLog();

public:
    // Controls, named as their objectName.
    QTabWidget *pgc = nullptr;
    ShopBar *shopBar = nullptr;
    QStatusBar *stat = nullptr;
    QSystemTrayIcon *icoTray = nullptr;
    // In the status bar: the progress of the item worker's job and of the
    // corresponding-price reader, and the mark of a logged-out account.
    QProgressBar *pbItemJob = nullptr;
    QProgressBar *pbReadPrice = nullptr;
    QLabel *lblLoggedOut = nullptr;

private:
    std::unique_ptr<MainWindowPort> m_port;
    std::unique_ptr<LogoutNotice> m_logoutNotice;
    std::unique_ptr<DesktopNotifications> m_notifications;
    // Uses the shop's database: goes before it (the shop is declared first).
    std::unique_ptr<RememberedPageChoices> m_choices;
    LoginPage *m_loginPage = nullptr;
    CommentPage *m_commentPage = nullptr;
    ItemMgrPage *m_itemPage = nullptr;
    UpDownPage *m_upDownPage = nullptr;
    LogPage *m_logPage = nullptr;
    BrowserPageLoader *m_pageLoader = nullptr;
    QPointer<TFmUpdate> m_update;
    Qt::WindowStates m_restoreState = Qt::WindowMaximized;
    QByteArray m_geometry; // saveGeometry() while last on screen
    bool m_trayAvailable = false;
    // Minimised, and not yet hidden in the tray (see hideToTray).
    bool m_goingToTray = false;
    // From a showing of the window (the first, opening maximised, or from
    // the tray) until it has been on screen a moment: the state it is shown
    // in, set again when the manager takes it away meanwhile (changeEvent).
    std::optional<Qt::WindowStates> m_showingIn;
    // Ends m_showingIn (no event says that a window is on screen).
    static constexpr int kShowingCheckMs = 100;
    QTimer *m_showingEnd = nullptr;
    int m_showingChecks = 0;
    int m_showingOnScreenChecks = 0;
    bool m_pageChangeFromCode = false;
    // Worker lines not yet in the panes, formatted, with their log types.
    QMutex m_queuedLogMutex;
    QStringList m_queuedLog;
    QList<int> m_queuedLogTypes;
    QTimer *m_logFlush = nullptr;
    // Per progress bar: when it was last painted, and the report held back
    // since.
    struct HeldProgress {
        QElapsedTimer shown;
        std::optional<ItemWindow::JobProgress> latest;
        QTimer *timer = nullptr;
    };
    HeldProgress m_heldProgress[2];
    HeldProgress &heldProgressOf(ItemWindow::JobProgress::Source source);
    void paintJobProgress(const ItemWindow::JobProgress &progress);
};
