// The rating pages: the rating links of the sold-trades list, the trade
// number of a link, the dump name of an account, and the rate-the-buyer
// form built from a rating page. Bit 1 of the selector byte picks the
// reader; the form's rating text is the part of the page after U+0001.
#include "FuzzSupport.h"

#include "rating/RatingPages.h"
#include "web/HostTable.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace {

void checkLinks(const QString &page)
{
    static rating::RatingPageReader reader;
    const QString unescaped = rating::unescapeListPage(page);
    const QStringList links = reader.rateLinks(unescaped);
    const QString start = u"https://"_s + HostTable::hostName(HostRole::RateHost);
    for (const QString &link : links) {
        FUZZ_CHECK(link.size() > start.size() && link.startsWith(u"https://"_s) && !link.contains(u'"'), link);
        const QString id = rating::tradeIdOfLink(link);
        FUZZ_CHECK(id == id.trimmed() && !id.contains(u'&') && link.contains(id), id);
    }
}

void checkDumpName(const QString &account)
{
    const QString name = rating::dumpNamePrefix(account.left(200));
    FUZZ_CHECK(!name.contains(u'/') && !name.contains(u'\\') && !name.contains(u".."_s), name);
    for (const QChar c : name)
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7F, name);
}

void checkForm(const QString &input)
{
    static rating::RatingPageReader reader;
    const qsizetype cut = input.indexOf(u'\x01');
    const QString page = cut < 0 ? input : input.left(cut);
    const QString text = cut < 0 ? u"好评！"_s : input.mid(cut + 1).left(500);
    const QString body = reader.rateFormBody(page, text);
    if (body.isEmpty())
        return;

    // Exactly the form's own fields: the fixed ones in their order, then
    // per order its own, every value encoded so that none adds a pair.
    static const QStringList fixed = {
        u"_tb_token_"_s, u"good-all"_s, u"raterType"_s, u"parentTradeId"_s, u"event_submit_do_create_rate"_s,
        u"buyerNick"_s, u"raterUid"_s, u"ratedUid"_s, u"bizType"_s, u"needRateNum"_s, u"buyer_or_seller"_s,
        u"sellerId"_s, u"sellerNick"_s, u"event_submit_do_create_good_bad"_s, u"action"_s};
    static const QStringList perOrder = {
        u"bizOrderIds"_s, u"prompt"_s, u"leafCatId"_s, u"rootCatId"_s, u"tradeId"_s, u"rates"_s,
        u"hiddRateIds"_s, u"auctionPictUrl"_s, u"auctionTitle"_s, u"auctionId"_s, u"auctionSkuId"_s,
        u"auctionPrice"_s, u"smallEndTime"_s, u"auctionPictUrl"_s, u"rateContents"_s};
    static const QSet<QString> unsuffixed = {u"bizOrderIds"_s, u"tradeId"_s, u"hiddRateIds"_s};

    const QStringList pairs = body.split(u'&');
    FUZZ_CHECK(pairs.size() > fixed.size() && (pairs.size() - fixed.size()) % perOrder.size() == 0,
               u"%1 pairs: "_s.arg(pairs.size()) + body);
    QString orderId;
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const QString &pair = pairs[i];
        const qsizetype eq = pair.indexOf(u'=');
        FUZZ_CHECK(eq > 0 && pair.indexOf(u'=', eq + 1) < 0, pair);
        const QString name = pair.left(eq);
        const QString value = pair.mid(eq + 1);
        FUZZ_CHECK(fuzz::isFormEncoded(value), pair);
        if (i < fixed.size()) {
            FUZZ_CHECK(name == fixed[i], pair);
            continue;
        }
        const QString &base = perOrder[(i - fixed.size()) % perOrder.size()];
        if (base == u"bizOrderIds"_s)
            orderId = value;
        FUZZ_CHECK(name == (unsuffixed.contains(base) ? base : base + orderId), pair);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::Input in = fuzz::readInput(data, size);
    switch ((in.selector >> 1) % 3) {
    case 0:
        checkLinks(in.page);
        break;
    case 1:
        checkForm(in.page);
        break;
    default:
        checkDumpName(in.page);
        break;
    }
    return 0;
}
