// The window on a screen of twice the pixel density, scaled twice
// (QT_SCALE_FACTOR=2), with a window manager: the same steps as at the
// designed scale (DesktopRun.h), with screenshots of each.

#include "DesktopRun.h"

TEST(DesktopHiDpiTest, OnATwiceDenseScreenScaledTwice)
{
    const QStringList missing = guitest::DesktopSession::missingPrograms();
    if (!missing.isEmpty())
        GTEST_SKIP() << "needs " << qPrintable(missing.join(QStringLiteral(", "))) << " (scripts/deps.sh installs them)";
    guitest::DesktopSession desktop;
    QString error;
    ASSERT_TRUE(desktop.start({QSize(2732, 1536), 192}, &error)) << qPrintable(error);

    const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
    QDir().mkpath(shots);
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    env.insert(QStringLiteral("BV_SCREENSHOTS"), shots);
    env.insert(QStringLiteral("BV_SCREENSHOT_TAG"), QStringLiteral("-2x"));
    QString output;
    EXPECT_EQ(desktop.runTests(QStringLiteral("DesktopRun.*"), env, &output, 240000), 0) << qPrintable(output);
}
