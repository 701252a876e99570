#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace slicer {

// How the platform's usual file systems compare names: NTFS and APFS ignore case.
#if defined(Q_OS_WIN) || defined(Q_OS_DARWIN)
inline constexpr Qt::CaseSensitivity file_name_case = Qt::CaseInsensitive;
#else
inline constexpr Qt::CaseSensitivity file_name_case = Qt::CaseSensitive;
#endif

// The most segments one job is assumed to reach; the form checks the name of the last of them.
inline constexpr qulonglong most_segments = 10'000'000;

// The segment template ffmpeg is given: prefix_%05d.ext.
QString seg_pattern(const QString &prefix, const QString &ext);

// The name ffmpeg gives segment `n` under that template: at least five digits, zero-padded.
QString segment_file_name(QStringView prefix, qulonglong n, QStringView ext);

// The number in a name that segment_file_name gives for this prefix and extension, or nothing.
// Exactly what "%05d" writes: five digits, or more without a leading zero.
std::optional<qulonglong> segment_number(QStringView name,
                                         QStringView prefix,
                                         QStringView ext,
                                         Qt::CaseSensitivity cs = Qt::CaseSensitive);

// The longest segment name a job with this prefix and extension can reach.
QString longest_segment_name(QStringView prefix, QStringView ext);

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

    std::optional<qulonglong> staged_number(QStringView staged_name) const
    {
        return segment_number(staged_name, staged_prefix, staged_ext);
    }
    // "stand-in_00012.ts" -> "prefix_00012.ext".
    QString final_name(qulonglong n) const { return segment_file_name(prefix, n, ext); }
};

OutputNames output_names(const QString &prefix, const QString &ext, const QString &playlist);

enum class NameFault {
    none,
    separator,   // it would name a path, not a file in the output folder
    not_allowed, // the system cannot store it as a file name
    too_long,    // longer than a file name may be (255 bytes, or 255 UTF-16 units on Windows)
};

// Whether `name` can be one file's name inside the output folder.
NameFault file_name_fault(const QString &name);
// What the system itself refuses in a name file_name_fault() found plain (no separator, not
// empty, "." or "..", no NUL): segment_names_posix.cpp and segment_names_win.cpp.
NameFault system_name_fault(const QString &name);

} // namespace slicer
