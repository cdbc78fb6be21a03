#include "shelving/ShelvingSchedule.h"

namespace shelving {

namespace {

QTime wholeSeconds(QTime t) { return QTime(t.hour(), t.minute(), t.second()); }

QDateTime wholeSeconds(const QDateTime &t) { return t.addMSecs(-t.time().msec()); }

} // namespace

ShelvingSchedule::ShelvingSchedule(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
}

void ShelvingSchedule::setUpShelfTime(QTime time) { m_upShelfTime = wholeSeconds(time); }

void ShelvingSchedule::setOffShelfTime(QTime time) { m_offShelfTime = wholeSeconds(time); }

QDateTime ShelvingSchedule::dueAt(QTime setTime, const QDateTime &thisSecond) const
{
    // The seconds this tick stands for: those after the previous tick's up
    // to its own, or its own alone after a long gap or a clock set back.
    QDateTime second = thisSecond;
    if (m_previousSecond.isValid()) {
        const qint64 gap = m_previousSecond.secsTo(thisSecond);
        if (gap > 0 && gap <= kLongestSlipSeconds)
            second = m_previousSecond.addSecs(1);
    }
    for (; second <= thisSecond; second = second.addSecs(1)) {
        if (second.time() == setTime)
            return second;
    }
    return {};
}

QList<ShelvingJob> ShelvingSchedule::tick()
{
    const QDateTime now = m_clock();
    const QDateTime thisSecond = wholeSeconds(now);
    QList<ShelvingJob> jobs;

    const QDateTime upDue = dueAt(m_upShelfTime, thisSecond);
    if (upDue.isValid() && upDue != m_upShelfStarted) {
        jobs.append(UpShelfJob);
        m_upShelfStarted = upDue;
    }
    const QDateTime offDue = dueAt(m_offShelfTime, thisSecond);
    // One set time starts one job: with both times equal, the up-shelf job.
    if (offDue.isValid() && offDue != m_offShelfStarted && offDue != m_upShelfStarted) {
        jobs.append(OffShelfJob);
        m_offShelfStarted = offDue;
    }
    m_previousSecond = thisSecond;

    if (!jobs.isEmpty()) {
        m_lastStart = now;
        return jobs;
    }
    // A clock set back restarts the interval with a check at once rather
    // than leaving the account unchecked until it has caught up.
    const qint64 sinceLastStart = m_lastStart.isValid() ? m_lastStart.secsTo(now) : -1;
    if (sinceLastStart < 0 || sinceLastStart >= kOnlineCheckSeconds) {
        jobs.append(OnlineCheckJob);
        m_lastStart = now;
    }
    return jobs;
}

int ShelvingSchedule::stayOnlineCount(const QString &text)
{
    bool ok = false;
    const int count = text.toInt(&ok, 10);
    return ok ? count : kDefaultStayOnlineCount;
}

} // namespace shelving
