// The shelving schedule's tick with a clock the test sets: which jobs start
// at which tick, slipped ticks, equal set times, a week of a plan with
// slots on some weekdays, and the online check's cadence.
#include "shelving/ShelvingSchedule.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <vector>

namespace {

using namespace Qt::StringLiterals;
using shelving::ShelvingSchedule;
using Jobs = QList<ShelvingJob>;

const QDate kDay(2024, 5, 20);

QDateTime at(int h, int m, int s, int ms = 0, QDate day = kDay) { return QDateTime(day, QTime(h, m, s, ms)); }

// A schedule whose clock reads `now`.
struct ScheduleAt {
    QDateTime now = at(6, 0, 0);
    ShelvingSchedule schedule{[this] { return now; }};

    Jobs tickAt(const QDateTime &when)
    {
        now = when;
        Jobs jobs;
        for (const ShelvingSchedule::Start &start : schedule.tick())
            jobs.append(start.job);
        return jobs;
    }
};

std::string names(const Jobs &jobs)
{
    std::string out;
    for (const ShelvingJob j : jobs)
        out += (out.empty() ? "" : ",") + std::to_string(int(j));
    return out.empty() ? "none" : out;
}

TEST(ShelvingSchedule, DefaultsAreSevenAndEighteen)
{
    ShelvingSchedule s;
    EXPECT_EQ(s.upShelfTime(), QTime(7, 0, 0));
    EXPECT_EQ(s.offShelfTime(), QTime(18, 0, 0));
}

TEST(ShelvingSchedule, SetTimesStartTheirJobsAtTheirSecond)
{
    // Ticks a second apart, each somewhere inside its second; the online
    // check has been done just before, so only set times start anything.
    const struct {
        const char *what;
        std::vector<QDateTime> ticks;
        Jobs last;
    } cases[] = {
        {"07:00:00 starts up-shelf", {at(6, 59, 58, 500), at(6, 59, 59, 500), at(7, 0, 0, 500)}, {UpShelfJob}},
        {"07:00:00.999 too", {at(6, 59, 59, 999), at(7, 0, 0, 999)}, {UpShelfJob}},
        {"06:59:59 does not", {at(6, 59, 58, 400), at(6, 59, 59, 400)}, {}},
        {"07:00:01 does not, after 07:00:00 did", {at(6, 59, 59, 400), at(7, 0, 0, 400), at(7, 0, 1, 400)}, {}},
        {"18:00:00 starts off-shelf", {at(17, 59, 59, 100), at(18, 0, 0, 100)}, {OffShelfJob}},
        {"a tick late by 1.5 s still starts it", {at(6, 59, 59, 600), at(7, 0, 1, 100)}, {UpShelfJob}},
        {"a tick a minute late still starts it", {at(6, 59, 30), at(7, 0, 30)}, {UpShelfJob}},
        {"two ticks in one second start it once", {at(6, 59, 59, 900), at(7, 0, 0, 100), at(7, 0, 0, 900)}, {}},
        {"a gap over a minute counts only its own second", {at(6, 59, 0), at(7, 0, 1)}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScheduleAt s;
        s.tickAt(c.ticks.front().addSecs(-1)); // the first tick's online check
        Jobs jobs;
        int started = 0;
        for (const QDateTime &t : c.ticks) {
            jobs = s.tickAt(t);
            started += jobs.count(UpShelfJob) + jobs.count(OffShelfJob);
        }
        EXPECT_EQ(names(jobs), names(c.last));
        EXPECT_LE(started, 1) << "a set time starts its job at most once";
    }
}

TEST(ShelvingSchedule, SlippedTickStartsTheJobExactlyOnce)
{
    ScheduleAt s;
    s.tickAt(at(6, 59, 58, 600));
    EXPECT_EQ(names(s.tickAt(at(6, 59, 59, 600))), "none");
    EXPECT_EQ(names(s.tickAt(at(7, 0, 1, 100))), names({UpShelfJob}));
    EXPECT_EQ(names(s.tickAt(at(7, 0, 2, 100))), "none");
    // A clock set back over the set second does not start it again (it
    // checks the account at once: see ClockSetBackChecksAtOnce).
    EXPECT_EQ(names(s.tickAt(at(6, 59, 59, 800))), names({OnlineCheckJob}));
    EXPECT_EQ(names(s.tickAt(at(7, 0, 0, 800))), "none");
    // The next day it does.
    s.tickAt(at(6, 59, 59, 500, kDay.addDays(1)));
    EXPECT_EQ(names(s.tickAt(at(7, 0, 0, 500, kDay.addDays(1)))), names({UpShelfJob}));
}

TEST(ShelvingSchedule, EqualSetTimesStartOnlyUpShelf)
{
    ScheduleAt s;
    s.schedule.setOffShelfTime(QTime(7, 0, 0));
    s.tickAt(at(6, 59, 59));
    EXPECT_EQ(names(s.tickAt(at(7, 0, 0, 200))), names({UpShelfJob}));
    EXPECT_EQ(names(s.tickAt(at(7, 0, 1, 200))), "none");
    // Also when the tick that covers them came late.
    ScheduleAt late;
    late.schedule.setOffShelfTime(QTime(7, 0, 0));
    late.tickAt(at(6, 59, 59));
    EXPECT_EQ(names(late.tickAt(at(7, 0, 3))), names({UpShelfJob}));
}

TEST(ShelvingSchedule, BothTimesInOneSlippedTickStartUpShelfFirst)
{
    ScheduleAt s;
    s.schedule.setOffShelfTime(QTime(7, 0, 1));
    s.tickAt(at(6, 59, 59, 500));
    EXPECT_EQ(names(s.tickAt(at(7, 0, 2, 500))), names({UpShelfJob, OffShelfJob}));
}

TEST(ShelvingSchedule, SetTimesCountWholeSecondsAndIgnoreTheDate)
{
    ScheduleAt s;
    s.schedule.setUpShelfTime(QTime(23, 59, 59, 750));
    s.schedule.setOffShelfTime(QTime(0, 0, 0));
    EXPECT_EQ(s.schedule.upShelfTime(), QTime(23, 59, 59));
    s.tickAt(at(23, 59, 58, 300));
    EXPECT_EQ(names(s.tickAt(at(23, 59, 59, 300))), names({UpShelfJob}));
    EXPECT_EQ(names(s.tickAt(at(0, 0, 0, 300, kDay.addDays(1)))), names({OffShelfJob}));
}

// A week of ticks, one a second, over a plan of slots on some weekdays:
// which slot starts at which tick. Some ticks come late (a busy window);
// slots of the same second start one job and name the others.
TEST(ShelvingSchedule, AWeekOfAPlanStartsEachSlotOnItsDays)
{
    using shelving::ShelvingSlot;
    using shelving::weekday;
    const shelving::Weekdays weekdays = 0x1f;
    const shelving::Weekdays sat = weekday(Qt::Saturday), sun = weekday(Qt::Sunday);
    ScheduleAt s;
    s.schedule.setSlots({
        {1, QTime(7, 0, 0), UpShelfJob, 50, shelving::kEveryDay},  // the pickers
        {2, QTime(18, 0, 0), OffShelfJob, 50, shelving::kEveryDay},
        {3, QTime(19, 0, 0), UpShelfJob, 50, weekdays},
        {4, QTime(12, 0, 0), OffShelfJob, 10, shelving::Weekdays(sat | sun)},
        {5, QTime(7, 0, 0), OffShelfJob, 20, weekday(Qt::Wednesday)}, // the up-shelf picker's second
        {6, QTime(23, 30, 0), OffShelfJob, 0, sat},
        {7, QTime(12, 0, 0), UpShelfJob, 50, sun},                     // slot 4's second on Sundays
        {8, QTime(18, 0, 0), OffShelfJob, 20, weekday(Qt::Friday)},   // the off-shelf picker's second
        {9, QTime(23, 59, 59), OffShelfJob, 5, sat},                  // its tick comes on Sunday
    });
    const QDate monday(2024, 5, 20);
    ASSERT_EQ(monday.dayOfWeek(), Qt::Monday);
    // Ticks that do not come: (day, from, to) inclusive.
    const struct {
        int day;
        QTime from, to;
    } missed[] = {
        {1, QTime(18, 59, 59), QTime(19, 0, 1)},  // Tuesday: late by 3 s, still starts
        {3, QTime(18, 59, 1), QTime(19, 0, 29)},  // Thursday: a gap over a minute, does not
        // Saturday's 23:59:59 and Sunday's 00:00:00: slot 9 starts at
        // Sunday's first tick, for Saturday.
        {5, QTime(23, 59, 59), QTime(23, 59, 59)},
        {6, QTime(0, 0, 0), QTime(0, 0, 0)},
    };
    const auto isMissed = [&](const QDateTime &t) {
        const QTime second(t.time().hour(), t.time().minute(), t.time().second());
        for (const auto &m : missed)
            if (monday.daysTo(t.date()) == m.day && second >= m.from && second <= m.to)
                return true;
        return false;
    };

    QStringList started;
    for (QDateTime t(monday, QTime(0, 0, 0, 300)); t.date() < monday.addDays(7); t = t.addSecs(1)) {
        if (isMissed(t))
            continue;
        s.now = t;
        for (const ShelvingSchedule::Start &start : s.schedule.tick()) {
            if (start.job == OnlineCheckJob)
                continue;
            QString line = t.toString(u"yyyy-MM-dd hh:mm:ss"_s) + (start.job == UpShelfJob ? u" up "_s : u" off "_s)
                           + QString::number(start.slotId);
            for (int id : start.overlapped)
                line += u" +"_s + QString::number(id);
            started << line;
        }
    }
    EXPECT_EQ(started.join(u'\n').toStdString(), QStringList({
        u"2024-05-20 07:00:00 up 1"_s, u"2024-05-20 18:00:00 off 2"_s, u"2024-05-20 19:00:00 up 3"_s,
        u"2024-05-21 07:00:00 up 1"_s, u"2024-05-21 18:00:00 off 2"_s, u"2024-05-21 19:00:02 up 3"_s,
        u"2024-05-22 07:00:00 up 1 +5"_s, u"2024-05-22 18:00:00 off 2"_s, u"2024-05-22 19:00:00 up 3"_s,
        u"2024-05-23 07:00:00 up 1"_s, u"2024-05-23 18:00:00 off 2"_s,
        u"2024-05-24 07:00:00 up 1"_s, u"2024-05-24 18:00:00 off 2 +8"_s, u"2024-05-24 19:00:00 up 3"_s,
        u"2024-05-25 07:00:00 up 1"_s, u"2024-05-25 12:00:00 off 4"_s, u"2024-05-25 18:00:00 off 2"_s,
        u"2024-05-25 23:30:00 off 6"_s, u"2024-05-26 00:00:01 off 9"_s,
        u"2024-05-26 07:00:00 up 1"_s, u"2024-05-26 12:00:00 up 7 +4"_s, u"2024-05-26 18:00:00 off 2"_s,
    }).join(u'\n').toStdString());
}

TEST(ShelvingSchedule, OnlineCheckEvery180SecondsFromTheFirstTick)
{
    ScheduleAt s;
    const QDateTime first = at(9, 0, 0, 300);
    EXPECT_EQ(names(s.tickAt(first)), names({OnlineCheckJob})) << "the first tick checks at once";
    for (int sec = 1; sec < 180; ++sec)
        ASSERT_EQ(names(s.tickAt(first.addSecs(sec))), "none") << sec;
    EXPECT_EQ(names(s.tickAt(first.addSecs(180))), names({OnlineCheckJob}));
    EXPECT_EQ(names(s.tickAt(first.addSecs(181))), "none");
    // A tick that came late checks at once and counts from itself.
    EXPECT_EQ(names(s.tickAt(first.addSecs(365))), names({OnlineCheckJob}));
    EXPECT_EQ(names(s.tickAt(first.addSecs(544))), "none");
    EXPECT_EQ(names(s.tickAt(first.addSecs(545))), names({OnlineCheckJob}));
}

TEST(ShelvingSchedule, TimerStartRestartsTheOnlineCheckInterval)
{
    ScheduleAt s;
    EXPECT_EQ(names(s.tickAt(at(6, 58, 0))), names({OnlineCheckJob}));
    for (int sec = 1; sec <= 60; ++sec)
        s.tickAt(at(6, 58, 0).addSecs(sec));
    // 07:00:00 starts up-shelf instead of the check that was due at 07:01:00.
    EXPECT_EQ(names(s.tickAt(at(7, 0, 0))), names({UpShelfJob}));
    for (QDateTime t = at(7, 0, 1); t < at(7, 3, 0); t = t.addSecs(1))
        ASSERT_EQ(names(s.tickAt(t)), "none") << t.toString().toStdString();
    EXPECT_EQ(names(s.tickAt(at(7, 3, 0))), names({OnlineCheckJob}));
}

TEST(ShelvingSchedule, ClockSetBackChecksAtOnce)
{
    ScheduleAt s;
    s.tickAt(at(12, 0, 0));
    s.tickAt(at(12, 0, 1));
    // Without this the account would go unchecked until the clock caught up.
    EXPECT_EQ(names(s.tickAt(at(10, 0, 0))), names({OnlineCheckJob}));
    EXPECT_EQ(names(s.tickAt(at(10, 0, 1))), "none");
}

TEST(ShelvingSchedule, StayOnlineCountIsADecimalIntegerOrFifty)
{
    const struct {
        QString text;
        int count;
    } cases[] = {
        {u"50"_s, 50}, {u"30"_s, 30},   {u"0"_s, 0},      {u"007"_s, 7},   {u"+12"_s, 12},
        {u""_s, 50},   {u"abc"_s, 50},  {u"3.5"_s, 50},   {u"0x10"_s, 50}, {u"1e3"_s, 50},
        {u"三十"_s, 50}, {u"99999999999"_s, 50},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShelvingSchedule::stayOnlineCount(c.text), c.count) << c.text.toStdString();
}

} // namespace
