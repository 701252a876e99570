#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <unordered_map>
#include <utility>

namespace slicer {

// One segment line of a media playlist with the duration its #EXTINF gave it.
struct PlaylistEntry
{
    QString uri;          // the line as written, without its line end
    QString name;         // the file it names: the URI with its percent-escapes decoded
    double duration = -1; // from the #EXTINF before it; -1 when there was none
};

// What this program needs to know of an HLS media playlist.
struct Playlist
{
    bool header = false; // starts with #EXTM3U
    std::optional<double> target_duration;
    bool endlist = false;
    // It lists variant playlists (#EXT-X-STREAM-INF), not segments: a master playlist.
    bool master = false;
    QList<PlaylistEntry> entries;
    // What a bounded read left out: the bytes after the point where it stopped, and the lines
    // too long to name a file, skipped.
    qint64 unread_bytes = 0;
    qint64 long_lines = 0;

    bool whole() const { return unread_bytes == 0 && long_lines == 0; }
};

// How much of a playlist from outside is read: enough for any job's, bounded so that a hostile
// or broken one costs neither time nor memory.
struct PlaylistBounds
{
    qsizetype entries = 100'000;
    qsizetype line_bytes = 4096; // a path as long as a system allows
    qint64 bytes = 16 << 20;
};

// Reads a playlist's text; CR LF, a lone CR and LF all end a line. A line is a tag when it
// begins with "#", blank when it holds only white space, and otherwise names a segment exactly
// as written: a name may begin or end with a space, as ffmpeg writes it.
Playlist parse_playlist(QStringView text);

// The longest playlist this program reads; far more than a job of 10,000,000 segments writes.
inline constexpr qint64 playlist_limit = 1ll << 30;

// Reads the lines of a playlist one at a time, as parse_playlist does.
class PlaylistParser
{
public:
    // Whether `line` names a segment: neither a tag nor blank.
    static bool is_entry(QStringView line);

    void line(QStringView line);
    Playlist &playlist() { return m_pl; }

private:
    Playlist m_pl;
    double m_pending = -1;
    bool m_first = true;
};

// Reads the bytes of a playlist of `total_bytes` a piece at a time, in order, up to `bounds`,
// and counts what they leave out. Whoever holds the bytes feeds them in; it touches no file.
class PlaylistReader
{
public:
    PlaylistReader(const PlaylistBounds &bounds, qint64 total_bytes);

    // How far the bytes fed in reach, and how many more the byte bound lets in.
    qint64 offset() const { return m_offset; }
    qint64 room() const { return m_bounds.bytes - m_offset; }

    // The next piece; false when a bound ended the read there, which take() then gives.
    bool read(QByteArrayView piece);
    // Ends the read before the line being read, which counts as unread with all after it.
    Playlist cut();
    // Ends the read at the end of the bytes: the last line needs no line end.
    Playlist finish();
    Playlist take() { return std::move(m_parser.playlist()); }

private:
    bool end_line(qint64 at);

    PlaylistBounds m_bounds;
    qint64 m_total;
    PlaylistParser m_parser;
    // The bytes of the line being read so far; its start, for what is left unread.
    QByteArray m_line;
    qint64 m_line_start = 0;
    bool m_too_long = false;
    qint64 m_offset = 0;
};

// How a file beside the playlist is written as a line of it. A player resolves each line as a
// URI reference, so a name it would misread (a leading "#" is a tag, "%" starts an escape,
// "?" and "#" end the path, ":" names a scheme, control characters are dropped, white space at
// the ends is trimmed) is percent-encoded whole. Every other name is written as it is: players
// encode spaces and non-ASCII letters themselves, and ffmpeg reads local names bare.
QString playlist_uri(const QString &file_name);

// The file name a playlist line stands for; a "%" that does not start a valid escape is taken
// as it is.
QString file_name_from_uri(QStringView uri);

// Old file name to new file name, bare names. A hash, reserved where the count is known: a
// job builds one entry per segment and looks each up once, and never needs them in order.
using NameMapping = std::unordered_map<QString, QString>;

// A playlist's text with every segment line that names a key of `mapping` naming its new file
// instead. A line names a key as written or, failing that, trimmed: a hand-edited " a.ts "
// still counts. Tags and every other line stay as they are. With `platform_line_ends` every
// line ends as the platform's text files do (CR LF on Windows) and a rewritten last line gains
// its end; otherwise each line keeps its own.
QString
rewrite_playlist_text(QStringView text, const NameMapping &mapping, bool platform_line_ends);

} // namespace slicer

// Moved by their bytes when a list of a hundred thousand grows, not copied one by one.
Q_DECLARE_TYPEINFO(slicer::PlaylistEntry, Q_RELOCATABLE_TYPE);
