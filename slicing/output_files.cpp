/*
 * Moves ffmpeg's output from a private staging folder to the names the user chose, checking each
 * step. output_names picks staged names that ffmpeg will write as they are, list_staged finds the
 * staged segments by number along with the playlist, and broken_output decides whether the result
 * is whole. place_output then renames each segment through place_file, which refuses to overwrite
 * the input or anything that is not a regular file; it also rewrites the playlist's segment lines
 * to the final names before placing it. StagingFolder makes the private folder under a random name
 * and removes it with its contents when destroyed, so it must outlive this whole sequence. file_id
 * and entry_kind look at an entry without following links.
 */
#include "slicing/output_files.h"

#include "slicing/job_error.h"
#include "slicing/playlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace slicer {

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

#ifdef Q_OS_WIN
// Points into s's own UTF-16 buffer, so the pointer is valid only while s lives; each caller uses
// it inside the one expression that builds s.
const wchar_t *wide(const QString &s)
{
    return reinterpret_cast<const wchar_t *>(s.utf16());
}
#endif

// Covers the C0 controls and DEL; the C1 range 0x80–0x9f passes.
bool is_control(char16_t u)
{
    return u < 0x20 || u == 0x7f;
}

// The characters a URL scheme may hold, used to spot a "proto," prefix.
bool scheme_char(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '+'
           || u == '-' || u == '.';
}

// The segment number in a staged name, or nothing when it is not a segment of this job.
std::optional<qulonglong> segment_number(const QString &name, const OutputNames &names)
{
    const QString head = names.staged_prefix + QLatin1Char('_');
    const QString tail = QLatin1Char('.') + names.staged_ext;
    // At least five digits must stand between head and tail: with prefix "segment" and extension
    // "ts", "segment_00012.ts" qualifies and "segment_1234.ts" does not.
    if (name.size() < head.size() + 5 + tail.size() || !name.startsWith(head)
        || !name.endsWith(tail))
        return std::nullopt;
    const QStringView digits
        = QStringView(name).mid(head.size(), name.size() - head.size() - tail.size());
    // Every character must be an ASCII digit, so only a plain number is taken; a number too large
    // for 64 bits still fails through ok.
    for (QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qulonglong n = digits.toULongLong(&ok);
    return ok ? std::optional(n) : std::nullopt;
}

// ok reports both a failed open and an error during the read; a failed open returns empty data.
QByteArray read_all(const QString &path, bool *ok)
{
    QFile f(path);
    *ok = f.open(QIODevice::ReadOnly);
    if (!*ok)
        return {};
    QByteArray data = f.readAll();
    *ok = f.error() == QFile::NoError;
    return data;
}

[[noreturn]] void cannot_place(const QString &from, const QString &to, const QString &why)
{
    throw JobError(QStringLiteral("无法移动 %1 -> %2：%3").arg(native(from), native(to), why));
}

} // namespace

std::optional<FileId> file_id(const QString &path, bool follow_links)
{
#ifdef Q_OS_WIN
    // No access rights are asked for, only the file's identity. FILE_FLAG_BACKUP_SEMANTICS lets a
    // folder be opened, and FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its
    // target.
    const DWORD flags
        = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileW(wide(native(path)),
                           0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr,
                           OPEN_EXISTING,
                           flags,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok)
        return std::nullopt;
    // The 64-bit file index is the high word shifted up 32 bits, ORed with the low word.
    return FileId{info.dwVolumeSerialNumber,
                  (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
#else
    struct stat st;
    const QByteArray p = QFile::encodeName(path);
    // lstat reports on a link itself and stat on what it points to; any failure gives nothing.
    if ((follow_links ? ::stat(p.constData(), &st) : ::lstat(p.constData(), &st)) != 0)
        return std::nullopt;
    return FileId{quint64(st.st_dev), quint64(st.st_ino)};
#endif
}

EntryKind entry_kind(const QString &path)
{
#ifdef Q_OS_WIN
    const DWORD attrs = GetFileAttributesW(wide(native(path)));
    // Only the not-found codes mean nothing is there. Any other failure, such as access denied, is
    // reported as other, so callers treat the entry as something not to overwrite.
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? EntryKind::none
                                                                            : EntryKind::other;
    }
    // A reparse point covers symbolic links and junctions; these, folders and devices all count as
    // other.
    if (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return EntryKind::other;
    return EntryKind::regular;
#else
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? EntryKind::none : EntryKind::other;
    return S_ISREG(st.st_mode) ? EntryKind::regular : EntryKind::other;
#endif
}

bool ffmpeg_takes_literally(QStringView name)
{
    if (name.isEmpty() || name.front() == QLatin1Char('-') || name.front() == QLatin1Char('#'))
        return false;
    for (QChar c : name)
        if (c == QLatin1Char('%') || c == QLatin1Char(':') || is_control(c.unicode()))
            return false;
    // Scans the leading run of scheme characters; the name is refused as a protocol only when a
    // comma ends that run, since a colon was already refused above. "a+b,c" is refused; "my
    // file,1" passes because the space ends the run first; "abc" passes as one whole run.
    qsizetype run = 0;
    while (run < name.size() && scheme_char(name[run]))
        ++run;
    return run == name.size() || name[run] != QLatin1Char(',');
}

OutputNames output_names(const QString &prefix, const QString &ext, const QString &playlist)
{
    OutputNames n{prefix, ext, playlist, prefix, ext, playlist};
    if (!ffmpeg_takes_literally(prefix))
        n.staged_prefix = QStringLiteral("segment");
    // The extension only ever follows "prefix_00000.", so only what ffmpeg expands or a line
    // break can spoil it.
    for (QChar c : ext)
        if (c == QLatin1Char('%') || is_control(c.unicode()))
            n.staged_ext = QStringLiteral("ts");
    if (!ffmpeg_takes_literally(playlist))
        n.staged_playlist = QStringLiteral("playlist.m3u8");
    return n;
}

QString final_segment_name(const QString &staged, const OutputNames &names)
{
    // Strips the staged prefix with its "_" and the "." with the staged extension, keeping the
    // digits. With staged "segment"/"ts" and asked "my clip"/"mpegts", "segment_00012.ts" becomes
    // "my clip_00012.mpegts". Expects a name that list_staged accepted.
    const qsizetype head = names.staged_prefix.size() + 1;
    const qsizetype tail = names.staged_ext.size() + 1;
    return names.prefix + QLatin1Char('_') + staged.mid(head, staged.size() - head - tail)
           + QLatin1Char('.') + names.ext;
}

StagedOutput list_staged(const QString &staging, const OutputNames &names)
{
    StagedOutput out;
    std::vector<std::pair<qulonglong, QString>> found;
    // Hidden and System are included so a name beginning with a dot is still listed; folders are
    // left out.
    const QStringList entries
        = QDir(staging).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString &name : entries) {
        if (const auto n = segment_number(name, names))
            found.emplace_back(*n, name);
        else if (name == names.staged_playlist)
            out.playlist = true;
    }
    // Sorted by number, then by name, rather than as text, so "segment_100000.ts" comes after
    // "segment_99999.ts" although it sorts first as a string.
    std::sort(found.begin(), found.end());
    for (auto &f : found)
        out.segments.append(std::move(f.second));
    return out;
}

std::optional<QString> broken_output(const QString &staging,
                                     const StagedOutput &staged,
                                     const OutputNames &names,
                                     bool make_m3u8)
{
    const QDir dir(staging);
    if (staged.segments.isEmpty())
        return QStringLiteral("ffmpeg 没有写出任何切片。");
    // Any zero-size segment makes the whole output broken; the message names it by its final name,
    // not the staged one.
    for (const QString &s : staged.segments)
        if (QFileInfo(dir.filePath(s)).size() == 0)
            return QStringLiteral("切片 %1 是空文件（磁盘可能已满）。")
                .arg(final_segment_name(s, names));
    if (!make_m3u8)
        return std::nullopt;
    if (!staged.playlist)
        return QStringLiteral("ffmpeg 没有写出播放列表 %1。").arg(names.playlist);
    bool ok = false;
    const QByteArray data = read_all(dir.filePath(names.staged_playlist), &ok);
    if (!ok)
        return QStringLiteral("无法读取播放列表 %1。").arg(names.playlist);
    // A playlist that holds only whitespace counts as empty.
    if (data.trimmed().isEmpty())
        return QStringLiteral("播放列表 %1 是空的（磁盘可能已满）。").arg(names.playlist);
    const Playlist pl = parse_playlist(QString::fromUtf8(data));
    if (!pl.endlist)
        return QStringLiteral("播放列表 %1 不完整：缺少 #EXT-X-ENDLIST。").arg(names.playlist);
    if (pl.entries.isEmpty())
        return QStringLiteral("播放列表 %1 没有列出任何切片。").arg(names.playlist);
    // Every listed name must be one of the staged segment files; a single name the folder lacks
    // marks the output broken.
    const QSet<QString> ours(staged.segments.begin(), staged.segments.end());
    for (const PlaylistEntry &e : pl.entries)
        if (!ours.contains(e.name))
            return QStringLiteral("播放列表 %1 列出的切片 %2 不存在。").arg(names.playlist, e.name);
    return std::nullopt;
}

#ifdef Q_OS_WIN
unsigned long move_file(const QString &from, const QString &to, bool replace)
{
    const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
    // Pauses start at 10 ms and double up to 200 ms (10, 20, 40, 80, 160, then 200 each time).
    // waited is the total slept so far, and the attempt made once it reaches 2000 ms (2110 ms with
    // these steps) is the last.
    DWORD pause = 10;
    for (DWORD waited = 0;; waited += pause, pause = std::min<DWORD>(pause * 2, 200)) {
        if (MoveFileExW(wide(native(from)), wide(native(to)), flags))
            return 0;
        const DWORD code = GetLastError();
        // Access denied is treated as in use, along with sharing and lock violations; any other
        // error returns at once without a wait.
        const bool in_use = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION
                            || code == ERROR_ACCESS_DENIED;
        if (!in_use || waited >= 2000)
            return code;
        Sleep(pause);
    }
}
#endif

void place_file(const QString &from, const QString &to, const std::optional<FileId> &input)
{
    // Looks at the target without following links. If nothing is there, the move goes ahead. A
    // regular file there is replaced unless it is the input: they are compared by FileId, so
    // another name or hard link for the input is caught too. Anything else stops the job.
    switch (entry_kind(to)) {
    case EntryKind::none:
        break;
    case EntryKind::regular:
        if (input && file_id(to, false) == input)
            cannot_place(from, to, QStringLiteral("目标就是输入文件，不能覆盖"));
        break;
    case EntryKind::other:
        cannot_place(from, to, QStringLiteral("目标已存在且不是普通文件（链接或目录），不覆盖"));
    }
#ifdef Q_OS_WIN
    // The replace flag is set, so an existing regular file is overwritten in the one call.
    if (const unsigned long code = move_file(from, to, true))
        cannot_place(from, to, qt_error_string(int(code)));
#else
    // rename() replaces the name, never writes through it: a link planted after the check above
    // is replaced, not followed.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        cannot_place(from, to, qt_error_string(errno));
#endif
}

void write_new_file(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // NewOnly fails when anything already has the name, so an existing file or link there is never
    // written through.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        throw JobError(QStringLiteral("无法写入 %1：%2").arg(native(path), f.errorString()));
    qsizetype done = 0;
    while (done < data.size()) {
        // Loops until every byte is written; a zero or negative count is a failure, and the
        // partial file is closed and removed before throwing.
        const qint64 n = f.write(data.constData() + done, data.size() - done);
        if (n <= 0) {
            const QString why = f.errorString();
            f.close();
            QFile::remove(path);
            throw JobError(QStringLiteral("无法写入 %1：%2").arg(native(path), why));
        }
        done += n;
    }
    // The close is checked as well, and a failure there also removes the file.
    f.close();
    if (f.error() != QFile::NoError) {
        const QString why = f.errorString();
        QFile::remove(path);
        throw JobError(QStringLiteral("无法写入 %1：%2").arg(native(path), why));
    }
}

QStringList place_output(const QString &staging,
                         const QString &outdir,
                         const StagedOutput &staged,
                         const OutputNames &names,
                         bool complete,
                         const std::optional<FileId> &input)
{
    const QDir from(staging);
    const QDir to(outdir);
    QStringList placed;
    for (const QString &s : staged.segments) {
        const QString src = from.filePath(s);
        // For an incomplete job, a zero-size segment is left in the staging folder, so it replaces
        // nothing in the output folder.
        if (!complete && QFileInfo(src).size() == 0)
            continue;
        const QString final_name = final_segment_name(s, names);
        place_file(src, to.filePath(final_name), input);
        placed.append(final_name);
    }
    if (!complete || !staged.playlist)
        return placed;

    const QString src = from.filePath(names.staged_playlist);
    bool ok = false;
    const QString text = QString::fromUtf8(read_all(src, &ok));
    if (!ok)
        throw JobError(QStringLiteral("无法读取 %1").arg(native(src)));
    // Each segment line names the staged file; it becomes the final name, written as a URI.
    const QSet<QString> ours(staged.segments.begin(), staged.segments.end());
    // Split on "\n" only, so a "\r" that ends a line stays part of it; trimming drops it for the
    // lookup, and it is put back after the new name, which keeps CRLF endings.
    const QList<QStringView> lines = QStringView(text).split(QLatin1Char('\n'));
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringView line = lines[i];
        if (i > 0)
            out += QLatin1Char('\n');
        const QStringView bare = line.trimmed();
        // Only a line that is exactly a staged segment name after trimming is replaced; tags,
        // blanks and any other URI are copied unchanged.
        if (!bare.isEmpty() && !bare.startsWith(QLatin1Char('#'))
            && ours.contains(bare.toString())) {
            out += playlist_uri(final_segment_name(bare.toString(), names));
            if (line.endsWith(QLatin1Char('\r')))
                out += QLatin1Char('\r');
        } else {
            out += line;
        }
    }
    // When no line changed, the staged playlist itself is moved. Otherwise the new text first goes
    // to a fresh file beside it, so the staged file is never edited in place.
    QString playlist_src = src;
    if (out != text) {
        playlist_src = from.filePath(QStringLiteral(".rewritten.m3u8"));
        write_new_file(playlist_src, out.toUtf8());
    }
    place_file(playlist_src, to.filePath(names.playlist), input);
    return placed;
}

NameFault file_name_fault(const QString &name)
{
    // Separators are checked first, so a name that holds a slash and is also bad in another way
    // reports separator.
    for (QChar c : name) {
        if (c == QLatin1Char('/'))
            return NameFault::separator;
#ifdef Q_OS_WIN
        if (c == QLatin1Char('\\'))
            return NameFault::separator;
#endif
    }
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return NameFault::not_allowed;
    for (QChar c : name) {
        if (c.unicode() == 0)
            return NameFault::not_allowed;
#ifdef Q_OS_WIN
        if (c.unicode() < 0x20 || QStringView(u"<>:\"|?*").contains(c))
            return NameFault::not_allowed;
#endif
    }
#ifdef Q_OS_WIN
    // Windows drops a trailing dot or space, and keeps device names to itself.
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return NameFault::not_allowed;
    // Windows reserves device names under any extension: "con.txt" and " Com3 .log" both reduce to
    // a device base and are refused.
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList devices{
        QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"), QStringLiteral("NUL")};
    if (devices.contains(base)
        || (base.size() == 4
            && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))
            && base[3] >= QLatin1Char('1') && base[3] <= QLatin1Char('9')))
        return NameFault::not_allowed;
    // Counted in UTF-16 units on Windows, and elsewhere in the bytes QFile::encodeName gives.
    if (name.size() > 255)
        return NameFault::too_long;
#else
    if (QFile::encodeName(name).size() > 255)
        return NameFault::too_long;
#endif
    return NameFault::none;
}

StagingFolder::StagingFolder(const QString &outdir)
{
    // POSIX: made with mode 0700, so that no other user may enter it. Windows: made with the
    // rights it inherits from the output folder, as any file there would be; with the explicit
    // owner-only list QTemporaryDir gives a folder there, it could not be removed again.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const QDir dir(outdir);
    int code = 0;
    // Up to 100 random names, each ".slicer-" plus 8 of the 36 letters and digits. Only a name
    // clash leads to another try; any other error ends the loop at once and is reported.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = QStringLiteral(".slicer-");
        for (int i = 0; i < 8; ++i)
            name += QLatin1Char(letters[QRandomGenerator::system()->bounded(36)]);
        const QString path = dir.filePath(name);
#ifdef Q_OS_WIN
        if (CreateDirectoryW(wide(native(path)), nullptr)) {
            m_path = path;
            return;
        }
        code = int(GetLastError());
        if (code != ERROR_ALREADY_EXISTS)
            break;
#else
        if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0) {
            m_path = path;
            return;
        }
        code = errno;
        if (code != EEXIST)
            break;
#endif
    }
    throw JobError(
        QStringLiteral("无法在 %1 中创建临时目录：%2").arg(native(outdir), qt_error_string(code)));
}

// On Windows, up to 80 attempts 25 ms apart, about two seconds in all; elsewhere one attempt, and
// its failure is ignored.
StagingFolder::~StagingFolder()
{
#ifdef Q_OS_WIN
    // A process that has just ended can hold its working folder for a moment longer (its
    // console host does under wine; a virus scanner may do the same to new files), and Windows
    // refuses to remove a folder in use; so try again for a while.
    for (int attempt = 0; attempt < 80 && !QDir(m_path).removeRecursively(); ++attempt)
        Sleep(25);
#else
    QDir(m_path).removeRecursively();
#endif
}

} // namespace slicer
