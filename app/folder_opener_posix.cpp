// The POSIX side of folder_opener.h: xdg-open (open on macOS) shows the folder, where Windows
// asks the shell in folder_opener_win.cpp.
#include "app/folder_opener.h"

#include <QProcess>
#include <QStandardPaths>

QString open_folder(const QString &path)
{
#if defined(Q_OS_MACOS)
    const QString opener = QStringLiteral("open");
#else
    const QString opener = QStringLiteral("xdg-open");
#endif
#if !defined(Q_OS_MACOS)
    // A desktop without xdg-utils has nothing to open a folder with, and the system's own
    // "No such file or directory" would not tell the user what is missing.
    if (QStandardPaths::findExecutable(opener).isEmpty())
        return QStringLiteral("没有找到 xdg-open，请安装 xdg-utils。");
#endif
    QProcess process;
    process.setProgram(opener);
    process.setArguments({path});
    process.setStandardInputFile(QProcess::nullDevice());
    if (process.startDetached())
        return {};
    QString error = process.errorString();
    if (error.isEmpty() || error == QLatin1String("Unknown error"))
        error = QStringLiteral("无法启动 %1").arg(opener);
    return error;
}
