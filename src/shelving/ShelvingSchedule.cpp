#include "shelving/ShelvingSchedule.h"

#include <algorithm>

namespace shelving {

namespace {

QTime wholeSeconds(QTime t) { return QTime(t.hour(), t.minute(), t.second()); }

QDateTime wholeSeconds(const QDateTime &t) { return t.addMSecs(-t.time().msec()); }

// A slot falling due at a second of this tick.
struct Due {
    QDateTime second;
    qsizetype planIndex;
    const ShelvingSlot *slot;
};

} // namespace

ShelvingSchedule::ShelvingSchedule(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })),
      m_slots{{kUpPickerSlot, QTime(7, 0, 0), UpShelfJob, kDefaultKeepOnSale, kEveryDay},
              {kOffPickerSlot, QTime(18, 0, 0), OffShelfJob, kDefaultKeepOnSale, kEveryDay}}
{
}

void ShelvingSchedule::setSlots(QList<ShelvingSlot> slots)
{
    for (ShelvingSlot &s : slots)
        s.time = wholeSeconds(s.time);
    m_slots = std::move(slots);
}

void ShelvingSchedule::setSlotTime(int id, QTime time)
{
    for (ShelvingSlot &s : m_slots)
        if (s.id == id)
            s.time = wholeSeconds(time);
}

void ShelvingSchedule::setUpShelfTime(QTime time) { setSlotTime(kUpPickerSlot, time); }

void ShelvingSchedule::setOffShelfTime(QTime time) { setSlotTime(kOffPickerSlot, time); }

QTime ShelvingSchedule::upShelfTime() const
{
    for (const ShelvingSlot &s : m_slots)
        if (s.id == kUpPickerSlot)
            return s.time;
    return {};
}

QTime ShelvingSchedule::offShelfTime() const
{
    for (const ShelvingSlot &s : m_slots)
        if (s.id == kOffPickerSlot)
            return s.time;
    return {};
}

QList<ShelvingSchedule::Start> ShelvingSchedule::tick()
{
    const QDateTime now = m_clock();
    const QDateTime thisSecond = wholeSeconds(now);

    // The seconds this tick stands for: those after the previous tick's up
    // to its own, or its own alone after a long gap or a clock set back.
    QDateTime first = thisSecond;
    if (m_previousSecond.isValid()) {
        const qint64 gap = m_previousSecond.secsTo(thisSecond);
        if (gap > 0 && gap <= kLongestSlipSeconds)
            first = m_previousSecond.addSecs(1);
    }
    m_previousSecond = thisSecond;

    QList<Due> due;
    for (QDateTime second = first; second <= thisSecond; second = second.addSecs(1)) {
        const QTime t = second.time();
        for (qsizetype i = 0; i < m_slots.size(); ++i) {
            const ShelvingSlot &slot = m_slots[i];
            if (slot.time == t && slot.runsOn(second.date()) && m_startedOn.value(slot.id) != second.date())
                due.append({second, i, &slot});
        }
    }
    // By second, then up-shelf first, then in plan order.
    std::stable_sort(due.begin(), due.end(), [](const Due &a, const Due &b) {
        if (a.second != b.second)
            return a.second < b.second;
        return a.slot->job == UpShelfJob && b.slot->job != UpShelfJob;
    });

    QList<Start> starts;
    QDateTime startedSecond;
    for (const Due &d : std::as_const(due)) {
        m_startedOn.insert(d.slot->id, d.second.date());
        if (d.second == startedSecond) {
            // One second starts one job: two jobs side by side would post
            // the same rows, or keep two different counts.
            starts.last().overlapped.append(d.slot->id);
            continue;
        }
        starts.append({d.slot->job, d.slot->id, {}});
        startedSecond = d.second;
    }

    if (!starts.isEmpty()) {
        m_lastStart = now;
        return starts;
    }
    // A clock set back restarts the interval with a check at once rather
    // than leaving the account unchecked until it has caught up.
    const qint64 sinceLastStart = m_lastStart.isValid() ? m_lastStart.secsTo(now) : -1;
    if (sinceLastStart < 0 || sinceLastStart >= kOnlineCheckSeconds) {
        starts.append({OnlineCheckJob, -1, {}});
        m_lastStart = now;
    }
    return starts;
}

int ShelvingSchedule::stayOnlineCount(const QString &text)
{
    bool ok = false;
    const int count = text.toInt(&ok, 10);
    return ok ? count : kDefaultStayOnlineCount;
}

} // namespace shelving
