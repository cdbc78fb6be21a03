#include "items/TReadItemPriceThr.h"

#include "items/ItemModel.h"
#include "items/ItemWindow.h"
#include "web/Charset.h"
#include "web/HostTable.h"
#include "web/HttpClient.h"
#include "web/RequestProfile.h"
#include "web/TBTools.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// A number with "." as decimal separator; -1 when the text is none.
double readPrice(const QString &text)
{
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok && std::isfinite(v) ? v : -1.0;
}

} // namespace

TReadItemPriceThr::TReadItemPriceThr(ItemWindow &window) : m_window(window) {}

std::optional<double> TReadItemPriceThr::priceOnItemPage(const QString &page)
{
    double price = readPrice(
        GetStrBetween(page, u"<input type=\"hidden\" name=\"current_price\" value= \"", u"\""));
    if (price < 0)
        price = readPrice(GetStrBetween(page, u"\"price\":\"", u"\""));
    if (price > 0)
        return price;
    return std::nullopt;
}

std::optional<double> TReadItemPriceThr::ReadItemPrice(HttpClient &http, const QString &itemId)
{
    // The merchant code is the item ID as a whole: encoded, so "&", "#" or
    // "%" in it cannot name another item or cut the address short.
    const HttpReply reply =
        http.get(HostTable::url(Scheme::Https, HostRole::ItemHost, u"/item.htm?id=") + URLEncodeAnsi(itemId));
    if (!reply.ok)
        return std::nullopt;
    return priceOnItemPage(Charset::decodeGbk(reply.body));
}

void TReadItemPriceThr::execute()
{
    HttpClient http;
    RequestProfile::SetupHTTP(http, WorkerKind::PriceReader);
    http.setTimeoutScale(m_timeoutScale);
    // A stop must not wait for an item page (up to the 300 s read time-out).
    http.setAbandonFlag(&StopThr);
    m_window.log(QStringLiteral("开始读取对应价格..."), 1);
    const int rows = m_window.gridRowCount();
    // Rows to do: the ticked rows now. A row ticked during the run is
    // read too, and the count grows with it.
    int rowsToDo = m_window.gridCheckedRowCount();
    int rowsDone = 0;
    const auto reportProgress = [&] {
        rowsToDo = std::max(rowsToDo, rowsDone);
        m_window.postJobProgress({ItemWindow::JobProgress::PriceReader, rowsDone, rowsToDo});
    };
    reportProgress();
    for (int row = 0; row < rows && !StopThr.load(); ++row) {
        if (!m_window.gridRowChecked(row))
            continue;
        const QString code = m_window.gridCellText(row, ItemModel::ColMerchantCode);
        m_window.log(QStringLiteral("正在读取第") + QString::number(row + 1) + QStringLiteral("个宝贝的商家编码价格：") + code,
                     1);
        const std::optional<double> price = ReadItemPrice(http, code);
        if (price) {
            m_window.log(QStringLiteral("...成功."), 1);
            m_window.setGridCellText(row, ItemModel::ColCorrespondingPrice, QLocale::c().toString(*price, 'f', 2));
        } else {
            m_window.log(QStringLiteral("...失败."), 1);
        }
        ++rowsDone;
        reportProgress();
    }
}
