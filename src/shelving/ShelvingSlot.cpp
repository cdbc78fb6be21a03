/*
 * Turns a slot's weekday bits and job into the short Chinese texts the plan table shows.
 */
#include "shelving/ShelvingSlot.h"

#include <QStringList>

namespace shelving {

using namespace Qt::StringLiterals;

QString weekdaysText(Weekdays days)
{
    days &= kEveryDay;
    if (days == kEveryDay)
        return u"每天"_s;
    // 0x1f holds bits 0 to 4 (Monday to Friday) and 0x60 holds bits 5 and 6 (Saturday and Sunday).
    if (days == 0x1f)
        return u"工作日"_s;
    if (days == 0x60)
        return u"周末"_s;
    if (days == 0)
        return u"不运行"_s;
    static const QString names[] = {u"一"_s, u"二"_s, u"三"_s, u"四"_s, u"五"_s, u"六"_s, u"日"_s};
    QStringList out;
    // For days 0x15, bits 0, 2 and 4 are set, which gives "周一 三 五".
    for (int d = 1; d <= 7; ++d)
        if (days & weekday(d))
            out << names[d - 1];
    return u"周"_s + out.join(u' ');
}

QString slotJobText(const ShelvingSlot &slot)
{
    if (slot.job == OffShelfJob)
        return u"下架（保留"_s + QString::number(slot.keepOnSale) + u"件）"_s;
    return u"上架"_s;
}

} // namespace shelving
