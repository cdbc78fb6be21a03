/*
 * Keeps one TFmMain per shop in list order, so a window's place in m_windows is its shop's index,
 * and m_current names the shown one. Bar requests reach switchTo, addShop, renameShop and
 * removeShop. These change the list first and, on failure, only tell the reason in the current
 * window. After a change, updateBars hands every bar the names and its own index.
 */
#include "app/ShopWindows.h"

#include "app/ShopBar.h"
#include "shop/Shop.h"

#include <QDeadlineTimer>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include <algorithm>

ShopWindows::ShopWindows(const QString &appDir, TFmMain::MessageSink messages)
    : m_appDir(TFmMain::programFolder(appDir)), m_messages(std::move(messages)), m_list(m_appDir)
{
}

ShopWindows::~ShopWindows()
{
    for (TFmMain *w : m_windows)
        delete w;
}

void ShopWindows::start()
{
    QString error;
    // Windows are made from whatever the list holds after load; a failure is told only once the
    // bars are set.
    const bool read = m_list.load(&error);
    for (int i = 0; i < int(m_list.shops().size()); ++i)
        m_windows.push_back(makeWindow(i));
    updateBars();
    if (!read)
        tell(error);
}

void ShopWindows::show()
{
    if (TFmMain *w = currentWindow())
        w->show();
}

TFmMain *ShopWindows::window(int index) const
{
    return index >= 0 && index < count() ? m_windows[std::size_t(index)] : nullptr;
}

TFmMain *ShopWindows::makeWindow(int index)
{
    const shop::ShopEntry &entry = m_list.shops()[index];
    // The default shop's folder is the program's own, as for one shop.
    auto *w = new TFmMain(m_appDir, m_messages, entry.name, index == 0 ? QString() : m_list.folderOf(index));
    connect(w->shopBar, &ShopBar::shopChosen, this, &ShopWindows::switchTo);
    connect(w->shopBar, &ShopBar::addRequested, this, [this](const QString &name) { addShop(name); });
    // The index is looked up at each request rather than captured, since removing an earlier shop
    // shifts later windows down: with A, B, C, removing A makes C's index 1.
    const auto indexOf = [this, w] {
        return int(std::find(m_windows.begin(), m_windows.end(), w) - m_windows.begin());
    };
    connect(w->shopBar, &ShopBar::renameRequested, this,
            [this, indexOf](const QString &name) { renameShop(indexOf(), name); });
    connect(w->shopBar, &ShopBar::removeRequested, this, [this, indexOf] { removeShop(indexOf()); });
    // A hidden window's balloon goes to the shown window if that is another, visible one;
    // otherwise it is dropped.
    w->balloonsWhileHidden = [this, w](const QString &title, const QString &hint, int showTime) {
        TFmMain *shown = currentWindow();
        if (shown && shown != w && shown->isVisible())
            shown->ShowTrayIcoBalloon(title, hint, showTime);
    };
    return w;
}

void ShopWindows::updateBars()
{
    QStringList names;
    for (const shop::ShopEntry &s : m_list.shops())
        names << s.name;
    for (int i = 0; i < count(); ++i) {
        m_windows[std::size_t(i)]->shopBar->setShops(names, i);
        // With one shop the notice stays as it always was.
        m_windows[std::size_t(i)]->setShopNamedInNotices(count() > 1 ? names[i] : QString());
    }
    Q_EMIT shopsChanged();
}

void ShopWindows::tell(const QString &text)
{
    if (TFmMain *w = currentWindow())
        w->showMessage(text);
}

void ShopWindows::switchTo(int index)
{
    TFmMain *from = currentWindow();
    TFmMain *to = window(index);
    if (!to || to == from)
        return;
    m_current = index;
    // With the current window hidden, only m_current changes, and the chosen window appears at the
    // next show().
    if (from && from->isVisible()) {
        // The new shop takes the place of the one shown.
        if (from->isMaximized()) {
            to->showMaximized();
        } else {
            to->setGeometry(from->geometry());
            to->showNormal();
        }
        to->raise();
        to->activateWindow();
        from->hide();
        from->icoTray->hide();
        // The new window's tray icon is shown only once it has an icon, which is set at its first
        // show.
        if (!to->icoTray->icon().isNull())
            to->icoTray->show();
    }
}

bool ShopWindows::addShop(const QString &name)
{
    int index = -1;
    QString error;
    if (!m_list.add(name, &index, &error)) {
        tell(error);
        return false;
    }
    m_windows.push_back(makeWindow(index));
    updateBars();
    for (TFmMain *w : m_windows)
        w->shopBar->clearName();
    // Shown for the first time, the window opens the login page in the
    // shop's own browser profile.
    switchTo(index);
    return true;
}

bool ShopWindows::renameShop(int index, const QString &name)
{
    QString error;
    if (!m_list.rename(index, name, &error)) {
        tell(error);
        return false;
    }
    window(index)->currentShop().setName(m_list.shops()[index].name);
    updateBars();
    for (TFmMain *w : m_windows)
        w->shopBar->clearName();
    return true;
}

bool ShopWindows::removeShop(int index)
{
    TFmMain *w = window(index);
    const QString folder = m_list.folderOf(index);
    // Read before the entry is removed, for the closing log line.
    const QString name = w ? m_list.shops()[index].name : QString();
    QString error;
    if (!m_list.remove(index, &error)) {
        tell(error);
        return false;
    }
    // The default shop's window takes the removed one's place before the erase shifts indexes;
    // m_current above the removed index then moves down, e.g. 3 becomes 2 when 1 is removed.
    if (m_current == index)
        switchTo(0);
    m_windows.erase(m_windows.begin() + index);
    if (m_current > index)
        --m_current;
    // Its workers end first; one that does not is left running with the
    // window it uses, as at the program's end.
    w->hide();
    w->icoTray->hide();
    // A window whose workers outlast 5 seconds leaves the list undeleted, with only its browser
    // closed.
    if (w->stopWorkers(std::chrono::seconds(5)))
        delete w;
    else
        w->closeBrowser();
    updateBars();
    currentWindow()->Log(QStringLiteral("店铺“") + name + QStringLiteral("”已删除，它的文件夹保留在 ") + folder, 0);
    return true;
}

bool ShopWindows::stopWorkers(std::chrono::milliseconds bound)
{
    const QDeadlineTimer deadline(bound);
    bool all = true;
    for (TFmMain *w : m_windows)
        all = w->stopWorkers(std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()))) && all;
    return all;
}

void ShopWindows::closeAll()
{
    for (TFmMain *&w : m_windows) {
        // A zero bound asks the workers to stop and checks them once, without waiting.
        if (w->stopWorkers(std::chrono::milliseconds(0))) {
            delete w;
        } else {
            w->closeBrowser(); // left to the end of the process with its worker
        }
        w = nullptr;
    }
    m_windows.clear();
}
