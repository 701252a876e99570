/*
 * Turns the finding and advice enums into text: the fixed names that --json prints, the window's
 * advice sentences, a finding as a log line, the list of problem texts, and the table of stream
 * kinds with the advice that helps each. worded and problem_texts take an optional front-end
 * function for the advice and fall back to window_advice when it is null. Because window_advice
 * gives an empty string for Advice::none, a finding without advice comes out as just its head and
 * text.
 */
#include "slicing/job/findings.h"

namespace slicer {

// Each enumerator is spelled exactly as its identifier, and scripts read these names, so a new
// FindingKind needs its own case here. Without one, --json would get the empty string from the end
// of the function.
QString kind_name(FindingKind kind)
{
    switch (kind) {
    case FindingKind::not_independent:
        return QStringLiteral("not_independent");
    case FindingKind::timeline_hole:
        return QStringLiteral("timeline_hole");
    case FindingKind::hole_inside_segment:
        return QStringLiteral("hole_inside_segment");
    case FindingKind::segment_without_audio:
        return QStringLiteral("segment_without_audio");
    case FindingKind::rotation_lost:
        return QStringLiteral("rotation_lost");
    case FindingKind::audio_track:
        return QStringLiteral("audio_track");
    case FindingKind::video_codec:
        return QStringLiteral("video_codec");
    case FindingKind::video_bit_depth_or_chroma:
        return QStringLiteral("video_bit_depth_or_chroma");
    case FindingKind::converted_to_8bit_420:
        return QStringLiteral("converted_to_8bit_420");
    case FindingKind::audio_codec:
        return QStringLiteral("audio_codec");
    case FindingKind::downmixed:
        return QStringLiteral("downmixed");
    case FindingKind::resampled:
        return QStringLiteral("resampled");
    case FindingKind::interlaced:
        return QStringLiteral("interlaced");
    case FindingKind::long_segment:
        return QStringLiteral("long_segment");
    case FindingKind::not_keyframe_start:
        return QStringLiteral("not_keyframe_start");
    case FindingKind::unlisted_segment:
        return QStringLiteral("unlisted_segment");
    case FindingKind::duration_mismatch:
        return QStringLiteral("duration_mismatch");
    case FindingKind::risky_names:
        return QStringLiteral("risky_names");
    case FindingKind::not_ts_extension:
        return QStringLiteral("not_ts_extension");
    case FindingKind::target_duration_exceeded:
        return QStringLiteral("target_duration_exceeded");
    case FindingKind::segment_missing:
        return QStringLiteral("segment_missing");
    case FindingKind::segment_not_a_file:
        return QStringLiteral("segment_not_a_file");
    case FindingKind::unfollowed_entry:
        return QStringLiteral("unfollowed_entry");
    case FindingKind::source_not_examined:
        return QStringLiteral("source_not_examined");
    case FindingKind::playlist_not_read_whole:
        return QStringLiteral("playlist_not_read_whole");
    }
    // Reached only for a value outside the enum, such as one cast from an int.
    return QString();
}

QString window_advice(Advice advice)
{
    // The check box's label is put in as %1 in every strict advice below, so the window's wording
    // of the box lives in one place.
    const QString strict = QStringLiteral("“更接近严格按秒切”（严格模式）");
    switch (advice) {
    case Advice::none:
        return QString();
    case Advice::strict_for_equal_lengths:
        return QStringLiteral("复制模式只能在原视频的关键帧处切开；要每片等长，请勾选%1重新切片。")
            .arg(strict);
    case Advice::strict_converts_video:
        return QStringLiteral("请勾选%1重新切片，视频会转成 H.264 High 8 位 4:2:0。").arg(strict);
    case Advice::strict_converts_audio:
        return QStringLiteral("请勾选%1重新切片，音频会转成 AAC。").arg(strict);
    case Advice::strict_for_independent:
        return QStringLiteral("请勾选%1重新切片，每片都会以完整的关键帧开头。").arg(strict);
    case Advice::strict_keeps_upright:
        return QStringLiteral("请勾选%1重新切片，画面会转正。").arg(strict);
    case Advice::strict_after_copy_failed:
        return QStringLiteral("复制模式要把音视频原样放进 MPEG-TS，有的源视频做不到；请勾选%1"
                              "重新切片。")
            .arg(strict);
    }
    return QString();
}

QString worded(const Finding &finding, AdviceWords words)
{
    // Any severity other than problem gets the note head; with the two enumerators that exist,
    // that is exactly Severity::note.
    const QString head = finding.severity == Severity::problem ? QStringLiteral("警告：")
                                                               : QStringLiteral("注意：");
    // The advice is appended straight after the text with no separator. A null words picks
    // window_advice, so with Advice::none the line is just head plus text.
    return head + finding.text + (words ? words : window_advice)(finding.advice);
}

QStringList problem_texts(const QList<Finding> &findings, AdviceWords words)
{
    QStringList out;
    // Notes are skipped, and unlike worded no head is put in front, because --json's "warnings"
    // carries only problems.
    for (const Finding &f : findings)
        if (f.severity == Severity::problem)
            out << f.text + (words ? words : window_advice)(f.advice);
    return out;
}

QList<StreamSupport> stream_support()
{
    // Short aliases keep the rows below readable; every row after the first needs strict mode for
    // either its video or its audio.
    const Advice video = Advice::strict_converts_video;
    const Advice audio = Advice::strict_converts_audio;
    // One row per stream kind, in the README's order. The first row lists what needs no change,
    // hence Advice::none.
    return {
        {"H.264 Baseline, Main or High, 8-bit 4:2:0; AAC-LC or HE-AAC; MP3",
         "plays everywhere",
         Advice::none},
        {"HEVC/H.265", "fails in Chromium-based browsers without an HEVC hardware decoder", video},
        {"MPEG-1, MPEG-2, MPEG-4 Part 2, H.266/VVC", "fails in every browser", video},
        {"AV1 or VP9 (ffmpeg writes them into MPEG-TS as an unnamed private stream)",
         "AV1: sound without picture; VP9: fails",
         video},
        {"H.264 High 10（10 位）, 4:2:2 or 4:4:4",
         "plays in Chrome and Edge, usually not in Firefox, Safari or on phones",
         video},
        {"AC-3, E-AC-3",
         "the track is dropped without an error: the picture plays in silence",
         audio},
        {"MP2 at a bitrate Layer II does not allow in its channel mode (mono at 384 kbit/s, "
         "ffmpeg's default for mono MP2)",
         "Chromium refuses it (\"invalid Layer 2 bitrate\")",
         audio},
        {"DTS, TrueHD, PCM, FLAC, Opus, AAC Main/SSR/LTP, AAC in LATM",
         "no sound or no playback",
         audio},
    };
}

QString advice_name(Advice advice)
{
    // The default covers strict_for_equal_lengths, strict_for_independent, strict_keeps_upright
    // and strict_after_copy_failed, which the table all names plainly "strict mode".
    switch (advice) {
    case Advice::none:
        return QStringLiteral("none: no warning");
    case Advice::strict_converts_video:
        return QStringLiteral("strict mode (H.264 High, 8-bit 4:2:0)");
    case Advice::strict_converts_audio:
        return QStringLiteral("strict mode (AAC)");
    default:
        return QStringLiteral("strict mode");
    }
}

} // namespace slicer
