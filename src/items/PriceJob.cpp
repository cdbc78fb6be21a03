#include "items/PriceJob.h"

#include "items/ItemWindow.h"
#include "items/PriceJobHistory.h"
#include "items/TReadItemPriceThr.h"
#include "store/Database.h"
#include "web/BlockedPage.h"
#include "web/FormToken.h"
#include "web/HostTable.h"
#include "web/TBTools.h"

#include <QDateTime>

#include <optional>

namespace items {

namespace {

const char16_t kPriceEditAddress[] =
    u"/auction/merchandise/auction_list.json?_input_charset=utf-8&_output_charset=utf-8"
    u"&action=goodsmanager%2FGoodsPriceEditAction&event_submit_do_edit_item=1&_tb_token_={tbtoken}";

// What a price-edit answer that took the price carries.
constexpr QStringView kPriceEditAnswer = u"\"currentPrice\":\"";

bool taken(const FetchResult &reply) { return reply.html.contains(kPriceEditAnswer, Qt::CaseInsensitive); }

} // namespace

PriceJob::PriceJob(Tools tools, Inputs inputs) : m_tools(std::move(tools)), m_in(std::move(inputs)) {}

void PriceJob::noteLoginPage(const FetchResult &page)
{
    if (page.ok() && IsLoginPage(page.html))
        m_tools.window.postLoggedOut();
}

FetchResult PriceJob::sendEdit(const QString &request)
{
    return m_in.web ? GetHTMLByBrowser(m_tools.window, m_tools.browserFetch, request, m_tools.settings)
                    : RequestProfile::GetCheckedHTML(m_tools.sellerCentre, m_tools.window, m_tools.browserFetch, request,
                                                     2, m_tools.settings, kPriceEditAnswer);
}

// Plans every row (the preview planned them the same way), saves the job's
// prices for undo, sends one request per row, then reads the prices back.
void PriceJob::run(bool undoing)
{
    const QString address = HostTable::url(Scheme::Https, HostRole::SellerCentreHost, kPriceEditAddress);
    QString base = m_tools.formToken.fillTemplate(address);
    const PriceOperation operation = undoing ? PriceOperation::restore() : m_in.operation;
    struct Planned {
        int number;
        QString itemId;
        PricePlanRow plan;
    };
    QList<Planned> sending;
    int number = 0;
    // Progress counts rows: a skipped row is done when planned, a sent one
    // when its answer is in.
    const int rowsToDo = int(m_in.rows.size());
    int rowsDone = 0;
    m_tools.progress(0, rowsToDo);
    for (const ItemsListLine &line : m_in.rows) {
        if (stopped())
            break;
        ++number;
        PriceRowInput input{line.text, line.currentPrice, line.correspondingPrice, line.setPrice};
        if (undoing) {
            // Whether the price is still the one the job set is asked of the
            // marketplace, not of the grid.
            const std::optional<double> now = TReadItemPriceThr::ReadItemPrice(m_tools.itemPages, line.itemId);
            input.currentText = now ? moneyText(*now) : QStringLiteral("-");
        }
        const PricePlanRow plan = planPrice(input, operation, m_in.limits);
        if (!plan.sends()) {
            m_tools.log(QStringLiteral("第") + QString::number(number) + QStringLiteral("个宝贝的") + skipReasonText(plan) +
                        QStringLiteral("，跳过..."));
            ++rowsDone;
            continue;
        }
        sending.append({number, line.itemId, plan});
    }
    if (rowsDone > 0 && !stopped())
        m_tools.progress(rowsDone, rowsToDo);
    if (!undoing && !sending.isEmpty() && !stopped()) {
        QList<PriceChange> changes;
        changes.reserve(sending.size());
        for (const Planned &p : sending)
            changes.append({p.itemId, p.plan.current, p.plan.newPrice});
        if (!saveToHistory(changes))
            sending.clear();
    }

    QList<SentPrice> sent;
    for (const Planned &p : sending) {
        const QString item = QStringLiteral("&oldtext=") + moneyText(p.plan.base) + QStringLiteral("&newItemPrice=") +
                             moneyText(p.plan.newPrice) + QStringLiteral("&type=c&itemId=") + URLEncodeAnsi(p.itemId);
        if (stopped())
            break;
        m_tools.settings.pause(1500);
        m_tools.log(QStringLiteral("正在修改第") + QString::number(p.number) + QStringLiteral("个宝贝的价格..."));
        try {
            sent.append({p.itemId, p.plan.newPrice});
            FetchResult reply = sendEdit(base + item);
            noteLoginPage(reply);
            // The seller centre renews its form token whenever its
            // item-management page is opened (the shelving worker's login
            // check opens it every three minutes), so a long job outlives the
            // token it started with. A refused edit gets a fresh token and
            // goes out once more when the token did change.
            if (!taken(reply) && !stopped()) {
                const QString used = m_tools.formToken.value();
                m_tools.refreshToken();
                if (!m_tools.formToken.value().isEmpty() && m_tools.formToken.value() != used && !stopped()) {
                    base = m_tools.formToken.fillTemplate(address);
                    reply = sendEdit(base + item);
                    noteLoginPage(reply);
                }
            }
            if (taken(reply))
                m_tools.log(QStringLiteral("修改宝贝价格成功."));
            else
                m_tools.log(QStringLiteral("修改宝贝价格失败:") + (reply.ok() ? reply.html : reply.errMsg));
            m_tools.settings.pause(3000);
        } catch (const std::exception &e) {
            m_tools.log(QStringLiteral("修改宝贝价格出现异常:") + QString::fromUtf8(e.what()));
        }
        if (!stopped())
            m_tools.progress(++rowsDone, rowsToDo);
    }
    m_tools.log(QStringLiteral("修改宝贝价格贝完毕..."));
    // Every item a request went out for is read back: an answer of success
    // is no proof, and a failed answer may have changed the price after all.
    confirmPrices(sent);
    if (undoing && !stopped() && m_in.undoJobId > 0) {
        try {
            PriceJobHistory(m_tools.db).markUndone(m_in.undoJobId);
        } catch (const store::DatabaseError &e) {
            m_tools.log(QStringLiteral("保存撤销记录失败:") + e.message());
        }
    }
}

bool PriceJob::saveToHistory(const QList<PriceChange> &changes)
{
    try {
        if (!PriceJobHistory(m_tools.db).save(m_in.account, QDateTime::currentDateTime(), changes))
            m_tools.log(QStringLiteral("数据文件中没有改价记录表，这次改价不能撤销。"));
        return true;
    } catch (const store::DatabaseError &e) {
        // Prices that could not be put back are not changed.
        m_tools.log(QStringLiteral("保存改价记录失败，没有修改价格:") + e.message());
        return false;
    }
}

void PriceJob::confirmPrices(const QList<SentPrice> &sent)
{
    if (sent.isEmpty())
        return;
    m_tools.log(QStringLiteral("正在确认") + QString::number(sent.size()) + QStringLiteral("个宝贝的新价格..."));
    int confirmed = 0;
    int missing = 0;
    for (const SentPrice &s : sent) {
        if (stopped())
            break;
        const std::optional<double> price = TReadItemPriceThr::ReadItemPrice(m_tools.itemPages, s.itemId);
        if (price)
            m_tools.window.setGridItemPrice(s.itemId, *price);
        if (price && toCents(*price) == toCents(s.newPrice)) {
            ++confirmed;
            continue;
        }
        ++missing;
        m_tools.log(QStringLiteral("宝贝") + s.itemId + QStringLiteral("的价格未生效：应为") + moneyText(s.newPrice) +
                    (price ? QStringLiteral("，现为") + moneyText(*price) : QStringLiteral("，没有读到价格")));
    }
    const int unchecked = int(sent.size()) - confirmed - missing;
    m_tools.log(QString::number(confirmed) + QStringLiteral("个宝贝价格已确认，") + QString::number(missing) +
                QStringLiteral("个未生效") +
                (unchecked > 0 ? QStringLiteral("，") + QString::number(unchecked) + QStringLiteral("个已停止确认")
                               : QString()));
}

} // namespace items
