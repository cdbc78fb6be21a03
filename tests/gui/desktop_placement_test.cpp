// The window's placement on a desktop with a window manager, where the
// manager, not the program, has the last word on a window's state: left
// maximised it reopens maximised, left unmaximised it reopens at its size
// and place; the same when it comes back from the tray.

#include "app/TFmMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstdlib>

#include "DesktopSession.h"
#include "SimulatorProcess.h"
#include "TestSupport.h"

using namespace Qt::Literals::StringLiterals;
using testsupport::waitFor;

namespace {

// What the manager and Qt say about the window, for a failure's message.
std::string placementOf(TFmMain &window)
{
    const QString state = guitest::DesktopSession::windowProperty(qEnvironmentVariable("DISPLAY"), window.winId(),
                                                                  u"_NET_WM_STATE"_s);
    return QString(state.trimmed() + u" state "_s + QDebug::toString(window.windowState()) + u" frame "_s
            + QDebug::toString(window.frameGeometry()) + (window.isVisible() ? u" shown"_s : u" hidden"_s))
        .toStdString();
}

// The manager's view of the window: maximised both ways, and filling the
// screen's free area.
bool maximisedOnScreen(TFmMain &window)
{
    const QString display = qEnvironmentVariable("DISPLAY");
    const QString state = guitest::DesktopSession::windowProperty(display, window.winId(), u"_NET_WM_STATE"_s);
    const QRect area = window.screen()->availableGeometry();
    const QRect frame = window.frameGeometry();
    return state.contains(u"_NET_WM_STATE_MAXIMIZED_VERT"_s) && state.contains(u"_NET_WM_STATE_MAXIMIZED_HORZ"_s)
           && std::abs(frame.width() - area.width()) <= 1 && std::abs(frame.height() - area.height()) <= 1;
}

// The program on this desktop against a simulated shop, in a folder of its
// own with the delivered database file; messages: what it would have shown
// in message boxes.
class DesktopPlacementRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s) << "runs on a desktop of its own";
        ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
        qputenv("BRINDLEVOXTAR_SIMULATOR", sim.redirectSetting().toUtf8());
        qputenv("BRINDLEVOXTAR_SIMULATOR_CA", sim.caFile().toUtf8());
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(
            QFile::copy(QCoreApplication::applicationDirPath() + u"/kwdba.dat"_s, dir.filePath(u"kwdba.dat"_s)));
    }

    // The window's very first start with a tray (openbox shows none of its
    // own): maximised, and past the browser's second mapping of the window.
    void firstStartWithTray(TFmMain &window)
    {
        window.setTrayAvailable(true);
        window.show();
        ASSERT_TRUE(waitFor([&] { return maximisedOnScreen(window); }, 10000)) << "the very first start";
        QTest::qWait(1000);
    }

    testsupport::SimulatorProcess sim;
    QTemporaryDir dir;
    QStringList messages;
};

} // namespace

TEST_F(DesktopPlacementRun, DISABLED_ReopensAsItWasLeft)
{
    const auto start = [&] {
        auto window = std::make_unique<TFmMain>(dir.path(), [&](const QString &text) { messages.append(text); });
        window->show();
        return window;
    };

    std::unique_ptr<TFmMain> window = start();
    ASSERT_TRUE(waitFor([&] { return maximisedOnScreen(*window); }, 10000)) << "the very first start";
    QTest::qWait(1000); // the browser's second mapping of the window
    EXPECT_TRUE(maximisedOnScreen(*window)) << "and stays so";
    // Unmaximised at a place of the seller's.
    window->setWindowState(Qt::WindowNoState);
    const QRect normal(120, 90, 1000, 560);
    window->setGeometry(normal);
    ASSERT_TRUE(waitFor([&] { return window->geometry() == normal; }, 10000))
        << qPrintable(QDebug::toString(window->geometry()));
    window->close();
    window.reset(); // one browser on the profile at a time
    window = start();
    EXPECT_TRUE(waitFor([&] { return window->geometry() == normal && window->isVisible(); }, 10000))
        << qPrintable(QDebug::toString(window->geometry()));
    QTest::qWait(1000); // the browser's second mapping of the window
    EXPECT_FALSE(maximisedOnScreen(*window));
    EXPECT_EQ(window->geometry(), normal);

    // Maximised at the end: maximised at the next start.
    window->setWindowState(Qt::WindowMaximized);
    ASSERT_TRUE(waitFor([&] { return maximisedOnScreen(*window); }, 10000));
    window->close();
    window.reset(); // one browser on the profile at a time
    window = start();
    EXPECT_TRUE(waitFor([&] { return maximisedOnScreen(*window); }, 10000));
    QTest::qWait(1000);
    EXPECT_TRUE(maximisedOnScreen(*window)) << "and stays so";
    window->setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(waitFor([&] { return window->geometry() == normal; }, 10000))
        << "unmaximised, at its earlier size and place: " << qPrintable(QDebug::toString(window->geometry()));
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'\n'));
}

// Hidden in the tray and shown from it again, the window is as it was:
// maximised, or at its size and place, round after round, also when it is
// shown again the moment it was hidden.
TEST_F(DesktopPlacementRun, DISABLED_ComesBackFromTheTrayAsItWasHidden)
{
    TFmMain window(dir.path(), [&](const QString &text) { messages.append(text); });
    ASSERT_NO_FATAL_FAILURE(firstStartWithTray(window));

    // Minimised, which hides it in the tray: by the manager, as by the title
    // bar's button (the window hears of it once the manager has done it), or
    // by the program (the window is hidden before the manager has done it,
    // and the manager's minimise may come after it is shown again).
    const auto toTrayAndBack = [&](int settleMs, bool byManager) {
        if (byManager)
            window.windowHandle()->showMinimized();
        else
            window.setWindowState(window.windowState() | Qt::WindowMinimized);
        if (!waitFor([&] { return !window.isVisible(); }, 10000))
            return false;
        QTest::qWait(settleMs);
        window.icoTrayClick();
        return true;
    };
    struct Round {
        int settleMs;
        bool byManager;
    };
    const Round rounds[] = {{0, true}, {0, false}, {300, true}, {0, false}, {1000, false}, {0, true}};
    for (const Round &round : rounds) {
        SCOPED_TRACE(::testing::Message() << "settle " << round.settleMs << " ms, by the manager " << round.byManager);
        ASSERT_TRUE(toTrayAndBack(round.settleMs, round.byManager)) << "not hidden in the tray";
        EXPECT_TRUE(waitFor([&] { return maximisedOnScreen(window) && window.isVisible(); }, 10000))
            << placementOf(window);
        QTest::qWait(1000); // a late mapping by the manager or the browser
        EXPECT_TRUE(maximisedOnScreen(window)) << "and stays so: " << placementOf(window);
    }

    window.setWindowState(Qt::WindowNoState);
    const QRect normal(120, 60, 1000, 600);
    window.setGeometry(normal);
    ASSERT_TRUE(waitFor([&] { return window.geometry() == normal && !maximisedOnScreen(window); }, 10000))
        << qPrintable(QDebug::toString(window.geometry()));
    QTest::qWait(500);
    for (const Round &round : {Round{0, true}, Round{0, false}, Round{300, false}}) {
        SCOPED_TRACE(::testing::Message() << "settle " << round.settleMs << " ms, by the manager " << round.byManager);
        ASSERT_TRUE(toTrayAndBack(round.settleMs, round.byManager)) << "not hidden in the tray";
        EXPECT_TRUE(waitFor([&] { return window.geometry() == normal && window.isVisible(); }, 10000))
            << placementOf(window);
        QTest::qWait(1000);
        EXPECT_EQ(window.geometry(), normal);
        EXPECT_FALSE(maximisedOnScreen(window)) << placementOf(window);
    }
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'\n'));
}

// A minimise the seller asks for as soon as the window is back from the
// tray, by the title bar's button (through the manager) or by the program,
// is the seller's: the window goes to the tray, and comes back from it in the
// state it had.
TEST_F(DesktopPlacementRun, DISABLED_MinimisedAtOnceAfterComingBackFromTheTray)
{
    TFmMain window(dir.path(), [&](const QString &text) { messages.append(text); });
    ASSERT_NO_FATAL_FAILURE(firstStartWithTray(window));

    const auto minimise = [&](bool byManager) {
        if (byManager)
            window.windowHandle()->showMinimized();
        else
            window.setWindowState(window.windowState() | Qt::WindowMinimized);
    };
    const auto inTray = [&] { return !window.isVisible(); };
    for (const bool maximised : {true, false}) {
        if (!maximised) {
            window.setWindowState(Qt::WindowNoState);
            window.setGeometry(QRect(120, 60, 1000, 600));
            ASSERT_TRUE(waitFor([&] { return !maximisedOnScreen(window) && window.geometry().width() == 1000; }, 10000))
                << placementOf(window);
            QTest::qWait(500);
        }
        const QRect placed = window.geometry();
        for (const bool byManager : {true, false}) {
            SCOPED_TRACE(::testing::Message() << (maximised ? "maximised" : "normal") << ", minimised by the "
                                              << (byManager ? "manager" : "program"));
            minimise(true);
            ASSERT_TRUE(waitFor(inTray, 10000)) << "not hidden in the tray: " << placementOf(window);
            window.icoTrayClick();
            // The moment the window is on screen again, the seller minimises it.
            ASSERT_TRUE(waitFor([&] { return window.isVisible() && window.windowHandle()->isExposed(); }, 10000))
                << placementOf(window);
            minimise(byManager);
            EXPECT_TRUE(waitFor(inTray, 10000)) << "the minimise was undone: " << placementOf(window);
            QTest::qWait(1000); // a late mapping by the manager or the browser
            EXPECT_TRUE(inTray()) << "and stays so: " << placementOf(window);

            // From the tray it comes back as it was.
            window.icoTrayClick();
            EXPECT_TRUE(waitFor([&] { return window.isVisible() && maximisedOnScreen(window) == maximised
                                             && (maximised || window.geometry() == placed); }, 10000))
                << placementOf(window);
            QTest::qWait(1000);
            EXPECT_EQ(maximisedOnScreen(window), maximised) << placementOf(window);
        }
    }
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'\n'));
}

TEST(DesktopPlacement, OnALaptopScreenWithAWindowManager)
{
    BV_SKIP_WITHOUT_DESKTOP();
    guitest::runOnDesktop({QSize(1366, 768), 96}, u"DesktopPlacementRun.*"_s);
}
