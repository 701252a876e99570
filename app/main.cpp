#include "app/localization.h"
#include "app/main_window.h"
#include "app/program_end.h"
#include "app/startup_report.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Wayland shells find the window's desktop entry, and so its name and icon, by this name
    // alone; left unset, they would look for one named after the executable.
    QGuiApplication::setDesktopFileName(QStringLiteral(SLICER_APP_ID));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/simple-slicer-64.png")));
    install_chinese_translation(app);
    use_chinese_ui_font();

    SimpleSlicerGUI window;
    end_politely_when_asked(window);
    window.show();
    report_startup_when_asked(&window);
    return QApplication::exec();
}
