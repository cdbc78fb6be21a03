#pragma once
// The price job the item worker runs: it plans every row under the
// seller's limits (as the preview did), keeps the job's prices for undo,
// sends one edit per item, reads the new prices back from the item pages,
// and undoes the last job. Everything it works with belongs to the item
// worker's thread.

#include "items/ItemsListLine.h"
#include "items/PricePlan.h"
#include "web/RequestProfile.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>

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
    struct SentPrice {
        QString itemId;
        double newPrice;
    };
    void run(bool undoing);
    bool saveToHistory(const QList<PriceChange> &changes);
    void confirmPrices(const QList<SentPrice> &sent);
    FetchResult sendEdit(const QString &request);
    void noteLoginPage(const FetchResult &page);
    bool stopped() const { return m_tools.stop.load(); }

    Tools m_tools;
    Inputs m_in;
};

} // namespace items
