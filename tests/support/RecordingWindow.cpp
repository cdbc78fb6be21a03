/*
 * Each override appends what a worker hands the window to a list or counter under one mutex, and
 * each reader returns a copy under the same lock. Grid rows keep the SellerItem and fill their
 * cell texts lazily through formatted, the first time a cell is read, written or searched by item
 * id. Browser fetches are answered at once on the caller's thread by the test's browserAnswer. Log
 * lines go to onLog after the lock is released.
 */
#include "RecordingWindow.h"

#include "items/ItemModel.h"
#include "web/BrowserFetch.h"

#include <QMutexLocker>

void RecordingWindow::log(const QString &value, int logType)
{
    {
        QMutexLocker lock(&m_lock);
        m_logs.push_back({value, logType});
    }
    // onLog runs outside the lock, so a callback that reads logs() or logs again does not deadlock
    // on the non-recursive mutex.
    if (onLog)
        onLog(value);
}

void RecordingWindow::upDownLog(const QString &value)
{
    QMutexLocker lock(&m_lock);
    m_upDownLogs.append(value);
}

void RecordingWindow::showTrayBalloon(const QString &title, const QString &hint, int)
{
    QMutexLocker lock(&m_lock);
    m_balloons.append(title + QLatin1Char('|') + hint);
}

// Callers hold m_lock. The first call writes the seven mapped cells from the item and sets the
// flag, so later calls return the row unchanged and a text set through setGridCellText is never
// overwritten by a second format.
RecordingWindow::GridRow &RecordingWindow::formatted(GridRow &row)
{
    if (!row.cellsFormatted) {
        const SellerItem &item = row.item;
        row.cells[ItemModel::ColItemId] = item.itemId;
        row.cells[ItemModel::ColTitle] = item.title;
        row.cells[ItemModel::ColPrice] = ItemModel::displayText(item.price);
        row.cells[ItemModel::ColStock] = QString::number(item.stock);
        row.cells[ItemModel::ColSellCount] = QString::number(item.sellCount);
        row.cells[ItemModel::ColPostTime] = ItemModel::displayText(item.postTime);
        row.cells[ItemModel::ColMerchantCode] = item.merchantCode;
        row.cellsFormatted = true;
    }
    return row;
}

int RecordingWindow::addItemToCList(const SellerItem &item, bool isCheck)
{
    QMutexLocker lock(&m_lock);
    // Cells start empty and unformatted; the returned index is the new row's position, 0 for the
    // first row.
    GridRow row{item, isCheck, {}, false, {}};
    m_rows.push_back(row);
    return int(m_rows.size()) - 1;
}

int RecordingWindow::gridRowCount()
{
    QMutexLocker lock(&m_lock);
    return int(m_rows.size());
}

bool RecordingWindow::gridRowChecked(int row)
{
    QMutexLocker lock(&m_lock);
    return row >= 0 && row < int(m_rows.size()) && m_rows[size_t(row)].checked;
}

QString RecordingWindow::gridCellText(int row, int column)
{
    QMutexLocker lock(&m_lock);
    // Out-of-range rows and columns give an empty string without touching the vector; 8 is the
    // size of GridRow::cells.
    if (row < 0 || row >= int(m_rows.size()) || column < 0 || column >= 8)
        return {};
    return formatted(m_rows[size_t(row)]).cells[column];
}

void RecordingWindow::setGridCellText(int row, int column, const QString &text)
{
    QMutexLocker lock(&m_lock);
    if (row >= 0 && row < int(m_rows.size()) && column >= 0 && column < 8)
        formatted(m_rows[size_t(row)]).cells[column] = text;
}

void RecordingWindow::setGridItemPrice(const QString &itemId, double price)
{
    QMutexLocker lock(&m_lock);
    // Formats each row to compare its item-id cell, so every matching row gets the new price in
    // both the item and the shown text; a row whose id cell a test overwrote is matched by that
    // new text.
    for (GridRow &row : m_rows)
        if (formatted(row).cells[ItemModel::ColItemId] == itemId) {
            row.item.price = price;
            row.cells[ItemModel::ColPrice] = ItemModel::displayText(price);
        }
}

void RecordingWindow::addChildItemToCList(int parentRow, const SellerItem &item)
{
    QMutexLocker lock(&m_lock);
    // A parent row out of range drops the child without a trace.
    if (parentRow >= 0 && parentRow < int(m_rows.size()))
        m_rows[size_t(parentRow)].children.push_back(item);
}

void RecordingWindow::fillCategoryList(const QStringList &lines)
{
    QMutexLocker lock(&m_lock);
    m_categories = lines;
}

void RecordingWindow::fillShopCategoryList(const QStringList &lines)
{
    QMutexLocker lock(&m_lock);
    m_shopCategories = lines;
}

void RecordingWindow::sendBrowserFetch(BrowserFetch *request)
{
    // The answer function is copied under the lock and called after it is released, so a
    // browserAnswer that makes a real request does not block other window calls from worker
    // threads; with none set the page is empty.
    const QString url = request->codeUrl();
    std::function<QString(const QString &)> answer;
    {
        QMutexLocker lock(&m_lock);
        m_browserRequests.append(url);
        answer = browserAnswer;
    }
    request->answer(answer ? answer(url) : QString());
}

void RecordingWindow::postSellerDone()
{
    QMutexLocker lock(&m_lock);
    ++m_sellerDone;
}

std::vector<RecordingWindow::LogEntry> RecordingWindow::logs() const
{
    QMutexLocker lock(&m_lock);
    return m_logs;
}

QStringList RecordingWindow::logTexts() const
{
    QMutexLocker lock(&m_lock);
    QStringList out;
    for (const LogEntry &e : m_logs)
        out.append(e.text);
    return out;
}

QStringList RecordingWindow::upDownLogs() const
{
    QMutexLocker lock(&m_lock);
    return m_upDownLogs;
}

std::vector<RecordingWindow::GridRow> RecordingWindow::rows() const
{
    QMutexLocker lock(&m_lock);
    return m_rows;
}

QStringList RecordingWindow::browserRequests() const
{
    QMutexLocker lock(&m_lock);
    return m_browserRequests;
}

int RecordingWindow::sellerDoneCount() const
{
    QMutexLocker lock(&m_lock);
    return m_sellerDone;
}

QStringList RecordingWindow::categories() const
{
    QMutexLocker lock(&m_lock);
    return m_categories;
}

QStringList RecordingWindow::shopCategories() const
{
    QMutexLocker lock(&m_lock);
    return m_shopCategories;
}

QStringList RecordingWindow::balloons() const
{
    QMutexLocker lock(&m_lock);
    return m_balloons;
}

void RecordingWindow::postLoggedOut()
{
    QMutexLocker lock(&m_lock);
    ++m_loggedOut;
}

void RecordingWindow::postJobProgress(const JobProgress &progress)
{
    QMutexLocker lock(&m_lock);
    m_progress.push_back(progress);
}

int RecordingWindow::gridCheckedRowCount()
{
    QMutexLocker lock(&m_lock);
    int n = 0;
    for (const GridRow &row : m_rows)
        n += row.checked ? 1 : 0;
    return n;
}

int RecordingWindow::loggedOutCount() const
{
    QMutexLocker lock(&m_lock);
    return m_loggedOut;
}

std::vector<RecordingWindow::JobProgress> RecordingWindow::progress() const
{
    QMutexLocker lock(&m_lock);
    return m_progress;
}
