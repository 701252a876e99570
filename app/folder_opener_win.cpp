// The Windows side of folder_opener.h: the shell opens the folder, where POSIX starts xdg-open
// (open on macOS) in folder_opener_posix.cpp.
#include "app/folder_opener.h"

#include "slicing/files/windows_api.h"

#include <QDir>
#include <QFileInfo>

#include <shellapi.h>

QString open_folder(const QString &path)
{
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
}
