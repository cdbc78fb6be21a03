#pragma once
// Reads, for each ticked grid row, the price of its source item (the item
// whose ID the seller keeps as the row's merchant code) from the item's
// public page, and writes it into the row's "对应价格" column. One run over
// the rows, then the thread ends.

#include "worker/WorkerThread.h"

#include <QString>

#include <atomic>
#include <optional>

class HttpClient;
class ItemWindow;

class TReadItemPriceThr : public WorkerThread {
    Q_OBJECT
public:
    explicit TReadItemPriceThr(ItemWindow &window);

    // The source price on an item page: the hidden current-price field,
    // else the "price" value; nothing when neither gives a positive number
    // (a price range is no number).
    static std::optional<double> priceOnItemPage(const QString &page);
    // Reads an item's public page and the price on it. The item worker
    // reads back its new prices the same way.
    static std::optional<double> ReadItemPrice(HttpClient &http, const QString &itemId);

    // The stop request: the page on the way is given up at once and no
    // further row is read. No button of the window sets it; it is how the
    // reader is ended from outside (closing the program, tests).
    std::atomic<bool> StopThr{false};
    // Shortens the read and total time-outs (1.0 = as shipped). For tests;
    // set before the start.
    void setTimeoutScale(double scale) { m_timeoutScale = scale; }

    void requestStop() override
    {
        WorkerThread::requestStop();
        StopThr = true;
    }

protected:
    void execute() override;

private:
    ItemWindow &m_window;
    double m_timeoutScale = 1.0;
};
