#pragma once
// The CPU time a job spends in each stage of its work, summed over its
// threads, so that a benchmark can say which stage a slowdown is in.
//
// A Section reads the calling thread's CPU clock when it begins and ends
// (a system call each: sections are per page, not per row). Parts mark
// stretches of another stage inside the section, row by row, with the
// cheap monotonic clock only; the section's CPU is shared out among its
// own stage and its parts in proportion to their elapsed time. Parts may
// nest: the inner one's time is not also the outer one's. A Part outside
// any Section on its thread costs nothing and counts nothing.

#include <QtGlobal>

#include <algorithm>

#include <array>
#include <atomic>
#include <chrono>

class StageClock
{
public:
    enum Stage { Fetch, Decode, PageChecks, Parse, Store, HandOver, StageCount };
    static const char *name(Stage stage);

    void reset();
    // CPU nanoseconds charged to the stage since the last reset.
    qint64 cpuNs(Stage stage) const { return m_ns[stage].load(std::memory_order_relaxed); }

    class Section
    {
    public:
        Section(StageClock &clock, Stage stage);
        ~Section();
        Section(const Section &) = delete;
        Section &operator=(const Section &) = delete;

    private:
        friend class StageClock;
        using Wall = std::chrono::steady_clock;
        StageClock &m_clock;
        Stage m_stage;
        Section *m_outer;
        qint64 m_cpuStart;
        Wall::time_point m_wallStart;
        // The part running now (StageCount: none) and since when.
        Stage m_part = StageCount;
        Wall::time_point m_partStart;
        std::array<Wall::duration, StageCount> m_partWall{};
    };

    class Part
    {
    public:
        explicit Part(Stage stage);
        ~Part();
        Part(const Part &) = delete;
        Part &operator=(const Part &) = delete;

    private:
        Section *m_section;
        Stage m_outer = StageCount;
    };

private:
    std::array<std::atomic<qint64>, StageCount> m_ns{};
};
