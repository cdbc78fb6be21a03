#pragma once
// The price job the item worker runs: it plans every row under the
// seller's limits (as the preview did), keeps the job's prices for undo,
// sends one edit per item, reads the new prices back from the item pages,
// and undoes the last job. Everything it works with belongs to the item
// worker's thread.

#include "items/ItemsListLine.h"
#include "items/PricePlan.h"
#include "web/RequestProfile.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

class BrowserFetch;
class FormToken;
class HttpClient;
class ItemWindow;
struct FetchResult;
namespace store {
class Database;
}

namespace items {

struct PriceChange;

class PriceJob {
public:
    // The item worker's tools the job uses.
    struct Tools {
        ItemWindow &window;
        // Seller-centre requests, with the session's cookie.
        HttpClient &sellerCentre;
        // Public item pages (the prices now), without the login cookie.
        HttpClient &itemPages;
        BrowserFetch &browserFetch;
        FormToken &formToken;
        // Reads a fresh form token the way the job sends its edits.
        std::function<void()> refreshToken;
        const FetchSettings &settings;
        const std::atomic<bool> &stop;
        // The history's connection.
        store::Database &db;
        std::function<void(const QString &)> log;
        std::function<void(int done, int total)> progress;
    };

    struct Inputs {
        QList<ItemsListLine> rows;
        PriceOperation operation;
        // Edit: the base of each row is the corresponding price, not the
        // item's price (which a fresh read may find changed).
        bool baseIsCorresponding = false;
        PriceLimits limits;
        // The edits go through the browser instead of HTTP.
        bool web = false;
        QString account;
        // Undo: the job whose prices go back (its history number).
        qint64 undoJobId = 0;
    };

    PriceJob(Tools tools, Inputs inputs);

    void edit() { run(false); }
    void undo() { run(true); }

private:
    // An item a request went out for: the price it should have now, and the
    // price it had before.
    struct SentPrice {
        QString itemId;
        double target;
        double before;
    };
    void run(bool undoing);
    // Edit: the row's new price from the price the item has now; nothing
    // when the row is skipped (logged).
    std::optional<PricePlanRow> planEdit(int number, const ItemsListLine &line);
    std::optional<PricePlanRow> planUndo(int number, const ItemsListLine &line);
    std::optional<double> priceNow(const QString &itemId);
    // The item's price just before the row's request, after the pause
    // between rows; nothing when a stop came or the price was not read
    // (the row is then skipped, logged).
    std::optional<double> priceBeforeRequest(int number, const QString &itemId);
    void skip(int number, const QString &reason);
    // Saves the row for undo before its request; false (logged) when it
    // cannot be kept, and the price is then left alone.
    bool keepForUndo(int number, const PriceChange &change);
    void markBack(qint64 jobId, const QString &itemId);
    void sendEdit(int number, const QString &itemId, double oldPrice, double newPrice);
    FetchResult send(const QString &request);
    void readBack(const QList<SentPrice> &sent, bool undoing);
    void noteLoginPage(const FetchResult &page);
    bool stopped() const { return m_tools.stop.load(); }

    Tools m_tools;
    Inputs m_in;
    QString m_address; // the edit request's address, "{tbtoken}" still in it
    QString m_base;    // with the form token in use
    // This job's number in the history; 0 until its first row is kept, -1
    // when the file has no history table.
    qint64 m_jobId = 0;
    QDateTime m_started;
    // Undo: rows confirmed back at their old prices.
    int m_back = 0;
};

} // namespace items
