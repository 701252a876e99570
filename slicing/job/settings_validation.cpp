#include "slicing/job/settings_validation.h"

#include "slicing/files/native_path.h"
#include "slicing/files/safe_files.h"
#include "slicing/files/segment_names.h"
#include "slicing/job/job_messages.h"
#include "slicing/job/playlist_files.h"
#include "slicing/job/random_names.h"
#include "slicing/job/tools.h"
#include "slicing/media/numbers.h"
#include "slicing/media/playlist.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <filesystem>
#include <system_error>

namespace slicer {

std::optional<QString> make_folder(const QString &dir)
{
    const std::filesystem::path path = native_path(dir);
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (!ec && QFileInfo(dir).isDir())
        return std::nullopt;
    if (!ec)
        return QStringLiteral("路径已存在，但不是目录");
    // Compared as conditions, so that Windows' own error codes match too.
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        return QStringLiteral("没有权限");
    if (ec == std::errc::file_exists || ec == std::errc::not_a_directory)
        return QStringLiteral("路径中有同名的文件，不是目录");
    if (ec == std::errc::read_only_file_system)
        return QStringLiteral("文件系统是只读的");
    if (ec == std::errc::no_space_on_device)
        return QStringLiteral("磁盘已满");
    if (ec == std::errc::filename_too_long)
        return QStringLiteral("路径太长");
    return QString::fromLocal8Bit(ec.message());
}

namespace {

// Whether the file at `path` is one that the job writes: in the output folder, under the name
// of one of its segments or of its playlist.
bool written_by_the_job(const QString &path,
                        const std::optional<FileId> &outdir,
                        const QString &prefix,
                        const QString &ext,
                        bool make_m3u8,
                        const QString &playlist_name)
{
    const QFileInfo info(path);
    if (!outdir || file_id(info.absolutePath()) != outdir)
        return false;
    const QString name = info.fileName();
    if (make_m3u8 && name.compare(playlist_name, file_name_case) == 0)
        return true;
    return segment_number(name, prefix, ext, file_name_case).has_value();
}

QString name_message(NameFault fault, bool playlist)
{
    switch (fault) {
    case NameFault::none:
        break;
    case NameFault::separator:
        return playlist ? form_messages::playlist_separator() : form_messages::segment_separator();
    case NameFault::not_allowed:
        return playlist ? form_messages::playlist_not_allowed()
                        : form_messages::segment_not_allowed();
    case NameFault::too_long:
        return playlist ? form_messages::playlist_too_long() : form_messages::segment_too_long();
    }
    return {};
}

// The fields after the video and the folder, each read in the form's order: the duration,
// the extension, ffmpeg, the playlist's name (corrected in the form when it is empty or has no
// ".m3u8") and the prefix. Nothing, with the error, at the first that is wrong.
std::optional<JobSettings> read_fields(const FormValues &form,
                                       const QString &inp,
                                       const QString &outdir,
                                       ValidationOutcome &result)
{
    const auto sec = parse_number(form.seconds);
    if (!sec || !std::isfinite(*sec) || *sec <= 0) {
        result.error = form_messages::bad_duration();
        return std::nullopt;
    }

    QString ext = form.ext.trimmed();
    while (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    if (ext.isEmpty()) {
        result.error = form_messages::empty_ext();
        return std::nullopt;
    }

    const QString found = find_ffmpeg(form.ffmpeg.trimmed());
    if (found.isEmpty()) {
        result.error = form_messages::no_ffmpeg();
        return std::nullopt;
    }
    const QString ffmpeg = QDir::toNativeSeparators(QFileInfo(found).absoluteFilePath());

    QString playlist_name = form.playlist_name.trimmed();
    if (form.make_m3u8) {
        if (playlist_name.isEmpty()) {
            playlist_name = job_messages::default_playlist();
            result.playlist_name_update = playlist_name;
        }
        if (!playlist_name.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive)) {
            playlist_name += QLatin1String(".m3u8");
            result.playlist_name_update = playlist_name;
        }
    }

    QString prefix = form.prefix.trimmed();
    if (prefix.isEmpty())
        prefix = path_stem(inp);

    return JobSettings{.inp = inp,
                       .outdir = outdir,
                       .sec = *sec,
                       .ext = ext,
                       .ffmpeg = ffmpeg,
                       .strict = form.strict,
                       .make_m3u8 = form.make_m3u8,
                       .playlist_name = playlist_name,
                       .prefix = prefix,
                       .random_mode = form.random};
}

// Why the job's names cannot be files in the output folder, or would overwrite the input or
// what it plays; empty when nothing keeps them. These come last: they need every name.
QString name_fault(const JobSettings &s)
{
    // The longest name ffmpeg can give a segment of this job.
    QString fault = name_message(file_name_fault(longest_segment_name(s.prefix, s.ext)), false);
    if (fault.isEmpty() && s.random_mode)
        fault = name_message(file_name_fault(QString(random_name_length, QLatin1Char('x'))
                                             + QLatin1Char('.') + s.ext),
                             false);
    if (fault.isEmpty() && s.make_m3u8)
        fault = name_message(file_name_fault(s.playlist_name), true);
    if (fault.isEmpty() && s.make_m3u8
        && segment_number(s.playlist_name, s.prefix, s.ext, file_name_case))
        fault = form_messages::playlist_is_a_segment();
    const auto out_id = file_id(s.outdir);
    const auto written = [&](const QString &path) {
        return written_by_the_job(path, out_id, s.prefix, s.ext, s.make_m3u8, s.playlist_name);
    };
    if (fault.isEmpty() && written(s.inp))
        fault = form_messages::input_overwritten();
    if (fault.isEmpty()) {
        // A playlist plays its segments: they are part of the input too.
        const PlayedFiles played = files_played_by(s.inp);
        if (!played.whole)
            fault = form_messages::input_plays_too_much();
        for (const QString &file : played.files)
            if (fault.isEmpty() && written(file)) {
                fault = form_messages::input_segments_overwritten();
                break;
            }
    }
    return fault;
}

} // namespace

QString path_stem(const QString &path)
{
    const QString name = QFileInfo(QDir::fromNativeSeparators(path)).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts a hidden name, not an extension, and a trailing one ends nothing.
    if (dot <= 0 || dot == name.size() - 1)
        return name;
    return name.left(dot);
}

std::optional<InputFault> input_fault(const QString &path)
{
    if (path.isEmpty())
        return InputFault::missing;
    // Follows links: a link to a video is a video, a link to a FIFO is not.
    const QFileInfo info(path);
    if (info.isFile())
        return std::nullopt;
    if (info.isDir())
        return InputFault::directory;
    if (info.exists())
        return InputFault::not_regular;
#ifndef Q_OS_WIN
    // Qt reads a name that is not UTF-8 with U+FFFD in place of its bytes and cannot give them
    // back: that is a name the program cannot carry, not a file that is not there.
    if (path.contains(QChar::ReplacementCharacter))
        return InputFault::name_not_carried;
#endif
    return InputFault::missing;
}

std::optional<QString> make_output_folder(const QString &outdir)
{
    if (const auto why = make_folder(outdir))
        return form_messages::no_folder() + *why;
    return std::nullopt;
}

ValidationOutcome validate_form(const FormValues &form)
{
    ValidationOutcome result;

    const QString input = form.input.trimmed();
    // A folder passes, as it always has; ffmpeg says at once that it cannot read it.
    if (const auto fault = input_fault(input); fault && *fault != InputFault::directory) {
        result.input_fault = fault;
        result.error = *fault == InputFault::name_not_carried
                           ? form_messages::input_name_not_carried()
                           : form_messages::input_missing();
        return result;
    }
    const QString inp = QDir::toNativeSeparators(QFileInfo(input).absoluteFilePath());

    QString outdir = form.outdir.trimmed();
    if (outdir.isEmpty())
        outdir = QStringLiteral(".");
    if (const auto why = make_output_folder(outdir)) {
        result.error = *why;
        return result;
    }

    std::optional<JobSettings> settings = read_fields(form, inp, outdir, result);
    if (!settings)
        return result;
    if (QString fault = name_fault(*settings); !fault.isEmpty()) {
        result.error = std::move(fault);
        return result;
    }
    result.settings = std::move(settings);
    return result;
}

} // namespace slicer
