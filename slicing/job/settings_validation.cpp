#include "slicing/job/settings_validation.h"

#include "slicing/job/job_messages.h"
#include "slicing/media/numbers.h"
#include "slicing/job/playlist_files.h"
#include "slicing/files/safe_files.h"
#include "slicing/files/segment_names.h"
#include "slicing/job/tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <filesystem>
#include <system_error>

std::optional<QString> make_folder(const QString &dir)
{
#ifdef Q_OS_WIN
    const std::filesystem::path path(reinterpret_cast<const wchar_t *>(dir.utf16()));
#else
    const std::filesystem::path path(QFile::encodeName(dir).toStdString());
#endif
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
                        const std::optional<slicer::FileId> &outdir,
                        const QString &prefix,
                        const QString &ext,
                        bool make_m3u8,
                        const QString &playlist_name)
{
    const QFileInfo info(path);
    if (!outdir || slicer::file_id(info.absolutePath()) != outdir)
        return false;
    const QString name = info.fileName();
    if (make_m3u8 && name.compare(playlist_name, slicer::file_name_case) == 0)
        return true;
    return slicer::segment_number(name, prefix, ext, slicer::file_name_case).has_value();
}

QString name_message(slicer::NameFault fault, bool playlist)
{
    switch (fault) {
    case slicer::NameFault::none:
        break;
    case slicer::NameFault::separator:
        return playlist ? form_messages::playlist_separator() : form_messages::segment_separator();
    case slicer::NameFault::not_allowed:
        return playlist ? form_messages::playlist_not_allowed()
                        : form_messages::segment_not_allowed();
    case slicer::NameFault::too_long:
        return playlist ? form_messages::playlist_too_long() : form_messages::segment_too_long();
    }
    return {};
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
    if (const auto why = make_folder(outdir)) {
        result.error = form_messages::no_folder() + *why;
        return result;
    }

    const auto sec = slicer::parse_number(form.seconds);
    if (!sec || !std::isfinite(*sec) || *sec <= 0) {
        result.error = form_messages::bad_duration();
        return result;
    }

    QString ext = form.ext.trimmed();
    while (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    if (ext.isEmpty()) {
        result.error = form_messages::empty_ext();
        return result;
    }

    const QString found = slicer::find_ffmpeg(form.ffmpeg.trimmed());
    if (found.isEmpty()) {
        result.error = form_messages::no_ffmpeg();
        return result;
    }
    const QString ffmpeg = QDir::toNativeSeparators(QFileInfo(found).absoluteFilePath());

    QString playlist_name = form.playlist_name.trimmed();
    if (form.make_m3u8) {
        if (playlist_name.isEmpty()) {
            playlist_name = slicer::job_messages::default_playlist();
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

    // The longest name ffmpeg can give a segment of this job.
    QString fault
        = name_message(slicer::file_name_fault(slicer::longest_segment_name(prefix, ext)), false);
    if (fault.isEmpty() && form.random)
        fault = name_message(
            slicer::file_name_fault(QString(8, QLatin1Char('x')) + QLatin1Char('.') + ext), false);
    if (fault.isEmpty() && form.make_m3u8)
        fault = name_message(slicer::file_name_fault(playlist_name), true);
    if (fault.isEmpty() && form.make_m3u8
        && slicer::segment_number(playlist_name, prefix, ext, slicer::file_name_case))
        fault = form_messages::playlist_is_a_segment();
    const auto out_id = slicer::file_id(outdir);
    if (fault.isEmpty()
        && written_by_the_job(inp, out_id, prefix, ext, form.make_m3u8, playlist_name))
        fault = form_messages::input_overwritten();
    if (fault.isEmpty()) {
        // A playlist plays its segments: they are part of the input too.
        const slicer::PlayedFiles played = slicer::files_played_by(inp);
        if (!played.whole)
            fault = form_messages::input_plays_too_much();
        for (const QString &file : played.files)
            if (fault.isEmpty()
                && written_by_the_job(file, out_id, prefix, ext, form.make_m3u8, playlist_name)) {
                fault = form_messages::input_segments_overwritten();
                break;
            }
    }
    if (!fault.isEmpty()) {
        result.error = fault;
        return result;
    }

    result.settings = slicer::JobSettings{.inp = inp,
                                          .outdir = outdir,
                                          .sec = *sec,
                                          .ext = ext,
                                          .ffmpeg = ffmpeg,
                                          .strict = form.strict,
                                          .make_m3u8 = form.make_m3u8,
                                          .playlist_name = playlist_name,
                                          .prefix = prefix,
                                          .random_mode = form.random};
    return result;
}
