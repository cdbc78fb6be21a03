// Numbers and dates as the seller centre writes them, and the source price
// on an item page (the corresponding-price reader).
#include "FuzzSupport.h"

#include "items/SellerCentreValues.h"
#include "items/TReadItemPriceThr.h"

#include <QLocale>

#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// The locale the seller centre's numbers are written in: "." and no
// thousands separators.
const QLocale &plain()
{
    static const QLocale locale = [] {
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
        return c;
    }();
    return locale;
}

void checkNumbers(const QString &text)
{
    const double f = items::readFloatOrZero(text);
    FUZZ_CHECK(std::isfinite(f), text);
    // The fast path for plain digits and the locale reader agree.
    bool ok = false;
    const double viaLocale = plain().toDouble(text.trimmed(), &ok);
    if (ok && std::isfinite(viaLocale))
        FUZZ_CHECK(f == viaLocale, text + u" -> "_s + QString::number(f, 'g', 17));
    else
        FUZZ_CHECK(f == 0.0, text + u" -> "_s + QString::number(f, 'g', 17));

    const int i = items::readIntOrZero(text);
    const int viaLocaleInt = plain().toInt(text.trimmed(), &ok);
    FUZZ_CHECK(i == (ok ? viaLocaleInt : 0), text + u" -> "_s + QString::number(i));

    const QDateTime when = items::parseSellerCentreDateTime(text);
    if (when.isValid()) {
        // What it read, written in the seller centre's own form, reads back
        // as the same time.
        const QDateTime back = items::parseSellerCentreDateTime(when.toString(u"yyyy-MM-dd hh:mm:ss"_s));
        FUZZ_CHECK(back == when, text);
    }
}

void checkShortestNumber(const uint8_t *data, size_t size)
{
    if (size < 8)
        return;
    double value;
    std::memcpy(&value, data, sizeof value);
    const QString text = items::formatShortestNumber(value);
    FUZZ_CHECK(!text.isEmpty(), text);
    if (!std::isfinite(value)) {
        FUZZ_CHECK(text == u"0"_s, text);
        return;
    }
    // Written and read again it is the same number (a price sent to the
    // seller centre and read back from a list page).
    const double back = items::readFloatOrZero(text);
    FUZZ_CHECK(back == value || (value == 0.0 && back == 0.0),
               text + u" from "_s + QString::number(value, 'g', 17) + u" reads "_s + QString::number(back, 'g', 17));
}

void checkItemPrice(const QString &page)
{
    const std::optional<double> price = TReadItemPriceThr::priceOnItemPage(page);
    if (price)
        FUZZ_CHECK(std::isfinite(*price) && *price > 0, QString::number(*price, 'g', 17));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::Input in = fuzz::readInput(data, size);
    switch ((in.selector >> 1) % 3) {
    case 0:
        checkNumbers(in.page.left(200));
        break;
    case 1:
        checkShortestNumber(data + (size ? 1 : 0), size ? size - 1 : 0);
        break;
    default:
        checkItemPrice(in.page);
        break;
    }
    return 0;
}
