#include "items/ListingAddress.h"

#include "items/SellerCentreValues.h"
#include "web/HostTable.h"
#include "web/TBTools.h"

#include <QRegularExpression>

namespace items {

QList<PriceBand> parsePriceBands(const QString &priceDisStr)
{
    QString text = priceDisStr;
    text.replace(u'-', u'=');

    QList<PriceBand> bands;
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    const QStringList lines = text.split(lineBreak);
    for (const QString &line : lines) {
        // A stray empty line would read as the band 0 to 0 and, in a memo
        // holding nothing else, would list only items priced 0.
        if (line.trimmed().isEmpty())
            continue;
        PriceBand band;
        band.line = line;
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0) {
            band.start = readFloatOrZero(QStringView(line).left(eq));
            band.end = readFloatOrZero(QStringView(line).mid(eq + 1));
        }
        bands.append(band);
    }
    return bands;
}

QString listPageUrl(int page, const PriceBand *band, const ListFilter &filter)
{
    QString path = QStringLiteral("/auction/merchandise/auction_list.htm?type=11&page=") + QString::number(page);
    if (band) {
        path += QStringLiteral("&startPrice=") + formatShortestNumber(band->start);
        path += QStringLiteral("&endPrice=") + formatShortestNumber(band->end);
    }
    // The IDs come from the seller centre's own pages; encoded all the same
    // so a stray "&" or "#" cannot change the request.
    if (!filter.catId.isEmpty())
        path += QStringLiteral("&category=") + URLEncodeAnsi(filter.catId);
    if (!filter.shopCatId.isEmpty())
        path += QStringLiteral("&scatid=") + URLEncodeAnsi(filter.shopCatId);
    return HostTable::url(Scheme::Https, HostRole::SellerCentreHost, path);
}

} // namespace items
