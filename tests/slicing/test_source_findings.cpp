/*
 * Runs real slicing jobs on short sources that ffmpeg generates on first use, and checks which
 * findings each job reports in copy and strict mode. Further slots check that strict mode adds
 * only a pixel-format conversion to the command, that an audio-only input is refused before
 * anything is written, that the reader of ffprobe's JSON survives odd reports, and that the
 * README's browser table matches the code. Sources are made lazily into one temporary folder
 * shared by the class and reused once written. A source whose encoders ffmpeg lacks makes its rows
 * skip. For each job, the findings of the run's check and of the source probe are pooled, sorted
 * and compared with the row's kinds.
 */
#include "slicing/job/findings.h"
#include "slicing/job/job_preparation.h"
#include "slicing/job/job_runner.h"
#include "slicing/job/job_shared.h"
#include "slicing/job/source_probe.h"
#include "slicing/media/ts_timeline.h"
#include "support/test_support.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace test_support;

namespace {

// Four seconds of a 320x240 test pattern at 25 frames a second, the video input of most sources.
const QStringList video_4s{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4"};
// Four seconds of a 440 Hz tone, the usual audio input.
const QStringList tone_4s{"-f", "lavfi", "-i", "sine=f=440:d=4"};
// A keyframe every 25 frames, which at 25 fps is once a second, so 2- and 3-second segments can
// start on keyframes.
const QStringList h264{
    "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"};

// The sources, each made by one or more ffmpeg runs in the folder; the last writes `name`.
struct Source
{
    QString needs; // what ffmpeg must have, for ffmpeg_lacks
    // Argument lists for ffmpeg runs, in order; an early run may write a file that a later one
    // reads.
    QList<QStringList> steps;
};

// Rebuilt on each call; source looks up only the entry it is about to make.
QHash<QString, Source> sources()
{
    QHash<QString, Source> s;
    s["plain.mp4"]
        = {"libx264", {video_4s + tone_4s + h264 + QStringList{"-c:a", "aac", "plain.mp4"}}};
    // The first run encodes upright.mp4; rotated_copy gives the second run, which writes
    // rotated.mp4 from it.
    s["rotated.mp4"] = {"libx264",
                        {video_4s + tone_4s + h264 + QStringList{"-c:a", "aac", "upright.mp4"},
                         rotated_copy("upright.mp4", "rotated.mp4")}};
    // Open GOPs with three B-frames and a fixed 25-frame keyframe interval with scene cuts off, so
    // keyframes fall on second boundaries yet frames near them may depend on the previous group,
    // which copy mode reports.
    s["open_gop.mp4"] = {"libx264",
                         {video_4s + tone_4s
                          + QStringList{"-c:v",
                                        "libx264",
                                        "-preset",
                                        "ultrafast",
                                        "-bf",
                                        "3",
                                        "-x264-params",
                                        "open-gop=1:keyint=25:min-keyint=25:scenecut=0",
                                        "-pix_fmt",
                                        "yuv420p",
                                        "-c:a",
                                        "aac",
                                        "open_gop.mp4"}}};
    // A mono commentary first, the default stereo mix second.
    s["two_tracks.mp4"] = {"libx264",
                           {video_4s + tone_4s
                            + QStringList{"-f",
                                          "lavfi",
                                          "-i",
                                          "sine=f=660:d=4",
                                          "-map",
                                          "0",
                                          "-map",
                                          "1",
                                          "-map",
                                          "2",
                                          "-ac:a:1",
                                          "2"}
                            + h264
                            + QStringList{"-c:a",
                                          "aac",
                                          "-disposition:a:0",
                                          "comment",
                                          "-disposition:a:1",
                                          "default",
                                          "two_tracks.mp4"}}};
    // Two seconds, then the timeline jumps three seconds ahead.
    s["jump.mp4"] = {"libx264 protocol:concat",
                     {QStringList{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2"} + h264
                          + QStringList{"-an", "-f", "mpegts", "a.ts"},
                      QStringList{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2"} + h264
                          + QStringList{"-an", "-output_ts_offset", "5", "-f", "mpegts", "b.ts"},
                      {"-i", "concat:a.ts|b.ts", "-c", "copy", "jump.mp4"}}};
    // 25 frames a second, then one every 0.233 s.
    s["vfr.mp4"] = {"libx264 filter:concat",
                    {QStringList{"-f",
                                 "lavfi",
                                 "-i",
                                 "testsrc2=s=320x240:r=25:d=2",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "testsrc2=s=320x240:r=4.2918:d=4",
                                 "-filter_complex",
                                 "[0][1]concat=n=2:v=1:a=0[v]",
                                 "-map",
                                 "[v]",
                                 "-fps_mode",
                                 "vfr"}
                     + h264 + QStringList{"vfr.mp4"}}};
    // No need is listed, so this source is made without asking ffmpeg_lacks.
    s["audio_only.mp4"] = {"", {tone_4s + QStringList{"-c:a", "aac", "audio_only.mp4"}}};
    // A 5.1 channel layout, which strict mode downmixes.
    s["surround.mp4"]
        = {"libx264",
           {video_4s + QStringList{"-f", "lavfi", "-i", "sine=d=4,aformat=channel_layouts=5.1"}
            + h264 + QStringList{"-c:a", "aac", "surround.mp4"}}};
    // A 96 kHz sample rate, which strict mode resamples.
    s["hires.mp4"] = {"libx264",
                      {video_4s + QStringList{"-f", "lavfi", "-i", "sine=d=4:sample_rate=96000"}
                       + h264 + QStringList{"-c:a", "aac", "hires.mp4"}}};
    // Interlaced encoding, top field first.
    s["interlaced.mp4"]
        = {"libx264",
           {video_4s + tone_4s + h264
            + QStringList{"-flags", "+ildct+ilme", "-top", "1", "-c:a", "aac", "interlaced.mp4"}}};
    // The test pattern encoded as 10-bit 4:2:2, which copy mode reports and strict mode converts
    // to 8-bit 4:2:0.
    s["ten_bit_422.mp4"] = {"libx264:yuv422p10le",
                            {video_4s + tone_4s
                             + QStringList{"-c:v",
                                           "libx264",
                                           "-preset",
                                           "ultrafast",
                                           "-g",
                                           "25",
                                           "-pix_fmt",
                                           "yuv422p10le",
                                           "-c:a",
                                           "aac",
                                           "ten_bit_422.mp4"}}};
    // VP9 and Opus in Matroska, codecs that copy mode reports and strict mode re-encodes.
    s["vp9.mkv"] = {"libvpx-vp9 libopus",
                    {video_4s + tone_4s
                     + QStringList{"-c:v",
                                   "libvpx-vp9",
                                   "-deadline",
                                   "realtime",
                                   "-cpu-used",
                                   "8",
                                   "-g",
                                   "25",
                                   "-c:a",
                                   "libopus",
                                   "vp9.mkv"}}};
    s["av1.mkv"]
        = {"libsvtav1 libopus",
           {video_4s + tone_4s
            + QStringList{
                "-c:v", "libsvtav1", "-preset", "12", "-g", "25", "-c:a", "libopus", "av1.mkv"}}};
    return s;
}

using Kinds = QList<slicer::FindingKind>;

} // namespace

// All sources are made in m_dir and reused by every test in the class.
class TestSourceFindings : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Returns the path of a source, making it on first request and reusing the file after that. It
    // returns lacks plus what ffmpeg is missing, so the caller can skip, or an empty string when
    // any run fails.
    QString source(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        // A file from an earlier row or test is taken without rebuilding.
        if (QFile::exists(path))
            return path;
        // An unknown name yields an empty Source with no needs and no steps, so its path is
        // returned though nothing was written.
        const Source s = sources().value(name);
        if (!s.needs.isEmpty())
            if (const QString lack = ffmpeg_lacks(s.needs); !lack.isEmpty())
                return "lacks " + lack;
        // Stops at the first failed run and returns empty, which the callers turn into a failure.
        for (const QStringList &step : s.steps)
            if (!run_ffmpeg(m_dir.path(), step))
                return {};
        return path;
    }

private slots:
    // Every source and output lives in m_dir, so the class stops here if it cannot be made.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // What a real job says of each kind of source, in each mode.
    void each_source_gives_its_findings_data()
    {
        using K = slicer::FindingKind;
        // Each row lists the finding kinds expected apart from long_segment, in any order; an
        // empty list means none.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("strict");
        QTest::addColumn<Kinds>("kinds");
        QTest::newRow("plain, copy") << "plain.mp4" << false << Kinds{};
        QTest::newRow("plain, strict") << "plain.mp4" << true << Kinds{};
        // Copy mode reports the rotation as lost; strict mode reports nothing for it.
        QTest::newRow("rotated, copy") << "rotated.mp4" << false << Kinds{K::rotation_lost};
        QTest::newRow("rotated, strict") << "rotated.mp4" << true << Kinds{};
        QTest::newRow("open GOP, copy") << "open_gop.mp4" << false << Kinds{K::not_independent};
        QTest::newRow("open GOP, strict") << "open_gop.mp4" << true << Kinds{};
        // The extra audio track is reported in both modes.
        QTest::newRow("two tracks, copy") << "two_tracks.mp4" << false << Kinds{K::audio_track};
        QTest::newRow("two tracks, strict") << "two_tracks.mp4" << true << Kinds{K::audio_track};
        // In copy mode the three-second gap sits inside a ten-second segment.
        QTest::newRow("jump, copy") << "jump.mp4" << false << Kinds{K::hole_inside_segment};
        // Re-encoding into HLS, ffmpeg repeats frames over the gap: the output runs on.
        QTest::newRow("jump, strict") << "jump.mp4" << true << Kinds{};
        QTest::newRow("VFR, copy") << "vfr.mp4" << false << Kinds{};
        QTest::newRow("VFR, strict") << "vfr.mp4" << true << Kinds{};
        // Copy mode keeps the 5.1 audio without a finding; strict mode reports the downmix.
        QTest::newRow("5.1, copy") << "surround.mp4" << false << Kinds{};
        QTest::newRow("5.1, strict") << "surround.mp4" << true << Kinds{K::downmixed};
        QTest::newRow("96 kHz, strict") << "hires.mp4" << true << Kinds{K::resampled};
        QTest::newRow("interlaced, strict") << "interlaced.mp4" << true << Kinds{K::interlaced};
        QTest::newRow("10-bit 4:2:2, copy")
            << "ten_bit_422.mp4" << false << Kinds{K::video_bit_depth_or_chroma};
        QTest::newRow("10-bit 4:2:2, strict")
            << "ten_bit_422.mp4" << true << Kinds{K::converted_to_8bit_420};
        // Copy mode reports both codecs; strict mode reports neither.
        QTest::newRow("VP9, copy") << "vp9.mkv" << false << Kinds{K::video_codec, K::audio_codec};
        QTest::newRow("VP9, strict") << "vp9.mkv" << true << Kinds{};
        QTest::newRow("AV1, copy") << "av1.mkv" << false << Kinds{K::video_codec, K::audio_codec};
    }
    void each_source_gives_its_findings()
    {
        QFETCH(QString, name);
        QFETCH(bool, strict);
        QFETCH(Kinds, kinds);
        const QString input = source(name);
        // A missing encoder skips the row rather than failing it.
        if (input.startsWith("lacks "))
            QSKIP(qPrintable("ffmpeg " + input));
        QVERIFY2(!input.isEmpty(), qPrintable("cannot make " + name));
        // One output folder per row, named by the data tag, so rows never share segments.
        const QString out = m_dir.filePath(QString("out %1").arg(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(out));
        const slicer::JobSettings s{.inp = input,
                                    .outdir = out,
                                    // A jump is a hole inside a segment only where
                                    // the segment is longer than it; at 2 s it falls at a cut.
                                    .sec = name == "jump.mp4" ? 10.0 : 2.0,
                                    .ext = "ts",
                                    .ffmpeg = ffmpeg_program(),
                                    .strict = strict,
                                    .make_m3u8 = true,
                                    .playlist_name = "playlist.m3u8",
                                    .prefix = "s",
                                    .random_mode = false};
        // The settings must not be refused at preparation; run_job then runs the prepared command.
        const slicer::PreparedJob prepared = slicer::prepare_job(s);
        QVERIFY(prepared.refused.isEmpty());
        // JobShared carries the log queue the job writes to; take_all drains it so the whole log
        // can be shown on failure and searched for each finding.
        slicer::JobShared shared;
        const slicer::JobResult result = slicer::run_job(shared, prepared.params);
        const QStringList log = shared.log_queue.take_all();
        QVERIFY2(result.ok, qPrintable(log.join('\n')));
        QList<slicer::FindingKind> found;
        // Findings come from two lists, the check after the run and the probe of the source, and
        // both count.
        for (const auto &f : result.check.findings + result.source_findings)
            found << f.kind;
        // Copy mode's long segments are what it always warns of; they are not this table's.
        found.removeAll(slicer::FindingKind::long_segment);
        // Both lists are sorted, so order does not matter; only which kinds appear, and how often,
        // does.
        std::sort(found.begin(), found.end());
        std::sort(kinds.begin(), kinds.end());
        // Kind names make the failure message readable; the message also shows the log lines that
        // hold a full-width colon.
        QStringList names;
        for (const auto kind : found)
            names << slicer::kind_name(kind);
        // Compared element by element: Qt 6.4 compares two lists of an enum with memcmp, which
        // UBSan faults when a list is empty.
        QVERIFY2(std::equal(found.begin(), found.end(), kinds.begin(), kinds.end()),
                 qPrintable(names.join(' ') + '\n' + log.filter("：").join('\n')));
        // Every finding is in the log once, worded.
        for (const auto &f : result.check.findings + result.source_findings)
            QCOMPARE(log.count(slicer::worded(f)), 1);
    }

    // A plain 8-bit 4:2:0 source needs no conversion in strict mode; a 10-bit 4:2:2 one does.
    void strict_mode_converts_only_what_is_not_8bit_420_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("converted");
        QTest::newRow("8-bit 4:2:0") << "plain.mp4" << false;
        QTest::newRow("10-bit 4:2:2") << "ten_bit_422.mp4" << true;
    }
    void strict_mode_converts_only_what_is_not_8bit_420()
    {
        QFETCH(QString, name);
        QFETCH(bool, converted);
        const QString input = source(name);
        if (input.startsWith("lacks "))
            QSKIP(qPrintable("ffmpeg " + input));
        QVERIFY(!input.isEmpty());
        slicer::JobSettings s{.inp = input,
                              .outdir = m_dir.path(),
                              .sec = 3.0,
                              .ext = "ts",
                              .ffmpeg = ffmpeg_program(),
                              .strict = true,
                              .make_m3u8 = true,
                              .playlist_name = "playlist.m3u8",
                              .prefix = "s",
                              .random_mode = false};
        // prepare_job probes the source and decides on the conversion; build_command alone gives
        // the command without it.
        const slicer::PreparedJob prepared = slicer::prepare_job(s);
        const slicer::OutputNames names = slicer::output_names(s.prefix, s.ext, s.playlist_name);
        const QStringList plain = slicer::build_command(s, 75, names);
        // Byte for byte the command line it always was, but for the one option.
        QStringList expected = plain;
        if (converted) {
            // The two conversion arguments belong right after the first 23 in the list; two empty
            // entries are inserted there and then filled.
            const qsizetype at = expected.indexOf("23") + 1;
            expected.insert(at, 2, QString());
            expected[at] = "-pix_fmt";
            expected[at + 1] = "yuv420p";
        }
        // With no conversion, the prepared command must equal the plain one exactly.
        QCOMPARE(prepared.params.cmd, expected);
    }

    void an_input_without_video_is_refused_before_anything_starts()
    {
        const QString input = source("audio_only.mp4");
        QVERIFY(!input.isEmpty());
        // The refusal must hold in both modes.
        for (const bool strict : {false, true}) {
            const QString out = m_dir.filePath(QString("audio only %1").arg(strict));
            QVERIFY(QDir().mkpath(out));
            const slicer::JobSettings s{.inp = input,
                                        .outdir = out,
                                        .sec = 2.0,
                                        .ext = "ts",
                                        .ffmpeg = ffmpeg_program(),
                                        .strict = strict,
                                        .make_m3u8 = true,
                                        .playlist_name = "playlist.m3u8",
                                        .prefix = "s",
                                        .random_mode = false};
            const slicer::PreparedJob prepared = slicer::prepare_job(s);
            // The refusal carries a fixed opening sentence, and no command is built.
            QVERIFY(prepared.refused.startsWith("这个文件里没有视频，只有音频"));
            QVERIFY(prepared.params.cmd.isEmpty());
            // The empty folder shows that nothing was written before the refusal.
            QVERIFY(QDir(out).isEmpty());
        }
    }

    // The reader of ffprobe's JSON, on what ffprobe writes and on what it must survive.
    void the_source_report_is_read_data()
    {
        // read says whether a report comes back at all; rotation and tracks are checked only when
        // it does.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("read");
        QTest::addColumn<int>("rotation");
        QTest::addColumn<int>("tracks");
        // A display-matrix rotation of -90 comes back as 270, a positive angle.
        QTest::newRow("display matrix") << QByteArray(
            R"({"streams":[{"codec_type":"video","pix_fmt":"yuv420p",)"
            R"("side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}]}]})")
                                        << true << 270 << 0;
        // The rotate tag is a string and is read as the number 180.
        QTest::newRow("rotate tag")
            << QByteArray(R"({"streams":[{"codec_type":"video","tags":{"rotate":"180"}}]})") << true
            << 180 << 0;
        // A stream flagged attached_pic is a cover picture, not the video; the audio track beside
        // it still counts.
        QTest::newRow("cover picture is no video")
            << QByteArray(R"({"streams":[{"codec_type":"video","disposition":{"attached_pic":1}},)"
                          R"({"codec_type":"audio","channels":2,"sample_rate":"44100"}]})")
            << true << 0 << 1;
        // Found by the fuzzer: a count far past any int.
        QTest::newRow("huge counts")
            << QByteArray(R"({"streams":[{"codec_type":"video"},{"codec_type":"audio",)"
                          R"("channels":8.8e73,"sample_rate":"1e300"}]})")
            << true << 0 << 1;
        // Text that is not JSON, and JSON without streams, give no report.
        QTest::newRow("not JSON") << QByteArray("25/1\n") << false << 0 << 0;
        QTest::newRow("no streams") << QByteArray(R"({"format":{}})") << false << 0 << 0;
        // A rotation far past any angle is read as 0 rather than failing the report.
        QTest::newRow("huge rotation")
            << QByteArray(R"({"streams":[{"codec_type":"video","tags":{"rotate":"1e300"}}]})")
            << true << 0 << 0;
    }
    void the_source_report_is_read()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, read);
        QFETCH(int, rotation);
        QFETCH(int, tracks);
        const auto info = slicer::parse_source_probe(json);
        QCOMPARE(info.has_value(), read);
        if (!info)
            return;
        QCOMPARE(info->rotation, rotation);
        QCOMPARE(info->audio.size(), tracks);
    }

    // The browser table in the README is the one in the code.
    void the_readme_table_is_the_codes()
    {
        // SLICER_SOURCE_DIR is a string macro joined to the README's path, so the file is read
        // from the source tree.
        const QString readme = read_file(QStringLiteral(SLICER_SOURCE_DIR "/README.md"));
        QVERIFY(!readme.isEmpty());
        // Each stream_support row must appear as a whole Markdown table line, with cells separated
        // by a bar and one space on each side.
        for (const slicer::StreamSupport &row : slicer::stream_support()) {
            const QString line = QString("| %1 | %2 | %3 |")
                                     .arg(QString::fromUtf8(row.stream),
                                          QString::fromUtf8(row.browsers),
                                          slicer::advice_name(row.helps));
            QVERIFY2(readme.contains(line), qPrintable(line));
        }
    }
};

// A main without a GUI application object; the jobs and ffmpeg runs need none.
QTEST_GUILESS_MAIN(TestSourceFindings)
#include "test_source_findings.moc"
