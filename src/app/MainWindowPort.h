#pragma once
#include "items/ItemWindow.h"

#include <QMutex>

#include <optional>

class TFmMain;

// The main window as workers see it: each call is handed to the UI thread
// and the worker waits until it has run; the job-done message is posted.
class MainWindowPort final : public ItemWindow {
public:
    explicit MainWindowPort(TFmMain *window) : m_window(window) {}

    void log(const QString &value, int logType) override;
    void upDownLog(const QString &value) override;
    void showTrayBalloon(const QString &title, const QString &hint, int showTimeMs) override;
    int addItemToCList(const SellerItem &item, bool isCheck) override;
    int gridRowCount() override;
    bool gridRowChecked(int row) override;
    QString gridCellText(int row, int column) override;
    void setGridCellText(int row, int column, const QString &text) override;
    void setGridItemPrice(const QString &itemId, double price) override;
    void addChildItemToCList(int parentRow, const SellerItem &item) override;
    void fillCategoryList(const QStringList &lines) override;
    void fillShopCategoryList(const QStringList &lines) override;
    void sendBrowserFetch(BrowserFetch *request) override;
    void postSellerDone() override;
    void postLoggedOut() override;
    void postJobProgress(const JobProgress &progress) override;
    int gridCheckedRowCount() override;

private:
    TFmMain *m_window;
    // The latest progress of each source not yet shown; a report waits
    // for the one posted before it to be shown, so a fast job costs the
    // window one update per turn of its event loop, not one per report.
    QMutex m_progressLock;
    std::optional<JobProgress> m_pendingProgress[2];
};
