#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace slicer {

// One segment line of a media playlist with the duration its #EXTINF gave it.
struct PlaylistEntry
{
    QString uri;          // the line as written, trimmed
    QString name;         // the file it names: the URI with its percent-escapes decoded
    double duration = -1; // from the #EXTINF before it; -1 when there was none
};

// What this program needs to know of an HLS media playlist.
struct Playlist
{
    bool header = false; // starts with #EXTM3U
    std::optional<double> target_duration;
    bool endlist = false;
    QList<PlaylistEntry> entries;
};

// Reads a playlist's text; CR LF, a lone CR and LF all end a line.
Playlist parse_playlist(QStringView text);

// Reads a playlist file; nothing when it cannot be read.
std::optional<Playlist> read_playlist(const QString &path);

// How a file beside the playlist is written as a line of it. A player resolves each line as a
// URI reference, so a name it would misread (a leading "#" is a tag, "%" starts an escape,
// "?" and "#" end the path, ":" names a scheme, control characters are dropped, white space at
// the ends is trimmed) is percent-encoded whole. Every other name is written as it is: players
// encode spaces and non-ASCII letters themselves, and ffmpeg reads local names bare.
QString playlist_uri(const QString &file_name);

// The file name a playlist line stands for; a "%" that does not start a valid escape is taken
// as it is.
QString file_name_from_uri(QStringView uri);

} // namespace slicer
