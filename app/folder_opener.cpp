#include "app/folder_opener.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include "slicing/files/windows_api.h"

#include <shellapi.h>
#endif

QString open_folder(const QString &path)
{
#ifdef Q_OS_WIN
    // Straight to the shell: QDesktopServices would go through the window system plugin, and
    // not every plugin can open anything.
    const QString native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    // The shell's own error dialog is not shown; the caller tells the user in its own words.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = reinterpret_cast<const wchar_t *>(native.utf16());
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info))
        return {};
    const QString reason = qt_error_string(int(GetLastError()));
    return reason.isEmpty() ? QStringLiteral("系统未能打开该目录") : reason;
#else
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
#endif
}
