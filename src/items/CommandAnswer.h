#pragma once
// What the seller centre answered to a command of the item worker (delete,
// off shelf, a price edit).

#include <QString>
#include <QStringView>

struct FetchResult;

namespace items {

// Why a delete or off-shelf command's page does not show it carried out;
// empty when it does. The seller centre answers a command with its list
// page and a notice ("删除成功：共N个宝贝。"); an error page, a login or
// security step, or a refusal ("您的页面已过期...") is no such answer.
QString commandFailure(const FetchResult &sent);

// Whether a command's notice (commandFailure's text) refuses it for its
// form token: the token was renewed since it was read (the item-management
// page renews it whenever it is opened), and the notice says the page has
// expired. Only such a refusal is worth sending again with a fresh token;
// any other refusal would only be repeated.
bool isTokenRefusal(QStringView notice);

// The same for the price edit's answer, a JSON object: "success" false,
// with an "errorCode" that names the token or an "errorMsg" that says the
// page has expired. Read from the answer's fields, so how the object is
// spaced or escaped does not matter, and no other field (a title) counts.
// The browser hands the object back inside its own page; it is read there.
bool isPriceEditTokenRefusal(QStringView answer);

} // namespace items
