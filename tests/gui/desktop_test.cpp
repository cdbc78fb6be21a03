// The window on a desktop with a window manager, at the designed scale on a
// common laptop screen: opened maximised, then logged in, the shop listed
// and a price change previewed (DesktopRun.h), with screenshots of each.

#include "DesktopRun.h"

TEST(DesktopTest, OnALaptopScreenWithAWindowManager)
{
    BV_SKIP_WITHOUT_DESKTOP();
    guitest::runOnDesktop({QSize(1366, 768), 96}, QStringLiteral("DesktopRun.*"), guitest::screenshotEnvironment({}));
}
