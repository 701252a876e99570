#pragma once

#include "slicing/files/safe_files.h"
#include "slicing/job/job_error.h"
#include "slicing/media/playlist.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace slicer {

class StopFlag;

// Letters a-z, A-Z, then digits 0-9: 62 characters.
inline constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
inline constexpr int alphabet_size = sizeof(alphabet) - 1;

// How many letters and digits a random segment name has before its extension.
inline constexpr int random_name_length = 8;

// n characters drawn independently and uniformly from the alphabet by the system's secure source.
QString rand_token(int n = random_name_length);

// Where new tokens come from; tests substitute a predictable one.
using TokenSource = std::function<QString(int)>;

// Segment names ffmpeg wrote for this prefix and extension, in code-point order: the names
// "prefix_" + its number + "." + ext, or when there is none, every "prefix_*.ext". Names are
// matched literally: nothing in the prefix or extension is a pattern.
QStringList collect_segments(const QStringList &names, const QString &prefix, const QString &ext);

struct RandomizeRequest
{
    const Dir &out;
    QString prefix;
    QString ext;
    // Never renamed, whatever they are called.
    const FileSet &input;
    TokenSource token = rand_token;
    // Once set, no further file is renamed: what was renamed stays so, for the playlist to name.
    const StopFlag *stop = nullptr;
};

// A renaming that failed part-way and was undone as far as it could be: `kept` holds the
// renames that could not be undone, which the playlist must name.
class RandomizeError : public JobError
{
public:
    RandomizeError(QString message, NameMapping kept)
        : JobError(std::move(message))
        , kept(std::move(kept))
    {
    }
    NameMapping kept;
};

// Gives every segment in the output folder a random name of random_name_length letters and
// digits with the same extension, never replacing an entry. Only regular files are renamed, never
// the input. Returns old name to new name, of every file renamed before a stop. On failure part-way
// the renames are undone before RandomizeError goes on.
NameMapping randomize_segments(const RandomizeRequest &request);

// Gives the files of `renamed` (old name to new name) their old names back, never replacing an
// entry; returns the renames that could not be undone.
NameMapping undo_renames(const Dir &out, const NameMapping &renamed);

} // namespace slicer
