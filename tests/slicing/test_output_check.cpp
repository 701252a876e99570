/*
 * Tests reading MPEG-TS segments and the check that runs over a finished job's output.
 * read_ts_segment turns a segment's bytes into SegmentFacts: streams, codec formats, whether the
 * first frame is a keyframe, and duration. The SPS readers decode video parameter sets.
 * check_output compares a folder of segments and its playlist against a CheckedJob and returns a
 * summary line first, then warning lines. initTestCase builds two clips with ffmpeg and slices
 * each once in copy mode. Tests then read those outputs, or copy them into fresh folders and spoil
 * one thing, and expect exactly the matching warning. Crafted and oversized inputs check that the
 * reader stays within its head and tail byte limits.
 */
#include "slicing/job/job_preparation.h"
#include "slicing/job/job_runner.h"
#include "slicing/job/job_shared.h"
#include "slicing/job/output_check.h"
#include "slicing/media/codec_headers.h"
#include "slicing/media/ts_segment.h"
#include "support/test_support.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <future>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using namespace test_support;

namespace {

// Regular .ts files sorted by name, so g_00000.ts comes before g_00001.ts.
QStringList segments_in(const QString &dir)
{
    return QDir(dir).entryList({"*.ts"}, QDir::Files, QDir::Name);
}

// Reads the whole file into memory first. A file that cannot be opened gives an empty optional,
// just like a file that is not MPEG-TS.
std::optional<slicer::SegmentFacts> read_ts(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return slicer::read_ts_segment(slicer::MemorySource(f.readAll()));
}

// A segment's bytes followed by as many zeros as it takes to reach `size`, counting what is read.
class PaddedSource : public slicer::ByteSource
{
public:
    PaddedSource(QByteArray head, qint64 size)
        : m_head(std::move(head))
        , m_size(size)
    {
    }
    qint64 size() const override { return m_size; }
    QByteArray read(qint64 offset, qint64 n) const override
    {
        // Clamps the request to the bytes left, so an offset past size gives n = 0. With a
        // 1000-byte head and a size of 600 MiB, read(990, 20) returns 10 head bytes followed by 10
        // zeros.
        n = std::max<qint64>(0, std::min(n, m_size - offset));
        // Counted after clamping, so bytes_read is what the reader actually received, zeros
        // included.
        m_read += n;
        QByteArray out(n, '\0');
        if (offset < m_head.size())
            out.replace(0, std::min(n, m_head.size() - offset), m_head.mid(offset, n));
        return out;
    }
    qint64 bytes_read() const { return m_read; }

private:
    QByteArray m_head;
    qint64 m_size;
    // mutable because read() is const in ByteSource yet must still count.
    mutable qint64 m_read = 0;
};

// What the reader made of a segment's streams, in words a failing row can be read by.
QString describe(const slicer::SegmentFacts &f)
{
    // Indexed by the int value of the codec enums, so each array must list its names in that
    // enum's order.
    static const char *const video[]
        = {"none", "MPEG-1", "MPEG-2", "MPEG-4", "H.264", "HEVC", "VVC", "other"};
    static const char *const audio[] = {"none",
                                        "AAC",
                                        "LATM",
                                        "MPEG audio",
                                        "MP1",
                                        "MP2",
                                        "MP3",
                                        "AC-3",
                                        "E-AC-3",
                                        "DTS",
                                        "TrueHD",
                                        "Opus",
                                        "FLAC",
                                        "PCM",
                                        "unmarked",
                                        "other"};
    QString text = video[int(f.video.codec)];
    // Optional fields are added only when the reader found them, which is why the MPEG-4 Part 2
    // row is just its codec name.
    if (f.video.profile)
        text += QString(" profile %1").arg(*f.video.profile);
    if (f.video.bit_depth)
        text += QString(" %1 bit").arg(*f.video.bit_depth);
    if (f.video.chroma_format)
        text += QString(" chroma %1").arg(*f.video.chroma_format);
    text += QString(" + ") + audio[int(f.audio.codec)];
    // aac_object and mpeg_version are plain numbers where 0 means absent. For the mono MP2 row the
    // MPEG audio part reads "v1 384 kbit/s mono".
    if (f.audio.aac_object)
        text += QString(" object %1").arg(f.audio.aac_object);
    if (f.audio.mpeg_version)
        text += QString(" v%1 %2 kbit/s%3")
                    .arg(f.audio.mpeg_version)
                    .arg(f.audio.bitrate)
                    .arg(f.audio.mono ? " mono" : "");
    return text;
}

// The first NAL unit of `type` in an MPEG-TS file's video, start code left off: good enough for
// the small clips here, whose parameter sets sit whole in one packet.
QByteArray first_nal(const QByteArray &ts, bool hevc, int type)
{
    // Visits each 00 00 01 start code. The bound at + 4 < size ensures that the NAL header byte at
    // at + 3 exists. The type is bits 1 to 6 of that byte in HEVC and its low five bits in H.264.
    for (qsizetype at = ts.indexOf(QByteArray("\0\0\1", 3)); at >= 0 && at + 4 < ts.size();
         at = ts.indexOf(QByteArray("\0\0\1", 3), at + 3)) {
        const int nal = hevc ? (uchar(ts[at + 3]) >> 1) & 0x3F : uchar(ts[at + 3]) & 0x1F;
        if (nal == type) {
            // The unit runs to the next start code or to the end of the data. When the next code
            // is a four-byte one, its leading zero stays at the end of this unit.
            const qsizetype end = ts.indexOf(QByteArray("\0\0\1", 3), at + 3);
            return ts.mid(at + 3, (end < 0 ? ts.size() : end) - at - 3);
        }
    }
    return {};
}

// A folder that cannot be opened becomes a one-line report, so tests compare it like any other.
QStringList
check(const QString &dir, const slicer::CheckedJob &job, const slicer::StopFlag *stop = nullptr)
{
    const auto d = slicer::Dir::open(dir);
    return d ? slicer::check_output(*d, job, stop) : QStringList{"cannot open " + dir};
}

QString edit(const QString &path, const QString &from, const QString &to)
{
    // from is a regular expression. Every match is replaced before the file is written back under
    // the same name.
    QString text = read_file(path);
    text.replace(QRegularExpression(from), to);
    write_file(QFileInfo(path).absolutePath(), QFileInfo(path).fileName(), text.toUtf8());
    return text;
}

} // namespace

class TestOutputCheck : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;      // 10 s, keyframes every 5 s
    QString m_copy_out;  // that clip cut in copy mode with a 2 s target
    QString m_even_clip; // 10 s, keyframes every second
    QString m_even_out;  // that clip cut in copy mode into five 2 s segments g_0000N.ts

    // Runs a real job on `input` into a fresh folder `out` and returns its log.
    static QStringList run(const slicer::JobSettings &settings)
    {
        // Clears whatever an earlier row left, so the log and segment count reflect only this run.
        QDir(settings.outdir).removeRecursively();
        if (!QDir().mkpath(settings.outdir))
            return {"cannot make " + settings.outdir};
        slicer::JobShared shared;
        const slicer::PreparedJob prepared = slicer::prepare_job(settings);
        // The log is returned even when the job fails, with a first line saying so, so a failing
        // row's output shows why.
        const bool ok = slicer::run_job(shared, prepared.params).ok;
        QStringList log = shared.log_queue.take_all();
        if (!ok)
            log.prepend("the job failed");
        return log;
    }

    slicer::JobSettings copy_settings(const QString &input, const QString &out) const
    {
        // The same 2 s copy-mode job that initTestCase runs, so callers change only what they
        // override.
        return {.inp = input,
                .outdir = out,
                .sec = 2.0,
                .ext = "ts",
                .ffmpeg = ffmpeg_program(),
                .strict = false,
                .make_m3u8 = true,
                .playlist_name = "playlist.m3u8",
                .prefix = "c",
                .random_mode = false};
    }

    slicer::CheckedJob copy_job() const
    {
        // Describes m_copy_out as the job that made it: a 2 s target and a 10 s input. The segment
        // list is read from the folder itself.
        slicer::CheckedJob job;
        job.segments = segments_in(m_copy_out);
        job.make_m3u8 = true;
        job.playlist = "playlist.m3u8";
        job.target = 2.0;
        job.strict = false;
        job.input_duration = 10.0;
        return job;
    }

    // A fresh copy of the copy-mode output to spoil.
    QString spoilable(const QString &name) const
    {
        // Each caller passes its own name, so each spoiled copy starts as a fresh folder.
        const QString out = m_dir.filePath(name);
        QDir().mkpath(out);
        for (const QString &f : QDir(m_copy_out).entryList(QDir::Files))
            QFile::copy(QDir(m_copy_out).filePath(f), QDir(out).filePath(f));
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_clip = m_dir.filePath("clip.mp4");
        QVERIFY(make_clip(m_clip, 10.0, 125));
        m_copy_out = m_dir.filePath("copy");
        QVERIFY(QDir().mkpath(m_copy_out));
        const slicer::JobSettings s{.inp = m_clip,
                                    .outdir = m_copy_out,
                                    .sec = 2.0,
                                    .ext = "ts",
                                    .ffmpeg = ffmpeg_program(),
                                    .strict = false,
                                    .make_m3u8 = true,
                                    .playlist_name = "playlist.m3u8",
                                    .prefix = "c",
                                    .random_mode = false};
        slicer::JobShared shared;
        QVERIFY(slicer::run_job(shared, slicer::prepare_job(s).params));

        m_even_clip = m_dir.filePath("even.mp4");
        QVERIFY(make_clip(m_even_clip, 10.0, 25));
        m_even_out = m_dir.filePath("even");
        slicer::JobSettings even = copy_settings(m_even_clip, m_even_out);
        even.prefix = "g";
        const QStringList log = run(even);
        // The even clip must slice with no warnings, since any warning here would show up in every
        // row that copies m_even_out.
        QVERIFY2(log.filter("警告：").isEmpty(), qPrintable(log.join('\n')));
        // 10 s cut at its 2 s keyframes gives five segments.
        QCOMPARE(segments_in(m_even_out).size(), 5);
    }

    void reading_ts_segments_data()
    {
        QTest::addColumn<QStringList>("make");
        QTest::addColumn<bool>("is_ts");
        QTest::addColumn<bool>("video");
        QTest::addColumn<int>("key"); // 1 yes, 0 no, -1 unknown
        QTest::addColumn<double>("duration");
        // A 2 s, 25 fps test pattern shared by the video rows.
        const QString src = "testsrc=size=160x120:rate=25:duration=2";
        QTest::newRow("h264, keyframe first") << QStringList{"-f",
                                                             "lavfi",
                                                             "-i",
                                                             src,
                                                             "-c:v",
                                                             "libx264",
                                                             "-preset",
                                                             "ultrafast",
                                                             "-g",
                                                             "25",
                                                             "-f",
                                                             "mpegts",
                                                             "out.ts"}
                                              << true << true << 1 << 2.0;
        // With B-frames, stored order differs from display order. The row still expects a keyframe
        // first and 2 s of duration.
        QTest::newRow("b-frames") << QStringList{"-f",
                                                 "lavfi",
                                                 "-i",
                                                 src,
                                                 "-c:v",
                                                 "libx264",
                                                 "-preset",
                                                 "medium",
                                                 "-bf",
                                                 "3",
                                                 "-g",
                                                 "50",
                                                 "-f",
                                                 "mpegts",
                                                 "out.ts"}
                                  << true << true << 1 << 2.0;
        QTest::newRow("with audio") << QStringList{"-f",
                                                   "lavfi",
                                                   "-i",
                                                   src,
                                                   "-f",
                                                   "lavfi",
                                                   "-i",
                                                   "sine=frequency=440:duration=2",
                                                   "-c:v",
                                                   "libx264",
                                                   "-preset",
                                                   "ultrafast",
                                                   "-c:a",
                                                   "aac",
                                                   "-shortest",
                                                   "-f",
                                                   "mpegts",
                                                   "out.ts"}
                                    << true << true << 1 << 2.0;
        // Without video there is no keyframe to judge, so starts_with_keyframe must stay empty.
        QTest::newRow("audio only") << QStringList{"-f",
                                                   "lavfi",
                                                   "-i",
                                                   "sine=frequency=440:duration=2",
                                                   "-c:a",
                                                   "aac",
                                                   "-f",
                                                   "mpegts",
                                                   "out.ts"}
                                    << true << false << -1 << 2.0;
        // MP4 content under a .ts name must be refused for its content.
        QTest::newRow("mp4 is not ts") << QStringList{"-f",
                                                      "lavfi",
                                                      "-i",
                                                      src,
                                                      "-c:v",
                                                      "libx264",
                                                      "-preset",
                                                      "ultrafast",
                                                      "-f",
                                                      "mp4",
                                                      "out.ts"}
                                       << false << false << -1 << 0.0;
    }
    void reading_ts_segments()
    {
        QFETCH(QStringList, make);
        QFETCH(bool, is_ts);
        QFETCH(bool, video);
        QFETCH(int, key);
        QFETCH(double, duration);
        QTemporaryDir dir;
        QVERIFY(run_ffmpeg(dir.path(), make));
        const auto facts = read_ts(dir.filePath("out.ts"));
        QCOMPARE(facts.has_value(), is_ts);
        if (!facts)
            return;
        QCOMPARE(facts->has_video, video);
        // key decides both whether the optional holds a value and, when it does, which value.
        QCOMPARE(facts->starts_with_keyframe.has_value(), key >= 0);
        if (key >= 0)
            QCOMPARE(*facts->starts_with_keyframe, key == 1);
        QVERIFY(facts->duration());
        // Video ends on its last frame; audio only on its last PES, which holds several frames.
        QVERIFY2(qAbs(*facts->duration() - duration) < (video ? 0.03 : 0.3),
                 qPrintable(QString::number(*facts->duration())));
    }

    void a_segment_cut_mid_gop_is_seen()
    {
        QTemporaryDir dir;
        // Copying from 0.4 s on with the frames before the next keyframe kept.
        QVERIFY(run_ffmpeg(dir.path(),
                           {"-i",
                            m_clip,
                            "-ss",
                            "0.4",
                            "-t",
                            "2",
                            "-c",
                            "copy",
                            "-copyinkf",
                            "-f",
                            "mpegts",
                            "mid.ts"}));
        const auto facts = read_ts(dir.filePath("mid.ts"));
        QVERIFY(facts);
        // std::optional(false), not an empty optional: the reader must find the video and see that
        // it does not start on a keyframe.
        QCOMPARE(facts->starts_with_keyframe, std::optional(false));
        // An empty source is no segment at all.
        QVERIFY(!slicer::read_ts_segment(slicer::MemorySource({})));
    }

    void reading_stream_formats_data()
    {
        QTest::addColumn<QString>("codecs"); // ffmpeg's arguments for the streams
        QTest::addColumn<QString>("needs");  // encoder[:pixel format] ...
        QTest::addColumn<QString>("format");
        // (ultrafast would make Constrained Baseline of every H.264 row.)
        const QString x264 = "-c:v libx264 -preset veryfast ";
        const QString x265 = "-c:v libx265 -preset ultrafast -x265-params log-level=error ";
        QTest::newRow("H.264 High 4:2:0 + AAC-LC")
            << x264 + "-pix_fmt yuv420p -c:a aac"
            << "libx264 aac"
            << "H.264 profile 100 8 bit chroma 1 + AAC object 2";
        QTest::newRow("H.264 Constrained Baseline")
            << "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac"
            << "libx264 aac"
            << "H.264 profile 66 8 bit chroma 1 + AAC object 2";
        QTest::newRow("H.264 High 10") << x264 + "-pix_fmt yuv420p10le -c:a aac"
                                       << "libx264:yuv420p10le aac"
                                       << "H.264 profile 110 10 bit chroma 1 + AAC object 2";
        QTest::newRow("H.264 4:4:4, as libx264 picks for RGB")
            << x264 + "-c:a aac"
            << "libx264 aac"
            << "H.264 profile 244 8 bit chroma 3 + AAC object 2";
        QTest::newRow("H.264 High 4:2:2 10-bit")
            << x264 + "-pix_fmt yuv422p10le -c:a aac"
            << "libx264:yuv422p10le aac"
            << "H.264 profile 122 10 bit chroma 2 + AAC object 2";
        QTest::newRow("HEVC Main") << x265 + "-pix_fmt yuv420p -c:a aac"
                                   << "libx265 aac"
                                   << "HEVC profile 1 8 bit chroma 1 + AAC object 2";
        QTest::newRow("HEVC Main 10") << x265 + "-pix_fmt yuv420p10le -c:a aac"
                                      << "libx265:yuv420p10le aac"
                                      << "HEVC profile 2 10 bit chroma 1 + AAC object 2";
        QTest::newRow("HEVC 4:4:4") << x265 + "-pix_fmt yuv444p -c:a aac"
                                    << "libx265:yuv444p aac"
                                    << "HEVC profile 4 8 bit chroma 3 + AAC object 2";
        QTest::newRow("MPEG-2 4:2:2 + MP2 mono at ffmpeg's default 384 kbit/s")
            << "-c:v mpeg2video -pix_fmt yuv422p -c:a mp2"
            << "mpeg2video mp2"
            << "MPEG-2 profile 133 8 bit chroma 2 + MP2 v1 384 kbit/s mono";
        QTest::newRow("MPEG-1 + MP2 stereo") << "-c:v mpeg1video -c:a mp2 -ac 2 -b:a 192k"
                                             << "mpeg1video mp2"
                                             << "MPEG-1 8 bit chroma 1 + MP2 v1 192 kbit/s";
        QTest::newRow("MPEG-4 Part 2 + MP3") << "-c:v mpeg4 -c:a libmp3lame -ac 2 -b:a 128k"
                                             << "mpeg4 libmp3lame"
                                             << "MPEG-4 + MP3 v1 128 kbit/s";
        QTest::newRow("AAC Main") << x264 + "-pix_fmt yuv420p -c:a aac -profile:a aac_main"
                                  << "libx264 aac"
                                  << "H.264 profile 100 8 bit chroma 1 + AAC object 1";
        QTest::newRow("AC-3") << x264 + "-pix_fmt yuv420p -c:a ac3"
                              << "libx264 ac3"
                              << "H.264 profile 100 8 bit chroma 1 + AC-3";
        QTest::newRow("E-AC-3") << x264 + "-pix_fmt yuv420p -c:a eac3"
                                << "libx264 eac3"
                                << "H.264 profile 100 8 bit chroma 1 + E-AC-3";
        QTest::newRow("DTS") << x264 + "-pix_fmt yuv420p -c:a dca -strict -2"
                             << "libx264 dca"
                             << "H.264 profile 100 8 bit chroma 1 + DTS";
        QTest::newRow("PCM, written as an unmarked private stream")
            << x264 + "-pix_fmt yuv420p -c:a pcm_s16le"
            << "libx264 pcm_s16le"
            << "H.264 profile 100 8 bit chroma 1 + unmarked";
        QTest::newRow("FLAC, unmarked but for its frame sync")
            << x264 + "-pix_fmt yuv420p -c:a flac"
            << "libx264 flac"
            << "H.264 profile 100 8 bit chroma 1 + FLAC";
        QTest::newRow("Opus") << x264 + "-pix_fmt yuv420p -c:a libopus"
                              << "libx264 libopus"
                              << "H.264 profile 100 8 bit chroma 1 + Opus";
        QTest::newRow("no audio") << x264 + "-pix_fmt yuv420p -an"
                                  << "libx264"
                                  << "H.264 profile 100 8 bit chroma 1 + none";
    }
    void reading_stream_formats()
    {
        QFETCH(QString, codecs);
        QFETCH(QString, needs);
        QFETCH(QString, format);
        // needs lists encoders, each optionally followed by a colon and a pixel format. A missing
        // one skips the row instead of failing it.
        if (const QString lacking = ffmpeg_lacks(needs); !lacking.isEmpty())
            QSKIP(qPrintable("this ffmpeg lacks " + lacking
                             + " (the Windows SDK's has no encoders but libx264 and aac)"));
        QTemporaryDir dir;
        QVERIFY(run_ffmpeg(dir.path(),
                           QStringList{"-f",
                                       "lavfi",
                                       "-i",
                                       "testsrc=size=96x64:rate=25:duration=1",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "sine=duration=1"}
                               + codecs.split(' ')
                               + QStringList{"-shortest", "-f", "mpegts", "out.ts"}));
        const auto facts = read_ts(dir.filePath("out.ts"));
        QVERIFY(facts);
        QCOMPARE(describe(*facts), format);
        // has_audio must agree with the description: only a "+ none" ending means no audio stream.
        QCOMPARE(facts->has_audio, !format.endsWith("+ none"));
    }

    void parameter_sets_are_read_whole_or_not_at_all_data()
    {
        QTest::addColumn<bool>("hevc");
        QTest::newRow("H.264 High 10") << false;
        QTest::newRow("HEVC Main 10, with emulation-prevention bytes") << true;
    }
    void parameter_sets_are_read_whole_or_not_at_all()
    {
        QFETCH(bool, hevc);
        const QString encoder = hevc ? "libx265" : "libx264";
        if (const QString lacking = ffmpeg_lacks(encoder + ":yuv420p10le"); !lacking.isEmpty())
            QSKIP(qPrintable("this ffmpeg lacks " + lacking));
        QTemporaryDir dir;
        // (-x265-params is no option at all to an ffmpeg without libx265.)
        QVERIFY(
            run_ffmpeg(dir.path(),
                       QStringList{"-f",
                                   "lavfi",
                                   "-i",
                                   "testsrc=size=96x64:rate=25:duration=0.2",
                                   "-c:v",
                                   encoder,
                                   "-pix_fmt",
                                   "yuv420p10le"}
                           + (hevc ? QStringList{"-x265-params", "log-level=error"} : QStringList{})
                           + QStringList{"-f", "mpegts", "out.ts"}));
        QFile f(dir.filePath("out.ts"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // 7 and 33 are the SPS NAL unit types in H.264 and HEVC.
        const QByteArray sps = first_nal(f.readAll(), hevc, hevc ? 33 : 7);
        QVERIFY(!sps.isEmpty());
        // Wraps either SPS reader as an optional VideoFormat, so whole and partial reads compare
        // directly.
        const auto read = [&](QByteArrayView nal) {
            slicer::VideoFormat v;
            const bool ok = hevc ? slicer::read_hevc_sps(nal, v) : slicer::read_h264_sps(nal, v);
            return ok ? std::optional(v) : std::nullopt;
        };
        const auto whole = read(sps);
        QVERIFY(whole);
        // High 10 is profile 110 in H.264 and Main 10 is profile 2 in HEVC. Chroma format 1 is
        // 4:2:0.
        QCOMPARE(whole->profile, std::optional(hevc ? 2 : 110));
        QCOMPARE(whole->bit_depth, std::optional(10));
        QCOMPARE(whole->chroma_format, std::optional(1));
        // x265's SPS has 00 00 03 in its profile's flags: a parser that kept the 03s would
        // read every field after them bytes late.
        if (hevc)
            QVERIFY(sps.indexOf(QByteArray("\0\0\3", 3)) > 0);
        // Cut short anywhere, it is either still whole where it counts or not read at all;
        // the other parser never takes it.
        for (qsizetype n = 0; n < sps.size(); ++n) {
            const auto part = read(QByteArrayView(sps).first(n));
            // A prefix may read as nothing or as exactly the whole SPS's format, never as other
            // values.
            QVERIFY2(!part || part == whole, qPrintable(QString::number(n)));
            slicer::VideoFormat other;
            QVERIFY(
                !(hevc ? slicer::read_h264_sps(sps, other) : slicer::read_hevc_sps(sps, other)));
        }
        // An exp-Golomb code with more leading zeros than any field has is refused, not read
        // past the end.
        QVERIFY(!read(sps.first(hevc ? 15 : 4) + QByteArray(64, '\0')));
    }

    void copy_mode_with_sparse_keyframes_warns_and_names_strict_mode()
    {
        // With keyframes only at 0 and 5 s, a 2 s target still yields two 5 s segments.
        const QStringList report = check(m_copy_out, copy_job());
        QCOMPARE(report[0],
                 QString("检查：共 2 个切片（H.264 Constrained Baseline 8 位 4:2:0 + AAC），总时长 "
                         "10.0 秒，最长 5.0 秒（目标 2 秒），每片均以关键帧开头。"));
        // Both segments are too long: one line names the first and counts the other, and then
        // says what helps.
        QCOMPARE(report.size(), 2);
        // 5.0 s is over 1.5 × 2 = 3 s. The line counts the second segment instead of naming it,
        // and then points to strict mode.
        QVERIFY2(QRegularExpression("^警告：切片 c_00000\\.ts 长 5\\.0 秒，超过目标 2 秒的 1\\.5 "
                                    "倍。另有 1 个切片也超过了。.*严格模式.*$")
                     .match(report[1])
                     .hasMatch(),
                 qPrintable(report[1]));
    }

    void spoiled_outputs_each_give_their_warning_data()
    {
        QTest::addColumn<QString>("spoil");
        QTest::addColumn<QString>("warning");
        QTest::newRow("target duration too small")
            << "target"
            << "警告：播放列表中 c_00000.ts 的时长 5 秒超过了 #EXT-X-TARGETDURATION 的 2 秒";
        QTest::newRow("segment not listed") << "unlisted"
                                            << "警告：切片 c_00001.ts 没有列在播放列表中";
        QTest::newRow("segment starts mid-gop") << "mid-gop"
                                                << "警告：切片 c_00001.ts 不是以关键帧开头";
        QTest::newRow("shorter than the input")
            << "short input"
            << "警告：切片总时长 10.0 秒，与输入视频的 30.0 秒相差超过一个切片";
    }
    void spoiled_outputs_each_give_their_warning()
    {
        QFETCH(QString, spoil);
        QFETCH(QString, warning);
        // Each row spoils its own copy, so rows never see each other's changes.
        const QString out = spoilable("spoiled " + spoil);
        slicer::CheckedJob job = copy_job();
        const QString playlist = QDir(out).filePath(job.playlist);
        if (spoil == "target") {
            // Both segments are 5 s, so a declared target of 2 puts the first one listed over it.
            edit(playlist, "#EXT-X-TARGETDURATION:\\d+", "#EXT-X-TARGETDURATION:2");
        } else if (spoil == "unlisted") {
            // Drops the EXTINF line of c_00001.ts together with its name line, which leaves the
            // file unlisted.
            edit(playlist, "#EXTINF:[^\\n]*\\nc_00001\\.ts\\n", "");
        } else if (spoil == "mid-gop") {
            const QString seg = QDir(out).filePath("c_00001.ts");
            QFile::remove(seg);
            // Copied from 5.4 s with -copyinkf, the new c_00001.ts begins on frames that come
            // before a keyframe.
            QVERIFY(run_ffmpeg(out,
                               {"-i",
                                m_clip,
                                "-ss",
                                "5.4",
                                "-c",
                                "copy",
                                "-copyinkf",
                                "-f",
                                "mpegts",
                                "c_00001.ts"}));
        } else {
            // Two 5 s segments total 10 s. That is 20 s short of 30, more than a segment's length.
            job.input_duration = 30.0;
        }
        const QStringList report = check(out, job);
        // Exactly one matching line: the spoil must not be reported twice.
        QVERIFY2(report.filter(warning).size() == 1, qPrintable(report.join('\n')));
        // A warning is a warning: the check still sums up first.
        QVERIFY(report[0].startsWith("检查："));
    }

    void holes_in_the_timeline_or_the_audio_are_named_data()
    {
        QTest::addColumn<QString>("spoil");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("untouched") << "" << QStringList{};
        QTest::newRow("a middle segment and its line removed")
            << "remove g_00002.ts"
            << QStringList{"警告：切片 g_00001.ts 和 g_00003.ts 之间的时间线有 2 秒的空缺，"};
        QTest::newRow("a segment played twice")
            << "repeat g_00001.ts as g_00002.ts"
            << QStringList{"警告：切片 g_00001.ts 和 g_00002.ts 的时间线重叠了 2 秒，",
                           "警告：切片 g_00002.ts 和 g_00003.ts 之间的时间线有 2 秒的空缺，"};
        QTest::newRow("one segment without audio")
            << "mute g_00002.ts"
            << QStringList{"警告：切片 g_00002.ts 里没有音频，而输入视频有音频；"};
        QTest::newRow("two segments without audio")
            << "mute g_00002.ts g_00004.ts"
            << QStringList{"警告：有 2 个切片里没有音频（g_00002.ts、g_00004.ts），"};
    }
    void holes_in_the_timeline_or_the_audio_are_named()
    {
        QFETCH(QString, spoil);
        QFETCH(QStringList, warnings);
        // The data tag names the folder, so each row works in its own copy.
        const QString out = m_dir.filePath("timeline " + QString(QTest::currentDataTag()));
        QDir(out).removeRecursively();
        QVERIFY(QDir().mkpath(out));
        for (const QString &f : QDir(m_even_out).entryList(QDir::Files))
            QVERIFY(QFile::copy(QDir(m_even_out).filePath(f), QDir(out).filePath(f)));
        const QString playlist = QDir(out).filePath("playlist.m3u8");
        // words[1] is the segment removed, repeated or first muted. For repeat, words[3] is the
        // one it replaces.
        const QStringList words = spoil.split(' ', Qt::SkipEmptyParts);
        if (spoil.startsWith("remove")) {
            QVERIFY(QFile::remove(QDir(out).filePath(words[1])));
            // Removes the name from the playlist as well as the file. g_00001.ts ends at 4 s and
            // g_00003.ts begins at 6 s, hence the 2 s gap.
            edit(playlist, "#EXTINF:[^\\n]*\\n" + QRegularExpression::escape(words[1]) + "\\n", "");
        } else if (spoil.startsWith("repeat")) {
            QVERIFY(QFile::remove(QDir(out).filePath(words[3])));
            // g_00002.ts becomes a copy of g_00001.ts, which covers 2 to 4 s. It overlaps
            // g_00001.ts by 2 s and ends 2 s before g_00003.ts starts at 6 s, which gives both
            // listed warnings.
            QVERIFY(QFile::copy(QDir(out).filePath(words[1]), QDir(out).filePath(words[3])));
        } else if (spoil.startsWith("mute")) {
            // The same video at the same times, without its audio.
            for (const QString &name : words.mid(1)) {
                // The original is moved out of the way so ffmpeg can write the video-only stream
                // under the segment's own name.
                QVERIFY(QFile::rename(QDir(out).filePath(name), QDir(out).filePath("full.ts")));
                // -copyts with zero mux delay and preload keeps the video timestamps as they were,
                // so only the missing audio differs.
                QVERIFY(run_ffmpeg(out,
                                   {"-i",
                                    "full.ts",
                                    "-map",
                                    "0:v",
                                    "-c",
                                    "copy",
                                    "-copyts",
                                    "-muxdelay",
                                    "0",
                                    "-muxpreload",
                                    "0",
                                    "-f",
                                    "mpegts",
                                    name}));
                QVERIFY(QFile::remove(QDir(out).filePath("full.ts")));
            }
        }
        slicer::CheckedJob job;
        job.segments = segments_in(out);
        job.make_m3u8 = true;
        job.playlist = "playlist.m3u8";
        job.target = 2.0;
        // With one 2 s segment removed the total is 8 s. An input of 8 s keeps the total-duration
        // warning out of the count.
        job.input_duration = spoil.startsWith("remove") ? 8.0 : 10.0;
        const QStringList report = check(out, job);
        const QStringList found = report.filter(QRegularExpression("^警告："));
        // The counts must match as well, so no warning beyond the listed ones may appear.
        QVERIFY2(found.size() == warnings.size(), qPrintable(report.join('\n')));
        for (const QString &w : warnings)
            QVERIFY2(found.filter(w).size() == 1, qPrintable(report.join('\n')));
    }

    void names_players_trip_on_are_named_once_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("playlist"); // empty: no playlist
        QTest::addColumn<bool>("random");
        QTest::addColumn<QStringList>("warnings");
        const QString tail = "有些播放器和服务器处理不了这样的名字；";
        QTest::newRow("ASCII") << "clip"
                               << "ts"
                               << "playlist.m3u8" << false << QStringList{};
        // The percent sign is escaped in the playlist, so it draws no name warning.
        QTest::newRow("a percent sign, which the playlist encodes")
            << "100%dark"
            << "ts"
            << "playlist.m3u8" << false << QStringList{};
        QTest::newRow("spaces and Chinese in the prefix")
            << "我的 视频"
            << "ts"
            << "playlist.m3u8" << false
            << QStringList{"警告：切片名含有空格或非 ASCII 字符（如 “我的 视频_00000.ts”），" + tail
                           + "输出前缀只用英文字母、数字、“_”和“-”就不会有这个问题。"};
        QTest::newRow("Chinese in the playlist's name")
            << "clip"
            << "ts"
            << "播放列表.m3u8" << false
            << QStringList{"警告：m3u8 文件名含有空格或非 ASCII 字符（如 “播放列表.m3u8”），" + tail
                           + "m3u8 文件名只用"};
        QTest::newRow("both") << "my clip"
                              << "ts"
                              << "播放 列表.m3u8" << false
                              << QStringList{
                                     "警告：切片名和 m3u8 文件名含有空格或非 ASCII 字符（如 "
                                     "“my clip_00000.ts”、“播放 列表.m3u8”），"
                                     + tail + "输出前缀和 m3u8 文件名只用"};
        // Random names take the place of the prefix, so its spaces and Chinese never reach a file
        // name.
        QTest::newRow("random names replace the prefix")
            << "我的 视频"
            << "ts"
            << "playlist.m3u8" << true << QStringList{};
        // Only the extension is flagged, since the content is still MPEG-TS.
        QTest::newRow("another extension")
            << "clip"
            << "mp4"
            << "playlist.m3u8" << false
            << QStringList{"警告：切片的扩展名是 “.mp4”，内容却是 MPEG-TS；有些播放器按扩展名判断"
                           "格式，扩展名请用 “ts”。"};
        // The segment muxer starts every segment's clock at zero: no timeline to follow.
        QTest::newRow("no playlist") << "clip"
                                     << "ts"
                                     << "" << false << QStringList{};
    }
    void names_players_trip_on_are_named_once()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, ext);
        QFETCH(QString, playlist);
        QFETCH(bool, random);
        QFETCH(QStringList, warnings);
        // Every row writes to the same "names" folder, which run() clears first.
        slicer::JobSettings s = copy_settings(m_even_clip, m_dir.filePath("names"));
        s.prefix = prefix;
        s.ext = ext;
        // An empty playlist column turns the playlist off.
        s.make_m3u8 = !playlist.isEmpty();
        s.playlist_name = playlist;
        s.random_mode = random;
        const QStringList log = run(s);
        // Whatever the names, the check must still run once and count all five segments.
        QVERIFY2(log.filter(QRegularExpression("^检查：共 5 个切片")).size() == 1,
                 qPrintable(log.join('\n')));
        const QStringList found = log.filter(QRegularExpression("^警告："));
        QVERIFY2(found.size() == warnings.size(), qPrintable(log.join('\n')));
        for (const QString &w : warnings)
            QVERIFY2(found.filter(w).size() == 1, qPrintable(log.join('\n')));
    }

    void a_stop_ends_the_check_at_once()
    {
        slicer::StopFlag stop;
        // The flag is already set when check() starts. The check must then return only the line
        // saying it stopped, with every segment written.
        stop.set();
        QCOMPARE(check(m_copy_out, copy_job(), &stop),
                 QStringList{"检查：已停止，切片已全部写好。"});
    }

    void segments_that_are_no_longer_files_are_reported_not_waited_on()
    {
        const QString out = spoilable("swapped");
        slicer::CheckedJob job = copy_job();
        // Both segments go. On systems with FIFOs, c_00000.ts then comes back as one.
        QVERIFY(QFile::remove(QDir(out).filePath("c_00000.ts")));
        QVERIFY(QFile::remove(QDir(out).filePath("c_00001.ts")));
#ifndef Q_OS_WIN
        // A FIFO nobody writes to: opening it for reading the usual way waits for ever.
        QVERIFY(::mkfifo(QFile::encodeName(QDir(out).filePath("c_00000.ts")).constData(), 0600)
                == 0);
#endif
        // Runs the check on another thread, so a blocking open shows up as a timeout instead of
        // hanging the test.
        auto report = std::async(std::launch::async, [&] { return check(out, job); });
        QVERIFY2(report.wait_for(stuck_after) == std::future_status::ready, "the check blocked");
        const QStringList lines = report.get();
#ifndef Q_OS_WIN
        // The FIFO is named as no longer a regular file, and c_00001.ts separately as missing.
        QVERIFY2(lines.filter("警告：切片 c_00000.ts 已不是普通文件").size() == 1,
                 qPrintable(lines.join('\n')));
        QVERIFY2(lines.filter("警告：切片 c_00001.ts 不见了").size() == 1,
                 qPrintable(lines.join('\n')));
#else
        // Both are gone: one line names the first and counts the other.
        QVERIFY2(lines.filter(QRegularExpression(
                                  "^警告：切片 c_00000\\.ts 不见了.*另有 1 个切片不存在。$"))
                         .size()
                     == 1,
                 qPrintable(lines.join('\n')));
#endif
    }

    void crafted_segments_are_read_safely_data()
    {
        QTest::addColumn<QString>("craft");
        QTest::newRow("pes header longer than its packet") << "pes header";
        QTest::newRow("adaptation field longer than its packet") << "adaptation";
        QTest::newRow("tables longer than their packet") << "sections";
        QTest::newRow("64 KiB of SEI start codes") << "sei";
        QTest::newRow("600 MB without timestamps near its end") << "huge";
    }
    void crafted_segments_are_read_safely()
    {
        QFETCH(QString, craft);
        // Starts from a real segment's first ts_head_bytes, so the crafted bytes sit where the
        // reader looks first.
        QFile f(QDir(m_copy_out).filePath("c_00000.ts"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray ts = f.read(slicer::ts_head_bytes);
        qint64 size = ts.size();
        // Walks the 188-byte TS packets. Bit 0x40 of byte 1 marks a packet that starts a PES or
        // section, and bit 0x20 of byte 3 marks an adaptation field, whose length byte sits at
        // offset 4. The payload starts after the 4-byte header plus that field.
        for (qsizetype at = 0; at + 188 <= ts.size(); at += 188) {
            char *p = ts.data() + at;
            const bool start = (uchar(p[1]) & 0x40) != 0;
            const bool adaptation = (uchar(p[3]) & 0x20) != 0;
            const int payload = 4 + (adaptation ? 1 + uchar(p[4]) : 0);
            // Byte 8 after a PES start code is the header-data length. 0xFF makes the header run
            // past the packet.
            if (craft == "pes header" && start && payload + 9 <= 188 && p[payload] == 0
                && p[payload + 1] == 0 && p[payload + 2] == 1)
                p[payload + 8] = char(0xFF);
            else if (craft == "adaptation" && adaptation)
                p[4] = char(0xFF);
            else if (craft == "sections" && start && payload + 4 <= 188 && p[payload] == 0)
                p[payload + 2] = char(p[payload + 2] | 0x0F), p[payload + 3] = char(0xFF);
        }
        if (craft == "sei") {
            // After the tables, the first video packet's payload becomes nothing but SEI.
            QByteArray sei;
            // 16384 copies of a four-byte SEI start code make 64 KiB.
            for (int i = 0; sei.size() < 64 * 1024; ++i)
                sei += QByteArray::fromHex("00000106");
            ts += sei;
            // size grows with the data, so the padded source ends right after the appended bytes.
            size = ts.size();
        }
        if (craft == "huge")
            size = 600ll * 1024 * 1024;
        PaddedSource source(ts, size);
        const auto facts = slicer::read_ts_segment(source);
        // However the file looks, only its ends are read.
        QVERIFY2(source.bytes_read() <= slicer::ts_head_bytes + slicer::ts_tail_limit,
                 qPrintable(QString::number(source.bytes_read())));
        // Even with nothing usable near its end, the head alone still yields facts and shows the
        // first frame is a keyframe.
        if (craft == "huge") {
            QVERIFY(facts);
            QVERIFY(facts->starts_with_keyframe == std::optional(true));
        }
    }
};

QTEST_GUILESS_MAIN(TestOutputCheck)
#include "test_output_check.moc"
