#pragma once
// An ItemWindow that records what workers hand to the window, so workers
// run in tests without a real window. Thread-safe: workers call it from
// their own threads.

#include "items/ItemWindow.h"
#include "items/SellerItem.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class RecordingWindow : public ItemWindow {
public:
    struct LogEntry {
        QString text;
        int logType;
    };
    struct GridRow {
        SellerItem item;
        bool checked;
        // Column texts as the grid shows them; formatted when first read
        // or written through gridCellText/setGridCellText, as the real
        // grid formats only the rows it paints.
        QString cells[8];
        bool cellsFormatted = false;
        std::vector<SellerItem> children;
    };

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

    // Called on the worker's thread after each log line is recorded, before
    // the worker goes on: a test can act at an exact point of a run, as a
    // user who presses a button while a line shows.
    std::function<void(const QString &line)> onLog;

    // How a browser page request is answered; by default with an empty page.
    std::function<QString(const QString &url)> browserAnswer;

    std::vector<LogEntry> logs() const;
    QStringList logTexts() const;
    QStringList upDownLogs() const;
    std::vector<GridRow> rows() const;
    QStringList browserRequests() const;
    int sellerDoneCount() const;
    QStringList categories() const;
    QStringList shopCategories() const;
    QStringList balloons() const;
    int loggedOutCount() const;
    std::vector<JobProgress> progress() const;

private:
    static GridRow &formatted(GridRow &row);
    mutable QMutex m_lock;
    std::vector<LogEntry> m_logs;
    QStringList m_upDownLogs;
    std::vector<GridRow> m_rows;
    QStringList m_browserRequests;
    QStringList m_categories;
    QStringList m_shopCategories;
    QStringList m_balloons;
    int m_sellerDone = 0;
    int m_loggedOut = 0;
    std::vector<JobProgress> m_progress;
};
