/*
 * Turns a validated job into ffmpeg and ffprobe argument vectors and reads ffprobe's frame rate
 * back. probe_fps runs probe_command and hands its output to parse_probe_output. That rate feeds
 * compute_gop, whose frame count build_command passes as -g and -keyint_min in strict mode.
 * Segment names go through muxer_segment_template, which escapes "%" only for the segment muxer
 * and, like the playlist name, passes through plain_output_name.
 */
#include "slicing/job_preparation.h"

#include "slicing/numbers.h"

#include <QDir>
#include <QProcess>

#include <cmath>

namespace slicer {

QString seg_pattern(const QString &prefix, const QString &ext)
{
    // With prefix "clip" and ext "ts" this gives "clip_%05d.ts", which the muxer fills as
    // clip_00000.ts, clip_00001.ts and so on.
    return prefix + QLatin1String("_%05d.") + ext;
}

QString plain_output_name(const QString &name)
{
    // A leading "-" would be read as an option and a ":" as a protocol separator, while "./" keeps
    // either as a file in the working directory; "-a.ts" becomes "./-a.ts".
    if (name.startsWith(QLatin1Char('-')) || name.contains(QLatin1Char(':')))
        return QLatin1String("./") + name;
    return name;
}

QString muxer_segment_template(const QString &prefix, const QString &ext, bool hls)
{
    QString p = prefix;
    QString e = ext;
    // Prefix and ext are escaped before "_%05d." is added, so the counter itself stays live; "50%"
    // becomes "50%%" for the segment muxer only.
    if (!hls) {
        p.replace(QLatin1Char('%'), QLatin1String("%%"));
        e.replace(QLatin1Char('%'), QLatin1String("%%"));
    }
    return plain_output_name(seg_pattern(p, e));
}

double compute_gop(double fps, double sec)
{
    // Written as a negation so that a NaN rate, which fails every comparison, also yields 0.
    if (!(fps > 0.000001))
        return 0;
    // The default rounding mode sends ties to the even integer.
    const double gop = std::nearbyint(fps * sec);
    // An infinite product yields 0, so no -g is emitted. For example, 29.97 fps × 3 s = 89.91
    // gives 90, and the tie 25 × 2.5 = 62.5 gives 62.
    return std::isfinite(gop) ? gop : 0;
}

QStringList build_command(const JobSettings &s, double gop)
{
    const QString dur = duration_text(s.sec);
    QStringList cmd{s.ffmpeg, QStringLiteral("-y"), QStringLiteral("-i"), s.inp};
    // The "?" makes the audio map optional, so an input without audio still runs; data and
    // subtitle streams are dropped.
    cmd << QStringLiteral("-map") << QStringLiteral("0:v:0") << QStringLiteral("-map")
        << QStringLiteral("0:a:0?") << QStringLiteral("-dn") << QStringLiteral("-sn");
    if (s.strict) {
        cmd << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
            << QStringLiteral("veryfast") << QStringLiteral("-crf") << QStringLiteral("23");
        // With an unknown rate gop is 0 and no fixed interval is set, but the forced keyframes
        // below still mark every boundary.
        if (gop > 0) {
            const QString g = integer_text(gop);
            cmd << QStringLiteral("-g") << g << QStringLiteral("-keyint_min") << g;
        }
        // Scene-cut keyframes are off and a keyframe is forced each time t passes the next
        // multiple of dur, so boundaries land on keyframes; dur "3" gives expr:gte(t,n_forced*3).
        cmd << QStringLiteral("-sc_threshold") << QStringLiteral("0")
            << QStringLiteral("-force_key_frames")
            << QLatin1String("expr:gte(t,n_forced*") + dur + QLatin1Char(')')
            << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-ac")
            << QStringLiteral("2") << QStringLiteral("-ar") << QStringLiteral("48000");
    } else {
        cmd << QStringLiteral("-c:v") << QStringLiteral("copy") << QStringLiteral("-c:a")
            << QStringLiteral("copy");
    }
    if (s.make_m3u8) {
        // In HLS mode the playlist name is the output file and segment names come from
        // -hls_segment_filename. In segment mode the template itself is the output.
        cmd << QStringLiteral("-f") << QStringLiteral("hls") << QStringLiteral("-hls_time") << dur
            << QStringLiteral("-hls_playlist_type") << QStringLiteral("vod")
            << QStringLiteral("-hls_flags") << QStringLiteral("independent_segments")
            << QStringLiteral("-hls_segment_filename")
            << muxer_segment_template(s.prefix, s.ext, true) << plain_output_name(s.playlist_name);
    } else {
        cmd << QStringLiteral("-f") << QStringLiteral("segment") << QStringLiteral("-segment_time")
            << dur << QStringLiteral("-reset_timestamps") << QStringLiteral("1")
            << QStringLiteral("-segment_format") << QStringLiteral("mpegts")
            << muxer_segment_template(s.prefix, s.ext, false);
    }
    return cmd;
}

QStringList probe_command(const QString &ffprobe, const QString &input_path)
{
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
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // CRLF and lone CR were normalised to LF above. The first line giving a finite rate above
    // 0.000001 wins, and blank, unreadable or zero-denominator lines are skipped.
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        double rate = 0;
        // A rate such as "30000/1001" is divided, giving about 29.97; "0/0" is skipped rather than
        // divided.
        const qsizetype slash = line.indexOf(QLatin1Char('/'));
        if (slash >= 0) {
            const auto num = parse_number(QStringView(line).left(slash));
            const auto den = parse_number(QStringView(line).mid(slash + 1));
            if (!num || !den || *den == 0)
                continue;
            rate = *num / *den;
        } else {
            const auto value = parse_number(line);
            if (!value)
                continue;
            rate = *value;
        }
        if (std::isfinite(rate) && rate > 0.000001)
            return rate;
    }
    return 0.0;
}

double probe_fps(const QString &ffprobe, const QString &input_path)
{
    if (ffprobe.isEmpty())
        return 0.0;
    const QStringList argv = probe_command(ffprobe, input_path);
    QProcess p;
    p.setProgram(argv.front());
    p.setArguments(argv.mid(1));
    p.start(QIODevice::ReadOnly);
    // Both waits use -1, so the probe has no time limit. A failure to start, a crash or a non-zero
    // exit all give 0.0.
    if (!p.waitForStarted(-1))
        return 0.0;
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return 0.0;
    return parse_probe_output(QString::fromUtf8(p.readAllStandardOutput()));
}

} // namespace slicer
