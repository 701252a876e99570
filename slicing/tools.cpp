#include "slicing/tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>

#include <shellapi.h>
#endif

namespace slicer {

namespace {

QString find_on_path(const QString &name)
{
#ifdef Q_OS_WIN
    // Windows looks in the current directory before PATH; findExecutable does not.
    const QString here = QStandardPaths::findExecutable(name, {QDir::currentPath()});
    if (!here.isEmpty())
        return QDir::toNativeSeparators(here);
#endif
    return QDir::toNativeSeparators(QStandardPaths::findExecutable(name));
}

bool exists_following_links(const QString &path)
{
    return QFileInfo::exists(path);
}

} // namespace

QString program_folder()
{
    const QString exe = QCoreApplication::applicationFilePath();
    const QFileInfo info(exe);
    const QString canonical = info.canonicalPath();
    return canonical.isEmpty() ? info.absolutePath() : canonical;
}

QString expand_tilde(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/"))
#ifdef Q_OS_WIN
        || path.startsWith(QLatin1String("~\\"))
#endif
    )
        return QDir::homePath() + path.mid(1);
    return path;
}

QString find_ffmpeg(const QString &custom, const QString &program_dir)
{
    if (!custom.isEmpty()) {
        const QString expanded = expand_tilde(custom);
        if (exists_following_links(expanded))
            return QDir::toNativeSeparators(expanded);
    }
    const QString on_path = find_on_path(QStringLiteral("ffmpeg"));
    if (!on_path.isEmpty())
        return on_path;
    if (!program_dir.isEmpty()) {
        const QDir dir(program_dir);
        for (const char *name : {"ffmpeg", "ffmpeg.exe"}) {
            const QString candidate = dir.filePath(QLatin1String(name));
            if (exists_following_links(candidate))
                return QDir::toNativeSeparators(candidate);
        }
    }
    return {};
}

QString find_ffprobe(const QString &ffmpeg_path)
{
    const QString on_path = find_on_path(QStringLiteral("ffprobe"));
    if (!on_path.isEmpty())
        return on_path;
    if (ffmpeg_path.isEmpty())
        return {};
    const QFileInfo info(QDir::fromNativeSeparators(ffmpeg_path));
    QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty())
        resolved = info.absoluteFilePath();
#ifdef Q_OS_WIN
    const QLatin1String name("ffprobe.exe");
#else
    const QLatin1String name("ffprobe");
#endif
    const QString candidate = QFileInfo(resolved).dir().filePath(name);
    return exists_following_links(candidate) ? QDir::toNativeSeparators(candidate) : QString();
}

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

} // namespace slicer
