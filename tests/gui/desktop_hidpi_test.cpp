// The window on a screen of twice the pixel density, scaled twice
// (QT_SCALE_FACTOR=2), with a window manager: the same steps as at the
// designed scale (DesktopRun.h), with screenshots of each.

#include "DesktopRun.h"

TEST(DesktopHiDpiTest, OnATwiceDenseScreenScaledTwice)
{
    BV_SKIP_WITHOUT_DESKTOP();
    QProcessEnvironment env = guitest::screenshotEnvironment(QStringLiteral("-2x"));
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    guitest::runOnDesktop({QSize(2732, 1536), 192}, QStringLiteral("DesktopRun.*"), env);
}
