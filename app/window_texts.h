#pragma once

#include <QString>

// The window's own texts: its dialogs and what it tells the desktop. The job's texts are in
// slicing/job/job_messages.h.
namespace window_texts {

inline QString error_title()
{
    return QStringLiteral("错误");
}

inline QString done_title()
{
    return QStringLiteral("完成");
}

inline QString done()
{
    return QStringLiteral("切片完成。");
}

inline QString ended_title()
{
    return QStringLiteral("结束");
}

inline QString not_done()
{
    return QStringLiteral("任务未成功完成（可能停止或出错），请查看日志。");
}

inline QString stopped()
{
    return QStringLiteral("任务已停止。");
}

inline QString failed()
{
    return QStringLiteral("任务失败，请查看日志。");
}

inline QString quit_title()
{
    return QStringLiteral("退出");
}

inline QString quit_question()
{
    return QStringLiteral("任务正在进行，确定停止并退出吗？");
}

inline QString cannot_open_folder()
{
    return QStringLiteral("无法打开目录：");
}

// The log's first line: with an ffmpeg on PATH and another beside the program, which one a job
// will run.
inline QString ffmpeg_found(const QString &path)
{
    return QStringLiteral("已找到 ffmpeg：") + path;
}

inline QString no_ffmpeg_found()
{
    return QStringLiteral(
        "未检测到 ffmpeg：请把 ffmpeg.exe 放脚本同目录，或加入 PATH，或手动选择路径。");
}

} // namespace window_texts
