// Pinning the local time zone at start-up: only when the user set none,
// and the zone stays the one the system names.
#include "worker/LocalTimeZone.h"

#include <QDateTime>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Restores the test process's TZ whatever a test does to it.
class TzGuard {
public:
    TzGuard() : m_was(qEnvironmentVariableIsSet("TZ")), m_value(qgetenv("TZ")) {}
    ~TzGuard()
    {
        if (m_was)
            qputenv("TZ", m_value);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_was;
    QByteArray m_value;
};

qint64 sampleSecs() { return QDateTime(QDate(2024, 5, 6), QTime(7, 8)).toSecsSinceEpoch(); }

} // namespace

TEST(LocalTimeZone, UnsetTzNamesTheDefaultZoneFileAndKeepsTheZone)
{
    if (!QFileInfo::exists(QStringLiteral("/etc/localtime")))
        GTEST_SKIP() << "no /etc/localtime on this machine";
    TzGuard guard;
    qunsetenv("TZ");
    tzset();
    const qint64 unpinned = sampleSecs();
    pinLocalTimeZone();
    EXPECT_EQ(qgetenv("TZ"), QByteArray(":/etc/localtime"));
    EXPECT_EQ(sampleSecs(), unpinned);
}

TEST(LocalTimeZone, ATzTheUserSetIsLeftAlone)
{
    TzGuard guard;
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    pinLocalTimeZone();
    EXPECT_EQ(qgetenv("TZ"), QByteArray("Asia/Shanghai"));
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(0).time(), QTime(8, 0)) << "still the user's zone";
}
