#include "slicing/random_names.h"

#include "slicing/job_error.h"
#include "slicing/playlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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
           && name.startsWith(prefix + QLatin1Char('_')) && name.endsWith(QLatin1Char('.') + ext);
}

// Any entry at all, a dangling link included: that name is taken. Links are not followed.
bool name_taken(const QString &path)
{
    return entry_kind(path) != EntryKind::none;
}

// Code-point order for UTF-16 text: surrogates (U+D800..U+DFFF) stand for characters above
// U+FFFF and must sort after U+E000..U+FFFF, where plain UTF-16 order puts them before.
bool code_point_less(const QString &a, const QString &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y)
            continue;
        const auto key
            = [](char16_t c) { return c >= 0xD800 ? (c >= 0xE000 ? c - 0x800 : c + 0x2000) : c; };
        return key(x) < key(y);
    }
    return a.size() < b.size();
}

QString system_error_text(int code)
{
    return qt_error_string(code);
}

// Every name in the folder, of any kind. Only names are needed, and QDir would look up
// each entry's details on top, which costs more than the renaming itself in a large folder.
QStringList list_entries(const QString &dir)
{
    QStringList names;
#ifdef Q_OS_WIN
    names = QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
#else
    DIR *d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        return names;
    while (const dirent *e = ::readdir(d)) {
        const char *n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        names.append(QFile::decodeName(n));
    }
    ::closedir(d);
#endif
    return names;
}

} // namespace

QString rand_token(int n)
{
    // Rejection sampling keeps every character equally likely: the top of the 32-bit range
    // that does not fill a whole multiple of 62 is drawn again.
    // Every fetch from the system source is a system call, so words come in batches of 256;
    // each word is used once and then forgotten.
    constexpr quint32 limit = quint32(0x100000000ull / alphabet_size * alphabet_size - 1);
    thread_local std::array<quint32, 256> words;
    thread_local size_t next = words.size();
    QString out;
    out.reserve(n);
    while (out.size() < n) {
        if (next == words.size()) {
            QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
            next = 0;
        }
        const quint32 x = std::exchange(words[next++], 0);
        if (x > limit)
            continue;
        out.append(QLatin1Char(alphabet[x % alphabet_size]));
    }
    return out;
}

QStringList collect_segments(const QString &outdir, const QString &prefix, const QString &ext)
{
    const QStringList entries = list_entries(outdir);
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
    std::sort(found.begin(), found.end(), code_point_less);
    return found;
}

namespace {

// Renames without ever replacing an entry; 0 on success, else the system's error code.
int try_rename_no_replace(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    return int(move_file(from, to, false));
#else
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
#if defined(Q_OS_LINUX) && defined(RENAME_NOREPLACE)
    if (renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#elif defined(Q_OS_DARWIN) && defined(RENAME_EXCL)
    if (renamex_np(src.constData(), dst.constData(), RENAME_EXCL) == 0)
        return 0;
    if (errno != ENOTSUP)
        return errno;
#endif
    // File systems without an atomic no-replace rename: a hard link refuses an existing
    // target just as well.
    if (::link(src.constData(), dst.constData()) == 0) {
        if (::unlink(src.constData()) == 0)
            return 0;
        const int code = errno;
        ::unlink(dst.constData());
        return code;
    }
    if (errno == EEXIST)
        return errno;
    // No hard links either (some network and FAT file systems): check, then rename.
    if (name_taken(to))
        return EEXIST;
    return std::rename(src.constData(), dst.constData()) == 0 ? 0 : errno;
#endif
}

bool target_taken(int code)
{
#ifdef Q_OS_WIN
    return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
#else
    return code == EEXIST || code == ENOTEMPTY;
#endif
}

[[noreturn]] void rename_failed(const QString &from, const QString &to, int code)
{
    throw JobError(QStringLiteral("无法重命名 %1 -> %2：%3")
                       .arg(QDir::toNativeSeparators(from),
                            QDir::toNativeSeparators(to),
                            system_error_text(code)));
}

} // namespace

void rename_no_replace(const QString &from, const QString &to)
{
    if (const int code = try_rename_no_replace(from, to))
        rename_failed(from, to, code);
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
            const auto hit = mapping.find(file_name_from_uri(bare));
            if (hit != mapping.end()) {
                out += playlist_uri(hit->second);
                out += QLatin1Char('\n');
                continue;
            }
        }
        out += line;
    }
#ifdef Q_OS_WIN
    out.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
#endif

    // A short name of its own beside the playlist: the playlist's name plus a suffix could pass
    // the file-name limit.
    const QDir dir = QFileInfo(playlist_path).dir();
    QString temp;
    for (;;) {
        temp = dir.filePath(QLatin1Char('.') + rand_token(8) + QLatin1String(".tmp"));
        if (!name_taken(temp))
            break;
    }
    write_new_file(temp, out.toUtf8());
    try {
        place_file(temp, playlist_path, std::nullopt);
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
}

NameMapping randomize_segments(const QString &outdir,
                               const QString &prefix,
                               const QString &ext,
                               bool make_m3u8,
                               const QString &playlist_path,
                               LogQueue &log,
                               const TokenSource &token,
                               const std::optional<FileId> &input)
{
    log.put(QStringLiteral("\n开始随机化文件名（重命名切片）..."));
    const QDir dir(outdir);
    QStringList segments;
    for (const QString &name : collect_segments(outdir, prefix, ext)) {
        // A link or a folder that looks like a segment is nobody's segment, and the input keeps
        // its name whatever it is called.
        const QString path = dir.filePath(name);
        if (entry_kind(path) == EntryKind::regular && (!input || file_id(path, false) != input))
            segments.append(name);
    }

    NameMapping mapping;
    QSet<QString> used;
    std::vector<std::pair<QString, QString>> done;
    const bool has_playlist = make_m3u8 && name_taken(playlist_path);
    try {
        for (const QString &old_name : segments) {
            const QString from = dir.filePath(old_name);
            QString new_name;
            // A name already handed out, or already taken in the folder, is drawn again. The
            // rename itself refuses a taken name, so a file that appears between the draw and
            // the rename is not lost either.
            for (;;) {
                new_name = token(8) + QLatin1Char('.') + ext;
                if (used.contains(new_name))
                    continue;
                const QString to = dir.filePath(new_name);
                const int code = try_rename_no_replace(from, to);
                if (code == 0)
                    break;
                if (!target_taken(code))
                    rename_failed(from, to, code);
            }
            used.insert(new_name);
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
    return mapping;
}

} // namespace slicer
