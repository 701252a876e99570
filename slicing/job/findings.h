#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace slicer {

// What the program found out about a job: in its source, in what ffmpeg was told, or in the
// segments written. The names are what --json gives; a script may rely on them.
enum class FindingKind {
    not_independent,
    timeline_hole,
    hole_inside_segment,
    segment_without_audio,
    rotation_lost,
    audio_track,
    video_codec,
    video_bit_depth_or_chroma,
    converted_to_8bit_420,
    audio_codec,
    downmixed,
    resampled,
    interlaced,
    long_segment,
    not_keyframe_start,
    unlisted_segment,
    duration_mismatch,
    risky_names,
    not_ts_extension,
    target_duration_exceeded,
    segment_missing,
    segment_not_a_file,
    unfollowed_entry,
    source_not_examined,
    // The playlist was longer than the check reads: what it did not read, it did not check.
    playlist_not_read_whole,
};

// A problem is what a viewer will see or hear wrong; a note is what changed on purpose or
// could not be looked at.
enum class Severity { problem, note };

// What helps, where the answer depends on the front end: the window names its check box, the
// command line its option.
enum class Advice {
    none,
    strict_for_equal_lengths, // copy mode cuts at the source's keyframes
    strict_converts_video,    // strict mode re-encodes as H.264 High, 8-bit 4:2:0
    strict_converts_audio,    // strict mode re-encodes as AAC
    strict_for_independent,   // strict mode starts every segment with an IDR frame
    strict_keeps_upright,     // strict mode rotates while decoding
    strict_after_copy_failed, // ffmpeg could not take the streams over as they are
};

struct Finding
{
    FindingKind kind = FindingKind::timeline_hole;
    Severity severity = Severity::problem;
    // The segments concerned, in the job's order; empty when it is the job as a whole.
    QStringList segments;
    // What the finding rests on, by name: codec, profile, rotation, track, seconds, ...
    QVariantMap facts;
    // The fact in words that fit every front end; the advice is added by the front end.
    QString text;
    Advice advice = Advice::none;
};

// The front end's words for an advice; empty for none.
using AdviceWords = QString (*)(Advice);

// The kind's name in --json.
QString kind_name(FindingKind kind);

// The window's words for an advice, which are also what a caller that names none gets.
QString window_advice(Advice advice);

// A finding as one log line: "警告：" for a problem, "注意：" for a note, the text, the advice.
QString worded(const Finding &finding, AdviceWords words = nullptr);

// The problems' texts with their advice, without "警告：", for --json's "warnings".
QStringList problem_texts(const QList<Finding> &findings, AdviceWords words = nullptr);

// What the browsers do with each kind of stream a job can write, and what helps: one row for
// each kind. The README's table is tested against this one.
struct StreamSupport
{
    const char *stream;   // as the README names it
    const char *browsers; // what they do with it
    Advice helps;
};
QList<StreamSupport> stream_support();
// An advice as the README's table names it.
QString advice_name(Advice advice);

} // namespace slicer
