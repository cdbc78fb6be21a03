#pragma once
// The seller's shops, one main window each. A window works for one shop
// only (its session and cookies, database file, Log folder, browser
// profile, workers and schedule), so nothing of one shop can reach another
// by construction. One window is shown at a time, in one place; the others
// go on with their jobs hidden. Every window's shop bar switches, adds,
// renames and removes shops through here.

#include "app/TFmMain.h"
#include "shop/ShopList.h"

#include <QObject>

#include <chrono>
#include <vector>

class ShopWindows : public QObject {
    Q_OBJECT
public:
    // appDir as for TFmMain (empty: the executable's folder); messages go
    // to every window's message sink.
    explicit ShopWindows(const QString &appDir = QString(), TFmMain::MessageSink messages = {});
    ~ShopWindows() override;

    // Reads the shop list (a bad one is shown and kept aside) and makes a
    // window for every shop. Shows none: show() shows the current one.
    void start();
    void show();

    int count() const { return int(m_windows.size()); }
    TFmMain *window(int index) const;
    int currentIndex() const { return m_current; }
    TFmMain *currentWindow() const { return window(m_current); }
    const shop::ShopList &list() const { return m_list; }

    // Shows the shop's window where the shown one was, and hides that one.
    void switchTo(int index);
    // A new shop: its folder, a window on it, shown with its login page in
    // its own browser profile. False (and the reason shown) on a bad name.
    bool addShop(const QString &name);
    bool renameShop(int index, const QString &name);
    // Stops the shop's workers, closes its window and drops it from the
    // list; its folder is kept. Not the default shop.
    bool removeShop(int index);

    // Program end: every window's workers asked to stop at once, then
    // waited for up to `bound` in all. False when one still runs.
    bool stopWorkers(std::chrono::milliseconds bound);
    // Deletes the windows (each closing its browser) whose workers ended;
    // one with a worker still running only closes its browser.
    void closeAll();

Q_SIGNALS:
    void shopsChanged();

private:
    TFmMain *makeWindow(int index);
    void updateBars();
    void tell(const QString &text);

    QString m_appDir;
    TFmMain::MessageSink m_messages;
    shop::ShopList m_list;
    std::vector<TFmMain *> m_windows;
    int m_current = 0;
};
