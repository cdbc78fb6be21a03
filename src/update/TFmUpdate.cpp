#include "update/TFmUpdate.h"

TFmUpdate::TFmUpdate(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FmUpdate"));
    setWindowTitle(QStringLiteral("软件升级"));
    resize(420, 260);
}
