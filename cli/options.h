#pragma once

#include "slicing/job/settings_validation.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace slicer::cli {

enum class Verbosity { quiet, normal, verbose };

// A slicing run as the command line asks for it; the values are the form's, as typed, with the
// window's defaults.
struct SliceRequest
{
    QStringList videos;
    QString outdir = FormValues().outdir;
    QString seconds = FormValues().seconds;
    QString ext = FormValues().ext;
    // None: the video's stem, as an empty prefix is in the form.
    std::optional<QString> prefix;
    bool random = FormValues().random;
    bool make_m3u8 = FormValues().make_m3u8;
    QString playlist = FormValues().playlist_name;
    bool strict = FormValues().strict;
    // Empty: found as the window finds it.
    QString ffmpeg;
    int jobs = 1;
    bool json = false;
    Verbosity verbosity = Verbosity::normal;
};

// `check`: the output check on an HLS VOD that exists already.
struct CheckRequest
{
    QString path;
    // The segment length to hold the segments to, as typed; else the playlist's target.
    std::optional<QString> seconds;
    bool json = false;
};

enum class Info { help, version };

struct UsageError
{
    QString message;
};

using Request = std::variant<SliceRequest, CheckRequest, Info, UsageError>;

// Reads the arguments that follow the program's name.
Request parse_arguments(const QStringList &args);

// Whether the arguments ask for the --json document, read plainly enough to be answered when
// they cannot be read otherwise: so that a refused run writes its document too.
bool asks_for_json(const QStringList &args);

// The help, for --help.
QString help_text();
// The version line, for --version.
QString version_text();

// Windows leaves wildcards to the program: an argument that names no file and has '*' or '?'
// in its last part stands for the files it matches there, in name order. One that matches
// nothing stays as it is, for the validation to refuse.
QStringList expand_wildcards(const QStringList &args);

} // namespace slicer::cli
