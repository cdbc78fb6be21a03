#pragma once
// The "宝贝管理" page: the item grid, the item log pane, and its two
// sub-pages, "读取宝贝" (what a listing reads) and "宝贝操作" (ticking rows by
// rules and the actions on the ticked rows). Its buttons hand jobs to the
// item worker and start the corresponding-price reader; the window keeps
// both workers.

#include "items/ItemGridView.h"
#include "items/PricePlan.h"
#include "items/PricePreview.h"
#include "items/SellerItem.h"
#include "worker/WorkerHost.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeView;

class ItemModel;
class ItemWindow;
class MarketSession;
class PageDump;
class TSellerThr;
namespace store {
class Database;
}

class ItemMgrPage : public QWidget {
    Q_OBJECT
public:
    // What the page works with; all of it belongs to the window and
    // outlives the page.
    struct Parts {
        // Keeps the workers the page starts.
        WorkerHost &workers;
        // The window as the item workers see it; the page's own log lines
        // go there too.
        ItemWindow &window;
        const MarketSession &session;
        store::Database &db;
        const PageDump &dump;
        // The program's folder, where exports go.
        QString appDir;
        std::function<void(const QString &)> showMessage;
    };

    explicit ItemMgrPage(Parts parts, QWidget *parent = nullptr);

    // The start-up state of the page's controls.
    void InitMainControls();
    // The choices kept for an account that asks for it: the price bands,
    // the selection's operation, condition and values, and the price
    // operation with its value.
    QList<QWidget *> rememberedControls() const;

    // Hands an item job (1 list, 99 categories) to the item worker, which
    // is created at the first job and reused after.
    void StartSellerThread(int job);
    TSellerThr *sellerWorker() const;
    void SetItemMgrBusy(bool busy);

    ItemModel *itemModel() const { return m_items; }
    int AddItemToCList(const SellerItem &item, bool isCheck);
    // The grid's top-level rows (indexes into itemModel()) in the order the
    // grid shows them, which a sort by a column changes. Every scan that
    // the seller reads back in the log or in a file follows this order.
    QList<int> shownRows() const;
    // The model row shown at position `shown`, -1 when there is none.
    int modelRowShownAt(int shown) const;
    void fillCategoryList(const QStringList &lines);
    void fillShopCategoryList(const QStringList &lines);

    // Shows the logged-in account's price limits in the controls.
    void loadPriceLimits();
    // The preview of the price job or undo waiting for the seller's
    // answer, null when none is open.
    PricePreviewDialog *pricePreview() const { return m_pricePreview; }

Q_SIGNALS:
    // Before a job that uses the login: the window brings the session's
    // cookies and account name up to date (connected directly, so that has
    // happened when the signal returns).
    void sessionNeeded();

private:
    QWidget *buildReadItemPage();
    QWidget *buildItemControlPage();

    void btnExecSelectClick();
    void stopItemWorker();
    void btnExportClick();
    void btnExportCsvClick();
    void btnCDelItemClick();
    void btnOFFLineClick();
    void btnCDitemsClick();
    void btnEditPriceClick();
    void btnReadOldPriceClick();
    void btnUndoPriceClick();
    // Gives up undoing the last price job: rows whose price someone else
    // changed since would keep it on offer for ever.
    void btnGiveUpUndoClick();
    void btnSavePriceLimitsClick();
    // The limits in the controls; nothing (and a message) when a box holds
    // no valid number.
    std::optional<items::PriceLimits> limitsFromControls();
    void showPriceLimits(const items::PriceLimits &limits);
    // The item's first top-level row, -1 when the grid has none.
    int gridRowOfItem(const QString &itemId) const;
    void openPricePreview(const QString &caption, QList<PricePreviewRow> rows, std::function<void()> onConfirm);
    void deleteOrOffShelf(int job);
    TSellerThr *ensureSellerWorker();
    void handItemJob(int job);
    void Log(const QString &value, int logType);

public:
    // Controls, named as their objectName.
    QTabWidget *pgcItemMgr = nullptr;
    ItemGridView *lstCItems = nullptr;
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
    QPushButton *btnExportCsv = nullptr;
    QComboBox *cbbPriceIndex = nullptr;
    QComboBox *cbbPriceType = nullptr;
    QLineEdit *edtPriceValue = nullptr;
    QPushButton *btnEditPrice = nullptr;
    QCheckBox *chkWebType = nullptr;
    // Price limits and undo.
    QLineEdit *edtMaxChangePercent = nullptr;
    QCheckBox *chkPriceFloor = nullptr;
    QLineEdit *edtFloorMargin = nullptr;
    QComboBox *cbbFloorMarginUnit = nullptr;
    QPushButton *btnSavePriceLimits = nullptr;
    QPushButton *btnUndoPrice = nullptr;
    QPushButton *btnGiveUpUndo = nullptr;
    QPushButton *btnCStop = nullptr;

    // Category choices, line i = entry i of the drop-down: "value=text".
    QStringList CategoryList;
    QStringList ShopCategoryList;

private:
    Parts m_parts;
    ItemModel *m_items = nullptr;
    QPointer<PricePreviewDialog> m_pricePreview;
    bool m_toldNoLimitsTable = false;
};
