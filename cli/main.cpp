#include "cli/program.h"

#include <QCoreApplication>
#include <QFile>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    QList<qsizetype> not_carried;
#ifndef Q_OS_WIN
    // Names are bytes here, and Qt gives back only those that are UTF-8.
    if (args.size() == argc - 1)
        for (int i = 1; i < argc; ++i)
            if (QFile::encodeName(args[i - 1]) != QByteArray(argv[i]))
                not_carried << i - 1;
#endif
    return slicer::cli::run(args, not_carried);
}
