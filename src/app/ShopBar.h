#pragma once
// The shop bar above the pages: which shop the window shows, a name box,
// and the buttons that add a shop under that name, rename the shown shop to
// it, and remove the shown shop (its folder is kept). The bar only asks;
// ShopWindows does it and tells every bar the new list.

#include <QStringList>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;

class ShopBar : public QWidget {
    Q_OBJECT
public:
    explicit ShopBar(QWidget *parent = nullptr);

    // The shops' names in list order, and the one this window works for.
    // Unmanaged (a window made without the shop list): the bar is hidden.
    void setShops(const QStringList &names, int current, bool managed = true);
    void clearName();

Q_SIGNALS:
    void shopChosen(int index);
    void addRequested(const QString &name);
    void renameRequested(const QString &name);
    void removeRequested();

public:
    // Controls, named as their objectName.
    QComboBox *cbbShop = nullptr;
    QLineEdit *edtShopName = nullptr;
    QPushButton *btnAddShop = nullptr;
    QPushButton *btnRenameShop = nullptr;
    QPushButton *btnRemoveShop = nullptr;

private:
    int m_current = 0;
};
