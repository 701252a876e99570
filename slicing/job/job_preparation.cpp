/*
 * Turns validated settings into a ready job: it probes the source, refuses or stops early,
 * measures the frame rate in strict mode, derives the keyframe interval and composes the ffmpeg
 * command. prepare_job runs these steps in that order, and each probe can end it before the
 * command exists. build_command makes ffmpeg write under the staged names from OutputNames, and
 * the caller renames the files afterwards. The probe helpers wrap probe_with with a parser that
 * keeps the first usable rate.
 */
#include "slicing/job/job_preparation.h"

#include "slicing/job/job_messages.h"
#include "slicing/job/job_shared.h"
#include "slicing/job/source_probe.h"
#include "slicing/job/tools.h"
#include "slicing/media/numbers.h"

#include <QDir>

#include <cmath>

namespace slicer {

// NaN fails the comparison too, so it also gives 0. Example: 29.97 fps × 3 s = 89.91, which rounds
// to 90; 25 fps × 0.5 s = 12.5, which ties to 12.
double compute_gop(double fps, double sec)
{
    if (!(fps > 0.000001))
        return 0;
    // The default rounding mode sends ties to the even integer.
    const double gop = std::nearbyint(fps * sec);
    // An overflowing product such as 1e308 × 10 is infinite and becomes 0, so no absurd -g is
    // written.
    return std::isfinite(gop) ? gop : 0;
}

QString JobParams::playlist_path() const
{
    // outdir may use either kind of separator: QDir gets forward slashes, and the result goes back
    // to native ones.
    return QDir::toNativeSeparators(
        QDir(QDir::fromNativeSeparators(outdir)).filePath(names.playlist));
}

QStringList
build_command(const JobSettings &s, double gop, const OutputNames &names, bool to_8bit_420)
{
    // The same text feeds the forced-keyframe expression and hls_time/segment_time, so the
    // keyframes and the cuts agree.
    const QString dur = duration_text(s.sec);
    QStringList cmd{s.ffmpeg, QStringLiteral("-y"), QStringLiteral("-i"), s.inp};
    // The first video stream is always mapped; "0:a:0?" maps the first audio stream only if there
    // is one, so a silent source does not fail. -dn and -sn drop data and subtitle streams.
    cmd << QStringLiteral("-map") << QStringLiteral("0:v:0") << QStringLiteral("-map")
        << QStringLiteral("0:a:0?") << QStringLiteral("-dn") << QStringLiteral("-sn");
    if (s.strict) {
        cmd << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
            << QStringLiteral("veryfast") << QStringLiteral("-crf") << QStringLiteral("23");
        // Left to itself libx264 keeps 10 bits and 4:2:2, which Firefox, Safari and phones
        // refuse; strict mode is the mode for the web.
        if (to_8bit_420)
            cmd << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
        // gop 0 means the rate is unknown, so no -g is set; the forced keyframes still land on
        // every boundary.
        if (gop > 0) {
            const QString g = integer_text(gop);
            cmd << QStringLiteral("-g") << g << QStringLiteral("-keyint_min") << g;
        }
        // sc_threshold 0 stops scene changes from adding keyframes. With dur "3", the expression
        // forces keyframes at t ≥ 0, 3, 6, and so on. Audio becomes stereo AAC at 48 kHz.
        cmd << QStringLiteral("-sc_threshold") << QStringLiteral("0")
            << QStringLiteral("-force_key_frames")
            << QLatin1String("expr:gte(t,n_forced*") + dur + QLatin1Char(')')
            << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-ac")
            << QStringLiteral("2") << QStringLiteral("-ar") << QStringLiteral("48000");
    } else {
        // Copy mode leaves the streams untouched, so the muxer can only cut at the source's own
        // keyframes.
        cmd << QStringLiteral("-c:v") << QStringLiteral("copy") << QStringLiteral("-c:a")
            << QStringLiteral("copy");
    }
    const QString pattern = seg_pattern(names.staged_prefix, names.staged_ext);
    // The hls muxer writes the playlist under its staged name; the segment muxer resets timestamps
    // so each file starts at zero.
    if (s.make_m3u8) {
        cmd << QStringLiteral("-f") << QStringLiteral("hls") << QStringLiteral("-hls_time") << dur
            << QStringLiteral("-hls_playlist_type") << QStringLiteral("vod")
            << QStringLiteral("-hls_flags") << QStringLiteral("independent_segments")
            << QStringLiteral("-hls_segment_filename") << pattern << names.staged_playlist;
    } else {
        cmd << QStringLiteral("-f") << QStringLiteral("segment") << QStringLiteral("-segment_time")
            << dur << QStringLiteral("-reset_timestamps") << QStringLiteral("1")
            << QStringLiteral("-segment_format") << QStringLiteral("mpegts") << pattern;
    }
    return cmd;
}

QStringList probe_command(const QString &ffprobe, const QString &input_path)
{
    // nk=1:nw=1 prints bare values one per line, with no keys or section wrappers, so the parser
    // can take the lines as they come.
    return {ffprobe,
            QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-select_streams"),
            QStringLiteral("v:0"),
            QStringLiteral("-show_entries"),
            QStringLiteral("stream=avg_frame_rate,r_frame_rate"),
            QStringLiteral("-of"),
            QStringLiteral("default=nk=1:nw=1"),
            input_path};
}

double parse_probe_output(const QString &output)
{
    QString text = output;
    // CRLF and lone CR both become LF before splitting, so a Windows ffprobe's output parses the
    // same way.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        double rate = 0;
        const qsizetype slash = line.indexOf(QLatin1Char('/'));
        if (slash >= 0) {
            const auto num = parse_number(QStringView(line).left(slash));
            const auto den = parse_number(QStringView(line).mid(slash + 1));
            // A line like "0/0" or one with an unparsable side is skipped, and the next line is
            // tried instead of failing.
            if (!num || !den || *den == 0)
                continue;
            rate = *num / *den;
        } else {
            const auto value = parse_number(line);
            if (!value)
                continue;
            rate = *value;
        }
        // The first positive finite rate wins. For example, "30000/1001" gives about 29.97.
        if (std::isfinite(rate) && rate > 0.000001)
            return rate;
    }
    return 0.0;
}

namespace {

void read_rate(ProbeResult &result, const QByteArray &output)
{
    result.fps = parse_probe_output(QString::fromUtf8(output));
}

} // namespace

ProbeResult probe_frame_rate(const QString &ffprobe,
                             const QString &input_path,
                             int timeout_ms,
                             const StopFlag *stop)
{
    return probe_with(probe_command(ffprobe, input_path), timeout_ms, stop, read_rate);
}

double probe_fps(const QString &ffprobe, const QString &input_path)
{
    // Fixed at 10 seconds with no stop flag; timed_out is dropped, so a timeout reads as 0.
    return probe_frame_rate(ffprobe, input_path, 10000).fps;
}

PreparedJob prepare_job(const JobSettings &s, int probe_timeout_ms, const StopFlag *stop)
{
    PreparedJob job;
    const QString ffprobe = find_ffprobe(s.ffmpeg);
    const SourceProbe source = probe_source(ffprobe, s.inp, probe_timeout_ms, stop);
    // A stop during the source probe returns with params left empty; the caller must check stopped
    // before using them.
    if (source.stopped) {
        job.stopped = true;
        return job;
    }
    // When the source could not be examined, nothing is refused and the job goes on blind.
    if (source.info) {
        job.refused = refusal(*source.info);
        if (!job.refused.isEmpty())
            return job;
    }
    // Conversion is asked for only when the source is known not to be 8-bit 4:2:0; an unknown
    // source is left to libx264's default.
    const bool to_8bit_420 = s.strict && source.info && !is_8bit_420(*source.info);
    double gop = 0;
    if (s.strict) {
        // An ffprobe that hung on the source once hangs on it again; the job goes on as it
        // does when the frame-rate probe times out, without waiting twice.
        const ProbeResult probe = source.timed_out
                                      ? ProbeResult{0.0, true, false}
                                      : probe_frame_rate(ffprobe, s.inp, probe_timeout_ms, stop);
        if (probe.stopped) {
            job.stopped = true;
            return job;
        }
        if (probe.timed_out)
            job.log
                << QStringLiteral(
                       "ffprobe 在 %1 秒内没有测出帧率，已结束它；本次按未知帧率切片（不设 -g）。")
                       .arg(probe_timeout_ms / 1000.0);
        gop = compute_gop(probe.fps, s.sec);
    }
    JobParams &p = job.params;
    p.names = output_names(s.prefix, s.ext, s.playlist_name);
    p.cmd = build_command(s, gop, p.names, to_8bit_420);
    p.source_findings = source_findings(source.info, s.strict);
    if (source.info)
        p.source_video_codec = source.info->video_codec;
    p.outdir = s.outdir;
    p.make_m3u8 = s.make_m3u8;
    p.random_mode = s.random_mode;
    p.input = s.inp;
    p.sec = s.sec;
    p.strict = s.strict;
    // The arguments are joined with plain spaces for display only; they are not quoted, so the
    // line is not meant to be pasted into a shell.
    job.log << job_messages::command_header() << p.cmd.join(QLatin1Char(' '))
            << QString(90, QLatin1Char('-'));
    return job;
}

} // namespace slicer
