#include "app/localization.h"
#include "app/main_window.h"
#include "app/startup_report.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/simple-slicer-64.png")));
    install_chinese_translation(app);
    use_chinese_ui_font();

    SimpleSlicerGUI window;
    window.show();
    report_startup_when_asked(&window);
    const int rc = QApplication::exec();
    if (window.job_running()) {
        // Closing the window ends the program at once; the worker is abandoned, not unwound.
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    return rc;
}
