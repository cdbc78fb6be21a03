#include "items/PriceJob.h"

#include "items/CommandAnswer.h"
#include "items/ItemWindow.h"
#include "items/PriceJobHistory.h"
#include "items/TReadItemPriceThr.h"
#include "store/Database.h"
#include "web/BlockedPage.h"
#include "web/FormToken.h"
#include "web/HostTable.h"
#include "web/TBTools.h"

#include <QSet>

namespace items {

namespace {

const char16_t kPriceEditAddress[] =
    u"/auction/merchandise/auction_list.json?_input_charset=utf-8&_output_charset=utf-8"
    u"&action=goodsmanager%2FGoodsPriceEditAction&event_submit_do_edit_item=1&_tb_token_={tbtoken}";

// What a price-edit answer that took the price carries.
constexpr QStringView kPriceEditAnswer = u"\"currentPrice\":\"";
// What every answer of the price-edit action carries, taken or refused: an
// answer, not a login or security page, so it is never loaded again
// through the browser (which would send the edit once more).
constexpr QStringView kPriceEditReply = u"\"success\":";

bool taken(const FetchResult &reply) { return reply.html.contains(kPriceEditAnswer, Qt::CaseInsensitive); }

QString replyText(const FetchResult &reply) { return reply.ok() ? reply.html : reply.errMsg; }

} // namespace

PriceJob::PriceJob(Tools tools, Inputs inputs) : m_tools(std::move(tools)), m_in(std::move(inputs)) {}

void PriceJob::noteLoginPage(const FetchResult &page)
{
    if (page.ok() && IsLoginPage(page.html))
        m_tools.window.postLoggedOut();
}

void PriceJob::skip(int number, const QString &reason)
{
    m_tools.log(QStringLiteral("第") + QString::number(number) + QStringLiteral("个宝贝的") + reason +
                QStringLiteral("，跳过..."));
}

std::optional<double> PriceJob::priceNow(const QString &itemId)
{
    return TReadItemPriceThr::ReadItemPrice(m_tools.itemPages, itemId);
}

std::optional<double> PriceJob::priceBeforeRequest(int number, const QString &itemId)
{
    m_tools.settings.pause(1500);
    if (stopped())
        return std::nullopt;
    const std::optional<double> now = priceNow(itemId);
    if (!now)
        skip(number, QStringLiteral("当前价格没有读到"));
    return now;
}

// Each row is planned again from the price its item has just before its
// request: the grid's price may be old (the seller changed it elsewhere,
// or another program did), and the limits are about the price the shop has.
void PriceJob::run(bool undoing)
{
    m_address = HostTable::url(Scheme::Https, HostRole::SellerCentreHost, kPriceEditAddress);
    m_base = m_tools.formToken.fillTemplate(m_address);
    m_started = QDateTime::currentDateTime();
    const int rowsToDo = int(m_in.rows.size());
    int rowsDone = 0;
    m_tools.progress(0, rowsToDo);
    QList<SentPrice> sent;
    // An item listed twice has two grid rows; it is changed once.
    QSet<QString> seen;
    int number = 0;
    for (const ItemsListLine &line : m_in.rows) {
        if (stopped())
            break;
        ++number;
        if (seen.contains(line.itemId)) {
            skip(number, QStringLiteral("宝贝ID(") + line.itemId + QStringLiteral(")在本次任务中已出现过"));
        } else {
            seen.insert(line.itemId);
            const std::optional<PricePlanRow> plan = undoing ? planUndo(number, line) : planEdit(number, line);
            if (plan && !stopped()) {
                if (undoing) {
                    // The item's price now is what the edit replaces.
                    sendEdit(number, line.itemId, plan->current, plan->newPrice);
                    sent.append({line.itemId, plan->newPrice, plan->current});
                } else if (keepForUndo(number, {line.itemId, plan->current, plan->newPrice})) {
                    sendEdit(number, line.itemId, plan->base, plan->newPrice);
                    sent.append({line.itemId, plan->newPrice, plan->current});
                }
            }
        }
        if (!stopped())
            m_tools.progress(++rowsDone, rowsToDo);
    }
    m_tools.log(QStringLiteral("修改宝贝价格贝完毕..."));
    // Every item a request went out for is read back: an answer of success
    // is no proof, and a failed answer may have changed the price after all.
    readBack(sent, undoing);
    if (undoing && !stopped() && m_back < rowsToDo)
        m_tools.log(QStringLiteral("还有") + QString::number(rowsToDo - m_back) +
                    QStringLiteral("个宝贝没有确认恢复原价格，可以再次撤销。"));
}

std::optional<PricePlanRow> PriceJob::planEdit(int number, const ItemsListLine &line)
{
    PriceRowInput input{line.text, line.currentPrice, line.correspondingPrice, QString()};
    // Rows the preview showed as skipped stay skipped.
    PricePlanRow plan = planPrice(input, m_in.operation, m_in.limits);
    if (!plan.sends()) {
        skip(number, skipReasonText(plan));
        return std::nullopt;
    }
    const std::optional<double> now = priceBeforeRequest(number, line.itemId);
    if (!now)
        return std::nullopt;
    if (toCents(*now) != toCents(plan.current)) {
        m_tools.log(QStringLiteral("第") + QString::number(number) + QStringLiteral("个宝贝的价格已从") +
                    moneyText(plan.current) + QStringLiteral("变为") + moneyText(*now) +
                    QStringLiteral("，按现价重新计算..."));
        input.currentText = moneyText(*now);
        if (!m_in.baseIsCorresponding)
            input.baseText = input.currentText;
        plan = planPrice(input, m_in.operation, m_in.limits);
        if (!plan.sends()) {
            skip(number, skipReasonText(plan));
            return std::nullopt;
        }
    }
    return plan;
}

std::optional<PricePlanRow> PriceJob::planUndo(int number, const ItemsListLine &line)
{
    // Whether the price is still the one the job set is asked of the
    // marketplace, not of the grid.
    const std::optional<double> now = priceBeforeRequest(number, line.itemId);
    if (!now)
        return std::nullopt;
    const PricePlanRow plan = planPrice({line.text, moneyText(*now), line.correspondingPrice, line.setPrice},
                                        PriceOperation::restore(), m_in.limits);
    if (plan.skip == PriceSkip::NotChanged)
        markBack(m_in.undoJobId, line.itemId);
    if (!plan.sends()) {
        skip(number, skipReasonText(plan));
        return std::nullopt;
    }
    return plan;
}

bool PriceJob::keepForUndo(int number, const PriceChange &change)
{
    if (m_jobId < 0)
        return true; // no history table: said once, prices go on changing
    try {
        PriceJobHistory history(m_tools.db);
        if (m_jobId == 0) {
            const std::optional<qint64> job = history.newJob();
            if (!job) {
                m_jobId = -1;
                m_tools.log(QStringLiteral("数据文件中没有改价记录表，这次改价不能撤销。"));
                return true;
            }
            m_jobId = *job;
        }
        history.addChange(m_jobId, m_in.account, m_started, change);
        return true;
    } catch (const store::DatabaseError &e) {
        // A price that could not be put back is not changed.
        m_tools.log(QStringLiteral("保存改价记录失败，没有修改第") + QString::number(number) +
                    QStringLiteral("个宝贝的价格:") + e.message());
        return false;
    }
}

void PriceJob::markBack(qint64 jobId, const QString &itemId)
{
    if (jobId <= 0)
        return;
    if (jobId == m_in.undoJobId)
        ++m_back;
    try {
        PriceJobHistory(m_tools.db).markUndone(jobId, itemId);
    } catch (const store::DatabaseError &e) {
        m_tools.log(QStringLiteral("保存撤销记录失败:") + e.message());
    }
}

FetchResult PriceJob::send(const QString &request)
{
    FetchResult reply = m_in.web ? GetHTMLByBrowser(m_tools.window, m_tools.browserFetch, request, m_tools.settings)
                                 : RequestProfile::GetCheckedHTML(m_tools.sellerCentre, m_tools.window,
                                                                  m_tools.browserFetch, request, 2, m_tools.settings,
                                                                  kPriceEditReply);
    noteLoginPage(reply);
    return reply;
}

void PriceJob::sendEdit(int number, const QString &itemId, double oldPrice, double newPrice)
{
    const QString item = QStringLiteral("&oldtext=") + moneyText(oldPrice) + QStringLiteral("&newItemPrice=") +
                         moneyText(newPrice) + QStringLiteral("&type=c&itemId=") + URLEncodeAnsi(itemId);
    m_tools.log(QStringLiteral("正在修改第") + QString::number(number) + QStringLiteral("个宝贝的价格..."));
    try {
        FetchResult reply = send(m_base + item);
        // The seller centre renews its form token whenever its
        // item-management page is opened (the shelving worker's login check
        // opens it every three minutes), so a long job outlives the token it
        // started with. An edit refused for its token gets a fresh one and
        // goes out once more; any other refusal would only be repeated.
        if (!taken(reply) && reply.ok() && isPriceEditTokenRefusal(reply.html) && !stopped()) {
            m_tools.log(QStringLiteral("表单令牌已失效，读取新令牌后重新发送:") + reply.html);
            m_tools.refreshToken();
            if (!m_tools.formToken.value().isEmpty() && !stopped()) {
                m_base = m_tools.formToken.fillTemplate(m_address);
                reply = send(m_base + item);
            }
        }
        if (taken(reply))
            m_tools.log(QStringLiteral("修改宝贝价格成功."));
        else
            m_tools.log(QStringLiteral("修改宝贝价格失败:") + replyText(reply));
        m_tools.settings.pause(3000);
    } catch (const std::exception &e) {
        m_tools.log(QStringLiteral("修改宝贝价格出现异常:") + QString::fromUtf8(e.what()));
    }
}

void PriceJob::readBack(const QList<SentPrice> &sent, bool undoing)
{
    if (sent.isEmpty())
        return;
    m_tools.log(QStringLiteral("正在确认") + QString::number(sent.size()) + QStringLiteral("个宝贝的新价格..."));
    int confirmed = 0;
    int missing = 0;
    for (const SentPrice &s : sent) {
        if (stopped())
            break;
        const std::optional<double> price = priceNow(s.itemId);
        // A price not read is shown as not known: the grid's price is the
        // one from before the job, and may be wrong now.
        m_tools.window.setGridItemPrice(s.itemId, price ? *price : -1.0);
        if (price && toCents(*price) == toCents(s.target)) {
            ++confirmed;
            if (undoing)
                markBack(m_in.undoJobId, s.itemId);
            continue;
        }
        // An edit that never took leaves nothing to undo.
        if (!undoing && price && toCents(*price) == toCents(s.before))
            markBack(m_jobId, s.itemId);
        ++missing;
        m_tools.log(QStringLiteral("宝贝") + s.itemId + QStringLiteral("的价格未生效：应为") + moneyText(s.target) +
                    (price ? QStringLiteral("，现为") + moneyText(*price) : QStringLiteral("，没有读到价格")));
    }
    const int unchecked = int(sent.size()) - confirmed - missing;
    m_tools.log(QString::number(confirmed) + QStringLiteral("个宝贝价格已确认，") + QString::number(missing) +
                QStringLiteral("个未生效") +
                (unchecked > 0 ? QStringLiteral("，") + QString::number(unchecked) + QStringLiteral("个已停止确认")
                               : QString()));
}

} // namespace items
