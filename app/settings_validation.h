#pragma once

#include "slicing/job_preparation.h"

#include <QString>

#include <optional>

// The form as the user left it.
struct FormValues
{
    QString input;
    QString outdir;
    QString seconds;
    QString ext;
    QString prefix;
    bool random = false;
    bool make_m3u8 = true;
    QString playlist_name;
    bool strict = true;
    QString ffmpeg;
};

struct ValidationOutcome
{
    std::optional<slicer::JobSettings> settings;
    // The message for the "错误" dialog; empty when there is none to show.
    QString error;
    // A corrected playlist name to write back into the form.
    std::optional<QString> playlist_name_update;
    // The output folder could not be created; the action ends without a dialog.
    bool folder_failed = false;
};

// Checks the form in its fixed order and creates the output folder on the way.
ValidationOutcome validate_form(const FormValues &form);

// A path's final name without its last extension ("my.clip.mp4" gives "my.clip").
QString path_stem(const QString &path);

namespace messages {
inline const QString input_missing = QStringLiteral("请先选择一个存在的视频文件。");
inline const QString bad_duration = QStringLiteral("切片时长必须是大于 0 的数字，例如 2 或 3。");
inline const QString empty_ext = QStringLiteral("扩展名不能为空，例如 ts。");
inline const QString no_ffmpeg = QStringLiteral("找不到 ffmpeg，请配置好后再试。");
} // namespace messages
