#include "app/localization.h"
#include "app/main_window.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/simple-slicer-64.png")));
    install_chinese_translation(app);

    SimpleSlicerGUI window;
    window.show();
    return QApplication::exec();
}
