#pragma once
// When the shelving jobs start by themselves. The window calls tick() once
// a second and starts a shelving worker for every job it returns; the
// one-click buttons start their jobs without asking the schedule, so they
// leave its online-check interval alone.
//
// A job starts when its set time of day (whole seconds, the date ignored)
// lies after the previous tick and not after this one, so a tick that came
// late still starts it; gaps longer than a minute (a suspended machine, a
// clock set forward) count only the second of this tick. Each set time
// starts its job at most once, the up-shelf job first. A tick without a
// set time starts the online check when 180 s or more have passed since the
// last start made here (at once at the first tick).

#include "shelving/ShelvingJob.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>

#include <functional>

namespace shelving {

class ShelvingSchedule {
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int kOnlineCheckSeconds = 180;
    static constexpr int kLongestSlipSeconds = 60;
    static constexpr int kDefaultStayOnlineCount = 50;

    // The clock gives the local date and time; the default is the system's.
    explicit ShelvingSchedule(Clock clock = {});

    // Milliseconds are dropped: times count to the second.
    void setUpShelfTime(QTime time);
    void setOffShelfTime(QTime time);
    QTime upShelfTime() const { return m_upShelfTime; }
    QTime offShelfTime() const { return m_offShelfTime; }

    // The jobs to start now, in order.
    QList<ShelvingJob> tick();

    // The number of items to keep on sale as typed: a decimal integer, or
    // 50 when the text is none.
    static int stayOnlineCount(const QString &text);

private:
    // The second of this tick at which `setTime` falls due, or an invalid
    // date and time.
    QDateTime dueAt(QTime setTime, const QDateTime &thisSecond) const;

    Clock m_clock;
    QTime m_upShelfTime{7, 0, 0};
    QTime m_offShelfTime{18, 0, 0};
    QDateTime m_previousSecond; // of the previous tick; invalid before the first
    QDateTime m_lastStart;      // of the last start made here; invalid before the first
    QDateTime m_upShelfStarted; // the set second each job last started for
    QDateTime m_offShelfStarted;
};

} // namespace shelving
