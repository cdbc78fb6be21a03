#include "items/TSellerThr.h"

#include "items/CategoryParser.h"
#include "items/ItemWindow.h"
#include "items/ListPageParser.h"
#include "items/ListingAddress.h"
#include "items/CommandAnswer.h"
#include "items/PriceJob.h"
#include "items/TReadItemPriceThr.h"
#include "items/SellerItem.h"
#include "items/SellerItemsTable.h"
#include "session/MarketSession.h"
#include "store/Database.h"
#include "store/UserSettings.h"
#include "web/HostTable.h"
#include "web/HttpClient.h"
#include "web/RequestProfile.h"
#include "web/TBTools.h"
#include "worker/PageDump.h"

#include "web/BlockedPage.h"
#include "web/FetchAhead.h"

#include <QDateTime>
#include <QLocale>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <utility>

TSellerThr::TSellerThr(ItemWindow &window, const MarketSession &session, store::Database &db, const PageDump &dump)
    : m_window(window), m_session(session), m_db(db), m_dump(dump), m_formToken(window)
{
    // "停止" gives up the page on the way and ends every pause.
    m_settings.stop = &StopThr;
}

TSellerThr::~TSellerThr() = default;

void TSellerThr::handJob(int exType)
{
    QMutexLocker lock(&m_jobLock);
    StopThr = false;
    m_exType = exType;
    m_jobHanded.wakeAll();
}

void TSellerThr::shutDown()
{
    QMutexLocker lock(&m_jobLock);
    m_shutDown = true;
    StopThr = true;
    m_jobHanded.wakeAll();
}

void TSellerThr::requestStop()
{
    WorkerThread::requestStop();
    shutDown();
}

void TSellerThr::log(const QString &line) { m_window.log(line, m_currentJob); }

void TSellerThr::pause(int ms) { m_settings.pause(ms); }

void TSellerThr::reportProgress(int done, int total, int items)
{
    m_window.postJobProgress({ItemWindow::JobProgress::ItemJob, done, total, items});
}

void TSellerThr::noteLoginPage(const FetchResult &page)
{
    if (page.ok() && IsLoginPage(page.html))
        m_window.postLoggedOut();
}

void TSellerThr::execute()
{
    m_http = std::make_unique<HttpClient>();
    RequestProfile::SetupHTTP(*m_http, WorkerKind::ItemWorker);
    m_parser = std::make_unique<items::ListPageParser>();
    m_formToken.clear();

    for (;;) {
        int job = 0;
        {
            QMutexLocker lock(&m_jobLock);
            // Woken at once when a job is handed over; otherwise looks
            // again every 500 ms like an idle worker does.
            if (m_exType.load() == Idle && !m_shutDown)
                m_jobHanded.wait(&m_jobLock, 500);
            if (m_shutDown)
                return;
            job = m_exType.load();
        }
        switch (job) {
        case ListItems:
        case ReadCategories:
        case DeleteSimilar:
        case DeleteChecked:
        case OffShelf:
        case EditPrices:
        case UndoPrices:
            break;
        default:
            continue; // any other number is treated like "no job"
        }
        m_currentJob = job;
        runJob(job); // an error escaping here ends the worker
        {
            QMutexLocker lock(&m_jobLock);
            // A new job handed over meanwhile is kept for the next round.
            if (m_exType.load() == job)
                m_exType = Idle;
        }
        m_window.postSellerDone();
        // The listing's rows go from the log into the file while the
        // worker would otherwise wait for its next job.
        if (job == ListItems && m_table)
            m_table->checkpoint();
    }
}

void TSellerThr::runJob(int job)
{
    switch (job) {
    case ListItems:
        ReadItemList(); // empties the table first
        break;
    case ReadCategories:
        ReadCategoryLists();
        break;
    case DeleteSimilar:
    case DeleteChecked:
        m_formToken.GetTokenByBrowser(m_browserFetch, job, m_settings);
        sendBatches(true);
        break;
    case OffShelf:
        m_formToken.GetTokenByBrowser(m_browserFetch, job, m_settings);
        sendBatches(false);
        break;
    case EditPrices:
        refreshPriceToken();
        EditItemPrices();
        break;
    case UndoPrices:
        refreshPriceToken();
        UndoItemPrices();
        break;
    default:
        break;
    }
}

RequestProfile::UndecodedFetch TSellerThr::fetchListPageUndecoded(const QString &url, const QString &referer)
{
    // The failure flag is not looked at: a failed fetch yields the error
    // description, which holds no rows and no page count.
    return RequestProfile::GetHTMLUndecoded(*m_http, m_session, QString(), url, referer, QString(), QString(),
                                            m_settings);
}

QString TSellerThr::fetchListPage(const QString &url, const QString &referer)
{
    return fetchListPageUndecoded(url, referer).decoded().html;
}

store::Database &TSellerThr::workerDatabase()
{
    if (m_workerDb)
        return *m_workerDb;
    // The worker gets a connection of its own to the same file, so its
    // writes (a listing's batches of rows, a price job's history) never take
    // the window's statements into their transactions. When the file cannot
    // be opened the shared connection is used, and its error ends the job.
    // Opened at the first job that needs it, while its first page is on the
    // way: keying a connection takes a while.
    m_ownDb = std::make_unique<store::Database>();
    m_workerDb = m_ownDb->open(m_db.path(), QString::fromLatin1(store::kDatabasePassword)) ? m_ownDb.get() : &m_db;
    if (m_workerDb == m_ownDb.get())
        items::SellerItemsTable::tuneOwnConnection(*m_workerDb);
    return *m_workerDb;
}

items::SellerItemsTable &TSellerThr::itemTable()
{
    if (!m_table)
        m_table = std::make_unique<items::SellerItemsTable>(workerDatabase(), [this](const QString &line) { log(line); });
    return *m_table;
}

// ---------------------------------------------------------------- listing

void TSellerThr::ReadItemList()
{
    m_stages.reset();
    items::ListingState state;
    state.reset();
    const QList<items::PriceBand> bands = items::parsePriceBands(PriceDisStr);
    const items::ListFilter filter{CatID, ShopCatID};
    const QString referer = HostTable::url(Scheme::Https, HostRole::SellerCentreHost, u"/auction/merchandise/auction_list.htm");

    // Where the listing stands: a page of a band (band -1: no bands). A
    // band's page count comes with its page 1; until that page has been
    // read, nothing after it is known.
    struct Position {
        int band = -1;
        int page = 1;
        int pageCount = 1;
        bool countKnown = false;
    };
    const auto bandOf = [&bands](const Position &at) { return at.band < 0 ? nullptr : &bands[at.band]; };
    const auto addressOf = [&](const Position &at) { return items::listPageUrl(at.page, bandOf(at), filter); };
    // The page read after `at`, once `at`'s band's page count is known.
    const auto following = [&bands](const Position &at) -> std::optional<Position> {
        if (at.page < at.pageCount)
            return Position{at.band, at.page + 1, at.pageCount, true};
        if (at.band >= 0 && at.band + 1 < bands.size())
            return Position{at.band + 1, 1, 1, false};
        return std::nullopt;
    };

    // The next pages are fetched on a thread of its own while this one is
    // parsed and stored; the client is left to that thread meanwhile. Pages
    // take about as long to fetch as to store, but either side stalls now
    // and then (a commit, a slow answer); with room for many pages ahead
    // the connection keeps going through the worker's stalls. Sixteen
    // pages are about 2 MB.
    constexpr int kPagesAhead = 16;
    // Pages come undecoded: this thread decodes them, so the fetching one
    // can send the next request at once.
    using ListPage = std::optional<RequestProfile::UndecodedFetch>;
    FetchAhead<ListPage> pages([this, &referer](const QString &url, const std::atomic<bool> &abandoned) -> ListPage {
        // After "停止" no further request goes out; no page tells the
        // listing that this one was never asked for.
        if (StopThr.load())
            return std::nullopt;
        // Given up when the listing abandons its pages; the request routine
        // also gives it up on "停止" (m_settings.stop), so a stop does not
        // wait for a page that may take minutes.
        struct AbandonableWhileFetching {
            HttpClient &http;
            ~AbandonableWhileFetching() { http.setAbandonFlag(nullptr); }
        } scope{*m_http};
        m_http->setAbandonFlag(&abandoned);
        ListPage page;
        {
            const StageClock::Section fetching(m_stages, StageClock::Fetch);
            page = fetchListPageUndecoded(url, referer);
        }
        // A page given up on "停止" is no page: its failure text must not
        // be read as one.
        if (StopThr.load() && !page->result.ok())
            return std::nullopt;
        return page;
    });
    // The last page asked for; the pages after it are asked for as soon as
    // the listing knows them (a band's page count comes with its page 1).
    // Every page the loop below comes to has been asked for already.
    Position lastAsked;
    const auto askAhead = [&](const Position &at) {
        if (lastAsked.band == at.band && lastAsked.page == at.page)
            lastAsked = at; // with the page count it now knows
        // Past a band's page 1 whose count is still unknown nothing can be
        // asked for: that band's page 2 or the next band's page 1 follows.
        while (lastAsked.countKnown && pages.pending() < kPagesAhead && !StopThr.load()) {
            const std::optional<Position> next = following(lastAsked);
            if (!next)
                break;
            pages.start(addressOf(*next));
            lastAsked = *next;
        }
    };

    std::optional<Position> at = Position{bands.isEmpty() ? -1 : 0, 1, 1};
    int failedPages = 0;
    // Progress: pages read of the pages known, each band counting one page
    // until its page 1 tells how many it has.
    QList<int> bandPages(std::max<qsizetype>(bands.size(), 1), 1);
    const auto pagesKnown = [&bandPages] { return std::accumulate(bandPages.cbegin(), bandPages.cend(), 0); };
    int pagesRead = 0;
    // The first page travels while the table's connection opens. Its page
    // count tells which pages follow, and they travel while the table is
    // emptied. A table that cannot be emptied ends the job (and the
    // worker) here.
    pages.start(addressOf(*at));
    lastAsked = *at;
    items::SellerItemsTable &table = itemTable();
    std::optional<FetchResult> firstPage;
    if (ListPage first = pages.take()) {
        const StageClock::Section decoding(m_stages, StageClock::Decode);
        firstPage = std::move(*first).decoded();
        Position known = *at;
        known.pageCount = items::readPageCount(firstPage->html).count;
        known.countKnown = true;
        askAhead(known);
    }
    table.ClearItemTable();

    // Rows shown in the grid must reach the file even when an error ends
    // the job half-way.
    struct CommitAtEnd {
        items::SellerItemsTable &table;
        ~CommitAtEnd() { table.commitBatch(); }
    } commitAtEnd{table};

    table.prepareForListing(!OnlyReadOnlineItem);
    table.OpenItemTable();

    // Every list page goes to the dump "itemlist"; a failed one at once.
    LatestPageDump listDump(m_dump, QStringLiteral("itemlist"));

    if (!bands.isEmpty())
        log(QStringLiteral("正在读取第一个价格段的宝贝列表...") + bands[0].line);
    reportProgress(0, pagesKnown(), 0);

    while (at && !StopThr.load()) {
        if (at->pageCount > 1)
            log(QStringLiteral("正在读取第") + QString::number(at->page) + QLatin1Char('/') +
                QString::number(at->pageCount) + QStringLiteral("页宝贝列表..."));
        else
            log(QStringLiteral("正在读取第") + QString::number(at->page) + QStringLiteral("页宝贝列表..."));
        FetchResult page;
        if (firstPage) {
            page = *std::exchange(firstPage, std::nullopt);
        } else {
            ListPage fetched = pages.take();
            if (!fetched && StopThr.load())
                break;
            if (fetched) {
                const StageClock::Section decoding(m_stages, StageClock::Decode);
                page = std::move(*fetched).decoded();
            }
        }
        std::optional<StageClock::Section> checking(std::in_place, m_stages, StageClock::PageChecks);
        // A page that was not read, or a login or security step in its
        // place, holds none of the page's rows: the listing says so rather
        // than count it as a page without rows.
        // The markers are looked for once: a list page is long.
        const PageMarkers markers = page.ok() ? ReadPageMarkers(page.html) : PageMarkers{};
        QString failure;
        if (!page.ok())
            failure = page.errMsg.isEmpty() ? QStringLiteral("没有读到页面") : page.errMsg;
        else if (markers.blocked)
            failure = QStringLiteral("返回的是登录或安全验证页面");
        if (markers.login)
            m_window.postLoggedOut();
        if (!failure.isEmpty()) {
            ++failedPages;
            log(QStringLiteral("读取第") + QString::number(at->page) + QStringLiteral("页宝贝列表失败：") + failure);
        }
        const QString html = failure.isEmpty() ? page.html : QString();
        if (at->page == 1) {
            const items::PageCount count = items::readPageCount(html);
            at->pageCount = count.count;
            at->countKnown = true;
            bandPages[std::max(at->band, 0)] = std::max(count.count, 1);
            log(QStringLiteral("总页数：") + count.text);
        }
        if (at->pageCount > 500)
            log(QStringLiteral("页数大于500，超过第500页的宝贝列表可能读取不到..."));
        m_formToken.takeFromListPage(html);

        askAhead(*at);
        const std::optional<Position> next = following(*at);

        if (failure.isEmpty())
            listDump.offer(page.html);
        else
            listDump.saveNow(page.html);
        checking.reset();
        const int found = readListPage(html, state);
        // A band's first page tells about how many IDs the band will add:
        // room for them at once instead of the set growing step by step.
        if (at->page == 1)
            state.expectIds(qsizetype(found) * (at->pageCount - 1));
        log(QStringLiteral("第") + QString::number(at->page) + QStringLiteral("页共计到") + QString::number(found) +
            QStringLiteral("个宝贝。"));
        reportProgress(++pagesRead, pagesKnown(), state.rowCounter);

        if (m_table->diskFull())
            break;

        if (next && next->band != at->band)
            log(QStringLiteral("正在读取第") + QString::number(next->band + 1) + QStringLiteral("个价格段的宝贝列表...") +
                bands[next->band].line);
        at = next;
    }
    m_table->commitBatch();
    listDump.flush();
    // After a stop the pages fetched ahead are not wanted.
    pages.abandon();
    if (m_table->diskFull()) {
        // Not a finished listing: say so once, with what the file holds
        // (the grid shows the same rows).
        log(QStringLiteral("磁盘空间已满，读取已停止。数据库中保存了") + QString::number(m_table->storedRowCount()) +
            QStringLiteral("个宝贝。"));
        return;
    }
    if (failedPages > 0) {
        // Not a finished listing: the rows of those pages are missing.
        log(QStringLiteral("读取未完成：") + QString::number(failedPages) + QStringLiteral("页宝贝列表读取失败，共读取") +
            QString::number(state.rowCounter) + QStringLiteral("个宝贝。"));
        return;
    }
    log(QStringLiteral("检测完成，共读取") + QString::number(state.rowCounter) + QStringLiteral("个宝贝."));
}

int TSellerThr::readListPage(const QString &html, items::ListingState &state)
{
    const StageClock::Section parsing(m_stages, StageClock::Parse);
    items::ListPageParser::Callbacks callbacks;
    callbacks.log = [this](const QString &line) { log(line); };
    callbacks.row = [this](const SellerItem &item) {
        const StageClock::Part storing(StageClock::Store);
        if (OnlyReadOnlineItem)
            storeRow(item);
        else
            storeGroupedRow(item);
    };
    // A page's rows go into the table in one batch, committed before they
    // are shown and before the next page is waited for (see
    // SellerItemsTable). The grouping mode shows rows while it stores them
    // and updates rows stored earlier, so its rows are stored one by one.
    if (OnlyReadOnlineItem && m_workerDb == m_ownDb.get()) {
        const StageClock::Part storing(StageClock::Store);
        m_table->beginBatch();
    }
    const int found = m_parser->ParseItemPage(html, state, callbacks);
    const StageClock::Part storing(StageClock::Store); // the shown rows are hand-over parts of it
    m_table->commitBatch();
    return found;
}

void TSellerThr::storeRow(const SellerItem &item)
{
    m_table->storeItem(item, SellerName, -1, [this](const SellerItem &stored) {
        const StageClock::Part handing(StageClock::HandOver);
        const bool isCheck = OnlyReadNoSellCount ? stored.sellCount == 0 : true;
        m_window.addItemToCList(stored, isCheck);
    });
}

// Grouping mode: only groups of similar items are shown. The first member
// read becomes a ticked top-level row once a second member turns up; the
// later members are shown below it, so "删除相似(重复)宝贝" deletes them and
// keeps the first.
void TSellerThr::storeGroupedRow(const SellerItem &item)
{
    const QString failed = QStringLiteral("检测数据出现异常。(") + item.title + QLatin1Char(')');
    // The group's row the member goes below; -1: not shown.
    int position = -1;
    try {
        // Looked up before the member is stored, so it never finds itself.
        if (const auto first = m_table->findFirstByTitle(item.title, ItemCharsCount)) {
            int at = first->nodeIndex;
            if (at < 0) {
                at = m_window.addItemToCList(first->item, true);
                m_table->setNodeIndex(first->id, at);
            }
            position = at;
        }
    } catch (const std::exception &) {
        log(failed);
    }
    // Like every listed row, a member is shown only once it is in the file:
    // a member shown first would be missing after a crash or a failed write
    // while the grid offers it for deleting.
    if (!m_table->storeItem(item, SellerName, -1) || position < 0)
        return;
    try {
        m_window.addChildItemToCList(position, item);
    } catch (const std::exception &) {
        log(failed);
    }
}

// ---------------------------------------------------------------- categories

void TSellerThr::ReadCategoryLists()
{
    const QString categoryUrl =
        HostTable::url(Scheme::Https, HostRole::SellerCentreHost, u"/auction/merchandise/auction_list.htm?type=11");
    log(QStringLiteral("正在读取宝贝类目..."));
    const QString page = fetchListPage(categoryUrl, categoryUrl);
    // A read given up on "停止" has no categories: the lists stay as they are.
    if (StopThr.load())
        return;
    m_dump.save(QStringLiteral("itemcategory"), page);
    bool complete = true;
    m_window.fillCategoryList(items::parseCategoryOptions(page, &complete));
    if (!complete)
        log(QStringLiteral("分析宝贝类目出错，只读到部分类目。"));

    pause(500);

    log(QStringLiteral("正在读取店内分类..."));
    const QString reply = fetchListPage(
        HostTable::url(Scheme::Https, HostRole::SellerCentreHost, u"/auction/goods/get_shop_category.htm"), categoryUrl);
    if (StopThr.load())
        return;
    m_dump.save(QStringLiteral("shopcategory"), reply);
    m_window.fillShopCategoryList(items::parseShopCategories(reply, &complete));
    if (!complete)
        log(QStringLiteral("分析店内分类出错，只读到部分分类。"));
    log(QStringLiteral("读取类目完成。"));
}

// ---------------------------------------------------------------- delete and off shelf

namespace {

const char16_t kDeleteAddress[] =
    u"/auction/merchandise/auction_list.htm?type=11&event_submit_do_delete=1&setVal=1&pageName=goodsOnSale"
    u"&orderField=1&page=1&action=goodsmanager%2FGoodsManageAction&_tb_token_={tbtoken}";
const char16_t kOffShelfAddress[] =
    u"/auction/merchandise/auction_list.htm?type=11&event_submit_do_delete=&event_submit_do_off_shelf=1&setVal=1"
    u"&pageName=goodsOnSale&orderField=1&page=1&action=goodsmanager%2FGoodsManageAction&_tb_token_={tbtoken}";

constexpr int kBatchSize = 20;

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

} // namespace

void TSellerThr::sendBatches(bool deleting)
{
    const QString address =
        HostTable::url(Scheme::Https, HostRole::SellerCentreHost, deleting ? kDeleteAddress : kOffShelfAddress);
    QString command = m_formToken.fillTemplate(address);
    const QString doing = deleting ? QStringLiteral("正在删除第") : QStringLiteral("正在下架第");
    const QString failed = deleting ? QStringLiteral("Webbrowser删除宝贝失败:") : QStringLiteral("Webbrowser下架宝贝失败:");
    const QString escaped = deleting ? QStringLiteral("删除出现异常:") : QString();

    // The seller centre renews its form token whenever its item-management
    // page is opened (the shelving worker's login check does every three
    // minutes), so a long job outlives the token it started with. A batch
    // refused for its token gets a fresh one and goes out once more; any
    // other refusal would only be repeated.
    const auto sendBatch = [&](const QString &ids) {
        FetchResult sent = GetHTMLByBrowser(m_window, m_browserFetch, command + ids, m_settings);
        noteLoginPage(sent);
        const QString why = items::commandFailure(sent);
        if (!why.isEmpty() && items::isTokenRefusal(why) && !StopThr.load()) {
            log(QStringLiteral("表单令牌已失效，读取新令牌后重新发送:") + why);
            m_formToken.GetTokenByBrowser(m_browserFetch, m_currentJob, m_settings);
            if (!m_formToken.value().isEmpty() && !StopThr.load()) {
                command = m_formToken.fillTemplate(address);
                sent = GetHTMLByBrowser(m_window, m_browserFetch, command + ids, m_settings);
                noteLoginPage(sent);
            }
        }
        return sent;
    };

    QString batch;
    int first = 0;
    int last = 0;
    int number = 0;
    const int rowsToDo = int(ItemsList.size());
    reportProgress(0, rowsToDo);
    for (const ItemsListLine &line : ItemsList) {
        if (StopThr.load())
            break;
        ++number;
        batch += QStringLiteral("&selectedIds=") + URLEncodeAnsi(line.itemId);
        if (first == 0)
            first = number;
        last = number;
        if (number % kBatchSize != 0)
            continue;
        if (StopThr.load())
            break; // the batch in hand is still sent below
        try {
            pause(1500);
            log(doing + QString::number(first) + QStringLiteral("个到第") + QString::number(number) +
                QStringLiteral("个宝贝..."));
            const FetchResult sent = sendBatch(batch);
            if (const QString why = items::commandFailure(sent); !why.isEmpty())
                log(failed + why);
            else
                log(deleting ? QStringLiteral("webbrowser删除返回0.") : QStringLiteral("webbrowser下架返回0."));
            reportProgress(number, rowsToDo);
            pause(3000);
        } catch (const std::exception &e) {
            log(escaped + errorText(e));
        }
        batch.clear();
        first = 0;
    }
    if (first != 0) {
        try {
            log(doing + QString::number(first) + QStringLiteral("个到第") + QString::number(last) +
                QStringLiteral("个宝贝..."));
            if (!deleting)
                log(QStringLiteral("链接：") + command + batch);
            const FetchResult sent = sendBatch(batch);
            if (const QString why = items::commandFailure(sent); !why.isEmpty())
                log(failed + why);
            else if (deleting)
                log(QStringLiteral("webbrowser删除返回0."));
            reportProgress(last, rowsToDo);
            if (deleting)
                m_dump.save(QStringLiteral("deleteItem_") + QString::number(last), sent.html);
        } catch (const std::exception &e) {
            log(escaped + errorText(e));
        }
    }
    if (deleting)
        log(QStringLiteral("删除宝贝完毕..."));
}

// ---------------------------------------------------------------- prices

HttpClient &TSellerThr::pageClient()
{
    if (!m_pageHttp) {
        m_pageHttp = std::make_unique<HttpClient>();
        RequestProfile::SetupHTTP(*m_pageHttp, WorkerKind::PriceReader);
        m_pageHttp->setTimeoutScale(m_settings.timeoutScale);
        // "停止" gives up the page on the way.
        m_pageHttp->setAbandonFlag(&StopThr);
    }
    return *m_pageHttp;
}

void TSellerThr::refreshPriceToken()
{
    if (WebExecute) {
        m_formToken.GetTokenByBrowser(m_browserFetch, m_currentJob, m_settings);
    } else {
        const HttpClient::StopScope stopping(*m_http, &StopThr);
        m_formToken.GetTokenByHTTP(*m_http, m_currentJob);
    }
}

void TSellerThr::EditItemPrices() { priceJob().edit(); }

void TSellerThr::UndoItemPrices() { priceJob().undo(); }

items::PriceJob TSellerThr::priceJob()
{
    items::PriceJob::Tools tools{m_window,
                                 *m_http,
                                 pageClient(),
                                 m_browserFetch,
                                 m_formToken,
                                 [this] { refreshPriceToken(); },
                                 m_settings,
                                 StopThr,
                                 workerDatabase(),
                                 [this](const QString &line) { log(line); },
                                 [this](int done, int total) { reportProgress(done, total); }};
    items::PriceJob::Inputs inputs{ItemsList,   {PriceType, PriceValue}, PriceFromCorresponding, PriceLimits,
                                   WebExecute,  SellerName,              UndoJobId};
    return items::PriceJob(std::move(tools), std::move(inputs));
}
