// The category choices: the item-category drop-down of the list page and
// the shop-category reply. Bit 1 of the selector byte picks the reader.
#include "FuzzSupport.h"

#include "items/CategoryParser.h"

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::Input in = fuzz::readInput(data, size);
    const QString &page = in.page;
    if (in.selector & 2) {
        const QStringList lines = items::parseShopCategories(page);
        FUZZ_CHECK(lines.size() <= fuzz::countCi(page, u"\"text\":\""), u"%1 lines"_s.arg(lines.size()));
        for (const QString &line : lines) {
            const qsizetype eq = line.indexOf(u'=');
            FUZZ_CHECK(eq >= 0, line);
            // A record naming several categories is never offered.
            FUZZ_CHECK(!line.left(eq).contains(u','), line);
            FUZZ_CHECK(page.contains(line.left(eq)), line);
        }
    } else {
        const QStringList lines = items::parseCategoryOptions(page);
        FUZZ_CHECK(lines.size() <= fuzz::countCi(page, u"<option value=\""), u"%1 lines"_s.arg(lines.size()));
        FUZZ_CHECK(lines.isEmpty() || fuzz::naiveIndexOfCi(page, u"<select name=\"category\"") >= 0,
                   u"options without the select element"_s);
        for (const QString &line : lines) {
            const qsizetype eq = line.indexOf(u'=');
            FUZZ_CHECK(eq >= 0, line);
            FUZZ_CHECK(!line.left(eq).contains(u'"') && page.contains(line.left(eq)), line);
        }
    }
    return 0;
}
