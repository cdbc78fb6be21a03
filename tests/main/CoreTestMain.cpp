// Test entry with a Qt core application, so tests can run event loops,
// threads with queued calls and timers.
#include "worker/LocalTimeZone.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    pinLocalTimeZone(); // as the program does at start-up
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
