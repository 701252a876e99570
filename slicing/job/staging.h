#pragma once

#include "slicing/files/safe_files.h"
#include "slicing/files/segment_names.h"
#include "slicing/job/job_error.h"
#include "slicing/media/playlist.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace slicer {

class StopFlag;

// The private folder ffmpeg writes into, inside the output folder so that moving its files out
// is a rename. Only the owner may enter it, it is held and locked for the job's whole life, and
// it records which names its job writes, so that what a job that died leaves in it can be put
// where it belongs by the next one.
class StagingFolder
{
public:
    // Throws JobError when the folder cannot be made.
    StagingFolder(const Dir &out, const OutputNames &names);
    // Removes it, unless it was given up or kept.
    ~StagingFolder();
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    const Dir &dir() const { return m_dir; }
    const QString &name() const { return m_name; }
    // Where it is, for messages and for a child to work in.
    QString path() const { return m_out.path_of(m_name); }

    // Whether the entry under its name in the output folder is still the folder made.
    bool in_place() const;
    // Leaves it and whatever stands at its name alone for good.
    void abandon() { m_state = State::left; }
    // Keeps it with what is in it, for the next job in this folder to place. This job lets go
    // of it as it does of one it abandons: its record is what lets the next job find it.
    void keep() { abandon(); }
    // Removes the files its job put in it through its own handle, then the folder itself; never
    // descends into anything, never follows a link. False, with the folder left, when it cannot
    // or when it holds anything else.
    bool remove();

private:
    enum class State { held, left, removed };
    const Dir &m_out;
    OutputNames m_names;
    QString m_name;
    Dir m_dir;
    State m_state = State::held;
};

// What ffmpeg left in its private folder: its regular files only.
struct StagedOutput
{
    QStringList segments; // staged names in segment order
    bool playlist = false;
};

StagedOutput list_staged(const Dir &staging, const OutputNames &names);

// Why a finished ffmpeg's output cannot count as a result, or nothing when it is whole: no
// segment, an empty one, a missing, empty or unfinished playlist, or one that lists a segment
// that is not there.
std::optional<QString>
broken_output(const Dir &staging, const StagedOutput &staged, const OutputNames &names, bool m3u8);

// A file that could not be moved out for a reason of the system's (the output folder made
// read-only, a disk gone): what is left stays in the private folder, which is kept for the next
// job in the folder to place.
class PlacementError : public JobError
{
public:
    using JobError::JobError;
};

// What placing the segments did.
struct Placement
{
    QStringList placed; // final names, in segment order
    NameMapping names;  // staged name to final name, for each placed
    // A job that did not finish replaces nothing: its segments whose names an earlier file
    // holds are not kept.
    int not_kept = 0;
    // A stop came while a complete job's segments were placed: the rest went to free names
    // only, as a stopped job's do, and the job ends as stopped.
    bool stopped = false;
};

// Moves the segments from the private folder to their final names in the output folder. A
// complete job replaces an earlier regular file of the same name, as ffmpeg's "-y" would, but
// never a link, a folder or anything else, nor a file of the input; an unfinished one (a failure
// or a stop) only moves segments that hold data to names that are free, and so does a complete
// one from the moment `stop` is set. Throws JobError at the first segment that cannot be
// placed; see PlacementError.
Placement place_segments(const Dir &staging,
                         const Dir &out,
                         const StagedOutput &staged,
                         const OutputNames &names,
                         bool complete,
                         const FileSet &input,
                         const StopFlag *stop = nullptr);

// Writes the job's playlist into the output folder, once: ffmpeg's playlist with each segment
// line naming its file under `mapping` (staged name to final name), written as a URI. With
// `platform_line_ends` every line ends as the platform's text files do; otherwise each keeps
// the end ffmpeg gave it. Replaces an earlier regular file, never anything else nor the input.
// Throws JobError.
void place_playlist(const Dir &staging,
                    const Dir &out,
                    const OutputNames &names,
                    const NameMapping &mapping,
                    bool platform_line_ends,
                    const FileSet &input);

// What the private folders of jobs that died had left.
struct Leftovers
{
    int placed = 0;   // segments put back under their names
    int not_kept = 0; // segments whose names later files hold
    // Folders named like a private folder that nothing proves ours, as paths: left untouched.
    QStringList not_ours;
};

// The most a private folder's record can hold.
inline constexpr qint64 record_limit = 64 * 1024;

// The names a private folder's record gives, when it is one this program wrote and names only
// files inside the folders.
std::optional<OutputNames> read_record(const QByteArray &data);

// Finds the private folders in `out` that no running job holds, places their segments as a
// stopped job's would be placed, and removes them. A folder is taken for one only when it is a
// folder of the user's own that nobody else may enter (where the system can tell), holds a
// record this program wrote, and nothing but the files a job of that record writes; every
// other folder, and one a running job holds, is left alone.
Leftovers recover_leftovers(const Dir &out);

} // namespace slicer
