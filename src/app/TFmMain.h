#pragma once
// The main window: the seven pages, the log panes, the tray icon, the
// database connection's settings, and the references to running workers.

#include "worker/PageDump.h"
#include "items/SellerItem.h"
#include "session/MarketSession.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <chrono>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSortFilterProxyModel;
class QStatusBar;
class QSystemTrayIcon;
class QTabWidget;
class QTreeView;
class QWidget;

class BrowserFetch;
class BrowserPageLoader;
class BrowserSession;
class CommentPage;
class LoginPage;
class ItemModel;
class ItemWindow;
class LogPage;
namespace store {
class Database;
class UserSettingsStore;
}
class MainWindowPort;
class TFmUpdate;
class TSellerThr;
class UpDownPage;
class WorkerThread;

class TFmMain : public QMainWindow {
    Q_OBJECT
public:
    // The kinds of worker the window keeps one reference to.
    enum class WorkerKind { Seller, ReadItemPrice, CheckComment, UpDownItem };

    using MessageSink = std::function<void(const QString &)>;

    // appDir: the folder the program runs from (tests pass a temporary one);
    // empty means the executable's folder. messages: where message boxes go
    // (tests record them); empty means real message boxes.
    explicit TFmMain(const QString &appDir = QString(), MessageSink messages = {}, QWidget *parent = nullptr);
    ~TFmMain() override;

    // Application state.
    QString AppDir;
    QString LogDir;
    bool FirstShow = false;
    int LastPageIndex = 0;
    MarketSession Session;

    // Logging (any thread; a worker's call returns once the line is shown).
    void Log(const QString &value, int LogType);
    void UpDownLog(const QString &value);
    void SaveHTML(const QString &fn, const QString &html) const;

    void ShowTrayIcoBalloon(const QString &title, const QString &HintStr, int ShowTime);
    int AddItemToCList(const SellerItem &item, bool isCheck);

    // The database file the window and the item worker share.
    void OpenDatabase();
    store::Database &database() { return *m_db; }

    void SetItemMgrBusy(bool busy);


    // What workers use to reach this window.
    ItemWindow &workerWindow();

    // Hands an item job (1 list, 99 categories) to the item worker, which
    // is created at the first job and reused after.
    void StartSellerThread(int job);
    TSellerThr *sellerWorker() const;

    // Registers a worker under its kind and starts it; its end clears the
    // reference, logs the kind's end message and turns its buttons idle.
    void startWorker(WorkerKind kind, WorkerThread *worker);
    WorkerThread *workerOf(WorkerKind kind) const;
    bool hasRunningWorkers() const;
    // Closing: asks every worker to stop, answers the browser requests they
    // wait for as failed, and waits up to `bound` for them to end while the
    // window goes on answering their calls. False when one still runs.
    bool stopWorkers(std::chrono::milliseconds bound);
    // Closes the pages and the browser profile, which then writes its
    // cookies and the login to disk. The browser is gone afterwards.
    void closeBrowser();
    static QString endMessageOf(WorkerKind kind);

    ItemModel *itemModel() const { return m_items; }
    // The grid's top-level rows (indexes into itemModel()) in the order the
    // grid shows them, which a sort by a column changes. Every scan that
    // the seller reads back in the log or in a file follows this order.
    QList<int> shownRows() const;
    // The model row shown at position `shown`, -1 when there is none.
    int modelRowShownAt(int shown) const;
    TFmUpdate *updateWindow();

    // The pages that are classes of their own.
    LoginPage *loginPage() const { return m_loginPage; }
    CommentPage *commentPage() const { return m_commentPage; }
    UpDownPage *upDownPage() const { return m_upDownPage; }
    LogPage *logPage() const { return m_logPage; }

    // Seams for tests: message boxes, and whether a system tray exists.
    MessageSink showMessage;
    void setTrayAvailable(bool available) { m_trayAvailable = available; }
    Qt::WindowStates restoreState() const { return m_restoreState; }

    // Pages in tab order.
    enum Page { PageWeb, PageComment, PageItemMgr, PageUpDownTimer, PageLog, PageUpdate, PageExit };

    void icoTrayClick();
    // Makes a page active from code (does not run the page-change handling).
    void setActivePage(int index);

Q_SIGNALS:
    void sellerJobDone();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildUi();
    QWidget *buildItemMgrPage();
    QWidget *buildReadItemPage();
    QWidget *buildItemControlPage();
    void setupTray();

    void FormCreate();
    void InitMainControls();
    void FormShow();
    void ShowTrayIcon();
    void pgcChange(int index);
    void btnExecSelectClick();
    void stopItemWorker();
    void btnExportClick();
    void btnCDelItemClick();
    void btnOFFLineClick();
    void btnCDitemsClick();
    void btnEditPriceClick();
    void btnReadOldPriceClick();
    void deleteOrOffShelf(int job);
    TSellerThr *ensureSellerWorker();
    void handItemJob(int job);
    void onWorkerFinished(WorkerKind kind, WorkerThread *worker);
    void fillCategoryList(const QStringList &lines);
    void fillShopCategoryList(const QStringList &lines);
public:
    // WM_BROWSER_FETCH: starts loading the page; the answer comes later.
    void browserFetch(BrowserFetch *request);
    // How long a browser page load may take before it counts as failed.
    void setBrowserFetchTimeout(int ms);
private:

    friend class MainWindowPort;

public:
    // Controls, named as their objectName.
    QTabWidget *pgc = nullptr;
    QStatusBar *stat = nullptr;
    QSystemTrayIcon *icoTray = nullptr;

    // "宝贝管理"
    QTabWidget *pgcItemMgr = nullptr;
    QTreeView *lstCItems = nullptr;
    QPlainTextEdit *mmoItemMgrLog = nullptr;
    // "读取宝贝"
    QPlainTextEdit *mmoPriceDis = nullptr;
    QCheckBox *chkReadByPrice = nullptr;
    QCheckBox *chkReadNoSellCount = nullptr;
    QComboBox *cbbCategory = nullptr;
    QComboBox *cbbShopCat = nullptr;
    QPushButton *btnReadShopCat = nullptr;
    QCheckBox *chkCItemChar = nullptr;
    QLineEdit *edtCItemCharsCount = nullptr;
    QPushButton *btnCLogin = nullptr;
    QPushButton *btnItemMgrStop = nullptr;
    // "宝贝操作"
    QGroupBox *rgCSelect = nullptr;
    QButtonGroup *rgCSelectButtons = nullptr;
    QRadioButton *rb1 = nullptr;
    QRadioButton *rb2 = nullptr;
    QRadioButton *rb3 = nullptr;
    QRadioButton *rb4 = nullptr;
    QRadioButton *rb5 = nullptr;
    QRadioButton *rb6 = nullptr;
    QLineEdit *leStartValue = nullptr;
    QLineEdit *leEndValue = nullptr;
    QDateEdit *dtpStartDate = nullptr;
    QDateEdit *dtpEndDate = nullptr;
    QLineEdit *leCKeywords = nullptr;
    QPushButton *btnExecSelect = nullptr;
    QPushButton *btnCDelItem = nullptr;
    QPushButton *btnCDitems = nullptr;
    QPushButton *btnOFFLine = nullptr;
    QPushButton *btnReadOldPrice = nullptr;
    QPushButton *btnExport = nullptr;
    QComboBox *cbbPriceIndex = nullptr;
    QComboBox *cbbPriceType = nullptr;
    QLineEdit *edtPriceValue = nullptr;
    QPushButton *btnEditPrice = nullptr;
    QCheckBox *chkWebType = nullptr;
    QPushButton *btnCStop = nullptr;

    // Category choices, line i = entry i of the drop-down: "value=text".
    QStringList CategoryList;
    QStringList ShopCategoryList;

private:
    ItemModel *m_items = nullptr;
    QSortFilterProxyModel *m_itemView = nullptr;
    std::unique_ptr<MainWindowPort> m_port;
    std::unique_ptr<PageDump> m_dump;
    std::unique_ptr<store::Database> m_db;
    std::unique_ptr<store::UserSettingsStore> m_users;
    LoginPage *m_loginPage = nullptr;
    CommentPage *m_commentPage = nullptr;
    UpDownPage *m_upDownPage = nullptr;
    LogPage *m_logPage = nullptr;
    BrowserPageLoader *m_pageLoader = nullptr;
    QPointer<TFmUpdate> m_update;
    QPointer<WorkerThread> m_workers[4];
    // Every worker started and not yet deleted (shelving workers overlap,
    // so m_workers does not hold them all).
    QList<QPointer<WorkerThread>> m_started;
    Qt::WindowStates m_restoreState = Qt::WindowMaximized;
    bool m_trayAvailable = false;
    bool m_pageChangeFromCode = false;
};
