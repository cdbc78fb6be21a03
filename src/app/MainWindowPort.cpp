/*
 * Implements the worker-side ItemWindow interface over TFmMain. Calls that read or change the item
 * grid or the category lists, or that send a browser fetch, run inside handOverToUi. Their lambdas
 * capture the caller's arguments by reference, which holds only while the worker waits for them,
 * as the header states. Rows from workers are positions as shown and are mapped to model rows with
 * modelRowShownAt. A negative result reads as unchecked or empty and turns writes into nothing.
 * The done, logged-out and progress messages are queued, and the worker does not wait for them.
 */
#include "app/MainWindowPort.h"

#include "app/TFmMain.h"
#include "items/ItemMgrPage.h"
#include "items/ItemModel.h"
#include "web/BrowserFetch.h"
#include "worker/UiHandOver.h"

// log, upDownLog and showTrayBalloon call the window directly rather than through handOverToUi.
void MainWindowPort::log(const QString &value, int logType) { m_window->Log(value, logType); }

void MainWindowPort::upDownLog(const QString &value) { m_window->UpDownLog(value); }

void MainWindowPort::showTrayBalloon(const QString &title, const QString &hint, int showTimeMs)
{
    m_window->ShowTrayIcoBalloon(title, hint, showTimeMs);
}

int MainWindowPort::addItemToCList(const SellerItem &item, bool isCheck)
{
    return handOverToUi(m_window, [&] { return m_window->itemPage()->AddItemToCList(item, isCheck); });
}

// The grid scans of workers walk the rows in the order shown (rows are
// counted as the grid shows them), like the window's own scans.
int MainWindowPort::gridRowCount()
{
    // Only top-level rows are counted; child rows added under them are not.
    return handOverToUi(m_window, [&] { return m_window->itemPage()->itemModel()->topLevelCount(); });
}

bool MainWindowPort::gridRowChecked(int row)
{
    return handOverToUi(m_window, [&] {
        const int at = m_window->itemPage()->modelRowShownAt(row);
        return at >= 0 && m_window->itemPage()->itemModel()->isChecked(at);
    });
}

QString MainWindowPort::gridCellText(int row, int column)
{
    return handOverToUi(m_window, [&] {
        const int at = m_window->itemPage()->modelRowShownAt(row);
        return at >= 0 ? m_window->itemPage()->itemModel()->cellText(at, column) : QString();
    });
}

void MainWindowPort::setGridItemPrice(const QString &itemId, double price)
{
    handOverToUi(m_window, [&] { m_window->itemPage()->itemModel()->setItemPrice(itemId, price); });
}

void MainWindowPort::setGridCellText(int row, int column, const QString &text)
{
    handOverToUi(m_window, [&] {
        const int at = m_window->itemPage()->modelRowShownAt(row);
        if (at >= 0)
            m_window->itemPage()->itemModel()->setCellText(at, column, text);
    });
}

void MainWindowPort::addChildItemToCList(int parentRow, const SellerItem &item)
{
    handOverToUi(m_window, [&] {
        ItemModel *m = m_window->itemPage()->itemModel();
        // parentRow is checked against the top-level model rows and used as a model row as it
        // stands; a row out of range adds nothing.
        if (parentRow >= 0 && parentRow < m->topLevelCount())
            m->appendChildRow(parentRow, item);
    });
}

void MainWindowPort::fillCategoryList(const QStringList &lines)
{
    handOverToUi(m_window, [&] { m_window->itemPage()->fillCategoryList(lines); });
}

void MainWindowPort::fillShopCategoryList(const QStringList &lines)
{
    handOverToUi(m_window, [&] { m_window->itemPage()->fillShopCategoryList(lines); });
}

void MainWindowPort::sendBrowserFetch(BrowserFetch *request)
{
    handOverToUi(m_window, [&] { m_window->browserFetch(request); });
}

void MainWindowPort::postSellerDone()
{
    QMetaObject::invokeMethod(
        m_window,
        [w = m_window] {
            w->flushWorkerLog(); // the job's lines are in the panes when it shows as done
            w->itemPage()->SetItemMgrBusy(false);
            w->hideJobProgress(JobProgress::ItemJob);
            // Emitted last, so listeners see the panes flushed, the page no longer busy and the
            // progress hidden.
            Q_EMIT w->sellerJobDone();
        },
        Qt::QueuedConnection);
}

void MainWindowPort::postLoggedOut()
{
    QMetaObject::invokeMethod(m_window, [w = m_window] { w->accountLoggedOut(); }, Qt::QueuedConnection);
}

void MainWindowPort::postJobProgress(const JobProgress &progress)
{
    // PriceReader reports use slot 1; every other source uses slot 0.
    const int source = progress.source == JobProgress::PriceReader ? 1 : 0;
    {
        QMutexLocker lock(&m_progressLock);
        const bool posted = m_pendingProgress[source].has_value();
        m_pendingProgress[source] = progress;
        // A value already waiting means a call is already queued, and it will show this newer
        // report. Three reports before the UI turns make one queued call, which shows the third.
        if (posted)
            return;
    }
    QMetaObject::invokeMethod(
        m_window,
        [this, source] {
            std::optional<JobProgress> latest;
            {
                QMutexLocker lock(&m_progressLock);
                // The swap empties the slot under the lock, so the next report queues a new call.
                // Showing it happens outside the lock, so a reporting worker never waits on the
                // window's update.
                latest.swap(m_pendingProgress[source]);
            }
            if (latest)
                m_window->showJobProgress(*latest);
        },
        Qt::QueuedConnection);
}

int MainWindowPort::gridCheckedRowCount()
{
    return handOverToUi(m_window, [&] {
        const ItemModel *m = m_window->itemPage()->itemModel();
        int n = 0;
        // Counts checked top-level model rows directly; display order does not change a count.
        for (int row = 0, count = m->topLevelCount(); row < count; ++row)
            n += m->isChecked(row) ? 1 : 0;
        return n;
    });
}
