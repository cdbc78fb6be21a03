#include "items/ItemMgrPage.h"

#include "items/ItemExport.h"
#include "items/ItemGridDelegate.h"
#include "items/ItemModel.h"
#include "items/ItemWindow.h"
#include "items/SelectionRules.h"
#include "items/TReadItemPriceThr.h"
#include "items/TSellerThr.h"
#include "session/MarketSession.h"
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
#include <QSplitter>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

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
    QWidget *readPage = named(buildReadItemPage(), "tsReadItem", QStringLiteral("读取宝贝"));
    QWidget *controlPage = named(buildItemControlPage(), "tsItemControl", QStringLiteral("宝贝操作"));
    pgcItemMgr->addTab(readPage, QStringLiteral("读取宝贝"));
    pgcItemMgr->addTab(controlPage, QStringLiteral("宝贝操作"));
    pgcItemMgr->setCurrentWidget(controlPage);
    topLayout->addWidget(pgcItemMgr);

    m_items = new ItemModel(this); // sorts itself: a header click sorts the rows by that column's typed values
    lstCItems = named(new QTreeView, "lstCItems", QStringLiteral("宝贝列表"));
    lstCItems->setModel(m_items);
    lstCItems->setItemDelegate(new ItemGridDelegate(lstCItems));
    lstCItems->setUniformRowHeights(true);
    lstCItems->setSortingEnabled(true);
    lstCItems->sortByColumn(-1, Qt::AscendingOrder);
    lstCItems->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstCItems->setAlternatingRowColors(true);
    lstCItems->setStyleSheet(QStringLiteral("QTreeView::item { border: 1px solid #d8d8d8; }"));
    for (int c = 0; c < ItemModel::ColumnCount; ++c)
        lstCItems->setColumnWidth(c, ItemModel::columnWidth(c));

    pnlItemMgr->addWidget(pnlCTop);
    pnlItemMgr->addWidget(lstCItems);
    pnlItemMgr->setStretchFactor(1, 1);

    mmoItemMgrLog = memo("mmoItemMgrLog", QStringLiteral("宝贝管理日志"), true);
    mmoItemMgrLog->setMinimumHeight(53);
    vsplit->addWidget(pnlItemMgr);
    vsplit->addWidget(mmoItemMgrLog);
    vsplit->setStretchFactor(0, 1);
    vsplit->setSizes({400, 53});
    layout->addWidget(vsplit);

    connect(btnExecSelect, &QPushButton::clicked, this, &ItemMgrPage::btnExecSelectClick);
    connect(btnCLogin, &QPushButton::clicked, this, [this] { StartSellerThread(TSellerThr::ListItems); });
    connect(btnReadShopCat, &QPushButton::clicked, this, [this] { StartSellerThread(TSellerThr::ReadCategories); });
    connect(btnItemMgrStop, &QPushButton::clicked, this, &ItemMgrPage::stopItemWorker);
    connect(btnExport, &QPushButton::clicked, this, &ItemMgrPage::btnExportClick);
    connect(btnExportCsv, &QPushButton::clicked, this, &ItemMgrPage::btnExportCsvClick);
    connect(btnCDelItem, &QPushButton::clicked, this, &ItemMgrPage::btnCDelItemClick);
    connect(btnOFFLine, &QPushButton::clicked, this, &ItemMgrPage::btnOFFLineClick);
    connect(btnCDitems, &QPushButton::clicked, this, &ItemMgrPage::btnCDitemsClick);
    connect(btnEditPrice, &QPushButton::clicked, this, &ItemMgrPage::btnEditPriceClick);
    connect(btnReadOldPrice, &QPushButton::clicked, this, &ItemMgrPage::btnReadOldPriceClick);
    connect(btnCStop, &QPushButton::clicked, this, &ItemMgrPage::stopItemWorker);
}

void ItemMgrPage::InitMainControls()
{
    edtPriceValue->clear();
    mmoItemMgrLog->clear();
    cbbCategory->clear();
    cbbShopCat->clear();
    mmoPriceDis->setPlainText(QStringLiteral("0-100000"));
    CategoryList.clear();
    ShopCategoryList.clear();
}

void ItemMgrPage::Log(const QString &value, int logType) { m_parts.window.log(value, logType); }

QWidget *ItemMgrPage::buildReadItemPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);

    chkReadByPrice = checkBox("chkReadByPrice", QStringLiteral("按以下价格区间"));
    chkReadByPrice->setChecked(true);
    chkReadByPrice->setEnabled(false);
    layout->addWidget(chkReadByPrice);
    mmoPriceDis = memo("mmoPriceDis", QStringLiteral("价格区间"), false);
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
    cbbPriceIndex->addItems({QStringLiteral("当前价格"), QStringLiteral("对应价格")});
    cbbPriceType = named(new QComboBox, "cbbPriceType", QStringLiteral("改价方式"));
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
    chkWebType = checkBox("chkWebType", QStringLiteral("使用WEB方式(需要点上面选卡的网页与网页2，进行登录淘宝)"));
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
    for (QWidget *w : {static_cast<QWidget *>(btnCLogin), static_cast<QWidget *>(btnReadShopCat),
                       static_cast<QWidget *>(btnCDitems), static_cast<QWidget *>(btnOFFLine),
                       static_cast<QWidget *>(btnExport), static_cast<QWidget *>(btnExportCsv),
                       static_cast<QWidget *>(btnCDelItem),
                       static_cast<QWidget *>(btnReadOldPrice), static_cast<QWidget *>(btnEditPrice),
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
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        box->addItem(eq < 0 ? line : line.mid(eq + 1));
        list.append(line);
    }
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
    const int op = rgCSelectButtons->checkedId();
    SelectItems(*m_items, static_cast<SelectOperation>(op < 0 ? 0 : op), condition, input);
}

void ItemMgrPage::btnExportClick()
{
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
    const int charsCount = edtCItemCharsCount->text().trimmed().toInt(&ok);
    edtCItemCharsCount->setText(QString::number(ok ? charsCount : 0));

    TSellerThr *worker = ensureSellerWorker();
    worker->PriceDisStr = mmoPriceDis->toPlainText();
    worker->SellerName = m_parts.session.accountName();
    // Ticking "检测标题前面" lists in grouping mode: only groups of similar
    // items are shown, each as a top-level row with its members below.
    worker->OnlyReadOnlineItem = !chkCItemChar->isChecked();
    worker->OnlyReadNoSellCount = chkReadNoSellCount->isChecked();
    const auto valueAt = [](const QStringList &list, int index) {
        return index > 0 && index < list.size() ? list[index].section(QLatin1Char('='), 0, 0) : QString();
    };
    worker->CatID = valueAt(CategoryList, cbbCategory->currentIndex());
    worker->ShopCatID = valueAt(ShopCategoryList, cbbShopCat->currentIndex());
    worker->ItemCharsCount = chkCItemChar->isChecked() ? edtCItemCharsCount->text().toInt() : 0;
    handItemJob(job);
}

TSellerThr *ItemMgrPage::ensureSellerWorker()
{
    TSellerThr *worker = sellerWorker();
    if (!worker) {
        worker = new TSellerThr(m_parts.window, m_parts.session, m_parts.db, m_parts.dump);
        m_parts.workers.startWorker(WorkerHost::Kind::Seller, worker);
    }
    return worker;
}

void ItemMgrPage::handItemJob(int job)
{
    ensureSellerWorker()->handJob(job); // also clears the stop request
    SetItemMgrBusy(true);
}

QList<int> ItemMgrPage::shownRows() const
{
    QList<int> rows;
    const int count = m_items->rowCount();
    rows.reserve(count);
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
    const QString filter = leCKeywords->text().trimmed();
    QList<TSellerThr::ItemsListLine> lines;
    for (const int row : shownRows()) {
        if (!m_items->isChecked(row))
            continue;
        const QString title = m_items->cellText(row, ItemModel::ColTitle);
        if (!filter.isEmpty() && !title.contains(filter, Qt::CaseInsensitive))
            continue;
        lines.append({m_items->cellText(row, ItemModel::ColItemId), title});
    }
    if (lines.isEmpty()) {
        Log(QStringLiteral("没有勾选中的宝贝，请先选择。"), 0);
        return;
    }
    Log((job == TSellerThr::OffShelf ? QStringLiteral("准备开始下架勾选中的") : QStringLiteral("准备开始删除勾选中的")) +
            QString::number(lines.size()) + QStringLiteral("个宝贝..."),
        0);
    ensureSellerWorker()->ItemsList = lines;
    handItemJob(job);
}

void ItemMgrPage::btnReadOldPriceClick()
{
    if (m_parts.workers.workerOf(WorkerHost::Kind::ReadItemPrice))
        return; // one reader at a time; the click is ignored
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
    const int baseColumn = cbbPriceIndex->currentIndex() != 0 ? ItemModel::ColCorrespondingPrice : ItemModel::ColPrice;
    QList<TSellerThr::ItemsListLine> lines;
    for (const int row : shownRows())
        if (m_items->isChecked(row))
            lines.append({m_items->cellText(row, ItemModel::ColItemId), m_items->cellText(row, baseColumn)});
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
    Log(QStringLiteral("准备开始修改勾选中的") + QString::number(lines.size()) + QStringLiteral("个宝贝的一口价价格..."), 0);
    TSellerThr *worker = ensureSellerWorker();
    worker->ItemsList = lines;
    worker->PriceType = operation;
    worker->PriceValue = ok && std::isfinite(operand) ? operand : -1.0;
    worker->WebExecute = chkWebType->isChecked();
    handItemJob(TSellerThr::EditPrices);
}

void ItemMgrPage::stopItemWorker()
{
    TSellerThr *worker = sellerWorker();
    if (!worker)
        return;
    worker->StopThr = true;
    Log(QStringLiteral("正在停止，请稍候"), 1);
}
