#include "slicing/job/staging.h"

#include "slicing/files/segment_names.h"
#include "slicing/job/job_shared.h"

#include <QRandomGenerator>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace slicer {

namespace {

constexpr QLatin1StringView folder_head(".slicer-");
constexpr int folder_token = 8;
// What the folder holds besides ffmpeg's output. No name ffmpeg writes can take either: neither
// has a segment number, nor ends in ".m3u8".
constexpr QLatin1StringView manifest_name(".slicer-names");
constexpr QLatin1StringView rewritten_name(".slicer-playlist");

bool private_folder_name(const QString &name)
{
    if (name.size() != folder_head.size() + folder_token || !name.startsWith(folder_head))
        return false;
    for (QChar c : QStringView(name).mid(folder_head.size()))
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')))
            return false;
    return true;
}

// The record's first line: a folder whose record does not begin with it was not made by this
// program, whatever its name.
constexpr char record_format[] = "simple-slicer private folder 1";

QByteArray encode_names(const OutputNames &n)
{
    QByteArray out = QByteArray(record_format) + '\n';
    for (const QString *s :
         {&n.prefix, &n.ext, &n.playlist, &n.staged_prefix, &n.staged_ext, &n.staged_playlist})
        out += QUrl::toPercentEncoding(*s) + '\n';
    return out;
}

[[noreturn]] void cannot_move(const Dir &from,
                              const QString &name,
                              const Dir &to,
                              const QString &target,
                              const QString &why,
                              bool system)
{
    const QString text
        = QStringLiteral("无法移动 %1 -> %2：%3").arg(from.path_of(name), to.path_of(target), why);
    if (system)
        throw PlacementError(text);
    throw JobError(text);
}

// A regular file may be replaced, unless it is part of the input; anything else never.
void check_replaceable(const Dir &from,
                       const QString &name,
                       const Dir &out,
                       const QString &target,
                       const FileSet &input)
{
    const Entry e = out.entry(target);
    if (e.kind == EntryKind::none)
        return;
    if (e.kind != EntryKind::regular)
        cannot_move(from,
                    name,
                    out,
                    target,
                    QStringLiteral("目标已存在且不是普通文件（链接或目录），不覆盖"),
                    false);
    if (input.contains(e.id))
        cannot_move(from,
                    name,
                    out,
                    target,
                    QStringLiteral("目标是输入文件或输入播放列表中的切片，不能覆盖"),
                    false);
}

// Whether `name` in a private folder is one this program or ffmpeg put there for a job of these
// names: the record, a segment, the playlist, ffmpeg's temporary playlist, or the rewritten one.
bool job_file(const QString &name, const OutputNames &n)
{
    return name == manifest_name || name == rewritten_name || n.staged_number(name)
           || (!n.staged_playlist.isEmpty()
               && (name == n.staged_playlist || name == n.staged_playlist + QLatin1String(".tmp")));
}

// Removes a private folder through its own handle: the files its job put there, then the
// folder. Anything else in it keeps it where it is.
bool remove_private_folder(const Dir &out, const QString &name, Dir &dir, const OutputNames &names)
{
    const Entry here = out.entry(name);
    if (here.kind != EntryKind::directory || !(here.id == dir.id()))
        return false;
    const auto listed = dir.list_kinds();
    if (!listed)
        return false;
    bool left = false;
    for (const Dir::Listed &l : *listed)
        if (l.kind != EntryKind::regular || !job_file(l.name, names)
            || dir.remove_file(l.name) != 0)
            left = true;
    if (left)
        return false;
    return out.remove_folder(name, dir) == 0;
}

// The bytes of the regular file `name` in `dir` when it is no longer than `limit`.
std::optional<QByteArray> read_regular(const Dir &dir, const QString &name, qint64 limit)
{
    const Opened o = dir.open_read(name);
    return o.fault == OpenFault::none ? o.file.read_all(limit) : std::nullopt;
}

// The staged segments among `listed`, regular files in segment order.
QStringList segments_in(const QList<Dir::Listed> &listed, const OutputNames &n)
{
    std::vector<std::pair<qulonglong, QString>> found;
    for (const Dir::Listed &l : listed)
        if (l.kind == EntryKind::regular)
            if (const auto number = n.staged_number(l.name))
                found.emplace_back(*number, l.name);
    std::sort(found.begin(), found.end());
    QStringList out;
    out.reserve(qsizetype(found.size()));
    for (auto &f : found)
        out.append(std::move(f.second));
    return out;
}

} // namespace

StagingFolder::StagingFolder(const Dir &out, const OutputNames &names)
    : m_out(out)
    , m_names(names)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    int code = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = folder_head;
        for (int i = 0; i < folder_token; ++i)
            name += QLatin1Char(letters[QRandomGenerator::system()->bounded(36)]);
        // POSIX: made with mode 0700, so that no other user may enter it. Windows: with the
        // rights it inherits from the output folder, as any file there would be.
        code = out.make_folder(name);
        if (name_taken_error(code))
            continue;
        if (code != 0)
            break;
        // Another job in this folder may have taken the new folder for a dead job's before we
        // held it (it then removes it): only a folder we hold, locked, still under its name and
        // still empty is ours.
        auto dir = out.open_folder(name, Dir::Hold::pinned, &code);
        if (!dir) {
            if (missing_error(code))
                continue;
            break;
        }
        const auto inside = dir->list(&code);
        if (!dir->try_lock() || !(out.entry(name).id == dir->id()) || !inside || !inside->isEmpty())
            continue;
        code = dir->write_new(manifest_name, encode_names(names));
        if (code != 0) {
            remove_private_folder(out, name, *dir, names);
            break;
        }
        m_dir = std::move(*dir);
        m_name = name;
        return;
    }
    throw JobError(
        QStringLiteral("无法在 %1 中创建临时目录：%2").arg(out.path(), error_text(code)));
}

StagingFolder::~StagingFolder()
{
    if (m_state == State::held)
        remove();
}

bool StagingFolder::in_place() const
{
    const Entry e = m_out.entry(m_name);
    return e.kind == EntryKind::directory && e.id == m_dir.id();
}

bool StagingFolder::remove()
{
    if (m_state != State::held)
        return m_state == State::removed;
    m_state = remove_private_folder(m_out, m_name, m_dir, m_names) ? State::removed : State::left;
    return m_state == State::removed;
}

StagedOutput list_staged(const Dir &staging, const OutputNames &names)
{
    StagedOutput out;
    const QList<Dir::Listed> entries = staging.list_kinds().value_or(QList<Dir::Listed>());
    out.segments = segments_in(entries, names);
    for (const Dir::Listed &l : entries)
        if (l.name == names.staged_playlist && l.kind == EntryKind::regular)
            out.playlist = true;
    return out;
}

std::optional<QString>
broken_output(const Dir &staging, const StagedOutput &staged, const OutputNames &names, bool m3u8)
{
    if (staged.segments.isEmpty())
        return QStringLiteral("ffmpeg 没有写出任何切片。");
    for (const QString &s : staged.segments)
        if (staging.entry(s).size == 0)
            return QStringLiteral("切片 %1 是空文件（磁盘可能已满）。")
                .arg(names.final_name(*names.staged_number(s)));
    if (!m3u8)
        return std::nullopt;
    if (!staged.playlist)
        return QStringLiteral("ffmpeg 没有写出播放列表 %1。").arg(names.playlist);
    const auto data = read_regular(staging, names.staged_playlist, playlist_limit);
    if (!data)
        return QStringLiteral("无法读取播放列表 %1。").arg(names.playlist);
    if (data->trimmed().isEmpty())
        return QStringLiteral("播放列表 %1 是空的（磁盘可能已满）。").arg(names.playlist);
    const Playlist pl = parse_playlist(QString::fromUtf8(*data));
    if (!pl.endlist)
        return QStringLiteral("播放列表 %1 不完整：缺少 #EXT-X-ENDLIST。").arg(names.playlist);
    if (pl.entries.isEmpty())
        return QStringLiteral("播放列表 %1 没有列出任何切片。").arg(names.playlist);
    const QSet<QString> ours(staged.segments.begin(), staged.segments.end());
    for (const PlaylistEntry &e : pl.entries)
        if (!ours.contains(e.name))
            return QStringLiteral("播放列表 %1 列出的切片 %2 不存在。").arg(names.playlist, e.name);
    return std::nullopt;
}

Placement place_segments(const Dir &staging,
                         const Dir &out,
                         const StagedOutput &staged,
                         const OutputNames &names,
                         bool complete,
                         const FileSet &input,
                         const StopFlag *stop)
{
    Placement result;
    result.placed.reserve(staged.segments.size());
    result.names.reserve(staged.segments.size());
    // A complete job's segments were all found to hold data before they were placed.
    const bool none_empty = complete;
    for (const QString &s : staged.segments) {
        // Looked at for every file: a stop is heard within one rename.
        if (complete && stop && stop->is_set()) {
            complete = false;
            result.stopped = true;
        }
        const QString final_name = names.final_name(*names.staged_number(s));
        if (complete) {
            // Most names are free; only a taken one needs a look at what holds it.
            int code = staging.move(s, out, final_name, false);
            if (name_taken_error(code)) {
                check_replaceable(staging, s, out, final_name, input);
                code = staging.move(s, out, final_name, true);
            }
            if (code != 0)
                cannot_move(staging, s, out, final_name, error_text(code), true);
        } else {
            if (!none_empty && staging.entry(s).size == 0)
                continue;
            // The name refuses the move when it is taken: whatever holds it stays.
            if (const int code = staging.move(s, out, final_name, false)) {
                if (!name_taken_error(code))
                    cannot_move(staging, s, out, final_name, error_text(code), true);
                ++result.not_kept;
                continue;
            }
        }
        result.placed.append(final_name);
        result.names.emplace(s, final_name);
    }
    return result;
}

void place_playlist(const Dir &staging,
                    const Dir &out,
                    const OutputNames &names,
                    const NameMapping &mapping,
                    bool platform_line_ends,
                    const FileSet &input)
{
    const QString &staged = names.staged_playlist;
    const auto data = read_regular(staging, staged, playlist_limit);
    if (!data)
        throw JobError(QStringLiteral("无法读取 %1").arg(staging.path_of(staged)));
    const QString text = QString::fromUtf8(*data);
    const QString rewritten = rewrite_playlist_text(text, mapping, platform_line_ends);
    QString source = staged;
    if (rewritten != text) {
        // Written beside ffmpeg's, in the private folder, then moved over the old one in one
        // step: the playlist is never half written, and a full disk leaves the old one whole.
        source = rewritten_name;
        if (const int code = staging.write_new(source, rewritten.toUtf8()))
            throw JobError(
                QStringLiteral("无法写入 %1：%2").arg(staging.path_of(source), error_text(code)));
    }
    check_replaceable(staging, source, out, names.playlist, input);
    if (const int code = staging.move(source, out, names.playlist, true))
        cannot_move(staging, source, out, names.playlist, error_text(code), true);
}

std::optional<OutputNames> read_record(const QByteArray &data)
{
    const QList<QByteArray> lines = data.split('\n');
    if (lines.size() != 8 || lines.front() != record_format || !lines.back().isEmpty())
        return std::nullopt;
    OutputNames n;
    QString *fields[]
        = {&n.prefix, &n.ext, &n.playlist, &n.staged_prefix, &n.staged_ext, &n.staged_playlist};
    for (int i = 0; i < 6; ++i)
        *fields[i] = QUrl::fromPercentEncoding(lines[i + 1]);
    // Names that could reach outside the folders, or that no job of this program writes: a
    // job's stand-ins follow from the names it was given, and those were checked before it
    // began.
    const OutputNames made = output_names(n.prefix, n.ext, n.playlist);
    if (made.staged_prefix != n.staged_prefix || made.staged_ext != n.staged_ext
        || made.staged_playlist != n.staged_playlist
        || file_name_fault(longest_segment_name(n.prefix, n.ext)) != NameFault::none
        || !plain_name(n.final_name(0)) || !plain_name(n.staged_prefix + u'_' + n.staged_ext)
        || (!n.staged_playlist.isEmpty()
            && (!plain_name(n.staged_playlist) || n.staged_number(n.staged_playlist)
                || n.staged_playlist == manifest_name || n.staged_playlist == rewritten_name)))
        return std::nullopt;
    return n;
}

Leftovers recover_leftovers(const Dir &out)
{
    Leftovers total;
    const auto entries = out.list();
    if (!entries)
        return total;
    for (const QString &name : *entries) {
        if (!private_folder_name(name) || out.entry(name).kind != EntryKind::directory)
            continue;
        // Held by a running job (another window, another program): not ours to touch.
        auto dir = out.open_folder(name, Dir::Hold::claimed);
        if (!dir || !dir->try_lock() || !(out.entry(name).id == dir->id()))
            continue;
        // Ours only when it is made as this program makes its folders, holds the record this
        // program writes, and holds nothing but what a job of that record writes. Anything else
        // is somebody's folder that only looks like ours, and is not touched at all.
        const auto inside = dir->list_kinds();
        std::optional<OutputNames> names;
        if (dir->private_to_user() && inside)
            if (const auto data = read_regular(*dir, manifest_name, record_limit))
                names = read_record(*data);
        const bool ours = names && std::all_of(inside->begin(), inside->end(), [&](const auto &l) {
                              return l.kind == EntryKind::regular && job_file(l.name, *names);
                          });
        if (!ours) {
            total.not_ours.append(out.path_of(name));
            continue;
        }
        bool stuck = false;
        for (const QString &f : segments_in(*inside, *names)) {
            if (dir->entry(f).size == 0)
                continue;
            const int code = dir->move(f, out, names->final_name(*names->staged_number(f)), false);
            if (code == 0) {
                ++total.placed;
            } else if (name_taken_error(code)) {
                ++total.not_kept;
            } else {
                stuck = true; // kept for a later job, when the folder can be written again
                break;
            }
        }
        if (!stuck)
            remove_private_folder(out, name, *dir, *names);
    }
    return total;
}

} // namespace slicer
