// The fetch-ahead thread: pages come back to the caller in order, a fetch
// given up is told so and never mixes into the next, and errors reach the
// caller instead of ending the thread.

#include "web/FetchAhead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// "stall" waits until abandoned; "boom" throws; anything else comes back
// marked with the thread it was fetched on.
std::atomic<bool> stalling{false};

QString fakeFetch(const QString &url, const std::atomic<bool> &abandoned, std::atomic<int> &abandonedSeen)
{
    if (url == u"stall") {
        stalling = true;
        while (!abandoned.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++abandonedSeen;
        stalling = false;
        return QStringLiteral("given up");
    }
    if (url == u"boom")
        throw std::runtime_error("network gone");
    return url + QStringLiteral(" page");
}

void waitUntilStalling()
{
    while (!stalling.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class FetchAheadTest : public ::testing::Test {
protected:
    std::atomic<int> abandonedSeen{0};
    std::thread::id fetchThread;
    FetchAhead<QString> pages{[this](const QString &url, const std::atomic<bool> &abandoned) {
        fetchThread = std::this_thread::get_id();
        return fakeFetch(url, abandoned, abandonedSeen);
    }};
};

} // namespace

TEST_F(FetchAheadTest, PagesComeBackInTheOrderAskedOnAnotherThread)
{
    EXPECT_TRUE(pages.take().isEmpty()) << "nothing was started";
    for (int i = 1; i <= 3; ++i)
        pages.start(QStringLiteral("p") + QString::number(i));
    EXPECT_EQ(pages.pending(), 3);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(pages.take(), QStringLiteral("p") + QString::number(i) + QStringLiteral(" page"));
    EXPECT_EQ(pages.pending(), 0);
    EXPECT_NE(fetchThread, std::this_thread::get_id());
}

TEST_F(FetchAheadTest, AbandoningTellsTheFetchInFlightAndDropsTheQueue)
{
    pages.start(QStringLiteral("stall"));
    pages.start(QStringLiteral("p2")); // queued behind the stalled one
    waitUntilStalling();
    pages.abandon();
    EXPECT_EQ(pages.pending(), 0);
    EXPECT_TRUE(pages.take().isEmpty());
    EXPECT_EQ(abandonedSeen.load(), 1);

    // Nothing of the dropped fetches leaks into the next one.
    pages.start(QStringLiteral("p3"));
    EXPECT_EQ(pages.take(), QStringLiteral("p3 page"));
}

TEST_F(FetchAheadTest, AnErrorReachesTheCallerAndTheThreadServesOn)
{
    pages.start(QStringLiteral("boom"));
    EXPECT_THROW(pages.take(), std::runtime_error);
    pages.start(QStringLiteral("p4"));
    EXPECT_EQ(pages.take(), QStringLiteral("p4 page"));
}

TEST(FetchAhead, EndingWithAStalledFetchGivesItUp)
{
    std::atomic<int> abandonedSeen{0};
    {
        FetchAhead<QString> pages([&](const QString &url, const std::atomic<bool> &abandoned) {
            return fakeFetch(url, abandoned, abandonedSeen);
        });
        pages.start(QStringLiteral("stall"));
        waitUntilStalling();
    }
    EXPECT_EQ(abandonedSeen.load(), 1);
}
