#include "shelving/UpDownPage.h"

#include "session/MarketSession.h"
#include "shelving/TUpDownItemThr.h"
#include "widgets/NamedControls.h"
#include "worker/LogSink.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

using namespace widgets;

UpDownPage::UpDownPage(Parts parts, QWidget *parent) : QWidget(parent), m_parts(parts)
{
    auto *layout = new QVBoxLayout(this);
    auto *pnlUPDownTop = named(new QWidget, "pnlUPDownTop", QStringLiteral("上/下架设置"));
    auto *top = new QHBoxLayout(pnlUPDownTop);
    dtpUpItem = named(new QTimeEdit(QTime(7, 0, 0)), "dtpUpItem", QStringLiteral("上架时间"));
    dtpDownItem = named(new QTimeEdit(QTime(18, 0, 0)), "dtpDownItem", QStringLiteral("下架时间"));
    for (QTimeEdit *t : {dtpUpItem, dtpDownItem})
        t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    auto *lbl4 = named(labelFor(QStringLiteral("上架时间 "), dtpUpItem), "lbl4", QStringLiteral("上架时间"));
    auto *lbl5 = named(labelFor(QStringLiteral("下架时间 "), dtpDownItem), "lbl5", QStringLiteral("下架时间"));
    btnUpItem = button("btnUpItem", QStringLiteral("一键上架"));
    btnDownItem = button("btnDownItem", QStringLiteral("一键下架"));
    leStayOnlineCount = named(new QLineEdit(QStringLiteral("50")), "leStayOnlineCount",
                              QStringLiteral("保留多少件在售商品"));
    leStayOnlineCount->setMaximumWidth(60);
    top->addWidget(lbl4);
    top->addWidget(dtpUpItem);
    top->addWidget(lbl5);
    top->addWidget(dtpDownItem);
    top->addWidget(btnUpItem);
    top->addWidget(btnDownItem);
    top->addWidget(labelFor(QStringLiteral("保留多少件在售商品"), leStayOnlineCount));
    top->addWidget(leStayOnlineCount);
    top->addStretch();
    layout->addWidget(pnlUPDownTop);
    mmoUpDownLog = memo("mmoUpDownLog", QStringLiteral("上下架日志"), true);
    layout->addWidget(mmoUpDownLog, 1);

    tmrUpDownItem = new QTimer(this);
    tmrUpDownItem->setObjectName(QStringLiteral("tmrUpDownItem"));
    tmrUpDownItem->setInterval(1000);

    connect(tmrUpDownItem, &QTimer::timeout, this, &UpDownPage::tmrUpDownItemTimer);
    // The buttons go past the schedule: a job started by hand does not put
    // off the next online check.
    connect(btnUpItem, &QPushButton::clicked, this, [this] { StartUpDownWorker(UpShelfJob); });
    connect(btnDownItem, &QPushButton::clicked, this, [this] { StartUpDownWorker(OffShelfJob); });
}

void UpDownPage::InitMainControls() { mmoUpDownLog->clear(); }

void UpDownPage::tmrUpDownItemTimer()
{
    // The pickers are read at every tick, so a changed time counts from the
    // next second on.
    m_schedule.setUpShelfTime(dtpUpItem->time());
    m_schedule.setOffShelfTime(dtpDownItem->time());
    const QList<ShelvingJob> jobs = m_schedule.tick();
    for (ShelvingJob job : jobs)
        StartUpDownWorker(job);
}

void UpDownPage::StartUpDownWorker(int job)
{
    const int stayOnline = shelving::ShelvingSchedule::stayOnlineCount(leStayOnlineCount->text());
    // The off-shelf job takes items off until this many stay: below zero
    // it would empty the shop.
    if (job == OffShelfJob && stayOnline < 0) {
        m_parts.window.upDownLog(QStringLiteral("保留多少件在售商品不能为负数（") + QString::number(stayOnline)
                                 + QStringLiteral("），下架未启动。"));
        return;
    }
    auto *worker = new TUpDownItemThr(m_parts.window, m_parts.dump);
    worker->TBCookie = m_parts.session.sessionCookies();
    worker->ExecType = job;
    worker->StayOnlineCount = stayOnline;
    m_parts.workers.startWorker(WorkerHost::Kind::UpDownItem, worker);
    m_parts.window.log(QStringLiteral("线程已启动..."), 0);
}

void UpDownPage::setClock(shelving::ShelvingSchedule::Clock clock)
{
    m_schedule = shelving::ShelvingSchedule(std::move(clock));
}
