/*
 * Charges each thread's CPU time to stages: a thread-local pointer marks the innermost open
 * Section, each Part switches that section's current stage and adds up wall time per stage, and
 * the Section's destructor shares its measured CPU out by those wall times. Sections on one thread
 * must end in the reverse order they began, since each one restores the pointer to its outer one.
 */
#include "worker/StageClock.h"

#include <time.h>

namespace {

// The innermost open Section on this thread; Parts find their section here.
thread_local StageClock::Section *t_section = nullptr;

qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

const char *StageClock::name(Stage stage)
{
    switch (stage) {
    case Fetch:
        return "fetch";
    case Decode:
        return "decode";
    case PageChecks:
        return "page checks";
    case Parse:
        return "parse";
    case Store:
        return "store";
    case HandOver:
        return "hand-over";
    case StageCount:
        break;
    }
    return "";
}

void StageClock::reset()
{
    for (std::atomic<qint64> &ns : m_ns)
        ns.store(0, std::memory_order_relaxed);
}

StageClock::Section::Section(StageClock &clock, Stage stage)
    : m_clock(clock), m_stage(stage), m_outer(t_section), m_cpuStart(threadCpuNs()), m_wallStart(Wall::now())
{
    t_section = this;
}

StageClock::Section::~Section()
{
    const Wall::time_point end = Wall::now();
    const qint64 cpu = threadCpuNs() - m_cpuStart;
    t_section = m_outer;
    if (m_part != StageCount)
        m_partWall[m_part] += end - m_partStart;
    const double wall = double((end - m_wallStart).count());
    qint64 shared = 0;
    for (int s = 0; s < StageCount; ++s) {
        if (m_partWall[s].count() <= 0 || wall <= 0)
            continue;
        // For example, 10 ms CPU over 20 ms wall with Parse parts lasting 5 ms charges 2.5 ms to
        // Parse.
        const qint64 share = qint64(double(cpu) * std::min(1.0, double(m_partWall[s].count()) / wall));
        m_clock.m_ns[s].fetch_add(share, std::memory_order_relaxed);
        shared += share;
    }
    // Whatever the parts did not take goes to the section's own stage, clamped at zero.
    m_clock.m_ns[m_stage].fetch_add(std::max<qint64>(cpu - shared, 0), std::memory_order_relaxed);
}

StageClock::Part::Part(Stage stage) : m_section(t_section)
{
    if (!m_section)
        return;
    const Section::Wall::time_point now = Section::Wall::now();
    m_outer = m_section->m_part;
    // The outer part's stretch is charged now, so time in the nested part is not also counted as
    // the outer part's.
    if (m_outer != StageCount)
        m_section->m_partWall[m_outer] += now - m_section->m_partStart;
    m_section->m_part = stage;
    m_section->m_partStart = now;
}

StageClock::Part::~Part()
{
    if (!m_section)
        return;
    const Section::Wall::time_point now = Section::Wall::now();
    m_section->m_partWall[m_section->m_part] += now - m_section->m_partStart;
    // The outer part, or none, resumes from now.
    m_section->m_part = m_outer;
    m_section->m_partStart = now;
}
