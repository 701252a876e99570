#include "app/main_window.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/simple-slicer.png")));

    // Qt's own texts (dialog buttons, file dialogs) in Chinese too; without the file the
    // program still runs, in Qt's English.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    QTranslator qt_translator;
    if (qt_translator.load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qt_translator);

    SimpleSlicerGUI window;
    window.show();
    const int rc = QApplication::exec();
    if (window.job_running()) {
        // Closing the window ends the program at once; the worker is abandoned, not unwound.
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    return rc;
}
