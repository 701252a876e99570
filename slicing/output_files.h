#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace slicer {

// Which file an entry is, independent of the name it is reached by: device and inode on POSIX,
// volume serial number and file index on Windows.
struct FileId
{
    quint64 device = 0;
    quint64 node = 0;
    bool operator==(const FileId &) const = default;
};

// The file at `path`; with follow_links off, a link is taken as itself.
std::optional<FileId> file_id(const QString &path, bool follow_links);

enum class EntryKind { none, regular, other };

// What stands at `path`, links not followed: nothing, a regular file, or anything else (a link,
// a folder, a device...).
EntryKind entry_kind(const QString &path);

// Whether ffmpeg takes `name` as a plain file name in its working directory. It expands "%"
// sequences in output names, reads a leading "-" as an option and "proto:" or "proto," as a
// protocol; its playlist would split a name with a line break over two lines, and a line
// beginning with "#" is a tag.
bool ffmpeg_takes_literally(QStringView name);

// The names the user asked for, and the ones ffmpeg writes under in its private folder: the
// same where ffmpeg takes them literally, harmless stand-ins where it would not.
struct OutputNames
{
    QString prefix;
    QString ext;
    QString playlist;
    QString staged_prefix;
    QString staged_ext;
    QString staged_playlist;
};

OutputNames output_names(const QString &prefix, const QString &ext, const QString &playlist);

// What ffmpeg left in its private folder.
struct StagedOutput
{
    QStringList segments; // staged names in segment order
    bool playlist = false;
};

StagedOutput list_staged(const QString &staging, const OutputNames &names);

// "stand-in_00012.ts" -> "prefix_00012.ext".
QString final_segment_name(const QString &staged, const OutputNames &names);

// Why a finished ffmpeg's output cannot count as a result, or nothing when it is whole: no
// segment, an empty one, a missing, empty or unfinished playlist, or one that lists a segment
// that is not there.
std::optional<QString> broken_output(const QString &staging,
                                     const StagedOutput &staged,
                                     const OutputNames &names,
                                     bool make_m3u8);

// Moves a finished file to its final name. A regular file already there is replaced, as ffmpeg's
// "-y" would; a link, a folder or anything else is never replaced, nor is the input itself.
// Throws JobError.
void place_file(const QString &from, const QString &to, const std::optional<FileId> &input);

#ifdef Q_OS_WIN
// MoveFileExW, tried again for up to two seconds while the file is in use: a virus scanner or
// the search indexer opens a file that has just been written, and for that moment Windows
// refuses to rename it. Returns 0, or the last error code.
unsigned long move_file(const QString &from, const QString &to, bool replace);
#endif

// Writes `data` to a new file, unbuffered, checking every write and the close, so that a full
// disk is an error rather than a short file. Throws JobError and removes what it wrote.
void write_new_file(const QString &path, const QByteArray &data);

// A private folder for ffmpeg to write into, inside the output folder so that moving its files
// out is a rename. Only the owner may enter it, so nobody can plant links in it. It is removed,
// with anything left in it, when this object goes.
class StagingFolder
{
public:
    // Throws JobError when the folder cannot be made.
    explicit StagingFolder(const QString &outdir);
    ~StagingFolder();
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    const QString &path() const { return m_path; }

private:
    QString m_path;
};

} // namespace slicer

namespace slicer {

// Moves ffmpeg's files from its private folder to their final names in the output folder. For a
// complete job: every segment, then the playlist rewritten to name them. Otherwise (a failure or
// a stop) only the segments that hold data and no playlist, so that an earlier playlist stays as
// it was. Returns the final names of the segments placed, in order. Throws JobError at the first
// file that cannot be placed.
QStringList place_output(const QString &staging,
                         const QString &outdir,
                         const StagedOutput &staged,
                         const OutputNames &names,
                         bool complete,
                         const std::optional<FileId> &input);

} // namespace slicer

namespace slicer {

enum class NameFault {
    none,
    separator,   // it would name a path, not a file in the output folder
    not_allowed, // the system cannot store it as a file name
    too_long,    // longer than a file name may be (255 bytes, or 255 UTF-16 units on Windows)
};

// Whether `name` can be one file's name inside the output folder.
NameFault file_name_fault(const QString &name);

} // namespace slicer
