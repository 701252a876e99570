/*
 * Locates the ffmpeg and ffprobe executables and the running program's folder, giving
 * native-separator paths or an empty text when nothing is found. find_ffmpeg tries the
 * tilde-expanded custom path, then PATH, then the program folder. find_ffprobe tries PATH, then
 * the folder of the link-resolved ffmpeg.
 */
#include "slicing/job/tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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

// QFileInfo::exists follows a link, so a link to a missing target counts as absent. Any kind of
// existing entry passes, folders included.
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
    // canonicalPath is empty when the path cannot be resolved, and then the absolute path is used
    // unresolved.
    return canonical.isEmpty() ? info.absolutePath() : canonical;
}

QString expand_tilde(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    // Only a bare "~" or a "~/" prefix expands, and "~user/x" comes back unchanged; "~/clips"
    // becomes the home folder followed by "/clips".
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
    // Resolving links first means an ffmpeg reached through a link is looked for beside its
    // target; for a missing file canonicalFilePath is empty.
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

} // namespace slicer
