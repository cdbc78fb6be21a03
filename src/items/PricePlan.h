#pragma once
// What a price job does to one row: the new price, or why the row is
// skipped. The preview and the item worker both plan every row here, so
// what the seller confirms is what is sent.

#include <QString>

namespace items {

// The price operations, in the order of the operation drop-down.
enum PriceOperationType { PriceAdd = 0, PriceSubtract, PriceMultiply, PriceDivide, PriceDropDecimals, PriceSetTo };

struct PriceOperation {
    int type = PriceAdd;
    double operand = 0.0;
    // Undo: every row goes back to its base, the price it had before.
    static PriceOperation restore() { return {PriceAdd, 0.0}; }
};

// The seller's limits, kept per account.
struct PriceLimits {
    // The largest change of one edit, in percent of the item's current price.
    double maxChangePercent = 50.0;
    // A floor of the corresponding price plus a margin, for rows whose
    // corresponding price was read.
    bool floorOn = false;
    double floorMargin = 0.0;
    bool marginInPercent = false; // else in yuan

    friend bool operator==(const PriceLimits &, const PriceLimits &) = default;
};

// One row as a price job sees it: texts as the grid shows them.
struct PriceRowInput {
    QString baseText;          // the base price column
    QString currentText;       // the price column; empty: the base is the current price
    QString correspondingText; // the corresponding price; empty when not read
    QString setPriceText;      // undo only: the price this program set; empty: no check
};

// What the price column shows for an item whose price is not known: the
// read-back after a price job did not read it.
inline constexpr char16_t kUnknownPriceText[] = u"未知";

enum class PriceSkip {
    None,
    BadBase,         // the base price is not a positive number
    BadNewPrice,     // the new price is not positive (in whole cents)
    BadCurrentPrice, // no current price to measure the change against
    ChangedSince,    // undo: someone else changed the price since
    NotChanged,      // undo: the price is already the old one
    ChangeLimit,
    Floor,
};

struct PricePlanRow {
    PriceSkip skip = PriceSkip::None;
    QString baseText;
    double base = -1;
    double computed = -1; // the operation's result, before the cut to cents
    double newPrice = -1; // what is sent: whole cents
    double current = -1;
    double changePercent = 0;
    double floor = 0; // the floor that applied, 0 for none
    double setPrice = -1;
    double maxChangePercent = 0;
    // Undo only: the price now is not known where the row was planned (the
    // item is not in the grid, or its price was never read back). The item
    // worker reads it before the row's request and plans the row again.
    bool currentUnknown = false;

    bool sends() const { return skip == PriceSkip::None; }
};

// The new price of an operation, -1 when it has none (an unknown
// operation, or a division by 0).
double computePrice(int type, double base, double operand);
// Cuts a price to whole cents, never rounding up.
double cutToCents(double price);
// A price text as the grid and the pages write it ("." decimals); -1 when
// it is no finite number.
double readPriceText(const QString &text);
// "0.00": two decimals, "." and no thousands separator.
QString moneyText(double price);
qint64 toCents(double price);
// A change in percent as the log and the preview show it: "+12.5%", "-3.0%".
QString changePercentText(double percent);

PricePlanRow planPrice(const PriceRowInput &row, const PriceOperation &operation, const PriceLimits &limits);

// Why the row is skipped, as the log and the preview say it after
// "第N个宝贝的"; empty when it is sent.
QString skipReasonText(const PricePlanRow &plan);

// The preview's totals over planned rows.
struct PricePlanTotals {
    int sending = 0;
    int skipped = 0;
    int unknownChange = 0; // rows sent whose price now is not known yet
    double smallestChange = 0; // percent, of the rows sent
    double largestChange = 0;

    void add(const PricePlanRow &plan);
};

} // namespace items
