/*
 * Finds out what a source file holds by running ffprobe and reading its JSON report, then says
 * what a slicing job in copy or strict mode will lose or change of that source.
 * source_probe_command builds the argument vector and run_probe_tool runs it, watching a stop flag
 * and a time limit. probe_source joins the two through probe_with, and read_info parses a good
 * run's output into a SourceInfo. refusal and source_findings then look at that SourceInfo;
 * source_findings also takes an empty optional and reports the source as not examined.
 */
#include "slicing/job/source_probe.h"

#include "slicing/job/child_process.h"
#include "slicing/job/job_shared.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cmath>

namespace slicer {

namespace {

// ffprobe writes numbers as numbers in some fields and as text in others, by version.
std::optional<double> number_in(const QJsonValue &v)
{
    if (v.isDouble())
        return v.toDouble();
    // Text is accepted only when the whole string parses and is finite, so "nan", "inf" or an
    // empty string give nothing rather than a bogus number.
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().toDouble(&ok);
        if (ok && std::isfinite(d))
            return d;
    }
    return std::nullopt;
}

// A count ffprobe gives (channels, a sample rate): 0 when it is none or no plausible one.
int count_in(const QJsonValue &v)
{
    const auto d = number_in(v);
    // Negative values, values above 1e7 and unreadable ones all become 0; a fractional value is
    // truncated, so 2.7 gives 2.
    return d && *d >= 0 && *d <= 1e7 ? int(*d) : 0;
}

// The first "Display Matrix" side data with a readable rotation wins; only when none has one is
// the stream's "rotate" tag used. The result is folded into 0 to 359: -90 gives lround -90, % 360
// keeps -90, +360 gives 270; 450 gives 90.
int rotation_of(const QJsonObject &stream)
{
    std::optional<double> degrees;
    for (const QJsonValue &side : stream.value(QLatin1String("side_data_list")).toArray()) {
        const QJsonObject o = side.toObject();
        if (o.value(QLatin1String("side_data_type")).toString() == QLatin1String("Display Matrix"))
            degrees = number_in(o.value(QLatin1String("rotation")));
        // The loop stops only once a rotation was read, so a display matrix without a usable
        // rotation lets later side data still supply one.
        if (degrees)
            break;
    }
    if (!degrees)
        degrees = number_in(
            stream.value(QLatin1String("tags")).toObject().value(QLatin1String("rotate")));
    // Values beyond a million degrees are dropped before lround, which keeps the int conversion in
    // range.
    if (!degrees || std::abs(*degrees) > 1e6)
        return 0;
    const int whole = int(std::lround(*degrees)) % 360;
    return whole < 0 ? whole + 360 : whole;
}

QString track_name(const SourceAudio &a)
{
    // The track number is one-based. Language (unless "und"), quoted title, the commentary mark
    // and the channel word are joined inside the brackets only when at least one of them is
    // present; a track with nothing known gets the bare number.
    QString name = QStringLiteral("第 %1 条音轨").arg(a.index + 1);
    QStringList about;
    if (!a.language.isEmpty() && a.language != QLatin1String("und"))
        about << a.language;
    if (!a.title.isEmpty())
        about << QStringLiteral("“%1”").arg(a.title);
    if (a.commentary)
        about << QStringLiteral("解说");
    if (a.channels == 1)
        about << QStringLiteral("单声道");
    else if (a.channels == 2)
        about << QStringLiteral("立体声");
    else if (a.channels > 2)
        about << QStringLiteral("%1 声道").arg(a.channels);
    if (!about.isEmpty())
        name += QStringLiteral("（%1）").arg(about.join(QStringLiteral("，")));
    return name;
}

Finding note(FindingKind kind, QString text, QVariantMap facts = {})
{
    // The third field is always left empty, and a note never carries advice.
    return {kind, Severity::note, {}, std::move(facts), std::move(text), Advice::none};
}

Finding
problem(FindingKind kind, QString text, QVariantMap facts = {}, Advice advice = Advice::none)
{
    return {kind, Severity::problem, {}, std::move(facts), std::move(text), advice};
}

} // namespace

QStringList source_probe_command(const QString &ffprobe, const QString &input_path)
{
    return {ffprobe,
            QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-show_streams"),
            QStringLiteral("-show_format"),
            QStringLiteral("-of"),
            QStringLiteral("json"),
            input_path};
}

// Bad JSON, a non-object, or no "streams" array give nothing. A streams array with nothing usable
// still gives a SourceInfo, with no video and no audio, which refusal then turns down.
std::optional<SourceInfo> parse_source_probe(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue streams = doc.object().value(QLatin1String("streams"));
    if (!streams.isArray())
        return std::nullopt;
    SourceInfo info;
    for (const QJsonValue &value : streams.toArray()) {
        const QJsonObject s = value.toObject();
        const QString type = s.value(QLatin1String("codec_type")).toString();
        const QJsonObject disposition = s.value(QLatin1String("disposition")).toObject();
        // Only the first video stream that is not an attached picture is recorded; every later
        // video stream is skipped.
        if (type == QLatin1String("video")) {
            // A cover picture is a video stream to ffprobe, and "0:v:0" takes it too; but it
            // is no video to cut.
            if (disposition.value(QLatin1String("attached_pic")).toInt() == 1 || info.has_video)
                continue;
            info.has_video = true;
            info.video_codec = s.value(QLatin1String("codec_name")).toString();
            info.pix_fmt = s.value(QLatin1String("pix_fmt")).toString();
            info.field_order = s.value(QLatin1String("field_order")).toString();
            info.rotation = rotation_of(s);
        } else if (type == QLatin1String("audio")) {
            SourceAudio a;
            // The index counts audio streams only, in report order, so it matches the N of "0:a:N"
            // even when video streams come between them.
            a.index = int(info.audio.size());
            a.codec = s.value(QLatin1String("codec_name")).toString();
            const QJsonObject tags = s.value(QLatin1String("tags")).toObject();
            a.language = tags.value(QLatin1String("language")).toString();
            a.title = tags.value(QLatin1String("title")).toString();
            a.channels = count_in(s.value(QLatin1String("channels")));
            a.sample_rate = count_in(s.value(QLatin1String("sample_rate")));
            a.is_default = disposition.value(QLatin1String("default")).toInt() == 1;
            a.commentary = disposition.value(QLatin1String("comment")).toInt() == 1;
            info.audio.append(a);
        }
    }
    return info;
}

ToolRun run_probe_tool(const QStringList &argv, int timeout_ms, const StopFlag *stop)
{
    // Every early return hands back this ToolRun with all flags false: a program that never
    // starts, one that crashes, or one that exits with a non-zero status all look the same to the
    // caller.
    ToolRun run;
    QProcess p;
    p.setProgram(argv.front());
    p.setArguments(argv.mid(1));
    p.setStandardInputFile(QProcess::nullDevice());
    // Started and waited for on the job's thread, which lives as long as it does.
    prepare_tied_child(p);
    p.start(QIODevice::ReadOnly);
    // No time limit applies to starting; the 40 ms polling and the timeout begin only once the
    // process runs.
    if (!p.waitForStarted(-1))
        return run;
    tie_started_child(p);
    QElapsedTimer clock;
    clock.start();
    QByteArray out;
    // Short waits, so that a stop or the time limit is noticed while ffprobe hangs on a FIFO
    // or a stalled network share; the output is taken as it comes, so a long report never
    // fills the pipe.
    while (!p.waitForFinished(40)) {
        out += p.readAllStandardOutput();
        // Standard error is read only to drain the pipe and is thrown away.
        p.readAllStandardError();
        // The process may end between polls; the read after the loop then picks up what was left
        // in the pipe.
        if (p.state() == QProcess::NotRunning)
            break;
        const bool stopped = stop && stop->is_set();
        // A stop beats the time limit: when both hold, only `stopped` is set. The limit is checked
        // once per poll, so a run may overshoot it by up to about 40 ms.
        if (stopped || clock.elapsed() >= timeout_ms) {
            run.stopped = stopped;
            run.timed_out = !stopped;
            p.kill();
            // Waiting after kill reaps the child before the QProcess is destroyed at the end of
            // this scope.
            p.waitForFinished(-1);
            return run;
        }
    }
    out += p.readAllStandardOutput();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return run;
    run.output = std::move(out);
    run.ok = true;
    return run;
}

namespace {

void read_info(SourceProbe &probe, const QByteArray &output)
{
    probe.info = parse_source_probe(output);
}

} // namespace

SourceProbe probe_source(const QString &ffprobe,
                         const QString &input_path,
                         int timeout_ms,
                         const StopFlag *stop)
{
    // An empty ffprobe path returns a SourceProbe with no info and both flags false, without
    // starting anything.
    return probe_with(source_probe_command(ffprobe, input_path), timeout_ms, stop, read_info);
}

bool is_8bit_420(const SourceInfo &info)
{
    static const QStringList plain{
        QStringLiteral("yuv420p"), QStringLiteral("yuvj420p"), QStringLiteral("nv12")};
    // An empty pixel format counts as 8-bit 4:2:0, so strict mode reports no conversion for a
    // format ffprobe did not name.
    return info.pix_fmt.isEmpty() || plain.contains(info.pix_fmt);
}

QString refusal(const SourceInfo &info)
{
    // Only the lack of video refuses a job; audio only changes which message is returned.
    if (info.has_video)
        return QString();
    if (!info.audio.isEmpty())
        return QStringLiteral(
            "这个文件里没有视频，只有音频，切不出视频切片。请选择含有视频的文件。");
    return QStringLiteral("这个文件里没有视频，也没有音频，切不出切片。请选择含有视频的文件。");
}

namespace {

// What became of the source's audio: the track kept of several, and what strict mode changed
// of it.
void audio_findings(const SourceInfo &info, bool strict, QList<Finding> &out)
{
    if (info.audio.isEmpty())
        return;
    // The track kept is always the first audio track, whatever the default flags say.
    const SourceAudio &kept = info.audio.front();
    if (info.audio.size() > 1) {
        const auto def = std::find_if(
            info.audio.begin(), info.audio.end(), [](const auto &a) { return a.is_default; });
        QVariantMap facts{{QStringLiteral("track"), kept.index},
                          {QStringLiteral("tracks"), int(info.audio.size())},
                          {QStringLiteral("commentary"), kept.commentary}};
        if (def != info.audio.end())
            facts.insert(QStringLiteral("default_track"), def->index);
        QString text = QStringLiteral("源视频有 %1 条音轨，切片里只有%2")
                           .arg(info.audio.size())
                           .arg(track_name(kept));
        // The finding becomes a problem when the kept track is commentary, or when some track is
        // marked default and the kept one is not. Example: track 0 not default and track 1 default
        // give def index 1 and kept index 0, so the finding is a problem and its text names track
        // 1 as the default left out.
        const bool wrong = kept.commentary || (def != info.audio.end() && !kept.is_default);
        if (def != info.audio.end() && def->index != kept.index)
            text += QStringLiteral("；默认音轨是%1，没有保留。").arg(track_name(*def));
        else
            text += QStringLiteral("。");
        if (kept.commentary)
            text += QStringLiteral("保留的是解说音轨，观众听到的多半不是正片的声音。");
        out << Finding{FindingKind::audio_track,
                       wrong ? Severity::problem : Severity::note,
                       {},
                       facts,
                       text,
                       Advice::none};
    }
    if (strict && kept.channels > 2)
        out << note(FindingKind::downmixed,
                    QStringLiteral("严格模式把 %1 声道的音频混成了立体声。").arg(kept.channels),
                    {{QStringLiteral("channels"), kept.channels}});
    // From 44.1 kHz up to 48 kHz nothing is lost, and nearly every source is one of the two.
    if (strict && kept.sample_rate > 48000)
        out << note(
            FindingKind::resampled,
            QStringLiteral("严格模式把 %1 Hz 的音频转成了 48000 Hz。").arg(kept.sample_rate),
            {{QStringLiteral("sample_rate"), kept.sample_rate}});
}

} // namespace

QList<Finding> source_findings(const std::optional<SourceInfo> &info, bool strict)
{
    QList<Finding> out;
    // Without ffprobe's report, this single note is the whole result; no rotation, audio or video
    // check runs.
    if (!info) {
        out << note(FindingKind::source_not_examined,
                    QStringLiteral("没有用 ffprobe 读出源视频的信息（找不到 ffprobe 或读取失败），"
                                   "旋转、音轨、声道等未检查。"));
        return out;
    }
    // Rotation is reported only in copy mode. With rotation in 0 to 359, this branch takes 90 and
    // 270 (the sideways message) and the next one takes only 180 (the upside-down message); strict
    // mode adds nothing about rotation.
    if (!strict && info->rotation % 180 != 0)
        out << problem(FindingKind::rotation_lost,
                       QStringLiteral("源视频带有 %1° 的旋转信息，MPEG-TS 切片存不下它：复制模式的"
                                      "切片在所有播放器里都会横着播放。")
                           .arg(info->rotation),
                       {{QStringLiteral("rotation"), info->rotation}},
                       Advice::strict_keeps_upright);
    else if (!strict && info->rotation != 0)
        out << problem(FindingKind::rotation_lost,
                       QStringLiteral("源视频带有 %1° 的旋转信息，MPEG-TS 切片存不下它：复制模式的"
                                      "切片在所有播放器里都会倒着播放。")
                           .arg(info->rotation),
                       {{QStringLiteral("rotation"), info->rotation}},
                       Advice::strict_keeps_upright);

    audio_findings(*info, strict, out);
    static const QStringList interlaced{
        QStringLiteral("tt"), QStringLiteral("bb"), QStringLiteral("tb"), QStringLiteral("bt")};
    // Only the four interlaced field orders count; "progressive", empty or any other value adds
    // nothing.
    if (strict && interlaced.contains(info->field_order))
        out << problem(
            FindingKind::interlaced,
            QStringLiteral("源视频是隔行扫描的（场序 %1），严格模式重新编码时没有去隔行，"
                           "画面运动时会出现梳状条纹；请先用 ffmpeg 加 -vf yadif 去隔行"
                           "再切片。")
                .arg(info->field_order),
            {{QStringLiteral("field_order"), info->field_order}});
    // has_video is checked because an empty pix_fmt already counts as 4:2:0, and a source without
    // video must not be reported as converted.
    if (strict && info->has_video && !is_8bit_420(*info))
        out << note(FindingKind::converted_to_8bit_420,
                    QStringLiteral("源视频的像素格式是 %1，网页播放不了；严格模式已把它转成 8 位 "
                                   "4:2:0（yuv420p）。")
                        .arg(info->pix_fmt),
                    {{QStringLiteral("pix_fmt"), info->pix_fmt}});
    return out;
}

} // namespace slicer
