#pragma once

#include <QString>
#include <QStringList>

namespace slicer {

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

// The segment template as the user thinks of it: prefix_%05d.ext.
QString seg_pattern(const QString &prefix, const QString &ext);

// The template as the chosen muxer must be given it so that the files come out named exactly
// prefix_00000.ext: the segment muxer reads "%%" as a literal "%", the HLS muxer takes "%"
// literally; a name ffmpeg would take for an option or a protocol is anchored with "./".
QString muxer_segment_template(const QString &prefix, const QString &ext, bool hls);

// An output name ffmpeg must read as a plain file in its working directory.
QString plain_output_name(const QString &name);

// Keyframe interval in frames for one segment; 0 when the rate is unknown.
double compute_gop(double fps, double sec);

// The complete ffmpeg argument vector, program first.
QStringList build_command(const JobSettings &s, double gop);

// The ffprobe argument vector that reports the first video stream's frame rates.
QStringList probe_command(const QString &ffprobe, const QString &input_path);

// Reads ffprobe's output: the first usable rate, or 0.0.
double parse_probe_output(const QString &output);

// Runs ffprobe and returns the frame rate, 0.0 when it cannot be found.
double probe_fps(const QString &ffprobe, const QString &input_path);

} // namespace slicer
