#pragma once

#include "slicing/files/segment_names.h"
#include "slicing/job/findings.h"

#include <QString>
#include <QStringList>

namespace slicer {

class StopFlag;

// A validated job, ready to be turned into an ffmpeg command line.
struct JobSettings
{
    QString inp;           // existing input, absolute, native separators
    QString outdir;        // output folder as typed (may be relative), exists
    double sec = 3.0;      // segment duration, finite and > 0
    QString ext;           // segment extension, no leading dot, not empty
    QString ffmpeg;        // ffmpeg executable, absolute
    bool strict = true;    // re-encode with keyframes forced on every boundary
    bool make_m3u8 = true; // write an HLS playlist
    QString playlist_name; // ends in .m3u8 when make_m3u8
    QString prefix;        // first part of every segment name, not empty
    bool random_mode = false;
};

// Keyframe interval in frames for one segment; 0 when the rate is unknown.
double compute_gop(double fps, double sec);

// The complete ffmpeg argument vector, program first. ffmpeg writes under the staged names.
// `to_8bit_420`: strict mode converts the pixels to what browsers play, for a source that is
// not 8-bit 4:2:0.
QStringList
build_command(const JobSettings &s, double gop, const OutputNames &names, bool to_8bit_420 = false);

// The ffprobe argument vector that reports the first video stream's frame rates.
QStringList probe_command(const QString &ffprobe, const QString &input_path);

// Reads ffprobe's output: the first usable rate, or 0.0.
double parse_probe_output(const QString &output);

struct ProbeResult
{
    double fps = 0.0; // 0.0 when no rate was found
    bool timed_out = false;
    bool stopped = false;
};

// Runs ffprobe for at most `timeout_ms` (killing it then), giving up early when `stop` is set.
ProbeResult probe_frame_rate(const QString &ffprobe,
                             const QString &input_path,
                             int timeout_ms,
                             const StopFlag *stop = nullptr);

// Runs ffprobe and returns the frame rate, 0.0 when it cannot be found.
double probe_fps(const QString &ffprobe, const QString &input_path);

// Everything a job's worker is given.
struct JobParams
{
    QStringList cmd;
    QString outdir;
    // Under which names ffmpeg writes, and which names the files get: the prefix, the
    // extension and the playlist's name.
    OutputNames names;
    bool make_m3u8 = false;
    bool random_mode = false;
    // The input, which no output may replace.
    QString input;
    double sec = 3.0;
    bool strict = false;
    // What the source probe found the job will lose or change.
    QList<Finding> source_findings;
    // The source's video codec as ffprobe names it, for the check; empty when not examined.
    QString source_video_codec;

    // Where the playlist goes.
    QString playlist_path() const;
};

struct PreparedJob
{
    JobParams params;
    // What the log shows before ffmpeg starts: a note on the probe if it failed, then the
    // command line between its header and a rule.
    QStringList log;
    // A stop came while the source was being probed.
    bool stopped = false;
    // Why the job cannot work at all; empty when it can.
    QString refused;
};

// The work between a validated form and a running ffmpeg: finds ffprobe, reads the source's
// streams, measures the frame rate in strict mode, and composes the command line. Blocks for as
// long as the probe runs, so it belongs on the job's own thread.
PreparedJob
prepare_job(const JobSettings &s, int probe_timeout_ms = 10000, const StopFlag *stop = nullptr);

} // namespace slicer
