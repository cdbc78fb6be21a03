#pragma once
// What the listing walks: the price bands typed into the band memo and the
// seller centre's on-sale list address for one page of one band.

#include <QList>
#include <QString>

namespace items {

struct PriceBand
{
    double start = 0.0;
    double end = 0.0;
    // The line as the worker holds it for its log: "-" turned into "=".
    QString line;
};

// One band per line, "start-end". Every "-" becomes "="; a line's start is
// the part before its first "=", its end the rest after it, each 0 when it
// is not a number (a line without "-" is the band 0 to 0). Lines that are
// empty or blank are no band; no lines at all means no price filter.
QList<PriceBand> parsePriceBands(const QString &priceDisStr);

struct ListFilter
{
    QString catId;     // item category; empty for all
    QString shopCatId; // shop category; empty for all
};

// https seller centre "/auction/merchandise/auction_list.htm?type=11&page=N",
// then "&startPrice=" and "&endPrice=" in the shortest number form when a
// band is given, then "&category=" and "&scatid=" for a chosen category.
QString listPageUrl(int page, const PriceBand *band, const ListFilter &filter = {});

} // namespace items
