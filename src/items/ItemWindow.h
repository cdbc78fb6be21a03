#pragma once
// The window as the item workers see it: their log lines, the item grid, the
// category choices and the job-done message, together with the browser
// fallback and the log that their form token needs. The main window
// implements it by handing each call to the UI thread and waiting until it
// has run; tests implement it with a recording fake, so every item worker
// runs without a window.

#include "web/FormToken.h"
#include "worker/LogSink.h"

#include <QString>
#include <QStringList>

struct SellerItem;

class ItemWindow : public LogSink, public TokenWindow {
public:
    // One log serves the worker and its form token.
    void log(const QString &value, int logType) override = 0;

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
    // The price column of the top-level rows of an item, as read back from
    // the marketplace after a price job; a price not above 0: it was not
    // read, and the grid's price is no longer known.
    virtual void setGridItemPrice(const QString &itemId, double price) = 0;

    // Category choices: lines "value=display text"; each call replaces the
    // list and selects entry 0.
    virtual void fillCategoryList(const QStringList &lines) = 0;
    virtual void fillShopCategoryList(const QStringList &lines) = 0;

    // WM_SELLER_DONE: posted; the worker does not wait.
    virtual void postSellerDone() = 0;

    // Progress of the running job, for the status bar. Posted: the worker
    // goes on, and reports that come faster than the window shows them may
    // be shown as their latest. The bar goes when the job or worker ends.
    struct JobProgress {
        enum Source { ItemJob, PriceReader };
        Source source = ItemJob;
        int done = 0;   // pages read, or rows done
        int total = 0;  // pages known so far, or rows to do
        int items = -1; // a listing's items read so far; -1 for a row job
    };
    virtual void postJobProgress(const JobProgress &progress) = 0;
    // The number of ticked top-level rows: a row job's rows to do.
    virtual int gridCheckedRowCount() = 0;
};

// The private message number of "item job done", kept for the log and
// diagnostics.
inline constexpr int WM_SELLER_DONE = 3016;
