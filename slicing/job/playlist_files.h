#pragma once

// The playlists this program reads from files: its own output's, and the input's when it is one.
// The text itself is read by media/playlist.h.

#include "slicing/files/safe_files.h"
#include "slicing/media/playlist.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace slicer {

class StopFlag;

// Reads the playlist `name` in `dir` a piece at a time, up to `bounds`, and says what it left
// out; nothing when it cannot be read or is not a regular file. A stop ends the read early, as
// a bound would.
std::optional<Playlist> read_playlist(const Dir &dir,
                                      const QString &name,
                                      const PlaylistBounds &bounds = {},
                                      const StopFlag *stop = nullptr);
std::optional<Playlist>
read_playlist(const ReadFile &file, const PlaylistBounds &bounds, const StopFlag *stop = nullptr);

// The files a playlist plays, as far as they were followed.
struct PlayedFiles
{
    QStringList files;
    // False when a bound was reached: more files may be played than are listed.
    bool whole = true;
};

// The most files an input playlist may play, those of the playlists it names included.
inline constexpr qsizetype most_played_files = 100'000;

// When `path` is a playlist, the local files it plays, and those of the playlists it names
// (each followed once, two levels deep), as paths; nothing for any other file.
PlayedFiles files_played_by(const QString &path);

// The input and, when it is a playlist, the local files it plays (and those of the playlists
// it names), by identity: what no output of a job may replace. `whole` is set to false when
// the playlist played more than could be followed.
FileSet input_files(const QString &input, bool *whole = nullptr);

} // namespace slicer
