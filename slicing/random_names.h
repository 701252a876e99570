#pragma once

#include "slicing/log_queue.h"
#include "slicing/output_files.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>

namespace slicer {

// Letters a-z, A-Z, then digits 0-9: 62 characters.
inline constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
inline constexpr int alphabet_size = sizeof(alphabet) - 1;

// n characters drawn independently and uniformly from the alphabet by the system's secure source.
QString rand_token(int n = 8);

// Where new tokens come from; tests substitute a predictable one.
using TokenSource = std::function<QString(int)>;

using NameMapping = std::map<QString, QString>;

// Segment names ffmpeg wrote for this prefix and extension, in code-point order. Names are
// matched literally: nothing in the prefix or extension is a pattern.
QStringList collect_segments(const QString &outdir, const QString &prefix, const QString &ext);

// Replaces, in the playlist, every segment line that names a key of `mapping`. The new text is
// written to a new file beside it and renamed over it, so the playlist is never left half
// written, and a full disk is an error, never an emptied playlist.
void rewrite_playlist(const QString &playlist_path, const NameMapping &mapping);

// Renames a file without ever replacing an existing entry. Throws JobError on failure.
void rename_no_replace(const QString &from, const QString &to);

// Gives every segment a random name and updates the playlist to match, logging its steps. Only
// regular files are renamed, never `input`. On failure part-way the renames are undone before
// the error goes on, so the playlist never names a file that is gone. Returns the new name of
// every segment renamed.
NameMapping randomize_segments(const QString &outdir,
                               const QString &prefix,
                               const QString &ext,
                               bool make_m3u8,
                               const QString &playlist_path,
                               LogQueue &log,
                               const TokenSource &token = rand_token,
                               const std::optional<FileId> &input = std::nullopt);

} // namespace slicer
