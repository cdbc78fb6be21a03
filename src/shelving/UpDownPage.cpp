#include "shelving/UpDownPage.h"

#include "widgets/NamedControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

using namespace widgets;

UpDownPage::UpDownPage(QWidget *parent) : QWidget(parent)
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
}

void UpDownPage::InitMainControls() { mmoUpDownLog->clear(); }
