#pragma once

#include "slicing/job/findings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace slicer {

class StopFlag;

// One audio track of the source, as ffprobe names it.
struct SourceAudio
{
    int index = 0; // among the audio tracks, from 0: what "0:a:N" takes
    QString codec;
    QString language; // empty when untagged
    QString title;
    int channels = 0;
    int sample_rate = 0;
    bool is_default = false;
    bool commentary = false;
};

// What the source holds, read once before ffmpeg starts.
struct SourceInfo
{
    bool has_video = false;
    QString video_codec; // of the first video stream, as ffprobe names it: "h264", "av1", ...
    QString pix_fmt;     // "yuv420p", "yuv422p10le", ...; empty when unknown
    QString field_order; // "progressive", "tt", "bb", "tb", "bt"; empty when unknown
    int rotation = 0;    // degrees, 0 to 359, from the display matrix or the rotate tag
    QList<SourceAudio> audio;
};

// The ffprobe argument vector that reports every stream and the container in JSON.
QStringList source_probe_command(const QString &ffprobe, const QString &input_path);

// Reads ffprobe's JSON; nothing when it is not a report of streams.
std::optional<SourceInfo> parse_source_probe(const QByteArray &json);

// A run of ffprobe, given up when it takes longer than its time or a stop comes.
struct ToolRun
{
    QByteArray output; // standard output, after a normal exit with status 0
    bool ok = false;
    bool timed_out = false;
    bool stopped = false;
};
ToolRun run_probe_tool(const QStringList &argv, int timeout_ms, const StopFlag *stop);

// Runs ffprobe with `argv` (its path first) as run_probe_tool does, and says in a Result whether
// the time limit or a stop ended it; what a run that ended well printed goes to
// `read(result, output)`. No ffprobe (an empty path) leaves the Result as it is made.
template<typename Result>
Result probe_with(const QStringList &argv,
                  int timeout_ms,
                  const StopFlag *stop,
                  void (*read)(Result &, const QByteArray &))
{
    Result result;
    if (argv.front().isEmpty())
        return result;
    const ToolRun run = run_probe_tool(argv, timeout_ms, stop);
    result.timed_out = run.timed_out;
    result.stopped = run.stopped;
    if (run.ok)
        read(result, run.output);
    return result;
}

struct SourceProbe
{
    std::optional<SourceInfo> info; // nothing when there is no ffprobe or it told nothing
    bool timed_out = false;
    bool stopped = false;
};
SourceProbe probe_source(const QString &ffprobe,
                         const QString &input_path,
                         int timeout_ms,
                         const StopFlag *stop = nullptr);

// Whether browsers take the video's pixels as they are: 8 bits, 4:2:0. An unknown format is
// left alone.
bool is_8bit_420(const SourceInfo &info);

// Why a job on this source cannot work at all, before anything starts; empty when it can.
QString refusal(const SourceInfo &info);

// What the job will lose or change of the source, in copy or strict mode: rotation, the audio
// track taken, channels, sample rate, interlacing, pixel format.
QList<Finding> source_findings(const std::optional<SourceInfo> &info, bool strict);

} // namespace slicer
