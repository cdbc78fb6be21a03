/*
 * Builds the shop bar's row and turns the seller's actions into requests, changing no shop list
 * itself. Choosing another shop emits shopChosen. The add and rename buttons emit the name box's
 * text, and Return in the box clicks add. Remove emits removeRequested. setShops refills the list
 * and records the shown shop, which the choice handler compares against.
 */
#include "app/ShopBar.h"

#include "widgets/NamedControls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

using namespace widgets;

ShopBar::ShopBar(QWidget *parent) : QWidget(parent)
{
    named(this, "pnlShopBar", QStringLiteral("店铺"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    cbbShop = named(new QComboBox, "cbbShop", QStringLiteral("当前店铺"));
    cbbShop->setMinimumContentsLength(12);
    cbbShop->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    edtShopName = named(new QLineEdit, "edtShopName", QStringLiteral("店铺名称"));
    edtShopName->setPlaceholderText(QStringLiteral("店铺名称"));
    edtShopName->setMaximumWidth(180);
    btnAddShop = button("btnAddShop", QStringLiteral("添加店铺"));
    btnRenameShop = button("btnRenameShop", QStringLiteral("改名"));
    btnRemoveShop = button("btnRemoveShop", QStringLiteral("删除店铺"));
    layout->addWidget(labelFor(QStringLiteral("店铺"), cbbShop));
    layout->addWidget(cbbShop);
    layout->addSpacing(12);
    layout->addWidget(edtShopName);
    layout->addWidget(btnAddShop);
    layout->addWidget(btnRenameShop);
    layout->addWidget(btnRemoveShop);
    layout->addStretch();

    // activated fires only on the seller's choice, not on setCurrentIndex, so a refill in setShops
    // never emits shopChosen; choosing the shop already shown emits nothing either.
    connect(cbbShop, &QComboBox::activated, this, [this](int index) {
        if (index != m_current)
            Q_EMIT shopChosen(index);
    });
    connect(btnAddShop, &QPushButton::clicked, this, [this] { Q_EMIT addRequested(edtShopName->text()); });
    connect(edtShopName, &QLineEdit::returnPressed, btnAddShop, &QPushButton::click);
    connect(btnRenameShop, &QPushButton::clicked, this, [this] { Q_EMIT renameRequested(edtShopName->text()); });
    connect(btnRemoveShop, &QPushButton::clicked, this, &ShopBar::removeRequested);
    // The bar starts hidden, with an empty list and disabled buttons, until its owner gives it the
    // shops.
    setShops({}, 0, false);
}

void ShopBar::clearName() { edtShopName->clear(); }

void ShopBar::setShops(const QStringList &names, int current, bool managed)
{
    const QSignalBlocker blocker(cbbShop);
    cbbShop->clear();
    cbbShop->addItems(names);
    m_current = current;
    cbbShop->setCurrentIndex(current);
    // A window made without the shop list has nothing to offer here.
    setVisible(managed);
    // The default shop (0) stays.
    for (QWidget *w : {static_cast<QWidget *>(edtShopName), static_cast<QWidget *>(btnAddShop),
                       static_cast<QWidget *>(btnRenameShop)})
        w->setEnabled(managed);
    // Remove needs a managed bar and a shown shop other than the default at index 0: current 2
    // enables it, current 0 leaves it disabled.
    btnRemoveShop->setEnabled(managed && current > 0);
}
