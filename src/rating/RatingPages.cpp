/*
 * Turns marketplace pages into what the rating worker needs. soldTradesAddress builds the list
 * query from fixed path pieces, one filter and a time stamp. unescapeListPage and rateLinks pull
 * the rating links out of the list, and isRatingLink and tradeIdOfLink vet and label each one.
 * rateFormBody rebuilds a rating page's form as a url-encoded body. Field values are cut out by
 * plain marker search, not HTML parsing, so each marker must match the page's text exactly, quotes
 * and attribute order included. RatingPageReader compiles its two patterns once in its constructor
 * and reuses them for every page.
 */
#include "rating/RatingPages.h"

#include "web/PcreMatcher.h"
#include "web/FormValue.h"
#include "web/HostTable.h"
#include "web/HtmlText.h"
#include "web/TBTools.h"

// pcre2.h needs this width defined before it is included to give the 8-bit API, which is why every
// page is matched as UTF-8 bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace rating {

namespace {

using namespace Qt::StringLiterals;

// The query is split into a head and kSoldTradesTail so soldTradesAddress can put the chosen
// filter between them.
constexpr char16_t kSoldTradesPath[] =
    u"/trade/itemlist/list_sold_items.htm?event_submit_do_query=1&action=itemlist%2FQueryAction&user_type=1"
    u"&pageNum=1&isArchive=&order=desc&_fmt.q._0.a=&_fmt.q._0.bi=&_fmt.q._0.biz=&_fmt.q._0.c=";
constexpr char16_t kSoldTradesTail[] = u"&_fmt.q._0.b=&_fmt.q._0.au=SUCCESS&_fmt.q._0.t=ALL";

// The hidden-input marker of an order's ID, and the pattern that finds each
// of them up to its closing quote.
constexpr char16_t kOrderIdMarker[] = u"<input type=\"hidden\" name=\"bizOrderIds\" value=\"";
// The lazy .*? ends each match at the first quote after the value, so one match holds exactly one
// order ID. The DOTALL flag given in the constructor lets the dot cross line breaks.
constexpr char kOrderIdPattern[] = R"(\<input type="hidden" name\="bizOrderIds" value\=".*?")";

// The text between name="F" value=" and the next quote.
QString valueOf(const QString &page, const QString &field)
{
    // Any element qualifies, but only when name comes before value and both use double quotes.
    const QString marker = u"name=\""_s + field + u"\" value=\""_s;
    return GetStrBetween(page, marker, u"\"");
}

// The text between <input type="hidden" name="F" value=" and the next quote.
QString hiddenValueOf(const QString &page, const QString &field)
{
    // Stricter than valueOf: only a hidden input matches, so a visible field of the same name is
    // not read.
    const QString marker = u"<input type=\"hidden\" name=\""_s + field + u"\" value=\""_s;
    return GetStrBetween(page, marker, u"\"");
}

// Nothing is encoded here; callers pass literals or values already passed through postedFormValue.
// The '&' goes only between pairs: from an empty body, ("a","1") then ("b","") gives "a=1&b=".
void addPair(QString &body, const QString &name, const QString &value)
{
    if (!body.isEmpty())
        body += u'&';
    body += name;
    body += u'=';
    body += value;
}

} // namespace

QString soldTradesAddress(int commentType, const QDateTime &at)
{
    QString path = QString::fromUtf16(kSoldTradesPath);
    // commentType 0 picks the buyer-rated filter; every other value, negative ones included, picks
    // the seller-not-rated filter.
    path += commentType == 0 ? QStringView(kBuyerRatedFilter) : QStringView(kSellerNotRatedFilter);
    path += QStringView(kSoldTradesTail);
    path += u"&tmp="_s + at.toString(u"yyyyMMddhhmmsszzz"_s);
    // The request carries the session cookies: never over plain http.
    return HostTable::url(Scheme::Https, HostRole::TradeHost, path);
}

// rateLinks needs this first: in the escaped text a slash reads "\/", so the host followed by
// "/remarkBuyer" would not match, and an escaped quote would leave a backslash at the end of a
// link.
QString unescapeListPage(QString page)
{
    page.replace(u"\\/"_s, u"/"_s);
    page.replace(u"\\\""_s, u"\""_s);
    return page;
}

QString tradeIdOfLink(const QString &link)
{
    // The first call is for links with further parameters. An ID at the very end has no '&', so
    // the second call takes the rest: "tradeId=123&x=1" and "tradeId=123" both give "123".
    QString id = GetStrBetween(link, u"tradeId=", u"&").trimmed();
    if (id.isEmpty())
        id = GetStrBetween(link, u"tradeId=", {}).trimmed();
    return id;
}

QString dumpNamePrefix(const QString &account)
{
    QString name = account;
    // ".." is replaced before the character loop, and a single dot is kept: "a..b" becomes "a__b",
    // "a.b" stays, and "..." becomes "__.".
    name.replace(u".."_s, u"__"_s);
    for (QChar &c : name) {
        const char16_t u = c.unicode();
        // Each bad character is replaced one for one, so the name keeps its length.
        if (u < 0x20 || u == 0x7F || QStringView(u"/\\:*?\"<>|").contains(c))
            c = u'_';
    }
    return name;
}

QString buyerNickOnPage(const QString &page) { return htmlText(hiddenValueOf(page, u"buyerNick"_s)).trimmed(); }

bool isRatingLink(const QString &link)
{
    return link.startsWith(HostTable::url(Scheme::Https, HostRole::RateHost, u"/remarkBuyer"))
        && HostTable::isHttpsUrlOf(link, HostRole::RateHost);
}

bool rateReplyTaken(const QString &reply)
{
    // A reply that holds both phrases counts as not taken.
    return reply.contains(u"评价成功"_s) && !reply.contains(u"评价失败"_s);
}

RatingPageReader::RatingPageReader()
{
    // The host name literally: an unescaped dot would match any character,
    // and "rate-taobao.com/remarkBuyer" in a buyer's memo would become a link.
    QByteArray host;
    // Every byte that is not a letter or digit gets a backslash, so a host such as "x-y.z" becomes
    // "x\-y\.z".
    for (const char c : HostTable::hostName(HostRole::RateHost).toUtf8()) {
        if (!QChar::isLetterOrNumber(uchar(c)))
            host += '\\';
        host += c;
    }
    const QByteArray linkPattern = host + R"(\/remarkBuyer.*?")";
    // No flags here: without DOTALL, a link match cannot run across a line break.
    m_links = std::make_unique<items::PcreMatcher>(linkPattern.constData(), 0u);
    m_orders = std::make_unique<items::PcreMatcher>(kOrderIdPattern, PCRE2_MULTILINE | PCRE2_DOTALL);
}

RatingPageReader::~RatingPageReader() = default;

QStringList RatingPageReader::rateLinks(const QString &unescapedListPage, bool *complete)
{
    QStringList links;
    const QByteArray utf8 = unescapedListPage.toUtf8();
    const bool whole = m_links->forEachMatch(utf8, [&links](QByteArrayView match) {
        QString link = QString::fromUtf8(match);
        link.remove(u'"');
        links << u"https://"_s + link;
    });
    if (complete)
        *complete = whole;
    return links;
}

QString RatingPageReader::rateFormBody(const QString &page, const QString &ratingText)
{
    QString body;
    // The page writes this token with single quotes, so valueOf's double-quote marker would miss
    // it.
    addPair(body, u"_tb_token_"_s, postedFormValue(GetStrBetween(page, u"name='_tb_token_' type='hidden' value='", u"'")));
    addPair(body, u"good-all"_s, u"on"_s);
    addPair(body, u"raterType"_s, u"1"_s);
    addPair(body, u"parentTradeId"_s, postedFormValue(hiddenValueOf(page, u"parentTradeId"_s)));
    addPair(body, u"event_submit_do_create_rate"_s, u"anything"_s);
    addPair(body, u"buyerNick"_s, postedFormValue(valueOf(page, u"buyerNick"_s)));
    addPair(body, u"raterUid"_s, postedFormValue(valueOf(page, u"raterUid"_s)));
    addPair(body, u"ratedUid"_s, postedFormValue(valueOf(page, u"ratedUid"_s)));
    addPair(body, u"bizType"_s, u"200"_s);
    addPair(body, u"needRateNum"_s, u"1"_s);
    addPair(body, u"buyer_or_seller"_s, postedFormValue(valueOf(page, u"buyer_or_seller"_s)));
    addPair(body, u"sellerId"_s, postedFormValue(valueOf(page, u"sellerId"_s)));
    addPair(body, u"sellerNick"_s, postedFormValue(valueOf(page, u"sellerNick"_s)));
    addPair(body, u"event_submit_do_create_good_bad"_s, postedFormValue(valueOf(page, u"event_submit_do_create_good_bad"_s)));
    addPair(body, u"action"_s, postedFormValue(valueOf(page, u"action"_s)));

    // The text and the rate IDs are worked out once and repeated in every order's fields.
    const QString text = URLEncodeAnsi(withReferencesOutsideGbk(ratingText));
    const QString rateIds = postedFormValue(valueOf(page, u"hiddRateIds"_s));
    bool anyOrder = false;
    const QByteArray utf8 = page.toUtf8();
    // Each hidden bizOrderIds input is one order of the trade, and its pairs are appended in page
    // order.
    const bool whole = m_orders->forEachMatch(utf8, [&](QByteArrayView match) {
        // The order's fields are named with its ID as the page writes it,
        // and posted under the ID a browser sends.
        const QString writtenId = GetStrBetween(QString::fromUtf8(match), kOrderIdMarker, u"\"");
        const QString id = postedFormValue(writtenId);
        // anyOrder turns true only for a non-empty ID, so a page whose bizOrderIds inputs are all
        // empty gives an empty body.
        anyOrder = anyOrder || !id.isEmpty();
        const auto field = [&page, &writtenId](const QString &name) {
            return postedFormValue(valueOf(page, name + writtenId));
        };
        const QString pictUrl = field(u"auctionPictUrl"_s);
        // bizOrderIds, tradeId and hiddRateIds are added once per order, so a trade with two
        // orders posts each of them twice.
        addPair(body, u"bizOrderIds"_s, id);
        addPair(body, u"prompt"_s + id, QString());
        addPair(body, u"leafCatId"_s + id, field(u"leafCatId"_s));
        addPair(body, u"rootCatId"_s + id, field(u"rootCatId"_s));
        addPair(body, u"tradeId"_s, id);
        addPair(body, u"rates"_s + id, u"1"_s);
        addPair(body, u"hiddRateIds"_s, rateIds);
        addPair(body, u"auctionPictUrl"_s + id, pictUrl);
        addPair(body, u"auctionTitle"_s + id, field(u"auctionTitle"_s));
        addPair(body, u"auctionId"_s + id, field(u"auctionId"_s));
        addPair(body, u"auctionSkuId"_s + id, field(u"auctionSkuId"_s));
        addPair(body, u"auctionPrice"_s + id, field(u"auctionPrice"_s));
        addPair(body, u"smallEndTime"_s + id, field(u"smallEndTime"_s));
        addPair(body, u"auctionPictUrl"_s + id, pictUrl);
        addPair(body, u"rateContents"_s + id, text);
    });
    return anyOrder && whole ? body : QString();
}

} // namespace rating
