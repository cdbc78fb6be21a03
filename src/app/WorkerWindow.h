#pragma once
// The one narrow way a worker thread reaches the window. The main window
// implements it by handing each call to the UI thread and waiting until it
// has run; tests implement it with a recording fake, so every worker can run
// without a window.

#include <QDateTime>
#include <QString>
#include <QStringList>

class BrowserFetch;
struct SellerItem;

class WorkerWindow {
public:
    virtual ~WorkerWindow() = default;

    // Log lines (time-stamped by the window). LogType: 0 general log only,
    // 1..99 also the item pane, 100 also the rating status bar.
    virtual void log(const QString &value, int logType) = 0;
    virtual void upDownLog(const QString &value) = 0;
    virtual void showTrayBalloon(const QString &title, const QString &hint, int showTimeMs) = 0;

    // Item grid. Rows are top-level rows counted from 0: in the order they
    // were added for addItemToCList's result and addChildItemToCList, in
    // the order the grid shows them (after a sort) for the scans below.
    virtual int addItemToCList(const SellerItem &item, bool isCheck) = 0;
    // A row below a top-level row (similar items of one group).
    virtual void addChildItemToCList(int parentRow, const SellerItem &item) = 0;
    virtual int gridRowCount() = 0;
    virtual bool gridRowChecked(int row) = 0;
    virtual QString gridCellText(int row, int column) = 0;
    virtual void setGridCellText(int row, int column, const QString &text) = 0;

    // Category choices: lines "value=display text"; each call replaces the
    // list and selects entry 0.
    virtual void fillCategoryList(const QStringList &lines) = 0;
    virtual void fillShopCategoryList(const QStringList &lines) = 0;

    // WM_BROWSER_FETCH: handed over; the window answers into the request later.
    virtual void sendBrowserFetch(BrowserFetch *request) = 0;
    // WM_SELLER_DONE: posted; the worker does not wait.
    virtual void postSellerDone() = 0;
};

// The two private message numbers, kept for the log and diagnostics.
inline constexpr int WM_BROWSER_FETCH = 3015;
inline constexpr int WM_SELLER_DONE = 3016;
