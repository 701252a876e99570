#include "cli/program.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return slicer::cli::run(QCoreApplication::arguments().mid(1));
}
