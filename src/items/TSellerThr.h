#pragma once
// The item worker: one long-lived thread that runs the item-management jobs
// one at a time (listing, categories, delete, off shelf, price edit). The
// window sets a job's inputs, hands over the job number and goes on; the
// worker runs the job, posts "job done" and waits for the next one.

#include "items/ItemsListLine.h"
#include "items/PriceJob.h"
#include "items/PricePlan.h"
#include "web/BrowserFetch.h"
#include "web/FormToken.h"
#include "web/RequestProfile.h"
#include "worker/StageClock.h"
#include "worker/WorkerThread.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <memory>
#include <utility>

class HttpClient;
class MarketSession;
class PageDump;
class ItemWindow;
namespace store {
class Database;
}
namespace items {
class ListPageParser;
class SellerItemsTable;
struct ListingState;
} // namespace items

class TSellerThr : public WorkerThread {
    Q_OBJECT
public:
    // The price operations (PriceType).
    enum PriceOperation {
        Add = items::PriceAdd,
        Subtract = items::PriceSubtract,
        Multiply = items::PriceMultiply,
        Divide = items::PriceDivide,
        DropDecimals = items::PriceDropDecimals,
        SetTo = items::PriceSetTo
    };
    // The new price of an operation, -1 when it has none (an unknown
    // operation, or a division by 0).
    static double newPrice(int priceType, double base, double operand)
    {
        return items::computePrice(priceType, base, operand);
    }
    // Cuts a price to whole cents, never rounding up.
    static double cutToCents(double price) { return items::cutToCents(price); }

    // Job numbers (ExType).
    enum Job {
        Idle = 0,
        ListItems = 1,
        DeleteSimilar = 2,
        DeleteChecked = 3,
        OffShelf = 5,
        EditPrices = 6,
        UndoPrices = 7,
        ReadCategories = 99
    };

    TSellerThr(ItemWindow &window, const MarketSession &session, store::Database &db, const PageDump &dump);
    ~TSellerThr() override;

    // Inputs, set by the window while no job runs (before handJob).
    QString PriceDisStr;
    QString SellerName;
    bool OnlyReadOnlineItem = true;
    bool OnlyReadNoSellCount = false;
    int ItemCharsCount = 0;
    QString CatID;
    QString ShopCatID;
    // The rows of a delete, off-shelf or price job.
    using ItemsListLine = items::ItemsListLine;
    QList<ItemsListLine> ItemsList;
    int PriceType = 0;
    double PriceValue = 0.0;
    // The base of each row is the corresponding price (else the price).
    bool PriceFromCorresponding = false;
    bool WebExecute = false;
    // The price jobs' limits.
    items::PriceLimits PriceLimits;
    // Undo: the job whose prices go back (its history number).
    qint64 UndoJobId = 0;

    // The stop request; the window clears it when it hands over a job.
    std::atomic<bool> StopThr{false};

    // Window side: start the job (ExType) and wake the worker. A job handed
    // over just after the previous one ended is not lost.
    void handJob(int exType);
    int ExType() const { return m_exType.load(); }
    // The CPU time of the latest listing by stage (benchmarks print it).
    const StageClock &listingStages() const { return m_stages; }

    // Ends the thread once the running job is over. The window does this
    // only when the program closes (the worker serves every later job).
    void shutDown();
    // Stops the running job and ends the thread.
    void requestStop() override;

    // Shortens every fixed pause (1.0 = as shipped). For tests only.
    void setPauseScale(double scale) { m_settings.pauseScale = scale; }
    // Shortens the read and total time-outs of its requests (1.0 = as
    // shipped). For tests; set before the start.
    void setTimeoutScale(double scale) { m_settings.timeoutScale = scale; }

protected:
    void execute() override;

private:
    void runJob(int job);
    void log(const QString &line);
    void pause(int ms);
    // The status bar's progress of the job: pages or rows done of those to
    // do; items: a listing's items read so far.
    void reportProgress(int done, int total, int items = -1);
    // A page that is the login form tells the window the session has ended.
    void noteLoginPage(const FetchResult &page);
    RequestProfile::UndecodedFetch fetchListPageUndecoded(const QString &url, const QString &referer);
    QString fetchListPage(const QString &url, const QString &referer);

    store::Database &workerDatabase();
    items::SellerItemsTable &itemTable();
    void ReadItemList();
    int readListPage(const QString &html, items::ListingState &state);
    void storeRow(const struct SellerItem &item);
    void storeGroupedRow(const struct SellerItem &item);
    void ReadCategoryLists();
    void sendBatches(bool deleting);
    void EditItemPrices();
    void UndoItemPrices();
    // The price job over the inputs set for it.
    items::PriceJob priceJob();
    // The form token for price edits, read the way the job sends them.
    void refreshPriceToken();
    HttpClient &pageClient();

    ItemWindow &m_window;
    const MarketSession &m_session;
    store::Database &m_db;
    const PageDump &m_dump;

    QMutex m_jobLock;
    QWaitCondition m_jobHanded;
    std::atomic<int> m_exType{0};
    bool m_shutDown = false;
    int m_currentJob = 0;
    FetchSettings m_settings;

    // Created on the worker's thread when it starts (the item table and its
    // connection at the first listing).
    std::unique_ptr<HttpClient> m_http;
    // Public item pages (price checks): no login cookie, like the
    // corresponding-price reader.
    std::unique_ptr<HttpClient> m_pageHttp;
    std::unique_ptr<items::ListPageParser> m_parser;
    std::unique_ptr<store::Database> m_ownDb; // the worker's own connection
    store::Database *m_workerDb = nullptr;    // that one, or the shared one when it did not open
    std::unique_ptr<items::SellerItemsTable> m_table;
    BrowserFetch m_browserFetch;
    FormToken m_formToken;
    StageClock m_stages;
};
