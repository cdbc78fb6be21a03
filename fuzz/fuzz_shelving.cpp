// The shelving pages: warehouse and on-sale rows, the values read from a
// row and a page, and the two shelf posts built from them. Bit 1 of the
// selector byte picks the row form.
#include "FuzzSupport.h"

#include "shelving/ShelvingPage.h"

using namespace Qt::StringLiterals;

namespace {

// Every pair of a post: one "=", a name of the form's own, an encoded value.
void checkPost(const QString &body, const QStringList &perItemNames, int tokens)
{
    int tokenPairs = 0;
    QString id;
    const QStringList pairs = body.split(u'&');
    for (const QString &pair : pairs) {
        const qsizetype eq = pair.indexOf(u'=');
        FUZZ_CHECK(eq > 0 && pair.indexOf(u'=', eq + 1) < 0, pair);
        const QString name = pair.left(eq);
        const QString value = pair.mid(eq + 1);
        FUZZ_CHECK(fuzz::isFormEncoded(value), pair);
        FUZZ_CHECK(fuzz::isFormEncoded(name), pair);
        if (name == u"_tb_token_"_s)
            ++tokenPairs;
        if (name == u"selectedIds"_s)
            id = value;
        const qsizetype colon = name.indexOf(u"%3A"_s);
        if (colon >= 0)
            FUZZ_CHECK(perItemNames.contains(name.left(colon)) && name.mid(colon + 3) == id, pair);
    }
    FUZZ_CHECK(tokenPairs == tokens, u"%1 token pairs"_s.arg(tokenPairs));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static shelving::RowFinder finder;
    const fuzz::Input in = fuzz::readInput(data, size);
    const QString &page = in.page;
    const bool up = (in.selector & 2) == 0;
    const shelving::RowFinder::Result found = finder.rows(page, up ? shelving::RowKind::UpShelf
                                                                   : shelving::RowKind::OffShelf);
    // Rows in page order, without overlap, each a whole row of the page.
    qsizetype from = 0;
    QString params;
    for (const QString &row : found.rows) {
        const qsizetype at = page.indexOf(row, from);
        FUZZ_CHECK(at >= 0, row.left(200));
        from = at + row.size();
        FUZZ_CHECK(fuzz::naiveIndexOfCi(row, up ? u"<tr class=\"goods-sid\">" : u"<tr class=\"goods-sid") == 0,
                   row.left(200));
        FUZZ_CHECK(row.endsWith(u"class=\"copy-link\"", Qt::CaseInsensitive), row.right(200));
        const QString id = shelving::rowItemId(row);
        FUZZ_CHECK(id == id.trimmed() && row.contains(id), id);
        params += up ? shelving::upShelfGroup(row) : shelving::offShelfGroup(row);
    }
    FUZZ_CHECK(found.rows.size() <= fuzz::countCi(page, u"class=\"copy-link\""), u"more rows than row ends"_s);

    const QString token = shelving::formToken(page);
    const QString xId = shelving::xId(page);
    FUZZ_CHECK(!token.contains(u'\'') && !xId.contains(u'"'), token + u' ' + xId);
    if (up) {
        checkPost(shelving::upShelfBody(token, xId, params),
                  {u"goods_num"_s, u"stuff_status"_s, u"autoEnd"_s, u"prepayCat"_s}, 1);
    } else {
        checkPost(shelving::offShelfBody(token, params),
                  {u"canoff"_s, u"recommend"_s, u"goldWindow"_s, u"fittingRoom"_s}, 2);
    }

    const QString reply = shelving::replyText(page);
    FUZZ_CHECK(reply == reply.trimmed() && page.contains(reply), reply);
    const int count = shelving::onSaleCount(page);
    if (count != 0)
        FUZZ_CHECK(page.contains(QString::number(count).remove(u'-')), QString::number(count));
    // The account home link, as its name says, appears in the page.
    if (shelving::isLoggedInPage(page))
        FUZZ_CHECK(fuzz::naiveIndexOfCi(page, u"/my_taobao.htm") >= 0, u"logged in without the link"_s);
    return 0;
}
