#pragma once
#include <QDateTime>
#include <QString>

// One shop item as listed from the seller centre.
struct SellerItem {
    QString itemId;
    QString title;
    double price = 0.0;
    int stock = 0;
    int sellCount = 0;
    QDateTime postTime; // invalid when the list row gave none
    QString merchantCode; // "商家编码": the ID of the source item
    QString itemUrl;
};
