#pragma once

#include "slicing/job/findings.h"

#include <QString>

// The command line's own words where they differ from the window's: it names its options, not
// the form's check boxes.
namespace slicer::cli::cli_texts {

// A refusal or failure as the command line says it on standard error.
inline QString error_line(const QString &text)
{
    return QStringLiteral("错误：") + text;
}

inline QString advice(Advice advice)
{
    switch (advice) {
    case Advice::none:
        return QString();
    case Advice::strict_for_equal_lengths:
        return QStringLiteral("加了 --copy 只能在原视频的关键帧处切开；要每片等长，请去掉 --copy "
                              "重新切片。");
    case Advice::strict_converts_video:
        return QStringLiteral("请去掉 --copy 重新切片，视频会转成 H.264 High 8 位 4:2:0。");
    case Advice::strict_converts_audio:
        return QStringLiteral("请去掉 --copy 重新切片，音频会转成 AAC。");
    case Advice::strict_for_independent:
        return QStringLiteral("请去掉 --copy 重新切片，每片都会以完整的关键帧开头。");
    case Advice::strict_keeps_upright:
        return QStringLiteral("请去掉 --copy 重新切片，画面会转正。");
    case Advice::strict_after_copy_failed:
        return QStringLiteral("--copy 要把音视频原样放进 MPEG-TS，有的源视频做不到；请去掉 --copy "
                              "重新切片。");
    }
    return QString();
}

} // namespace slicer::cli::cli_texts
