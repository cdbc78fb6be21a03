#pragma once
// One slot of the shelving plan: a time of day, the job it starts (up-shelf,
// or off-shelf with how many items stay on sale) and the weekdays it runs
// on. The page's two pickers are the plan's first up-shelf and first
// off-shelf slot: every day, their keep count the one typed in the keep box.

#include "shelving/ShelvingJob.h"

#include <QDate>
#include <QString>
#include <QTime>

namespace shelving {

// Days a slot runs on: bit (dayOfWeek - 1), Monday the lowest.
using Weekdays = quint8;
inline constexpr Weekdays kEveryDay = 0x7f;
inline constexpr Weekdays weekday(int dayOfWeek) { return Weekdays(1u << (dayOfWeek - 1)); }

// The ids of the pickers' slots; the seller's own slots get ids above them.
inline constexpr int kUpPickerSlot = 1;
inline constexpr int kOffPickerSlot = 2;

inline constexpr int kDefaultKeepOnSale = 50;

struct ShelvingSlot {
    int id = 0;
    QTime time;                     // whole seconds
    ShelvingJob job = UpShelfJob;   // UpShelfJob or OffShelfJob
    int keepOnSale = kDefaultKeepOnSale; // off-shelf only
    Weekdays days = kEveryDay;

    bool runsOn(QDate day) const { return day.isValid() && (days & weekday(day.dayOfWeek())) != 0; }
    bool isPicker() const { return id == kUpPickerSlot || id == kOffPickerSlot; }

    friend bool operator==(const ShelvingSlot &, const ShelvingSlot &) = default;
};

// "每天", "工作日", "周末", or the days as "一 三 五"; "不运行" for none.
QString weekdaysText(Weekdays days);
// "上架", or "下架" followed by the keep count.
QString slotJobText(const ShelvingSlot &slot);

} // namespace shelving
