// The window on a desktop with a window manager, at the designed scale on a
// common laptop screen: opened maximised, then logged in, the shop listed
// and a price change previewed (DesktopRun.h), with screenshots of each.

#include "DesktopRun.h"

TEST(DesktopTest, OnALaptopScreenWithAWindowManager)
{
    const QStringList missing = guitest::DesktopSession::missingPrograms();
    if (!missing.isEmpty())
        GTEST_SKIP() << "needs " << qPrintable(missing.join(QStringLiteral(", "))) << " (scripts/deps.sh installs them)";
    guitest::DesktopSession desktop;
    QString error;
    ASSERT_TRUE(desktop.start({QSize(1366, 768), 96}, &error)) << qPrintable(error);

    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(shots);
    QProcessEnvironment env;
    env.insert(QStringLiteral("BV_SCREENSHOTS"), shots);
    env.insert(QStringLiteral("BV_SCREENSHOT_TAG"), QString());
    QString output;
    EXPECT_EQ(desktop.runTests(QStringLiteral("DesktopRun.*"), env, &output, 240000), 0) << qPrintable(output);
}
