/*
 * StepLine turns one kind's counts into the corner points of a step line clipped to [from, to].
 * compute feeds both kinds from the same list, finishes both lines, and takes the largest y of any
 * point as highest.
 */
#include "shelving/ShelvingChartModel.h"

#include <algorithm>

namespace shelving {

namespace {

// Builds one step line from the counts of one kind.
class StepLine {
public:
    StepLine(QList<QPointF> &points, qint64 from, qint64 to) : m_points(points), m_from(from), m_to(to) {}

    // With from 0 and to 100: see(-5, 3) only remembers 3; see(40, 5) adds (0,3), (40,3) and
    // (40,5); see(60, 5) adds nothing; finish then adds (100,5).
    void see(qint64 at, int count)
    {
        if (at > m_to)
            return;
        if (at < m_from) { // holds from the chart's start
            m_last = count;
            m_seen = true;
            return;
        }
        if (m_seen) {
            if (m_last == count)
                return;
            if (m_points.isEmpty())
                m_points.append(QPointF(double(m_from), m_last));
            m_points.append(QPointF(double(at), m_last));
        }
        m_points.append(QPointF(double(at), count));
        m_last = count;
        m_seen = true;
    }

    // A kind that is never seen gives no points. A kind seen only before the start gives a flat
    // line from (from, last) to (to, last).
    void finish()
    {
        if (!m_seen)
            return;
        if (m_points.isEmpty())
            m_points.append(QPointF(double(m_from), m_last));
        m_points.append(QPointF(double(m_to), m_last));
    }

private:
    QList<QPointF> &m_points;
    qint64 m_from;
    qint64 m_to;
    bool m_seen = false;
    int m_last = 0;
};

} // namespace

ShelvingChartModel::Series ShelvingChartModel::compute(const QList<ShelfCount> &counts, const QDateTime &now)
{
    Series out;
    out.to = now;
    out.from = now.addDays(-kDays);
    const qint64 from = out.from.toMSecsSinceEpoch();
    const qint64 to = out.to.toMSecsSinceEpoch();
    StepLine onSale(out.onSale, from, to);
    StepLine warehouse(out.warehouse, from, to);
    for (const ShelfCount &c : counts) {
        const qint64 at = c.seenAt.toMSecsSinceEpoch();
        if (c.onSale)
            onSale.see(at, *c.onSale);
        if (c.warehouse)
            warehouse.see(at, *c.warehouse);
    }
    onSale.finish();
    warehouse.finish();
    for (const QList<QPointF> *series : {&out.onSale, &out.warehouse})
        for (const QPointF &p : *series)
            out.highest = std::max(out.highest, int(p.y()));
    return out;
}

} // namespace shelving
