/*
 * Turns the form's raw text into job settings. Fields are checked in a fixed order, and the first
 * failure stops the check with either a dialog message or, for the output folder, only a flag. The
 * input and ffmpeg paths come out absolute with native separators, while the output folder stays
 * as typed.
 */
#include "app/settings_validation.h"

#include "slicing/numbers.h"
#include "slicing/tools.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <cstdio>

QString path_stem(const QString &path)
{
    const QString name = QFileInfo(QDir::fromNativeSeparators(path)).fileName();
    // "my.clip.mp4" has its last dot at 7 and gives "my.clip"; ".bashrc" (dot at 0) and "a." keep
    // their whole name.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts a hidden name, not an extension, and a trailing one ends nothing.
    if (dot <= 0 || dot == name.size() - 1)
        return name;
    return name.left(dot);
}

ValidationOutcome validate_form(const FormValues &form)
{
    ValidationOutcome result;

    const QString input = form.input.trimmed();
    if (input.isEmpty() || !QFileInfo::exists(input)) {
        result.error = messages::input_missing;
        return result;
    }
    const QString inp = QDir::toNativeSeparators(QFileInfo(input).absoluteFilePath());

    QString outdir = form.outdir.trimmed();
    // An empty folder means the current directory; mkpath also succeeds when the folder already
    // exists.
    if (outdir.isEmpty())
        outdir = QStringLiteral(".");
    if (!QDir().mkpath(outdir)) {
        std::fprintf(stderr,
                     "cannot create the output folder: %s\n",
                     qPrintable(QDir::toNativeSeparators(outdir)));
        result.folder_failed = true;
        return result;
    }

    const auto sec = slicer::parse_number(form.seconds);
    // The number must exist, be finite and exceed zero: "0" and "-1" fail, "2.5" passes.
    if (!sec || !std::isfinite(*sec) || *sec <= 0) {
        result.error = messages::bad_duration;
        return result;
    }

    QString ext = form.ext.trimmed();
    // Every leading dot goes, so "..ts" becomes "ts", and "." becomes empty and is rejected.
    while (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    if (ext.isEmpty()) {
        result.error = messages::empty_ext;
        return result;
    }

    const QString found = slicer::find_ffmpeg(form.ffmpeg.trimmed());
    if (found.isEmpty()) {
        result.error = messages::no_ffmpeg;
        return result;
    }
    const QString ffmpeg = QDir::toNativeSeparators(QFileInfo(found).absoluteFilePath());

    QString playlist_name = form.playlist_name.trimmed();
    // The name is only corrected when a playlist is made: empty becomes "playlist.m3u8", "list"
    // becomes "list.m3u8", and "a.M3U8" is kept, since the check ignores case.
    if (form.make_m3u8) {
        if (playlist_name.isEmpty()) {
            playlist_name = QStringLiteral("playlist.m3u8");
            result.playlist_name_update = playlist_name;
        }
        if (!playlist_name.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive)) {
            playlist_name += QLatin1String(".m3u8");
            result.playlist_name_update = playlist_name;
        }
    }

    QString prefix = form.prefix.trimmed();
    // With no prefix given, the absolute input's stem is used instead.
    if (prefix.isEmpty())
        prefix = path_stem(inp);

    result.settings = slicer::JobSettings{inp,
                                          outdir,
                                          *sec,
                                          ext,
                                          ffmpeg,
                                          form.strict,
                                          form.make_m3u8,
                                          playlist_name,
                                          prefix,
                                          form.random};
    return result;
}
