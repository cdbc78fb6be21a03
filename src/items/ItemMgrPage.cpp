/*
 * Builds the item-management page (a read tab, an action tab, the item grid and a log) and turns
 * its buttons into jobs for the seller worker. Each action reads the checked rows in the grid's
 * shown order through shownRows, sets the worker's public fields, and hands it a job with
 * handItemJob, which also greys the buttons through SetItemMgrBusy. Price edits and undos first
 * open a PricePreviewDialog with plans from items::planPrice, and only its accepted signal sends
 * the job. Category combos show the text after "=", while CategoryList and ShopCategoryList keep
 * the whole "value=text" line at the same index.
 */
#include "items/ItemMgrPage.h"

#include "items/ItemExport.h"
#include "items/ItemGridView.h"
#include "items/ItemModel.h"
#include "items/ItemWindow.h"
#include "items/PriceJobHistory.h"
#include "items/PricePreview.h"
#include "items/SelectionRules.h"
#include "items/TReadItemPriceThr.h"
#include "items/TSellerThr.h"
#include "session/MarketSession.h"
#include "store/Database.h"
#include "widgets/NamedControls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace widgets;

ItemMgrPage::ItemMgrPage(Parts parts, QWidget *parent) : QWidget(parent), m_parts(std::move(parts))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *vsplit = new QSplitter(Qt::Vertical);
    vsplit->setObjectName(QStringLiteral("spl1"));
    vsplit->setHandleWidth(6);

    auto *pnlItemMgr = named(new QSplitter(Qt::Horizontal), "pnlItemMgr", QStringLiteral("宝贝管理"));
    pnlItemMgr->setHandleWidth(6);

    auto *pnlCTop = named(new QWidget, "pnlCTop", QStringLiteral("宝贝管理操作"));
    pnlCTop->setMinimumWidth(355);
    auto *topLayout = new QVBoxLayout(pnlCTop);
    topLayout->setContentsMargins(0, 0, 0, 0);
    pgcItemMgr = named(new QTabWidget, "pgcItemMgr", QStringLiteral("宝贝管理操作页"));
    // The two build functions create every button connected below, so they must run before the
    // connects.
    QWidget *readPage = named(buildReadItemPage(), "tsReadItem", QStringLiteral("读取宝贝"));
    QWidget *controlPage = named(buildItemControlPage(), "tsItemControl", QStringLiteral("宝贝操作"));
    pgcItemMgr->addTab(readPage, QStringLiteral("读取宝贝"));
    pgcItemMgr->addTab(controlPage, QStringLiteral("宝贝操作"));
    pgcItemMgr->setCurrentWidget(controlPage);
    // The controls scroll rather than make the window taller than a
    // laptop's screen; they are never cut at the side.
    auto *controls = new QScrollArea;
    controls->setWidgetResizable(true);
    controls->setFrameShape(QFrame::NoFrame);
    controls->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    controls->setWidget(pgcItemMgr);
    // The tabs' own minimum plus a vertical scroll bar's width: when the controls scroll, the bar
    // fits without cutting them, and horizontal scrolling is off.
    const int controlsWidth =
        pgcItemMgr->minimumSizeHint().width() + controls->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    controls->setMinimumWidth(controlsWidth);
    topLayout->addWidget(controls);

    // The model is owned by the page, not by the grid, and the same pointer is used by every
    // handler here.
    m_items = new ItemModel(this); // sorts itself: a header click sorts the rows by that column's typed values
    lstCItems = named(new ItemGridView(m_items), "lstCItems", QStringLiteral("宝贝列表"));

    pnlItemMgr->addWidget(pnlCTop);
    pnlItemMgr->addWidget(lstCItems);
    pnlItemMgr->setStretchFactor(1, 1);
    // The controls as narrow as they can be, the grid all the rest.
    pnlItemMgr->setSizes({std::max(355, controlsWidth), 100000});

    mmoItemMgrLog = memo("mmoItemMgrLog", QStringLiteral("宝贝管理日志"), true);
    mmoItemMgrLog->setMinimumHeight(53);
    vsplit->addWidget(pnlItemMgr);
    vsplit->addWidget(mmoItemMgrLog);
    vsplit->setStretchFactor(0, 1);
    // The log starts at its 53-pixel minimum; the stretch factor gives any extra height to the
    // upper part.
    vsplit->setSizes({400, 53});
    layout->addWidget(vsplit);

    connect(btnExecSelect, &QPushButton::clicked, this, &ItemMgrPage::btnExecSelectClick);
    // Listing and reading categories share StartSellerThread and differ only in the job number.
    connect(btnCLogin, &QPushButton::clicked, this, [this] { StartSellerThread(TSellerThr::ListItems); });
    connect(btnReadShopCat, &QPushButton::clicked, this, [this] { StartSellerThread(TSellerThr::ReadCategories); });
    // Both stop buttons, on the read tab and the action tab, do the same thing.
    connect(btnItemMgrStop, &QPushButton::clicked, this, &ItemMgrPage::stopItemWorker);
    connect(btnExport, &QPushButton::clicked, this, &ItemMgrPage::btnExportClick);
    connect(btnExportCsv, &QPushButton::clicked, this, &ItemMgrPage::btnExportCsvClick);
    connect(btnCDelItem, &QPushButton::clicked, this, &ItemMgrPage::btnCDelItemClick);
    connect(btnOFFLine, &QPushButton::clicked, this, &ItemMgrPage::btnOFFLineClick);
    connect(btnCDitems, &QPushButton::clicked, this, &ItemMgrPage::btnCDitemsClick);
    connect(btnEditPrice, &QPushButton::clicked, this, &ItemMgrPage::btnEditPriceClick);
    connect(btnReadOldPrice, &QPushButton::clicked, this, &ItemMgrPage::btnReadOldPriceClick);
    connect(btnUndoPrice, &QPushButton::clicked, this, &ItemMgrPage::btnUndoPriceClick);
    connect(btnGiveUpUndo, &QPushButton::clicked, this, &ItemMgrPage::btnGiveUpUndoClick);
    connect(btnSavePriceLimits, &QPushButton::clicked, this, &ItemMgrPage::btnSavePriceLimitsClick);
    connect(btnCStop, &QPushButton::clicked, this, &ItemMgrPage::stopItemWorker);
}

void ItemMgrPage::InitMainControls()
{
    // The price ranges go back to a single range "0-100000", not the four ranges the read tab is
    // built with.
    edtPriceValue->clear();
    mmoItemMgrLog->clear();
    cbbCategory->clear();
    cbbShopCat->clear();
    mmoPriceDis->setPlainText(QStringLiteral("0-100000"));
    // The lists are cleared with their combos, so a combo index and a list index keep meaning the
    // same entry.
    CategoryList.clear();
    ShopCategoryList.clear();
}

QList<QWidget *> ItemMgrPage::rememberedControls() const
{
    // The order is fixed: read-tab controls, the three operation radios in group order, then the
    // condition and price controls. The price-limit controls are not in it; they are kept per
    // account through PriceLimitsStore.
    QList<QWidget *> controls{mmoPriceDis, chkReadNoSellCount, chkCItemChar, edtCItemCharsCount};
    for (QAbstractButton *op : rgCSelectButtons->buttons())
        controls.append(op);
    controls += {rb1, rb2, rb3, rb4, rb5, rb6, leStartValue, leEndValue, dtpStartDate, dtpEndDate, leCKeywords,
                 cbbPriceIndex, cbbPriceType, edtPriceValue};
    return controls;
}

void ItemMgrPage::Log(const QString &value, int logType) { m_parts.window.log(value, logType); }

QWidget *ItemMgrPage::buildReadItemPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);

    chkReadByPrice = checkBox("chkReadByPrice", QStringLiteral("按以下价格区间"));
    // Reading by price ranges is always on: checked and disabled.
    chkReadByPrice->setChecked(true);
    chkReadByPrice->setEnabled(false);
    layout->addWidget(chkReadByPrice);
    mmoPriceDis = memo("mmoPriceDis", QStringLiteral("价格区间"), false);
    // One range per line, low and high joined by "-"; the text is passed as it stands to the
    // worker as PriceDisStr.
    mmoPriceDis->setPlainText(QStringLiteral("0-50\n50.01-100\n100.01-500\n500.01-100000"));
    layout->addWidget(mmoPriceDis, 1);

    chkReadNoSellCount = checkBox("chkReadNoSellCount", QStringLiteral("只列没销量"));
    layout->addWidget(chkReadNoSellCount);

    cbbCategory = named(new QComboBox, "cbbCategory", QStringLiteral("宝贝类目"));
    cbbShopCat = named(new QComboBox, "cbbShopCat", QStringLiteral("店铺中分类"));
    btnReadShopCat = button("btnReadShopCat", QStringLiteral("读取"));
    auto *catRow = new QHBoxLayout;
    catRow->addWidget(labelFor(QStringLiteral("宝贝类目  "), cbbCategory));
    catRow->addWidget(cbbCategory, 1);
    layout->addLayout(catRow);
    auto *shopCatRow = new QHBoxLayout;
    shopCatRow->addWidget(labelFor(QStringLiteral("店铺中分类 "), cbbShopCat));
    shopCatRow->addWidget(cbbShopCat, 1);
    shopCatRow->addWidget(btnReadShopCat);
    layout->addLayout(shopCatRow);

    chkCItemChar = checkBox("chkCItemChar", QStringLiteral("检测标题前面   "));
    edtCItemCharsCount = named(new QLineEdit(QStringLiteral("10")), "edtCItemCharsCount",
                               QStringLiteral("标题前面相同字符数"));
    edtCItemCharsCount->setMaximumWidth(48);
    auto *charRow = new QHBoxLayout;
    charRow->addWidget(chkCItemChar);
    charRow->addWidget(edtCItemCharsCount);
    charRow->addWidget(labelFor(QStringLiteral("  个字符相同的宝贝"), edtCItemCharsCount));
    charRow->addStretch();
    layout->addLayout(charRow);

    btnCLogin = button("btnCLogin", QStringLiteral("列举店铺宝贝"));
    btnItemMgrStop = button("btnItemMgrStop", QStringLiteral("停止"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnCLogin);
    buttons->addWidget(btnItemMgrStop);
    layout->addLayout(buttons);
    return page;
}

QWidget *ItemMgrPage::buildItemControlPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);

    rgCSelect = named(new QGroupBox(QStringLiteral("操作")), "rgCSelect", QStringLiteral("操作"));
    rgCSelectButtons = new QButtonGroup(this);
    auto *ops = new QHBoxLayout(rgCSelect);
    const char *opNames[] = {"rgCSelectTick", "rgCSelectUntick", "rgCSelectInvert"};
    const QString opCaptions[] = {QStringLiteral("选择"), QStringLiteral("不选"), QStringLiteral("反选")};
    // The ids 0, 1 and 2 follow this order, and btnExecSelectClick casts the checked id straight
    // to SelectOperation, so this order decides which operation each radio stands for.
    for (int i = 0; i < 3; ++i) {
        QRadioButton *op = radio(opNames[i], opCaptions[i]);
        rgCSelectButtons->addButton(op, i);
        ops->addWidget(op);
    }
    rgCSelectButtons->button(0)->setChecked(true);
    layout->addWidget(rgCSelect);

    auto *conditions = named(new QGroupBox(QStringLiteral("条件")), "grpCondition", QStringLiteral("条件"));
    auto *cond = new QGridLayout(conditions);
    rb1 = radio("rb1", QStringLiteral("所有"));
    rb2 = radio("rb2", QStringLiteral("销量从"));
    rb3 = radio("rb3", QStringLiteral("价格从"));
    rb4 = radio("rb4", QStringLiteral("库存从"));
    rb5 = radio("rb5", QStringLiteral("发布时间从"));
    rb6 = radio("rb6", QStringLiteral("标题关键字"));
    rb1->setChecked(true);
    leStartValue = named(new QLineEdit, "leStartValue", QStringLiteral("起始值"));
    leEndValue = named(new QLineEdit, "leEndValue", QStringLiteral("到"));
    const QDate designed(2017, 7, 26);
    dtpStartDate = named(new QDateEdit(designed), "dtpStartDate", QStringLiteral("发布时间从"));
    dtpEndDate = named(new QDateEdit(designed), "dtpEndDate", QStringLiteral("到"));
    for (QDateEdit *d : {dtpStartDate, dtpEndDate}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    leCKeywords = named(new QLineEdit, "leCKeywords", QStringLiteral("标题关键字"));
    cond->addWidget(rb1, 0, 0);
    cond->addWidget(rb2, 1, 0);
    cond->addWidget(rb3, 2, 0);
    cond->addWidget(rb4, 3, 0);
    auto *range = new QHBoxLayout;
    range->addWidget(labelFor(QStringLiteral(" "), leStartValue));
    range->addWidget(leStartValue);
    range->addWidget(labelFor(QStringLiteral("到"), leEndValue));
    range->addWidget(leEndValue);
    // The start and end boxes span three rows and are shared by the sales, price and stock
    // conditions.
    cond->addLayout(range, 1, 1, 3, 1);
    cond->addWidget(rb5, 4, 0);
    auto *dates = new QHBoxLayout;
    dates->addWidget(dtpStartDate);
    dates->addWidget(labelFor(QStringLiteral("到"), dtpEndDate));
    dates->addWidget(dtpEndDate);
    cond->addLayout(dates, 4, 1);
    cond->addWidget(rb6, 5, 0);
    auto *keyword = new QHBoxLayout;
    keyword->addWidget(labelFor(QStringLiteral(" "), leCKeywords));
    keyword->addWidget(leCKeywords);
    cond->addLayout(keyword, 5, 1);
    layout->addWidget(conditions);

    btnExecSelect = button("btnExecSelect", QStringLiteral("执行勾选"));
    layout->addWidget(btnExecSelect);

    auto *actions = named(new QGroupBox(QStringLiteral("对勾选的宝贝执行")), "grpItemActions",
                          QStringLiteral("对勾选的宝贝执行"));
    auto *act = new QGridLayout(actions);
    btnCDelItem = button("btnCDelItem", QStringLiteral("删除勾选宝贝"));
    btnCDitems = button("btnCDitems", QStringLiteral("删除相似(重复)宝贝"));
    btnOFFLine = button("btnOFFLine", QStringLiteral("下架"));
    btnReadOldPrice = button("btnReadOldPrice", QStringLiteral("读商家编码价格"));
    btnExport = button("btnExport", QStringLiteral("导出文本文件"));
    act->addWidget(btnCDelItem, 0, 0);
    act->addWidget(btnCDitems, 0, 1);
    act->addWidget(btnOFFLine, 1, 0);
    act->addWidget(btnReadOldPrice, 1, 1);
    act->addWidget(btnExport, 2, 0);
    btnExportCsv = button("btnExportCsv", QStringLiteral("导出表格"));
    act->addWidget(btnExportCsv, 2, 1);

    cbbPriceIndex = named(new QComboBox, "cbbPriceIndex", QStringLiteral("基准价格"));
    // btnEditPriceClick treats index 0 as the current price and any other index as the
    // corresponding price.
    cbbPriceIndex->addItems({QStringLiteral("当前价格"), QStringLiteral("对应价格")});
    cbbPriceType = named(new QComboBox, "cbbPriceType", QStringLiteral("改价方式"));
    // The index of this combo is used as the price operation number as it stands, so reordering
    // the entries changes which operation each one sends.
    cbbPriceType->addItems({QStringLiteral("加上"), QStringLiteral("减去"), QStringLiteral("乘以"),
                            QStringLiteral("除以"), QStringLiteral("去小数"), QStringLiteral("统一改为")});
    edtPriceValue = named(new QLineEdit, "edtPriceValue", QStringLiteral("数值"));
    btnEditPrice = button("btnEditPrice", QStringLiteral("修改价格"));
    act->addWidget(labelFor(QStringLiteral("修改一口价："), cbbPriceIndex), 3, 0, 1, 2);
    auto *priceRow = new QHBoxLayout;
    priceRow->addWidget(cbbPriceIndex);
    priceRow->addWidget(cbbPriceType);
    priceRow->addWidget(edtPriceValue);
    act->addLayout(priceRow, 4, 0, 1, 2);
    act->addWidget(btnEditPrice, 5, 0);
    btnUndoPrice = button("btnUndoPrice", QStringLiteral("撤销上次改价"));
    btnGiveUpUndo = button("btnGiveUpUndo", QStringLiteral("放弃撤销"));
    btnGiveUpUndo->setToolTip(QStringLiteral("不再撤销上次改价：别人改过价格的宝贝不再恢复"));
    auto *undoRow = new QHBoxLayout;
    undoRow->addWidget(btnUndoPrice);
    undoRow->addWidget(btnGiveUpUndo);
    act->addLayout(undoRow, 5, 1);

    // Limits on every price job: the largest change of one edit and a floor
    // above the corresponding price.
    edtMaxChangePercent = named(new QLineEdit(QStringLiteral("50")), "edtMaxChangePercent",
                                QStringLiteral("单次改价最大变动百分比"));
    edtMaxChangePercent->setMaximumWidth(48);
    auto *limitRow = new QHBoxLayout;
    limitRow->addWidget(labelFor(QStringLiteral("单次变动不超过"), edtMaxChangePercent));
    limitRow->addWidget(edtMaxChangePercent);
    limitRow->addWidget(new QLabel(QStringLiteral("%")));
    limitRow->addStretch();
    act->addLayout(limitRow, 7, 0, 1, 2);
    chkPriceFloor = checkBox("chkPriceFloor", QStringLiteral("不低于对应价格加"));
    edtFloorMargin = named(new QLineEdit(QStringLiteral("0")), "edtFloorMargin", QStringLiteral("底价加价"));
    edtFloorMargin->setMaximumWidth(48);
    cbbFloorMarginUnit = named(new QComboBox, "cbbFloorMarginUnit", QStringLiteral("底价加价单位"));
    // limitsFromControls reads index 1 as a margin in percent, any other index as a margin in
    // yuan.
    cbbFloorMarginUnit->addItems({QStringLiteral("元"), QStringLiteral("%")});
    auto *floorRow = new QHBoxLayout;
    floorRow->addWidget(chkPriceFloor);
    floorRow->addWidget(edtFloorMargin);
    floorRow->addWidget(cbbFloorMarginUnit);
    floorRow->addStretch();
    act->addLayout(floorRow, 8, 0, 1, 2);
    btnSavePriceLimits = button("btnSavePriceLimits", QStringLiteral("保存限制"));
    act->addWidget(btnSavePriceLimits, 9, 0);

    chkWebType = checkBox("chkWebType", QStringLiteral("使用WEB方式(需要点上面选卡的网页与网页2，进行登录淘宝)"));
    // Hidden, yet its checked state is still read by the price edit and passed as WebExecute.
    chkWebType->setVisible(false);
    act->addWidget(chkWebType, 6, 0, 1, 2);
    layout->addWidget(actions);

    layout->addStretch();
    btnCStop = button("btnCStop", QStringLiteral("停止"));
    layout->addWidget(btnCStop);
    return page;
}

void ItemMgrPage::SetItemMgrBusy(bool busy)
{
    // While busy every job button is disabled and only the two stop buttons are enabled; when idle
    // it is the other way round.
    for (QWidget *w : {static_cast<QWidget *>(btnCLogin), static_cast<QWidget *>(btnReadShopCat),
                       static_cast<QWidget *>(btnCDitems), static_cast<QWidget *>(btnOFFLine),
                       static_cast<QWidget *>(btnExport), static_cast<QWidget *>(btnExportCsv),
                       static_cast<QWidget *>(btnCDelItem),
                       static_cast<QWidget *>(btnReadOldPrice), static_cast<QWidget *>(btnEditPrice),
                       static_cast<QWidget *>(btnUndoPrice), static_cast<QWidget *>(btnGiveUpUndo),
                       static_cast<QWidget *>(btnExecSelect)})
        w->setEnabled(!busy);
    btnItemMgrStop->setEnabled(busy);
    btnCStop->setEnabled(busy);
    // While a job runs, listed rows reach the grid in groups, not one
    // repaint per row; when it ends the grid shows every row.
    m_items->setGroupedAnnouncements(busy);
}

int ItemMgrPage::AddItemToCList(const SellerItem &item, bool isCheck)
{
    // An exception from the model becomes a log line and -1, so it never leaves this method.
    try {
        return m_items->appendRow(item, isCheck);
    } catch (const std::exception &e) {
        Log(QStringLiteral("添加到列表发生异常:") + QString::fromUtf8(e.what()), 0);
        return -1;
    }
}

namespace {
void fillChoices(QComboBox *box, QStringList &list, const QStringList &lines)
{
    box->clear();
    list.clear();
    for (const QString &line : lines) {
        // "50010=Clothes" shows "Clothes" while the list keeps "50010=Clothes"; a line without "="
        // is shown whole.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        box->addItem(eq < 0 ? line : line.mid(eq + 1));
        list.append(line);
    }
    // Entry 0 is selected, which StartSellerThread reads as no filter.
    if (box->count() > 0)
        box->setCurrentIndex(0);
}
} // namespace

void ItemMgrPage::fillCategoryList(const QStringList &lines) { fillChoices(cbbCategory, CategoryList, lines); }

void ItemMgrPage::fillShopCategoryList(const QStringList &lines) { fillChoices(cbbShopCat, ShopCategoryList, lines); }

void ItemMgrPage::btnExecSelectClick()
{
    SelectionInput input;
    input.lower = readBound(leStartValue->text());
    input.upper = readBound(leEndValue->text());
    input.startDate = dtpStartDate->date();
    input.endDate = dtpEndDate->date();
    input.keyword = leCKeywords->text();
    SelectCondition condition = SelectCondition::All;
    if (rb2->isChecked())
        condition = SelectCondition::Sales;
    else if (rb3->isChecked())
        condition = SelectCondition::Price;
    else if (rb4->isChecked())
        condition = SelectCondition::Stock;
    else if (rb5->isChecked())
        condition = SelectCondition::PostTime;
    else if (rb6->isChecked())
        condition = SelectCondition::TitleKeyword;
    // checkedId is -1 when no radio is checked; operation 0 is used then.
    const int op = rgCSelectButtons->checkedId();
    SelectItems(*m_items, static_cast<SelectOperation>(op < 0 ? 0 : op), condition, input);
}

void ItemMgrPage::btnExportClick()
{
    // shownRows gives the model rows in the grid's current sort, so the file follows what the
    // seller sees.
    const QStringList lines = exportLines(*m_items, shownRows());
    const QString path = exportFileName(m_parts.appDir, QDateTime::currentDateTime());
    QString error;
    if (!writeExportFile(path, lines, &error)) {
        m_parts.showMessage(error);
        return;
    }
    m_parts.showMessage(QStringLiteral("成功导出") + QString::number(lines.size()) + QStringLiteral("个宝贝到 ") + path);
}

void ItemMgrPage::btnExportCsvClick()
{
    const QList<int> rows = shownRows();
    const QString path = csvExportFileName(m_parts.appDir, QDateTime::currentDateTime());
    QString error;
    if (!writeCsvExportFile(path, csvExport(*m_items, rows), &error)) {
        m_parts.showMessage(error);
        return;
    }
    m_parts.showMessage(QStringLiteral("成功导出") + QString::number(rows.size()) + QStringLiteral("个宝贝到 ") + path);
}

// ---------------------------------------------------------------- item worker

TSellerThr *ItemMgrPage::sellerWorker() const
{
    return qobject_cast<TSellerThr *>(m_parts.workers.workerOf(WorkerHost::Kind::Seller));
}

void ItemMgrPage::StartSellerThread(int job)
{
    Q_EMIT sessionNeeded();
    bool ok = false;
    // A text that is not a number is written back as "0", and ItemCharsCount below reads that text
    // again.
    const int charsCount = edtCItemCharsCount->text().trimmed().toInt(&ok);
    edtCItemCharsCount->setText(QString::number(ok ? charsCount : 0));

    TSellerThr *worker = ensureSellerWorker();
    worker->PriceDisStr = mmoPriceDis->toPlainText();
    worker->SellerName = m_parts.session.accountName();
    // Ticking "检测标题前面" lists in grouping mode: only groups of similar
    // items are shown, each as a top-level row with its members below.
    worker->OnlyReadOnlineItem = !chkCItemChar->isChecked();
    worker->OnlyReadNoSellCount = chkReadNoSellCount->isChecked();
    // Index 0 (no filter) and an index past the list give an empty value; "123=Shoes" at index 2
    // gives "123".
    const auto valueAt = [](const QStringList &list, int index) {
        return index > 0 && index < list.size() ? list[index].section(QLatin1Char('='), 0, 0) : QString();
    };
    worker->CatID = valueAt(CategoryList, cbbCategory->currentIndex());
    worker->ShopCatID = valueAt(ShopCategoryList, cbbShopCat->currentIndex());
    worker->ItemCharsCount = chkCItemChar->isChecked() ? edtCItemCharsCount->text().toInt() : 0;
    // A listing shows the shop as it is now, like the item table: the rows
    // of earlier listings go (a seller listing every hour for a week had
    // every item in the grid once per listing). They stay while something
    // still holds them by position: a job under way (the buttons are busy)
    // or the corresponding-price reader.
    const bool idle = btnCLogin->isEnabled();
    // Only a listing clears the grid; reading categories keeps the rows, and a running
    // corresponding-price reader keeps them too.
    if (job == TSellerThr::ListItems && idle && !m_parts.workers.workerOf(WorkerHost::Kind::ReadItemPrice))
        m_items->clear();
    handItemJob(job);
}

TSellerThr *ItemMgrPage::ensureSellerWorker()
{
    TSellerThr *worker = sellerWorker();
    if (!worker) {
        worker = new TSellerThr(m_parts.window, m_parts.session, m_parts.db, m_parts.dump);
        // The worker is made once and registered with the host; later calls find it there and only
        // set its fields.
        m_parts.workers.startWorker(WorkerHost::Kind::Seller, worker);
    }
    return worker;
}

void ItemMgrPage::handItemJob(int job)
{
    ensureSellerWorker()->handJob(job); // also clears the stop request
    // The buttons go busy right after the job is handed, so a second click cannot hand another
    // one.
    SetItemMgrBusy(true);
}

QList<int> ItemMgrPage::shownRows() const
{
    QList<int> rows;
    const int count = m_items->rowCount();
    rows.reserve(count);
    // rowShownAt maps a position in the sorted view to a model row, so the list runs in display
    // order.
    for (int shown = 0; shown < count; ++shown)
        rows << m_items->rowShownAt(shown);
    return rows;
}

int ItemMgrPage::modelRowShownAt(int shown) const
{
    return m_items->rowShownAt(shown);
}

void ItemMgrPage::deleteOrOffShelf(int job)
{
    // The keyword box also filters deletes and off-shelf, whichever condition is chosen: a checked
    // row whose title lacks the keyword, ignoring case, is left out; an empty keyword keeps every
    // checked row.
    const QString filter = leCKeywords->text().trimmed();
    QList<TSellerThr::ItemsListLine> lines;
    for (const int row : shownRows()) {
        if (!m_items->isChecked(row))
            continue;
        const QString title = m_items->cellText(row, ItemModel::ColTitle);
        if (!filter.isEmpty() && !title.contains(filter, Qt::CaseInsensitive))
            continue;
        // Only the item ID and the title are sent for these jobs.
        lines.append({m_items->cellText(row, ItemModel::ColItemId), title});
    }
    if (lines.isEmpty()) {
        Log(QStringLiteral("没有勾选中的宝贝，请先选择。"), 0);
        return;
    }
    Log((job == TSellerThr::OffShelf ? QStringLiteral("准备开始下架勾选中的") : QStringLiteral("准备开始删除勾选中的")) +
            QString::number(lines.size()) + QStringLiteral("个宝贝..."),
        0);
    // ItemsList is set before the job is handed, so the job reads these lines.
    ensureSellerWorker()->ItemsList = lines;
    handItemJob(job);
}

void ItemMgrPage::btnReadOldPriceClick()
{
    if (m_parts.workers.workerOf(WorkerHost::Kind::ReadItemPrice))
        return; // one reader at a time; the click is ignored
    // The reader is given only the window and registered under its own kind, so it runs beside the
    // seller worker.
    m_parts.workers.startWorker(WorkerHost::Kind::ReadItemPrice, new TReadItemPriceThr(m_parts.window));
}

void ItemMgrPage::btnCDelItemClick() { deleteOrOffShelf(TSellerThr::DeleteChecked); }

void ItemMgrPage::btnOFFLineClick() { deleteOrOffShelf(TSellerThr::OffShelf); }

void ItemMgrPage::btnCDitemsClick()
{
    QList<TSellerThr::ItemsListLine> lines;
    for (const int row : shownRows()) {
        if (!m_items->isChecked(row))
            continue;
        // Only the children of checked top-level rows are sent; the top-level row itself is not,
        // so a checked row without children adds nothing.
        for (int child = 0; child < m_items->childCount(row); ++child)
            lines.append({m_items->childCellText(row, child, ItemModel::ColItemId),
                          m_items->childCellText(row, child, ItemModel::ColTitle)});
    }
    if (lines.isEmpty()) {
        Log(QStringLiteral("没有勾选中的宝贝，请先选择。"), 0);
        return;
    }
    Log(QStringLiteral("准备开始删除勾选中的") + QString::number(lines.size()) + QStringLiteral("个宝贝..."), 0);
    ensureSellerWorker()->ItemsList = lines;
    handItemJob(TSellerThr::DeleteSimilar);
}

void ItemMgrPage::btnEditPriceClick()
{
    const int operation = cbbPriceType->currentIndex();
    // Any index other than 0 means the corresponding price is the base.
    const bool fromCorresponding = cbbPriceIndex->currentIndex() != 0;
    QList<TSellerThr::ItemsListLine> lines;
    QStringList titles;
    for (const int row : shownRows()) {
        if (!m_items->isChecked(row))
            continue;
        titles.append(m_items->cellText(row, ItemModel::ColTitle));
        const QString current = m_items->cellText(row, ItemModel::ColPrice);
        const QString corresponding = m_items->cellText(row, ItemModel::ColCorrespondingPrice);
        // Fields: item ID, the base price the operation starts from, the current price, the
        // corresponding price, and an empty set price.
        lines.append({m_items->cellText(row, ItemModel::ColItemId), fromCorresponding ? corresponding : current, current,
                      corresponding, QString()});
    }
    if (lines.isEmpty()) {
        Log(QStringLiteral("没有勾选中的宝贝，请先选择。"), 0);
        return;
    }
    bool ok = false;
    const double operand = QLocale::c().toDouble(edtPriceValue->text().trimmed(), &ok);
    // Without a number every operation but "去小数" would use -1 and change
    // prices the seller never asked to change.
    if ((!ok || !std::isfinite(operand)) && operation != TSellerThr::DropDecimals) {
        m_parts.showMessage(QStringLiteral("请输入有效的数值。"));
        return;
    }
    const std::optional<items::PriceLimits> limits = limitsFromControls();
    if (!limits)
        return;
    // -1 is used only for "去小数" without a number; every other operation was stopped above.
    const items::PriceOperation op{operation, ok && std::isfinite(operand) ? operand : -1.0};
    // Planned here exactly as the worker plans them.
    QList<PricePreviewRow> preview;
    preview.reserve(lines.size());
    // titles and lines are appended together, so index i of each names the same row.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const TSellerThr::ItemsListLine &line = lines[i];
        preview.append({line.itemId, titles[i],
                        items::planPrice({line.text, line.currentPrice, line.correspondingPrice, QString()}, op, *limits)});
    }
    // Read now and captured, so ticking the box while the preview is open changes nothing.
    const bool web = chkWebType->isChecked();
    // The lambda captures copies of the lines, the operation and the limits, and runs only when
    // the preview is accepted and the worker is idle.
    openPricePreview(QStringLiteral("修改价格预览"), std::move(preview), [this, lines, op, fromCorresponding, limits, web] {
        Q_EMIT sessionNeeded();
        Log(QStringLiteral("准备开始修改勾选中的") + QString::number(lines.size()) + QStringLiteral("个宝贝的一口价价格..."),
            0);
        TSellerThr *worker = ensureSellerWorker();
        worker->SellerName = m_parts.session.accountName();
        worker->ItemsList = lines;
        worker->PriceType = op.type;
        worker->PriceValue = op.operand;
        worker->PriceFromCorresponding = fromCorresponding;
        worker->PriceLimits = *limits;
        worker->WebExecute = web;
        handItemJob(TSellerThr::EditPrices);
    });
}

void ItemMgrPage::btnUndoPriceClick()
{
    Q_EMIT sessionNeeded();
    // Read once and captured, so the undo goes under this account even if the session changes
    // while the preview is open.
    const QString account = m_parts.session.accountName();
    std::optional<items::PriceJobRecord> job;
    try {
        items::PriceJobHistory history(m_parts.db);
        // A database without the history table stops the undo with a log line instead of an error.
        if (!history.available()) {
            Log(QStringLiteral("数据文件中没有改价记录表，无法撤销。"), 0);
            return;
        }
        job = history.lastJob(account);
    } catch (const store::DatabaseError &e) {
        Log(QStringLiteral("读取改价记录失败:") + e.message(), 0);
        return;
    }
    if (!job) {
        Log(QStringLiteral("没有可以撤销的改价。"), 0);
        return;
    }
    const std::optional<items::PriceLimits> limits = limitsFromControls();
    if (!limits)
        return;
    QList<TSellerThr::ItemsListLine> lines;
    QList<PricePreviewRow> preview;
    preview.reserve(job->changes.size());
    for (const items::PriceChange &change : job->changes) {
        // The lowest model row holding the item, or -1 when it is not in the grid.
        const int row = gridRowOfItem(change.itemId);
        // Without a grid row (after a restart, or another listing) the price
        // now is not known here, nor where the read-back did not read it.
        // Every row goes to the worker, whose read of the price just before
        // the row's request decides; the preview is its best guess.
        TSellerThr::ItemsListLine line{change.itemId, items::moneyText(change.oldPrice),
                                       row >= 0 ? m_items->cellText(row, ItemModel::ColPrice)
                                                : QString::fromUtf16(items::kUnknownPriceText),
                                       row >= 0 ? m_items->cellText(row, ItemModel::ColCorrespondingPrice) : QString(),
                                       items::moneyText(change.newPrice)};
        const items::PricePlanRow plan = items::planPrice(
            {line.text, line.currentPrice, line.correspondingPrice, line.setPrice}, items::PriceOperation::restore(), *limits);
        lines.append(line);
        preview.append({change.itemId, row >= 0 ? m_items->cellText(row, ItemModel::ColTitle) : QString(), plan});
    }
    const qint64 jobId = job->jobId;
    openPricePreview(QStringLiteral("撤销上次改价预览（") + job->time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
                         QStringLiteral("）"),
                     std::move(preview), [this, lines, limits, jobId, account] {
                         Log(QStringLiteral("准备开始撤销上次改价，共") + QString::number(lines.size()) +
                                 QStringLiteral("个宝贝..."),
                             0);
                         TSellerThr *worker = ensureSellerWorker();
                         worker->SellerName = account;
                         worker->ItemsList = lines;
                         worker->PriceLimits = *limits;
                         worker->UndoJobId = jobId;
                         // An undo is always sent without the web mode, whatever the hidden box
                         // says.
                         worker->WebExecute = false;
                         handItemJob(TSellerThr::UndoPrices);
                     });
}

void ItemMgrPage::btnGiveUpUndoClick()
{
    Q_EMIT sessionNeeded();
    const QString account = m_parts.session.accountName();
    try {
        items::PriceJobHistory history(m_parts.db);
        // A missing table and an account without a job both end in the same log line.
        const std::optional<items::PriceJobRecord> job = history.available() ? history.lastJob(account) : std::nullopt;
        if (!job) {
            Log(QStringLiteral("没有可以撤销的改价。"), 0);
            return;
        }
        // giveUp returns how many rows of the job it gave up, shown in the log line.
        const int rows = history.giveUp(job->jobId);
        Log(QStringLiteral("已放弃撤销") + job->time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
                QStringLiteral("的改价，") + QString::number(rows) + QStringLiteral("个宝贝的价格不再恢复。"),
            0);
    } catch (const store::DatabaseError &e) {
        Log(QStringLiteral("读取改价记录失败:") + e.message(), 0);
    }
}

void ItemMgrPage::openPricePreview(const QString &caption, QList<PricePreviewRow> rows, std::function<void()> onConfirm)
{
    // Only one preview is open at a time; closing a dialog rejects it, so the old one logs its
    // cancel before the new one opens.
    if (m_pricePreview)
        m_pricePreview->close();
    auto *dialog = new PricePreviewDialog(caption, std::move(rows), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, onConfirm = std::move(onConfirm)] {
        // The worker may have taken another job meanwhile.
        if (TSellerThr *worker = sellerWorker(); worker && worker->ExType() != TSellerThr::Idle) {
            Log(QStringLiteral("宝贝管理正在执行其他任务，没有修改价格。"), 0);
            return;
        }
        // onConfirm sets the worker's fields and hands the job it was built for.
        onConfirm();
    });
    connect(dialog, &QDialog::rejected, this, [this] { Log(QStringLiteral("已取消，没有修改价格。"), 0); });
    m_pricePreview = dialog;
    // Window-modal without a nested event loop: the answer arrives by signal.
    dialog->setWindowModality(Qt::WindowModal);
    // open returns at once; the handlers above run when the dialog ends.
    dialog->open();
}

int ItemMgrPage::gridRowOfItem(const QString &itemId) const
{
    const QList<int> rows = m_items->rowsOfItem(itemId);
    // The lowest of the item's model rows, or -1 when it has none.
    return rows.isEmpty() ? -1 : *std::min_element(rows.begin(), rows.end());
}

std::optional<items::PriceLimits> ItemMgrPage::limitsFromControls()
{
    items::PriceLimits limits;
    bool ok = false;
    // The C locale always reads "." as the decimal point, whatever the system's locale: "12.5" is
    // read and "12,5" is refused.
    limits.maxChangePercent = QLocale::c().toDouble(edtMaxChangePercent->text().trimmed(), &ok);
    // "0", "-5", "abc" and infinity are refused with a message.
    if (!ok || !std::isfinite(limits.maxChangePercent) || limits.maxChangePercent <= 0) {
        m_parts.showMessage(QStringLiteral("单次变动限制必须是大于0的数值。"));
        return std::nullopt;
    }
    limits.floorOn = chkPriceFloor->isChecked();
    limits.floorMargin = QLocale::c().toDouble(edtFloorMargin->text().trimmed(), &ok);
    // An unreadable or negative margin stops the job only while the floor is ticked; otherwise it
    // is set to 0.
    if (!ok || !std::isfinite(limits.floorMargin) || limits.floorMargin < 0) {
        if (limits.floorOn) {
            m_parts.showMessage(QStringLiteral("底价加价必须是不小于0的数值。"));
            return std::nullopt;
        }
        limits.floorMargin = 0;
    }
    limits.marginInPercent = cbbFloorMarginUnit->currentIndex() == 1;
    return limits;
}

void ItemMgrPage::showPriceLimits(const items::PriceLimits &limits)
{
    const QLocale c = QLocale::c();
    // 'g' with 15 digits shows 50.0 as "50" and 12.5 as "12.5", which limitsFromControls reads
    // back to the same number.
    edtMaxChangePercent->setText(c.toString(limits.maxChangePercent, 'g', 15));
    chkPriceFloor->setChecked(limits.floorOn);
    edtFloorMargin->setText(c.toString(limits.floorMargin, 'g', 15));
    cbbFloorMarginUnit->setCurrentIndex(limits.marginInPercent ? 1 : 0);
}

void ItemMgrPage::loadPriceLimits()
{
    try {
        items::PriceLimitsStore store(m_parts.db);
        // The missing table is reported once for the page's lifetime; later loads stay quiet.
        if (!store.available() && !m_toldNoLimitsTable) {
            m_toldNoLimitsTable = true;
            Log(QStringLiteral("数据文件中没有改价限制表，使用默认限制。"), 0);
        }
        showPriceLimits(store.load(m_parts.session.accountName()));
    } catch (const store::DatabaseError &e) {
        Log(QStringLiteral("读取改价限制失败，使用默认限制:") + e.message(), 0);
        // Default-constructed limits are shown when the database read fails.
        showPriceLimits({});
    }
}

void ItemMgrPage::btnSavePriceLimitsClick()
{
    const std::optional<items::PriceLimits> limits = limitsFromControls();
    if (!limits)
        return;
    Q_EMIT sessionNeeded();
    const QString account = m_parts.session.accountName();
    // Limits are saved per account, so no account means nothing to save under.
    if (account.isEmpty()) {
        m_parts.showMessage(QStringLiteral("请先登录，改价限制按账号保存。"));
        return;
    }
    try {
        // save returns false when the table is missing; the limits then stay only in the controls.
        if (items::PriceLimitsStore(m_parts.db).save(account, *limits))
            Log(QStringLiteral("已保存") + account + QStringLiteral("的改价限制。"), 0);
        else
            Log(QStringLiteral("数据文件中没有改价限制表，限制只在本次运行中有效。"), 0);
    } catch (const store::DatabaseError &e) {
        m_parts.showMessage(QStringLiteral("保存改价限制失败:") + e.message());
    }
}

void ItemMgrPage::stopItemWorker()
{
    TSellerThr *worker = sellerWorker();
    if (!worker)
        return;
    // Only the flag is set here and the buttons stay as they are; handJob clears the flag again
    // for the next job.
    worker->StopThr = true;
    Log(QStringLiteral("正在停止，请稍候"), 1);
}
