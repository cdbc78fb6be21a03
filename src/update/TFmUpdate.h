#pragma once
#include <QDialog>

// The update window: version check, release notes and the download.
class TFmUpdate : public QDialog {
    Q_OBJECT
public:
    explicit TFmUpdate(QWidget *parent = nullptr);
};
