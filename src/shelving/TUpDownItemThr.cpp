#include "shelving/TUpDownItemThr.h"

#include "items/CommandAnswer.h"
#include "worker/PageDump.h"
#include "worker/LogSink.h"
#include "shelving/ShelvingPage.h"
#include "web/BlockedPage.h"
#include "web/HostTable.h"
#include "web/HttpClient.h"

#include <QStringList>

#include <algorithm>

namespace {

using namespace Qt::StringLiterals;
using shelving::RowKind;

constexpr int kAttempts = 3;
// The two lists, as the log names them.
constexpr char16_t kWarehouse[] = u"仓库中";
constexpr char16_t kOnSale[] = u"出售中";

QString sellerCentre(QStringView pathAndQuery)
{
    return HostTable::url(Scheme::Https, HostRole::SellerCentreHost, pathAndQuery);
}

QString warehouseListUrl() { return sellerCentre(u"/auction/merchandise/auction_list.htm?spm=0.0.0.0.VaONIo&type=1"); }
QString onSaleListUrl() { return sellerCentre(u"/auction/merchandise/auction_list.htm?spm=a1z09.1.a1zvx.d45.QyMOnV"); }
QString shelfPostUrl() { return sellerCentre(u"/auction/merchandise/auction_list.htm?type=1"); }

QStringList sortedIds(const QStringList &rows)
{
    QStringList ids;
    ids.reserve(rows.size());
    for (const QString &row : rows)
        ids.append(shelving::rowItemId(row));
    std::sort(ids.begin(), ids.end());
    return ids;
}

// How many of the `named` items a post moved: all of them, unless the
// warehouse totals before and after it (each known only where a page
// showed it) say fewer. `sign` is -1 when the post empties the warehouse.
int movedByPost(int named, std::optional<int> warehouseBefore, std::optional<int> warehouseAfter, int sign)
{
    if (!warehouseBefore || !warehouseAfter)
        return named;
    return std::clamp(sign * (*warehouseAfter - *warehouseBefore), 0, named);
}

} // namespace

TUpDownItemThr::TUpDownItemThr(LogSink &window, const PageDump &dump) : m_window(window), m_dump(dump) {}

TUpDownItemThr::~TUpDownItemThr() = default;

void TUpDownItemThr::log(const QString &line, bool closing)
{
    if (!closing)
        m_lastLine = line;
    m_window.upDownLog(line);
}

void TUpDownItemThr::noteCounts(const QString &page)
{
    const std::optional<int> onSale = shelving::listedOnSale(page);
    const std::optional<int> warehouse = shelving::listedInWarehouse(page);
    if (onSale || warehouse)
        m_report.seen.append({m_clock.elapsed(), onSale, warehouse});
}

void TUpDownItemThr::execute()
{
    m_clock.start();
    m_http = std::make_unique<HttpClient>();
    RequestProfile::SetupHTTP(*m_http, WorkerKind::Shelving);
    // A stop (the program closing) gives up a request on the way at once.
    m_http->setAbandonFlag(&stopRequested());
    m_rows = std::make_unique<shelving::RowFinder>();

    switch (ExecType) {
    case UpShelfJob:
        log(u"开始执行上架仓库中的宝贝操作..."_s);
        UpShelfInStock();
        break;
    case OffShelfJob:
        log(u"开始执行下架出售中的宝贝操作..."_s);
        DownShelfOnSale();
        break;
    case OnlineCheckJob:
        log(u"开始刷新账号在线状态..."_s);
        CheckOnline();
        break;
    default:
        break;
    }
    m_report.resultLine = m_lastLine;
    m_report.elapsedMs = m_clock.elapsed();
    log(u"程序执行完成，线程退出..."_s, true);
    m_rows.reset();
    m_http.reset();
}

FetchResult TUpDownItemThr::fetchResult(const QString &url, const QString &referer, const QString &postStr,
                                        const QString &dumpName)
{
    FetchResult res = RequestProfile::GetShelvingHTML(*m_http, TBCookie, stopRequested(), QString(), url, referer,
                                                      postStr, kAttempts, m_settings);
    m_dump.save(dumpName, res.html); // the dump hides cookies a failed reply set
    return res;
}

// Why a request's page is not the page asked for; empty when it is. A
// login or security step in its place counts as not read.
QString TUpDownItemThr::failureOf(const FetchResult &res)
{
    if (!res.ok())
        return res.errMsg.isEmpty() ? u"没有读到页面"_s : res.errMsg;
    if (IsLoginPage(res.html))
        m_window.postLoggedOut();
    if (HasBlockedMarker(res.html))
        return u"返回的是登录或安全验证页面"_s;
    return {};
}

bool TUpDownItemThr::mayReadPage(int pagesRead)
{
    if (stopRequested().load())
        return false;
    if (pagesRead < MaxPagesPerJob)
        return true;
    log(u"已读取"_s + QString::number(pagesRead) + u"页，达到单次任务的页数上限，退出。"_s);
    return false;
}

std::optional<QString> TUpDownItemThr::readListPage(const QString &url, const QString &dumpName, QStringView listName)
{
    FetchResult read = fetchResult(url, url, QString(), dumpName);
    ++m_report.pagesRead;
    if (stopRequested().load())
        return std::nullopt;
    if (const QString why = failureOf(read); !why.isEmpty()) {
        log(u"读取"_s + listName + u"的宝贝列表失败："_s + why + u"，退出。"_s);
        return std::nullopt;
    }
    noteCounts(read.html);
    return std::move(read.html);
}

bool TUpDownItemThr::lastPostNotCarriedOut(const QStringList &ids, const QStringList &previousIds, int lastPosted,
                                           QStringView listName, QStringView command)
{
    // Every page is read from the top: a page that still shows what the
    // last post sent was not changed by it, and would not be by the next.
    if (ids != previousIds)
        return false;
    m_report.itemsMoved -= lastPosted;
    log(listName + u"的宝贝与上次读到的相同，淘宝没有执行上一次的"_s + command + u"命令，退出。"_s);
    return true;
}

// ---------------------------------------------------------------- up shelf

void TUpDownItemThr::UpShelfInStock()
{
    const QString url = warehouseListUrl();
    QStringList previousIds;
    int lastPosted = 0; // items the last answered post named
    for (int pagesRead = 0;; ++pagesRead) {
        if (!mayReadPage(pagesRead))
            return;
        const std::optional<QString> read = readListPage(url, u"getstokeitem"_s, kWarehouse);
        if (!read)
            return;
        const QString &page = *read;
        const shelving::RowFinder::Result found = m_rows->rows(page, RowKind::UpShelf);
        const QStringList ids = sortedIds(found.rows);
        if (pagesRead > 0 && lastPostNotCarriedOut(ids, previousIds, lastPosted, kWarehouse, u"上架"_s))
            return;
        if (!found.complete)
            log(u"分析页面出错，只读到前"_s + QString::number(found.rows.size()) + u"个宝贝。"_s);
        QString itemParams;
        for (const QString &row : found.rows)
            itemParams += shelving::upShelfGroup(row);
        const qsizetype count = found.rows.size();
        log(u"当前页面共 "_s + QString::number(count) + u" 个宝贝，准备上传..."_s);
        bool answered = false;
        log(u"...返回："_s + PostUpShelf(page, itemParams, &answered));
        lastPosted = answered ? movedByPost(int(count), shelving::listedInWarehouse(page), m_replyWarehouse, -1) : 0;
        m_report.itemsMoved += lastPosted;
        if (count < kFullPageRows)
            return;
        previousIds = ids;
    }
}

QString TUpDownItemThr::PostUpShelf(const QString &listPage, const QString &itemParams, bool *answered)
{
    return sendRenewingToken(listPage, warehouseListUrl(), u"getstokeitem"_s, [&](const QString &page) {
        const QString body = shelving::upShelfBody(shelving::formToken(page), shelving::xId(page), itemParams);
        return postReply(fetchResult(shelfPostUrl(), warehouseListUrl(), body, u"upitem"_s), answered);
    });
}

QString TUpDownItemThr::sendRenewingToken(const QString &listPage, const QString &listUrl, const QString &dumpName,
                                          const std::function<QString(const QString &page)> &send)
{
    // The seller centre renews its form token whenever its item-management
    // page is opened (by the item page's jobs, or the seller's browser), so
    // a token read a moment ago may already be refused.
    const QString reply = send(listPage);
    if (!items::isTokenRefusal(reply) || stopRequested().load())
        return reply;
    log(u"表单令牌已失效，读取新令牌后重新发送:"_s + reply);
    const FetchResult fresh = fetchResult(listUrl, listUrl, QString(), dumpName);
    ++m_report.pagesRead;
    if (stopRequested().load() || !failureOf(fresh).isEmpty())
        return reply;
    return send(fresh.html);
}

QString TUpDownItemThr::postReply(const FetchResult &res, bool *answered)
{
    // A post whose answer did not come may or may not have been carried
    // out: it is named as failed, never as a reply.
    *answered = false;
    m_replyWarehouse.reset();
    if (const QString why = failureOf(res); !why.isEmpty())
        return u"发送失败："_s + why;
    // The reply is the warehouse list again: its total is the count after
    // the post.
    noteCounts(res.html);
    m_replyWarehouse = shelving::listedInWarehouse(res.html);
    const QString reply = shelving::replyText(res.html);
    // A reply that names no outcome (an expired form, say) carried nothing out.
    *answered = !reply.isEmpty();
    return reply;
}

// ---------------------------------------------------------------- off shelf

void TUpDownItemThr::DownShelfOnSale()
{
    const QString url = onSaleListUrl();
    QStringList previousIds;
    qsizetype rowCount = kFullPageRows;
    int lastPosted = 0; // items the last answered post named
    bool done = false;
    for (int pagesRead = 0; rowCount >= kFullPageRows && !done; ++pagesRead) {
        if (!mayReadPage(pagesRead))
            return;
        const std::optional<QString> read = readListPage(url, u"getonsellitem.htm"_s, kOnSale);
        if (!read)
            return;
        const QString &page = *read;
        const int onSale = shelving::onSaleCount(page);
        if (onSale <= 0) {
            log(u"读到出售中的宝贝数量为0，退出。"_s);
            break;
        }
        if (onSale <= StayOnlineCount) {
            log(u"出售中的宝贝数量("_s + QString::number(onSale) + u")已经达到设置的保留数量，退出。"_s);
            break;
        }
        const shelving::RowFinder::Result found = m_rows->rows(page, RowKind::OffShelf);
        const QStringList ids = sortedIds(found.rows);
        if (pagesRead > 0 && lastPostNotCarriedOut(ids, previousIds, lastPosted, kOnSale, u"下架"_s))
            return;
        if (!found.complete)
            log(u"分析页面出错，只读到前"_s + QString::number(found.rows.size()) + u"个宝贝。"_s);
        // Counted in 64 bits: a keep count below zero must not wrap.
        const qint64 toTakeOff = qint64(onSale) - StayOnlineCount;
        QString itemParams;
        rowCount = 0;
        for (const QString &row : found.rows) {
            itemParams += shelving::offShelfGroup(row);
            if (++rowCount >= toTakeOff) {
                done = true;
                break;
            }
        }
        log(u"当前页面共读了 "_s + QString::number(rowCount) + u" 个宝贝，准备下架..."_s);
        bool answered = false;
        const std::optional<int> warehouseBefore = m_replyWarehouse; // as the last post left it
        log(u"...返回："_s + PostOffShelf(page, itemParams, &answered));
        lastPosted = answered ? movedByPost(int(rowCount), warehouseBefore, m_replyWarehouse, 1) : 0;
        m_report.itemsMoved += lastPosted;
        previousIds = ids;
    }
    log(u"下架完成，程序退出。"_s, true);
}

QString TUpDownItemThr::PostOffShelf(const QString &listPage, const QString &itemParams, bool *answered)
{
    return sendRenewingToken(listPage, onSaleListUrl(), u"getonsellitem.htm"_s, [&](const QString &page) {
        const QString body = shelving::offShelfBody(shelving::formToken(page), itemParams);
        return postReply(fetchResult(shelfPostUrl(), warehouseListUrl(), body, u"upitem"_s), answered);
    });
}

// ---------------------------------------------------------------- online check

bool TUpDownItemThr::CheckOnline()
{
    // Before any login there is no session to check: a page without the
    // login's link would say nothing but that.
    if (TBCookie.isEmpty()) {
        log(u"尚未登录，不检查在线状态。"_s);
        return false;
    }
    const QString url = onSaleListUrl();
    const FetchResult res = fetchResult(url, url, QString(), u"checkonline.htm"_s);
    if (stopRequested().load())
        return false;
    // A page that could not be read says nothing about the login.
    if (!res.ok()) {
        log(u"刷新在线状态失败："_s + res.errMsg);
        return false;
    }
    const QString &page = res.html;
    if (shelving::isLoggedInPage(page)) {
        noteCounts(page);
        log(u"在线状态正常..."_s);
        return true;
    }
    log(u"账号已经掉线，请重新登录。"_s);
    m_window.postLoggedOut();
    return false;
}
