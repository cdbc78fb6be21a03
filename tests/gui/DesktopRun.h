#pragma once
// The window as a seller first sees it on a Linux desktop: opened, logged in
// on the simulator, the shop listed, a price change previewed. It runs on a
// DesktopSession (an X server with a window manager), started by a test of
// the including program that runs this one there (DesktopSession::runTests);
// on the offscreen platform it is left out (DISABLED_).
//
// BV_SCREENSHOTS names a folder for screenshots of the whole screen at each
// step, BV_SCREENSHOT_TAG what their names end with.

#include "app/TFmMain.h"
#include "items/ItemGridView.h"
#include "items/ItemMgrPage.h"
#include "items/ItemModel.h"
#include "items/PricePreview.h"
#include "session/LoginPage.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

#include "BrowserLogin.h"
#include "DesktopSession.h"
#include "SimulatorProcess.h"
#include "TestSupport.h"

namespace guitest {

// The whole screen, as the seller sees it, when BV_SCREENSHOTS asks for it.
inline void takeScreenshot(const QString &name)
{
    const QString folder = qEnvironmentVariable("BV_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QTest::qWait(500); // let the last changes paint
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    const QString file = folder + QLatin1Char('/') + name + qEnvironmentVariable("BV_SCREENSHOT_TAG") + QStringLiteral(".png");
    EXPECT_TRUE(shot.save(file)) << qPrintable(file);
}

// Every column but the title (which elides long titles) and the last
// (which takes the rest of the width) shows its values and its caption
// whole, at the font and scale the grid has.
inline void expectColumnsShowTheirValues(QTreeView *grid)
{
    for (int c = 0; c < ItemModel::ColumnCount - 1; ++c) {
        if (c == ItemModel::ColTitle)
            continue;
        EXPECT_GE(grid->columnWidth(c), static_cast<QAbstractItemView *>(grid)->sizeHintForColumn(c)) << "values cut in column " << c;
        EXPECT_GE(grid->columnWidth(c), grid->header()->sectionSizeHint(c)) << "caption cut in column " << c;
    }
}

// Every tab of the page strip shows its caption whole: nothing elided, and
// the room the style leaves for the text beside the icon (where it draws
// it, clipped) at least as wide as the text.
inline void expectTabCaptionsWhole(QTabWidget *tabs)
{
    const QTabBar *bar = tabs->tabBar();
    EXPECT_EQ(bar->elideMode(), Qt::ElideNone);
    for (int i = 0; i < bar->count(); ++i) {
        QStyleOptionTab option;
        option.initFrom(bar);
        option.shape = bar->shape();
        option.rect = bar->tabRect(i);
        option.text = bar->tabText(i);
        option.icon = bar->tabIcon(i);
        option.iconSize = bar->iconSize();
        if (i == bar->currentIndex())
            option.state |= QStyle::State_Selected;
        const QRect text = bar->style()->subElementRect(QStyle::SE_TabBarTabText, &option, bar);
        const int needed = bar->fontMetrics().size(Qt::TextShowMnemonic, option.text).width();
        EXPECT_GE(text.width(), needed) << "caption cut: " << qPrintable(option.text) << " in a tab of "
                                         << option.rect.width() << " pixels";
        EXPECT_TRUE(bar->rect().contains(option.rect)) << "tab out of the strip: " << qPrintable(option.text);
    }
}


// The switch "记住上次的设置" at the right end of the page strip: in the
// window, beside the tabs (none of them over it, nothing else on top of it),
// usable, and named by its caption whole or, where the strip leaves it no
// room for that, by its tooltip.
inline void expectRememberSwitchBesideTabs(QWidget &window, QTabWidget *tabs)
{
    const QString caption = QStringLiteral("记住上次的设置");
    QCheckBox *box = window.findChild<QCheckBox *>(QStringLiteral("chkRememberChoices"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->isEnabled()) << "logged in";
    const QRect boxRect(box->mapTo(&window, QPoint(0, 0)), box->size());
    const auto describe = [&](const QRect &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    EXPECT_TRUE(window.rect().contains(boxRect))
        << "switch at " << qPrintable(describe(boxRect)) << " in a window of " << window.width() << " pixels";
    EXPECT_GE(box->width(), box->minimumSizeHint().width()) << "squeezed";
    const QTabBar *bar = tabs->tabBar();
    for (int i = 0; i < bar->count(); ++i) {
        const QRect tab(bar->mapTo(&window, bar->tabRect(i).topLeft()), bar->tabRect(i).size());
        EXPECT_FALSE(tab.intersects(boxRect)) << "tab " << qPrintable(bar->tabText(i)) << " at "
                                              << qPrintable(describe(tab)) << " over the switch at "
                                              << qPrintable(describe(boxRect));
    }
    EXPECT_EQ(window.childAt(boxRect.center()), box) << "something else where the switch is";
    const bool captionWhole = box->text() == caption && box->width() >= box->sizeHint().width();
    EXPECT_TRUE(captionWhole || box->toolTip().contains(caption))
        << "text \"" << qPrintable(box->text()) << "\" in " << box->width() << " of " << box->sizeHint().width()
        << " pixels, tooltip \"" << qPrintable(box->toolTip()) << "\"";
}

} // namespace guitest

TEST(DesktopRun, DISABLED_WindowAfterLoginListingAndPricePreview)
{
    using testsupport::waitFor;
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs on a desktop of its own";

    testsupport::SimulatorProcess::Options shop;
    shop.items = 300; // the demo's shop
    testsupport::SimulatorProcess sim(shop);
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
    qputenv("BRINDLEVOXTAR_SIMULATOR", sim.redirectSetting().toUtf8());
    qputenv("BRINDLEVOXTAR_SIMULATOR_CA", sim.caFile().toUtf8());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/kwdba.dat"),
                            dir.filePath(QStringLiteral("kwdba.dat"))));
    QStringList messages;
    TFmMain window(dir.path(), [&](const QString &text) { messages.append(text); });
    int sellerJobs = 0;
    QObject::connect(&window, &TFmMain::sellerJobDone, [&] { ++sellerJobs; });
    window.show();

    // Opened maximised, as the window manager sees it and on screen.
    const QString display = qEnvironmentVariable("DISPLAY");
    const auto netState = [&] {
        return guitest::DesktopSession::windowProperty(display, window.winId(), QStringLiteral("_NET_WM_STATE"));
    };
    EXPECT_TRUE(waitFor(
        [&] {
            const QString state = netState();
            return state.contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT")) &&
                   state.contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_HORZ"));
        },
        10000))
        << qPrintable(netState());
    const QRect screenArea = window.screen()->availableGeometry();
    // To a pixel: scaled, the frame's device pixels may round either way.
    const auto fills = [](const QRect &a, const QRect &b) {
        return std::abs(a.left() - b.left()) <= 1 && std::abs(a.top() - b.top()) <= 1 &&
               std::abs(a.right() - b.right()) <= 1 && std::abs(a.bottom() - b.bottom()) <= 1;
    };
    EXPECT_TRUE(waitFor([&] { return fills(window.frameGeometry(), screenArea); }, 10000))
        << "window " << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " on a screen of "
        << screenArea.width() << "x" << screenArea.height();
    // Whatever the seller's screen, the window fits on it unmaximised too.
    EXPECT_LE(window.minimumSizeHint().height(), screenArea.height() - 40);
    EXPECT_LE(window.minimumSizeHint().width(), screenArea.width());

    ASSERT_TRUE(guitest::loginInBrowser(window, QStringLiteral("sim_shop"))) << qPrintable(guitest::logText(window));
    // The address bar shows the page the login led to.
    EXPECT_TRUE(waitFor(
        [&] { return QUrl(window.loginPage()->leURL->text()).path() == QStringLiteral("/my_taobao.htm"); }, 10000))
        << qPrintable(window.loginPage()->leURL->text());
    guitest::takeScreenshot(QStringLiteral("1-window-after-login"));

    // The shop listed into the grid.
    ItemMgrPage *page = window.itemPage();
    window.setActivePage(TFmMain::PageItemMgr);
    page->pgcItemMgr->setCurrentWidget(page->findChild<QWidget *>(QStringLiteral("tsReadItem")));
    page->btnCLogin->click();
    ASSERT_TRUE(waitFor([&] { return sellerJobs > 0 && page->btnCLogin->isEnabled(); }, 180000))
        << qPrintable(guitest::logText(window).right(2000));
    ASSERT_EQ(page->lstCItems->model()->rowCount(), 300);
    page->pgcItemMgr->setCurrentWidget(page->findChild<QWidget *>(QStringLiteral("tsItemControl")));
    guitest::takeScreenshot(QStringLiteral("2-grid-after-listing"));
    guitest::expectColumnsShowTheirValues(page->lstCItems);
    guitest::expectTabCaptionsWhole(window.pgc);
    // The grid has the room the page leaves it: more than the controls.
    EXPECT_GT(page->lstCItems->width(), page->width() / 2);

    // A price change, previewed.
    page->cbbPriceType->setCurrentIndex(0); // "加上"
    page->edtPriceValue->setText(QStringLiteral("1"));
    page->btnEditPrice->click();
    ASSERT_TRUE(waitFor([&] { return page->pricePreview() && page->pricePreview()->isVisible(); }, 10000));
    guitest::takeScreenshot(QStringLiteral("3-price-preview"));
    // The totals reach assistive technology as they read on screen.
    QAccessibleInterface *totals = QAccessible::queryAccessibleInterface(page->pricePreview()->lblPriceTotals);
    ASSERT_NE(totals, nullptr);
    EXPECT_TRUE(totals->text(QAccessible::Name).startsWith(QStringLiteral("将修改")))
        << qPrintable(totals->text(QAccessible::Name));
    page->pricePreview()->btnPriceCancel->click();
    guitest::expectRememberSwitchBesideTabs(window, window.pgc);

    // Narrow, as tiled to half of a small screen, and at the least width the
    // window allows: every tab whole, and the switch beside them.
    window.setWindowState(Qt::WindowNoState);
    ASSERT_TRUE(waitFor([&] { return !netState().contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED")); }, 10000))
        << qPrintable(netState());
    for (const int width : {800, window.minimumWidth()}) {
        SCOPED_TRACE(::testing::Message() << "window " << width << " pixels wide");
        window.resize(width, 600);
        EXPECT_TRUE(waitFor([&] { return window.width() == width; }, 10000))
            << "the window stays " << window.width() << " pixels wide";
        if (width == 800)
            guitest::takeScreenshot(QStringLiteral("4-window-800-wide"));
        guitest::expectTabCaptionsWhole(window.pgc);
        guitest::expectRememberSwitchBesideTabs(window, window.pgc);
    }
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(QLatin1Char('\n')));
}
