#pragma once
// When the shelving jobs start by themselves. The window calls tick() once
// a second and starts a shelving worker for every start it returns; the
// one-click buttons start their jobs without asking the schedule, so they
// leave its online-check interval alone.
//
// The schedule follows the plan's slots (the two pickers first, then the
// seller's own). A slot falls due when its time of day (whole seconds, the
// date ignored) lies after the previous tick and not after this one, on a
// day it runs on, so a tick that came late still starts it; gaps longer
// than a minute (a suspended machine, a clock set forward) count only the
// second of this tick. Each slot starts at most once a day. Slots due at
// the same second start one job: up-shelf before off-shelf, then the first
// in the plan; the others are named as overlapped by it. A tick without a
// slot due starts the online check when 180 s or more have passed since the
// last start made here (at once at the first tick).

#include "shelving/ShelvingJob.h"
#include "shelving/ShelvingSlot.h"

#include <QDateTime>
#include <QHash>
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
    static constexpr int kDefaultStayOnlineCount = kDefaultKeepOnSale;

    // One job to start now.
    struct Start {
        ShelvingJob job = OnlineCheckJob;
        int slotId = -1;        // the slot that started it; -1 for the online check
        QList<int> overlapped;  // slots of the same second that start no job of their own

        friend bool operator==(const Start &, const Start &) = default;
    };

    // The clock gives the local date and time; the default is the system's.
    // The plan starts as the two pickers at their defaults, 07:00:00 and
    // 18:00:00, every day.
    explicit ShelvingSchedule(Clock clock = {});

    // The whole plan, pickers included, in its order. Milliseconds are
    // dropped: times count to the second.
    void setSlots(QList<ShelvingSlot> slots);
    const QList<ShelvingSlot> &slots() const { return m_slots; }
    // The pickers' slots alone.
    void setUpShelfTime(QTime time);
    void setOffShelfTime(QTime time);
    QTime upShelfTime() const;
    QTime offShelfTime() const;

    // The jobs to start now, in order.
    QList<Start> tick();

    // The number of items to keep on sale as typed: a decimal integer, or
    // 50 when the text is none.
    static int stayOnlineCount(const QString &text);

private:
    void setSlotTime(int id, QTime time);

    Clock m_clock;
    QList<ShelvingSlot> m_slots;
    QDateTime m_previousSecond; // of the previous tick; invalid before the first
    QDateTime m_lastStart;      // of the last start made here; invalid before the first
    QHash<int, QDate> m_startedOn; // slot id -> the day it last started for
};

} // namespace shelving
