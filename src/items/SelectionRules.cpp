/*
 * Ticks, unticks or inverts the grid's top-level rows that meet one condition, and counts the
 * matches. Each condition compares one column with the bounds in its own way. Sales takes both
 * bounds as whole numbers and includes both ends. Price keeps fractional bounds and excludes the
 * upper one. Stock is whole-number and also excludes the upper bound. Post time runs from the
 * start date's midnight up to, but not including, the end date's midnight.
 */
#include "items/SelectionRules.h"

#include "items/ItemModel.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

double readBound(const QString &text)
{
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    // Unparsable, infinite or NaN text all read as 0, the same as an empty box.
    return ok && std::isfinite(value) ? value : 0.0;
}

namespace {

// Cutting a bound to a whole number drops its fraction towards zero.
double cut(double bound) { return std::trunc(bound); }

QDateTime midnight(const QDate &date) { return QDateTime(date, QTime(0, 0)); }

} // namespace

bool rowMatches(const ItemModel &model, int row, SelectCondition condition, const SelectionInput &in)
{
    switch (condition) {
    case SelectCondition::All:
        return true;
    case SelectCondition::Sales: {
        const double sales = model.cellValue(row, ItemModel::ColSellCount).toDouble();
        // Bounds 2.7 and 5.9 become 2 and 5; sales of 5 match, since both ends count.
        return cut(in.lower) <= sales && sales <= cut(in.upper);
    }
    case SelectCondition::Price: {
        const double price = model.cellValue(row, ItemModel::ColPrice).toDouble();
        // Half-open range: with bounds 10 and 20, a price of 10 matches and a price of 20 does
        // not.
        return in.lower <= price && price < in.upper;
    }
    case SelectCondition::Stock: {
        const double stock = model.cellValue(row, ItemModel::ColStock).toDouble();
        return cut(in.lower) <= stock && stock < cut(in.upper);
    }
    case SelectCondition::PostTime: {
        const QDateTime posted = model.cellValue(row, ItemModel::ColPostTime).toDateTime();
        // An item without a post time counts as posted at the zero date.
        const QDateTime when = posted.isValid() ? posted : QDateTime(QDate(1899, 12, 30), QTime(0, 0));
        // The end date itself is excluded: a start of the 1st and an end of the 3rd cover only the
        // 1st and 2nd.
        return midnight(in.startDate) <= when && when < midnight(in.endDate);
    }
    case SelectCondition::TitleKeyword:
        // An empty keyword is rejected first, because contains() with an empty string would match
        // every row.
        return !in.keyword.isEmpty() &&
               model.cellText(row, ItemModel::ColTitle).contains(in.keyword, Qt::CaseInsensitive);
    }
    return false;
}

int SelectItems(ItemModel &model, SelectOperation operation, SelectCondition condition, const SelectionInput &input)
{
    int matched = 0;
    for (int row = 0; row < model.topLevelCount(); ++row) {
        if (!rowMatches(model, row, condition, input))
            continue;
        ++matched;
        switch (operation) {
        case SelectOperation::Tick:
            model.setChecked(row, true);
            break;
        case SelectOperation::Untick:
            model.setChecked(row, false);
            break;
        case SelectOperation::Invert:
            // Reads each matched row's own tick, so mixed rows each flip rather than all taking
            // one state.
            model.setChecked(row, !model.isChecked(row));
            break;
        }
    }
    return matched;
}
