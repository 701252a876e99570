#include "slicing/random_names.h"

#include "slicing/job_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace slicer {

namespace {

bool is_ascii_digit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool is_exact_segment(const QString &name, const QString &prefix, const QString &ext)
{
    const qsizetype p = prefix.size();
    if (name.size() != p + 1 + 5 + 1 + ext.size() || !name.startsWith(prefix)
        || !name.endsWith(ext))
        return false;
    if (name[p] != QLatin1Char('_') || name[p + 6] != QLatin1Char('.'))
        return false;
    for (qsizetype i = p + 1; i < p + 6; ++i)
        if (!is_ascii_digit(name[i]))
            return false;
    return true;
}

bool is_loose_segment(const QString &name, const QString &prefix, const QString &ext)
{
    return name.size() >= prefix.size() + 2 + ext.size()
           && name.startsWith(prefix + QLatin1Char('_'))
           && name.endsWith(QLatin1Char('.') + ext);
}

bool entry_exists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString system_error_text(int code)
{
    return qt_error_string(code);
}

} // namespace

QString rand_token(int n)
{
    // Rejection sampling keeps every character equally likely: the top of the 32-bit range
    // that does not fill a whole multiple of 62 is drawn again.
    constexpr quint32 limit = quint32(0x100000000ull / alphabet_size * alphabet_size - 1);
    QString out;
    out.reserve(n);
    auto *rng = QRandomGenerator::system();
    while (out.size() < n) {
        const quint32 x = rng->generate();
        if (x > limit)
            continue;
        out.append(QLatin1Char(_ALPHABET[x % alphabet_size]));
    }
    return out;
}

QStringList collect_segments(const QString &outdir, const QString &prefix, const QString &ext)
{
    const QStringList entries = QDir(outdir).entryList(QDir::AllEntries | QDir::Hidden
                                                           | QDir::System | QDir::NoDotAndDotDot,
                                                       QDir::NoSort);
    QStringList found;
    for (const QString &name : entries)
        if (is_exact_segment(name, prefix, ext))
            found.append(name);
    if (found.isEmpty())
        for (const QString &name : entries)
            if (is_loose_segment(name, prefix, ext))
                found.append(name);
    // Code-point order; QString's own order compares UTF-16 units, which puts characters
    // beyond the BMP before U+E000..U+FFFF.
    std::sort(found.begin(), found.end(), [](const QString &a, const QString &b) {
        const auto ua = a.toUcs4();
        const auto ub = b.toUcs4();
        return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
    });
    return found;
}

void rename_no_replace(const QString &from, const QString &to)
{
    const auto fail = [&](int code) {
        throw JobError(QStringLiteral("无法重命名 %1 -> %2：%3")
                           .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to),
                                system_error_text(code)));
    };
#ifdef Q_OS_WIN
    if (!MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                     reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
                     0))
        fail(int(GetLastError()));
#else
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
#if defined(Q_OS_LINUX) && defined(RENAME_NOREPLACE)
    if (renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        fail(errno);
#elif defined(Q_OS_DARWIN) && defined(RENAME_EXCL)
    if (renamex_np(src.constData(), dst.constData(), RENAME_EXCL) == 0)
        return;
    if (errno != ENOTSUP)
        fail(errno);
#endif
    // File systems without an atomic no-replace rename: a hard link refuses an existing
    // target just as well.
    if (::link(src.constData(), dst.constData()) == 0) {
        if (::unlink(src.constData()) == 0)
            return;
        const int code = errno;
        ::unlink(dst.constData());
        fail(code);
    }
    if (errno == EEXIST)
        fail(errno);
    // No hard links either (some network and FAT file systems): check, then rename.
    if (entry_exists(to))
        fail(EEXIST);
    if (std::rename(src.constData(), dst.constData()) != 0)
        fail(errno);
#endif
}

void rewrite_playlist(const QString &playlist_path, const NameMapping &mapping)
{
    QFile in(playlist_path);
    if (!in.open(QIODevice::ReadOnly))
        throw JobError(QStringLiteral("无法读取 %1：%2")
                           .arg(QDir::toNativeSeparators(playlist_path), in.errorString()));
    QString text = QString::fromUtf8(in.readAll());
    if (in.error() != QFile::NoError)
        throw JobError(QStringLiteral("无法读取 %1：%2")
                           .arg(QDir::toNativeSeparators(playlist_path), in.errorString()));
    in.close();
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    QString out;
    out.reserve(text.size() + text.size() / 8);
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), pos);
        end = end < 0 ? text.size() : end + 1;
        const QStringView line = QStringView(text).mid(pos, end - pos);
        pos = end;
        const QStringView bare = line.trimmed();
        if (!line.startsWith(QLatin1Char('#')) && !bare.isEmpty()) {
            const auto hit = mapping.find(bare.toString());
            if (hit != mapping.end()) {
                out += hit->second;
                out += QLatin1Char('\n');
                continue;
            }
        }
        out += line;
    }
#ifdef Q_OS_WIN
    out.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
#endif

    QSaveFile file(playlist_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out.toUtf8()) < 0 || !file.commit())
        throw JobError(QStringLiteral("无法写入 %1：%2")
                           .arg(QDir::toNativeSeparators(playlist_path), file.errorString()));
}

void randomize_segments(const QString &outdir,
                        const QString &prefix,
                        const QString &ext,
                        bool make_m3u8,
                        const QString &playlist_path,
                        LogQueue &log,
                        const TokenSource &token)
{
    log.put(QStringLiteral("\n开始随机化文件名（重命名切片）..."));
    const QDir dir(outdir);
    const QStringList segments = collect_segments(outdir, prefix, ext);

    NameMapping mapping;
    QSet<QString> used;
    std::vector<std::pair<QString, QString>> done;
    const bool has_playlist = make_m3u8 && entry_exists(playlist_path);
    try {
        for (const QString &old_name : segments) {
            QString new_name;
            do {
                new_name = token(8) + QLatin1Char('.') + ext;
            } while (used.contains(new_name) || entry_exists(dir.filePath(new_name)));
            used.insert(new_name);
            rename_no_replace(dir.filePath(old_name), dir.filePath(new_name));
            done.emplace_back(old_name, new_name);
            mapping.emplace(old_name, new_name);
        }
        if (has_playlist) {
            log.put(QStringLiteral("更新 m3u8 文件中的切片引用..."));
            rewrite_playlist(playlist_path, mapping);
        }
    } catch (...) {
        // Put back what was renamed so the untouched playlist still finds every file; a
        // rename that cannot be undone is written into the playlist instead.
        NameMapping kept;
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            try {
                rename_no_replace(dir.filePath(it->second), dir.filePath(it->first));
            } catch (const JobError &) {
                kept.emplace(it->first, it->second);
            }
        }
        if (has_playlist && !kept.empty()) {
            try {
                rewrite_playlist(playlist_path, kept);
            } catch (const JobError &) {
            }
        }
        throw;
    }
    log.put(QStringLiteral("随机化完成。"));
}

} // namespace slicer
