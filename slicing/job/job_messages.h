#pragma once

#include <QString>

// The texts a job writes into the log, kept together so that the window, the command line and
// the tests all use the same ones.
namespace slicer::job_messages {

inline QString default_playlist()
{
    return QStringLiteral("playlist.m3u8");
}

inline QString stopped()
{
    return QStringLiteral("\n任务已停止。");
}

// What follows "失败：" when ffmpeg ended with an error.
inline QString exit_status(int status)
{
    return QStringLiteral("ffmpeg 退出码 %1").arg(status);
}

inline QString failed()
{
    return QStringLiteral("\n失败：");
}

inline QString exception()
{
    return QStringLiteral("\n异常：");
}

// Something the user should know of a job whose verdict comes after it.
inline QString note()
{
    return QStringLiteral("注意：");
}

inline QString saved_to()
{
    return QStringLiteral("\n完成：切片已保存到 ");
}

inline QString playlist_line()
{
    return QStringLiteral("m3u8：");
}

inline QString randomizing()
{
    return QStringLiteral("\n开始随机化文件名（重命名切片）...");
}

inline QString updating_playlist()
{
    return QStringLiteral("更新 m3u8 文件中的切片引用...");
}

inline QString randomized()
{
    return QStringLiteral("随机化完成。");
}

// Said when a stop is asked for while ffmpeg runs.
inline QString stopping()
{
    return QStringLiteral("正在停止 ffmpeg...");
}

// Said once for each folder that is named like a private folder of this program but is not one
// that it can prove its own, so that nothing in it was touched.
inline QString not_our_folder(const QString &path)
{
    return QStringLiteral("注意：%1 看起来像本程序的临时目录，但不能确认是本程序留下的，"
                          "没有动它。")
        .arg(path);
}

inline QString command_header()
{
    return QStringLiteral("执行命令：");
}

} // namespace slicer::job_messages
