/*
 * Reads playlists within bounds and finds the local files a playlist plays. read_playlist feeds a
 * file in pieces to a PlaylistReader, which decides when to cut. add_played_files walks nested
 * playlists through it, and one PlayedWalk is shared across the whole walk. input_files turns the
 * input and everything it plays into file identities.
 */
#include "slicing/job/playlist_files.h"

#include "slicing/stop_flag.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace slicer {

namespace {

bool is_url(QStringView uri)
{
    const qsizetype colon = uri.indexOf(u':');
    if (colon <= 1) // none, or a drive letter
        return false;
    for (QChar c : uri.left(colon))
        if (!(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.'))
            return false;
    return true;
}

bool is_playlist_head(const QByteArray &head)
{
    return head.startsWith("#EXTM3U") || head.startsWith("\xEF\xBB\xBF#EXTM3U");
}

// The files seen so far, by identity, so that a playlist that names itself, or two that name
// each other, are read once.
struct PlayedWalk
{
    FileSet seen;
    PlayedFiles found;
};

void add_played_files(const QString &path, int depth, PlayedWalk &walk)
{
    const QFileInfo info(path);
    const auto dir = Dir::open(info.absolutePath());
    if (!dir)
        return;
    const Entry e = dir->entry(info.fileName());
    // Inserting the identity before reading breaks cycles: a file met again, by any path, is
    // skipped.
    if (e.kind != EntryKind::regular || !walk.seen.insert(e.id).second)
        return;
    Opened o = dir->open_read(info.fileName());
    if (o.fault != OpenFault::none)
        return;
    // Only a playlist plays other files; a video's bytes are not read past the first line.
    if (!is_playlist_head(o.file.read_at(0, 16)))
        return;
    PlaylistBounds bounds;
    // One more than the room left, so a list that would pass the cap still reaches the check below
    // and marks the walk not whole.
    bounds.entries = most_played_files - walk.found.files.size() + 1;
    const auto pl = read_playlist(o.file, bounds);
    if (!pl)
        return;
    if (!pl->whole())
        walk.found.whole = false;
    const QDir base(info.absolutePath());
    for (const PlaylistEntry &entry : pl->entries) {
        // Once anything is cut, including by a nested walk, no further entry is added.
        if (!walk.found.whole)
            return;
        if (is_url(entry.uri))
            continue;
        if (walk.found.files.size() == most_played_files) {
            walk.found.whole = false;
            return;
        }
        const QString listed = base.filePath(entry.name);
        walk.found.files.append(listed);
        // Only depths 0 and 1 recurse, so at most three levels of playlists are read; a nested
        // playlist is listed before its own entries.
        if (depth < 2 && entry.name.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive))
            add_played_files(listed, depth + 1, walk);
    }
}

} // namespace

std::optional<Playlist>
read_playlist(const ReadFile &file, const PlaylistBounds &bounds, const StopFlag *stop)
{
    constexpr qint64 piece = 256 * 1024;
    PlaylistReader reader(bounds, file.size());
    while (reader.offset() < file.size()) {
        // Running out of room, or a stop, returns what was read so far as a cut playlist.
        if (reader.room() <= 0 || (stop && stop->is_set()))
            return reader.cut();
        bool ok = false;
        const QByteArray bytes = file.read_at(reader.offset(), std::min(piece, reader.room()), &ok);
        if (!ok)
            return std::nullopt;
        // An empty read before the known size means the file ended early, so the reader finishes
        // with what it has.
        if (bytes.isEmpty())
            break;
        if (!reader.read(bytes))
            return reader.take();
    }
    return reader.finish();
}

std::optional<Playlist> read_playlist(const Dir &dir,
                                      const QString &name,
                                      const PlaylistBounds &bounds,
                                      const StopFlag *stop)
{
    const Opened o = dir.open_read(name);
    if (o.fault != OpenFault::none)
        return std::nullopt;
    return read_playlist(o.file, bounds, stop);
}

PlayedFiles files_played_by(const QString &path)
{
    PlayedWalk walk;
    add_played_files(path, 0, walk);
    return std::move(walk.found);
}

FileSet input_files(const QString &input, bool *whole)
{
    FileSet set;
    if (const auto id = file_id(input))
        set.insert(*id);
    const PlayedFiles played = files_played_by(input);
    for (const QString &file : played.files)
        if (const auto id = file_id(file))
            set.insert(*id);
    if (whole)
        *whole = played.whole;
    return set;
}

} // namespace slicer
