#include "items/PricePlan.h"

#include <QLocale>

#include <cmath>

namespace items {

double computePrice(int type, double base, double operand)
{
    switch (type) {
    case PriceAdd:
        return base + operand;
    case PriceSubtract:
        return base - operand;
    case PriceMultiply:
        return base * operand;
    case PriceDivide:
        // Dividing by 0 gives no price: the row is skipped as invalid and
        // the job goes on.
        return operand == 0.0 ? -1.0 : base / operand;
    case PriceDropDecimals:
        return std::trunc(base);
    case PriceSetTo:
        return operand;
    default:
        return -1.0;
    }
}

double cutToCents(double price)
{
    // A binary double sits just below many decimal prices (1.15 * 100 is
    // 114.99999...); the small nudge keeps such a price whole while a real
    // third decimal (17.991, 17.999) is still cut off.
    return std::trunc(price * 100.0 + 1e-6) / 100.0;
}

double readPriceText(const QString &text)
{
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok && std::isfinite(v) ? v : -1.0;
}

QString moneyText(double price) { return QLocale::c().toString(price, 'f', 2); }

qint64 toCents(double price) { return std::llround(price * 100.0); }

QString changePercentText(double percent)
{
    QString text = QLocale::c().toString(percent, 'f', 1) + QLatin1Char('%');
    if (percent > 0)
        text.prepend(QLatin1Char('+'));
    return text;
}

namespace {

// The floor in whole cents, rounded up: a margin in percent may fall
// between two cents, and the floor must not come out below it.
double floorOf(double corresponding, const PriceLimits &limits)
{
    const double floor = limits.marginInPercent ? corresponding * (1.0 + limits.floorMargin / 100.0)
                                                : corresponding + limits.floorMargin;
    return std::ceil(floor * 100.0 - 1e-6) / 100.0;
}

} // namespace

PricePlanRow planPrice(const PriceRowInput &row, const PriceOperation &operation, const PriceLimits &limits)
{
    PricePlanRow plan;
    plan.baseText = row.baseText;
    plan.maxChangePercent = limits.maxChangePercent;
    plan.base = readPriceText(row.baseText);
    if (plan.base <= 0) {
        plan.skip = PriceSkip::BadBase;
        return plan;
    }
    plan.current = row.currentText.isEmpty() ? plan.base : readPriceText(row.currentText);
    const bool undoing = !row.setPriceText.isEmpty();
    if (undoing) {
        // Undo puts back only a price this program set; a price that is
        // already the old one needs nothing.
        plan.setPrice = readPriceText(row.setPriceText);
        plan.currentUnknown = plan.current <= 0;
        if (!plan.currentUnknown && toCents(plan.current) == toCents(plan.base)) {
            plan.skip = PriceSkip::NotChanged;
            return plan;
        }
        if (!plan.currentUnknown && toCents(plan.current) != toCents(plan.setPrice)) {
            plan.skip = PriceSkip::ChangedSince;
            return plan;
        }
    }
    plan.computed = computePrice(operation.type, plan.base, operation.operand);
    // Checked after the cut to whole cents: a price below one cent would
    // otherwise go out as 0.00.
    plan.newPrice = std::isfinite(plan.computed) && plan.computed > 0 ? cutToCents(plan.computed) : plan.computed;
    if (!(plan.newPrice > 0) || !std::isfinite(plan.newPrice)) {
        plan.skip = PriceSkip::BadNewPrice;
        return plan;
    }
    if (plan.current <= 0 && !plan.currentUnknown) {
        plan.skip = PriceSkip::BadCurrentPrice;
        return plan;
    }
    if (!plan.currentUnknown) {
        const qint64 currentCents = toCents(plan.current);
        const qint64 changeCents = toCents(plan.newPrice) - currentCents;
        plan.changePercent = double(changeCents) * 100.0 / double(currentCents);
        // Prices are whole cents, so the limit is met within half a cent:
        // half of 19.99 is 9.99, a change of -50.03 % that the limit of 50 %
        // allows, rather than a refusal that reads "-50.0%, over 50%". Undo
        // is not held by the limit: it returns to a price the shop had.
        const double allowedCents = double(currentCents) * limits.maxChangePercent / 100.0 + 0.5;
        if (!undoing && double(std::llabs(changeCents)) > allowedCents + 1e-9) {
            plan.skip = PriceSkip::ChangeLimit;
            return plan;
        }
    }
    const double corresponding = readPriceText(row.correspondingText);
    if (limits.floorOn && corresponding > 0) {
        plan.floor = floorOf(corresponding, limits);
        if (toCents(plan.newPrice) < toCents(plan.floor)) {
            plan.skip = PriceSkip::Floor;
            return plan;
        }
    }
    return plan;
}

QString skipReasonText(const PricePlanRow &plan)
{
    const QLocale c = QLocale::c();
    switch (plan.skip) {
    case PriceSkip::None:
        return {};
    case PriceSkip::BadBase:
        return QStringLiteral("原价格(") + plan.baseText + QStringLiteral(")不对");
    case PriceSkip::BadNewPrice:
        return QStringLiteral("新价格(") + c.toString(plan.computed, 'g', 15) + QStringLiteral(")不对");
    case PriceSkip::BadCurrentPrice:
        return QStringLiteral("当前价格不对，无法检查变动幅度");
    case PriceSkip::ChangedSince:
        return QStringLiteral("价格已被改动(现为") + (plan.current > 0 ? moneyText(plan.current) : QStringLiteral("未知")) +
               QStringLiteral("，本程序改为") + moneyText(plan.setPrice) + QStringLiteral(")");
    case PriceSkip::NotChanged:
        return QStringLiteral("价格已是原价格") + moneyText(plan.base);
    case PriceSkip::ChangeLimit: {
        // Shown with as many decimals as it takes to be over the limit, so
        // the reason never reads as a change within it.
        int decimals = 1;
        while (decimals < 6 &&
               std::abs(QLocale::c().toDouble(c.toString(plan.changePercent, 'f', decimals))) <= plan.maxChangePercent)
            ++decimals;
        QString change = c.toString(plan.changePercent, 'f', decimals) + QLatin1Char('%');
        if (plan.changePercent > 0)
            change.prepend(QLatin1Char('+'));
        return QStringLiteral("新价格(") + moneyText(plan.newPrice) + QStringLiteral(")变动") + change +
               QStringLiteral("，超过限制") + c.toString(plan.maxChangePercent, 'g', 15) + QStringLiteral("%");
    }
    case PriceSkip::Floor:
        return QStringLiteral("新价格(") + moneyText(plan.newPrice) + QStringLiteral(")低于底价") + moneyText(plan.floor);
    }
    return {};
}

void PricePlanTotals::add(const PricePlanRow &plan)
{
    if (!plan.sends()) {
        ++skipped;
        return;
    }
    if (plan.currentUnknown) {
        ++sending; // its change is known only when the worker reads the price
        ++unknownChange;
        return;
    }
    if (sending == unknownChange || plan.changePercent < smallestChange)
        smallestChange = plan.changePercent;
    if (sending == unknownChange || plan.changePercent > largestChange)
        largestChange = plan.changePercent;
    ++sending;
}

} // namespace items
