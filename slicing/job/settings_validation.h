#pragma once

#include "slicing/job/job_messages.h"
#include "slicing/job/job_preparation.h"

#include <QString>

#include <optional>

namespace slicer {

// The form as the user left it; as made, what the window shows first and the command line
// takes when not told otherwise. An empty prefix is the video's stem.
struct FormValues
{
    QString input;
    QString outdir = QStringLiteral("out_slices");
    QString seconds = QStringLiteral("3");
    QString ext = QStringLiteral("ts");
    QString prefix;
    bool random = false;
    bool make_m3u8 = true;
    QString playlist_name = slicer::job_messages::default_playlist();
    bool strict = true;
    QString ffmpeg;
};

// Why a path given as the video cannot be read as one.
enum class InputFault {
    missing,
    // A folder, which the window lets through: ffmpeg refuses it at once.
    directory,
    // A FIFO, a pipe, a device or a socket: reading one waits for a writer, or takes what a
    // later reader would have had.
    not_regular,
    // A name the program cannot carry: its bytes are not UTF-8, and the text it was given in
    // names some other, missing file.
    name_not_carried,
};

// What keeps `path` (as typed, trimmed) from being read as a video, after following links.
std::optional<InputFault> input_fault(const QString &path);

struct ValidationOutcome
{
    std::optional<JobSettings> settings;
    // Why the video was refused, when it was; the window says input_missing() or
    // input_name_not_carried() for it.
    std::optional<InputFault> input_fault;
    // The message for the "错误" dialog; empty when there is none to show.
    QString error;
    // A corrected playlist name to write back into the form.
    std::optional<QString> playlist_name_update;
};

// Checks the form in its fixed order and creates the output folder on the way, with
// make_output_folder, right after the video. Last come the checks that keep the output inside
// the output folder and away from the input.
ValidationOutcome validate_form(const FormValues &form);

// Creates the folder with its parents, as validate_form makes the output folder; the reason, in
// words, when that fails.
std::optional<QString> make_folder(const QString &dir);

// Creates the output folder with its parents; the "错误" dialog's text when that fails.
std::optional<QString> make_output_folder(const QString &outdir);

// A path's final name without its last extension ("my.clip.mp4" gives "my.clip").
QString path_stem(const QString &path);

// The texts of the "错误" dialog (the command line prints them after "错误："), for the form, the
// command line and their tests alike.
namespace form_messages {

inline QString input_missing()
{
    return QStringLiteral("请先选择一个存在的视频文件。");
}

inline QString input_name_not_carried()
{
    return QStringLiteral(
        "这个视频的文件名不是 UTF-8 编码，程序无法打开它。请先把文件改名后再试。");
}

inline QString bad_duration()
{
    return QStringLiteral("切片时长必须是大于 0 的数字，例如 2 或 3。");
}

inline QString empty_ext()
{
    return QStringLiteral("扩展名不能为空，例如 ts。");
}

inline QString no_ffmpeg()
{
    return QStringLiteral("找不到 ffmpeg，请配置好后再试。");
}

inline QString no_folder()
{
    return QStringLiteral("无法创建输出目录：");
}

inline QString segment_separator()
{
    return QStringLiteral("输出前缀和扩展名不能包含路径分隔符：切片只能写在输出目录里。");
}

inline QString segment_not_allowed()
{
    return QStringLiteral("输出前缀或扩展名含有系统不允许用在文件名中的字符。");
}

inline QString segment_too_long()
{
    return QStringLiteral("切片文件名太长（最多 255 字节），请缩短输出前缀或扩展名。");
}

inline QString playlist_separator()
{
    return QStringLiteral("m3u8 文件名不能包含路径分隔符：播放列表只能写在输出目录里。");
}

inline QString playlist_not_allowed()
{
    return QStringLiteral("m3u8 文件名含有系统不允许用在文件名中的字符。");
}

inline QString playlist_too_long()
{
    return QStringLiteral("m3u8 文件名太长（最多 255 字节）。");
}

inline QString input_overwritten()
{
    return QStringLiteral("输入的视频就在输出目录里，而且与本次要写出的切片或 m3u8 "
                          "同名，会被覆盖。请换一个输出目录或输出前缀。");
}

inline QString input_segments_overwritten()
{
    return QStringLiteral("输入的播放列表所播放的切片就在输出目录里，而且与本次要写出的切片或 m3u8 "
                          "同名，会被覆盖。请换一个输出目录或输出前缀。");
}

inline QString input_plays_too_much()
{
    return QStringLiteral("输入的播放列表太大，或者列出的文件超过 100,000 个，无法确认切片不会"
                          "覆盖它播放的文件。请换一个输入。");
}

inline QString playlist_is_a_segment()
{
    return QStringLiteral(
        "m3u8 文件名与切片文件名相同，播放列表会覆盖切片。请换一个 m3u8 文件名或扩展名。");
}

} // namespace form_messages

} // namespace slicer
