// The blocked-page check: which pages the item worker must load through
// the browser instead of reading them.
#include "FuzzSupport.h"

#include "web/BlockedPage.h"

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::Input in = fuzz::readInput(data, size);
    const QString &page = in.page;
    const bool blocked = CheckBlockedPage(page);
    if (page.size() < BlockedPage::kMinPageLength)
        FUZZ_CHECK(blocked, u"a short page of %1 units passes"_s.arg(page.size()));

    // Markers are substrings: padding a page (in front or behind) never
    // hides one, and a long page of filler has none.
    const QString filler(BlockedPage::kMinPageLength, u' ');
    const bool padded = CheckBlockedPage(QString(filler + page + filler));
    if (page.size() >= BlockedPage::kMinPageLength)
        FUZZ_CHECK(!blocked || padded, u"padding hides a marker"_s);
    FUZZ_CHECK(!CheckBlockedPage(filler) , u"filler is blocked"_s);

    // A marker the marketplace's throttling page carries blocks any page.
    static const QString markers[] = {u">亲，访问受限了</"_s, u"<title>SecurityMatrix</title>"_s,
                                      uR"(<iframe id="J_loginIframe")"_s};
    const QString &marker = markers[(in.selector >> 1) % 3];
    const qsizetype at = page.isEmpty() ? 0 : (in.selector >> 3) % (page.size() + 1);
    // Put between whole characters, not inside a surrogate pair.
    qsizetype cut = at;
    if (cut > 0 && cut < page.size() && page[cut].isLowSurrogate())
        --cut;
    FUZZ_CHECK(CheckBlockedPage(QString(filler + page.left(cut) + marker + page.mid(cut) + filler)), marker);

    const bool browserError = BlockedPage::isBrowserErrorPage(page);
    FUZZ_CHECK(!browserError || BlockedPage::isBrowserErrorPage(QString(filler + page + filler)), u"browser error page"_s);
    return 0;
}
