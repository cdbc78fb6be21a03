#include "app/Application.h"
#include <QApplication>
#include <QWidget>
int runBrindlevoxtar(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget w;
    w.show();
    return app.exec();
}
