/*
 * Tests how a slicing job is prepared before ffmpeg starts: the ffmpeg argument vector built from
 * JobSettings, the keyframe interval worked out from a frame rate and a segment length, and the
 * reading of ffprobe's frame-rate output. The helpers example and command give every test the same
 * settings and build the command the same way, so preparation_without_a_window can compare
 * prepare_job's result against them. The probe tests run a real ffprobe, fake programs from
 * test_support that print lines, exit or sleep, and a PATH replaced by ScopedEnv. Together they
 * cover success, failure, a hang and a stop.
 */
#include "slicing/job/job_preparation.h"
#include "slicing/job/job_shared.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace test_support;

namespace {

slicer::JobSettings example(bool strict, bool m3u8)
{
    slicer::JobSettings s{.inp = "/home/u/clip.mp4",
                          .outdir = "/home/u/out",
                          .sec = 3.0,
                          .ext = "ts",
                          .ffmpeg = "/usr/bin/ffmpeg",
                          .strict = strict,
                          .make_m3u8 = m3u8,
                          .playlist_name = "playlist.m3u8",
                          .prefix = "clip"};
    return s;
}

// Builds the argument vector from the settings' own prefix, extension and playlist name. A gop of
// 0 leaves out -g and -keyint_min, as the strict without rate row shows.
QStringList command(const slicer::JobSettings &s, double gop)
{
    return slicer::build_command(s, gop, slicer::output_names(s.prefix, s.ext, s.playlist_name));
}

} // namespace

class TestJobPreparation : public QObject
{
    Q_OBJECT

private slots:
    // Each row is a whole command split at spaces, so no expected argument may itself hold a
    // space. At 25 fps over 3 s the gop is 75, written as -g 75 -keyint_min 75.
    void command_line_data()
    {
        QTest::addColumn<bool>("strict");
        QTest::addColumn<bool>("m3u8");
        QTest::addColumn<double>("gop");
        QTest::addColumn<QString>("expected");
        const QString head
            = "/usr/bin/ffmpeg -y -i /home/u/clip.mp4 -map 0:v:0 -map 0:a:0? -dn -sn ";
        const QString strict_codecs = "-c:v libx264 -preset veryfast -crf 23 -g 75 -keyint_min 75 "
                                      "-sc_threshold 0 -force_key_frames expr:gte(t,n_forced*3.0) "
                                      "-c:a aac -ac 2 -ar 48000 ";
        const QString hls = "-f hls -hls_time 3.0 -hls_playlist_type vod -hls_flags "
                            "independent_segments -hls_segment_filename clip_%05d.ts playlist.m3u8";
        const QString seg = "-f segment -segment_time 3.0 -reset_timestamps 1 -segment_format "
                            "mpegts clip_%05d.ts";
        QTest::newRow("strict hls") << true << true << 75.0 << head + strict_codecs + hls;
        QTest::newRow("strict segments") << true << false << 75.0 << head + strict_codecs + seg;
        // Copy mode writes no -g even when a gop of 75 is passed, so the gop only matters when
        // re-encoding.
        QTest::newRow("copy hls") << false << true << 75.0 << head + "-c:v copy -c:a copy " + hls;
        QTest::newRow("copy segments")
            << false << false << 0.0 << head + "-c:v copy -c:a copy " + seg;
        // This is the same strict line without the interval options: a gop of 0 drops them but
        // keeps the forced keyframes by time.
        QString no_gop = strict_codecs;
        no_gop.remove("-g 75 -keyint_min 75 ");
        QTest::newRow("strict without rate") << true << true << 0.0 << head + no_gop + hls;
    }
    void command_line()
    {
        QFETCH(bool, strict);
        QFETCH(bool, m3u8);
        QFETCH(double, gop);
        QFETCH(QString, expected);
        // Comparing with split(' ') checks both the order and that each option and each value is a
        // separate argument.
        QCOMPARE(command(example(strict, m3u8), gop), expected.split(' '));
    }

    // Plain names with spaces or Chinese reach ffmpeg unchanged as one argument. A prefix with a
    // percent sign, a leading dash or a protocol-like colon sends segments to segment_%05d.ts. A
    // playlist name with a leading dash or %v sends the playlist to playlist.m3u8.
    void names_stay_single_arguments_and_reach_ffmpeg_literally_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<bool>("m3u8");
        QTest::addColumn<QString>("segment_arg");
        QTest::addColumn<QString>("playlist_arg");
        QTest::newRow("spaces") << "my clip"
                                << "p.m3u8" << true << "my clip_%05d.ts"
                                << "p.m3u8";
        QTest::newRow("chinese") << "名字 带空格"
                                 << "列表.m3u8" << true << "名字 带空格_%05d.ts"
                                 << "列表.m3u8";
        // What ffmpeg would read as a pattern, an option or a protocol is written under a
        // stand-in name and renamed afterwards.
        QTest::newRow("percent hls") << "50%"
                                     << "p.m3u8" << true << "segment_%05d.ts"
                                     << "p.m3u8";
        QTest::newRow("percent segment") << "x%03d"
                                         << "" << false << "segment_%05d.ts"
                                         << "";
        QTest::newRow("dash segment") << "-clip"
                                      << "" << false << "segment_%05d.ts"
                                      << "";
        QTest::newRow("dash playlist") << "clip"
                                       << "-list.m3u8" << true << "clip_%05d.ts"
                                       << "playlist.m3u8";
        QTest::newRow("variant playlist") << "clip"
                                          << "p%v.m3u8" << true << "clip_%05d.ts"
                                          << "playlist.m3u8";
        QTest::newRow("protocol-like") << "pipe:1"
                                       << "" << false << "segment_%05d.ts"
                                       << "";
    }
    void names_stay_single_arguments_and_reach_ffmpeg_literally()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, playlist);
        QFETCH(bool, m3u8);
        QFETCH(QString, segment_arg);
        QFETCH(QString, playlist_arg);
        auto s = example(false, m3u8);
        s.prefix = prefix;
        s.playlist_name = playlist;
        const QStringList cmd = command(s, 0);
        // With HLS the segment pattern follows -hls_segment_filename and the playlist is the last
        // argument; with the segment muxer the pattern itself is last.
        if (m3u8) {
            QCOMPARE(cmd[cmd.indexOf("-hls_segment_filename") + 1], segment_arg);
            QCOMPARE(cmd.back(), playlist_arg);
        } else {
            QCOMPARE(cmd.back(), segment_arg);
        }
    }

    // At 25 fps, a length of 0.00001 s gives 0.00025 frames, which rounds to a gop of 0, so -g is
    // left out. The length itself is written in its shortest form, 1e-05, both in the
    // forced-keyframe expression and after -segment_time.
    void durations_in_arguments()
    {
        auto s = example(true, false);
        s.sec = 0.00001;
        const QStringList cmd = command(s, slicer::compute_gop(25, s.sec));
        QVERIFY(!cmd.contains("-g"));
        QVERIFY(cmd.contains("expr:gte(t,n_forced*1e-05)"));
        QCOMPARE(cmd[cmd.indexOf("-segment_time") + 1], QString("1e-05"));
    }

    // The gop is fps times sec, rounded half to even. 25 × 2.5 = 62.5 gives 62, and 12.5 gives 12,
    // but 13.5 gives 14. 30000/1001 × 3 ≈ 89.91 gives 90. A rate of 0, or one whose product rounds
    // to 0, gives 0.
    void gop_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<double>("sec");
        QTest::addColumn<double>("gop");
        QTest::newRow("25x3") << 25.0 << 3.0 << 75.0;
        QTest::newRow("ntsc x3") << 30000.0 / 1001.0 << 3.0 << 90.0;
        QTest::newRow("tie to even 62.5") << 25.0 << 2.5 << 62.0;
        QTest::newRow("tie to even 1.5") << 15.0 << 0.1 << 2.0;
        QTest::newRow("tie to even 12.5") << 12.5 << 1.0 << 12.0;
        QTest::newRow("tie up 13.5") << 13.5 << 1.0 << 14.0;
        QTest::newRow("no rate") << 0.0 << 3.0 << 0.0;
        QTest::newRow("tiny rate") << 0.000001 << 3.0 << 0.0;
    }
    void gop()
    {
        QFETCH(double, fps);
        QFETCH(double, sec);
        QFETCH(double, gop);
        QCOMPARE(slicer::compute_gop(fps, sec), gop);
    }

    // The first usable positive rate wins. A 0/0 line is passed over for the 30/1 after it,
    // surrounding spaces and a CR are trimmed, and lines that are not numbers are skipped. A zero
    // denominator, a negative rate or empty output give 0.
    void probe_output_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<double>("rate");
        QTest::newRow("fraction") << "25/1\n25/1\n" << 25.0;
        QTest::newRow("zero first") << "0/0\n30/1\n" << 30.0;
        QTest::newRow("ntsc") << "30000/1001\n" << 30000.0 / 1001.0;
        QTest::newRow("decimal") << " 29.97 \r\n" << 29.97;
        QTest::newRow("garbage then rate") << "N/A\nabc\n\n12.5\n" << 12.5;
        QTest::newRow("zero denominator") << "5/0\n" << 0.0;
        QTest::newRow("nothing") << "" << 0.0;
        QTest::newRow("negative") << "-25/1\n" << 0.0;
    }
    void probe_output()
    {
        QFETCH(QString, output);
        QFETCH(double, rate);
        QCOMPARE(slicer::parse_probe_output(output), rate);
    }

    // Needs ffmpeg and ffprobe installed. The 1 s clip is expected at 25 fps. A missing input, an
    // empty program path and a program that does not exist each give 0 rather than an error.
    void probe_with_real_ffprobe()
    {
        QTemporaryDir dir;
        const QString clip = dir.filePath("clip.mp4");
        QVERIFY(make_clip(clip, 1.0));
        const QString ffprobe = ffprobe_program();
        QVERIFY(!ffprobe.isEmpty());
        QCOMPARE(slicer::probe_fps(ffprobe, clip), 25.0);
        QCOMPARE(slicer::probe_fps(ffprobe, dir.filePath("missing.mp4")), 0.0);
        QCOMPARE(slicer::probe_fps(QString(), clip), 0.0);
        QCOMPARE(slicer::probe_fps(dir.filePath("no-such-ffprobe"), clip), 0.0);
    }

    // The failing probe prints a valid 25/1 and then exits with 1, yet gives 0, so output counts
    // only after a successful exit. The good probe's 0/0 is skipped for its 24000/1001.
    void probe_reads_only_a_successful_run()
    {
        QTemporaryDir dir;
        const QString ok
            = fake_program(dir.path(), "probe-ok", {"say", "0/0", "say", "24000/1001"});
        const QString fail = fake_program(dir.path(), "probe-fail", {"say", "25/1", "exit", "1"});
        QCOMPARE(slicer::probe_fps(ok, "x.mp4"), 24000.0 / 1001.0);
        QCOMPARE(slicer::probe_fps(fail, "x.mp4"), 0.0);
    }

    // The fake probe records its pid and sleeps. probe_frame_rate must give up after its 300 ms
    // limit with timed_out set and fps 0. The pid check shows that the sleeping process was ended
    // rather than left running.
    void a_hanging_probe_is_given_up()
    {
        QTemporaryDir dir;
        const QString pidfile = dir.filePath("probe.pid");
        const QString hung = fake_program(dir.path(), "probe-hung", {"pidfile", pidfile, "sleep"});
        QElapsedTimer clock;
        clock.start();
        const auto r = slicer::probe_frame_rate(hung, "x.mp4", 300);
        QVERIFY(r.timed_out);
        QVERIFY(!r.stopped);
        QCOMPARE(r.fps, 0.0);
        QVERIFY(clock.elapsed() >= 300);
        QVERIFY(process_gone(read_file(pidfile).trimmed().toLongLong()));

        // A stop ends it at once, whatever the time limit.
        slicer::StopFlag stop;
        stop.set();
        // A flag set before the call ends the probe even under a 60 s limit, and the result
        // reports stopped rather than timed_out.
        const auto s = slicer::probe_frame_rate(hung, "x.mp4", 60000, &stop);
        QVERIFY(s.stopped);
        QVERIFY(!s.timed_out);
    }

    // prepare_job finds ffprobe on PATH, which ScopedEnv points at a folder holding a fake program
    // for each block. The prefix 50% makes the staged prefix segment differ from the final prefix.
    void preparation_without_a_window()
    {
        QTemporaryDir dir;
        const QString bin = dir.filePath("bin");
        auto s = example(true, true);
        s.outdir = dir.path();
        s.prefix = "50%";
        {
            // The ffprobe on PATH answers.
            fake_program(bin, "ffprobe", {"say", "25/1"});
            ScopedEnv path("PATH", QDir::toNativeSeparators(bin).toLocal8Bit());
            const auto job = slicer::prepare_job(s);
            QVERIFY(!job.stopped);
            // With 25/1 at 3 s the command carries a gop of 75. The log is the heading line, the
            // joined command and a rule of 90 dashes.
            QCOMPARE(job.params.cmd, command(s, 75));
            QCOMPARE(job.log,
                     (QStringList{"执行命令：", job.params.cmd.join(' '), QString(90, '-')}));
            QCOMPARE(job.params.playlist_path(),
                     QDir::toNativeSeparators(dir.filePath("playlist.m3u8")));
            QCOMPARE(job.params.names.staged_prefix, QString("segment"));
            QCOMPARE(job.params.names.prefix, QString("50%"));
            QCOMPARE(job.params.input, s.inp);
        }
        {
            // It hangs: the job goes on without a keyframe interval, and says why first.
            fake_program(bin, "ffprobe", {"sleep"});
            ScopedEnv path("PATH", QDir::toNativeSeparators(bin).toLocal8Bit());
            const auto job = slicer::prepare_job(s, 200);
            // The hung probe leaves the gop at 0, and the log gains a fourth line, ahead of the
            // heading, that names ffprobe.
            QCOMPARE(job.params.cmd, command(s, 0));
            QCOMPARE(job.log.size(), 4);
            QVERIFY2(job.log[0].contains("ffprobe"), qPrintable(job.log[0]));
            QCOMPARE(job.log[1], QString("执行命令："));
            // Copy mode asks it once, for the source's streams, within the same limit; the job
            // goes on and says at its end that the source was not examined.
            s.strict = false;
            // In copy mode the log keeps its three lines with nothing ahead of them. The
            // unexamined source appears only as the single source finding.
            const auto copy = slicer::prepare_job(s, 200);
            QCOMPARE(copy.log.size(), 3);
            QCOMPARE(copy.params.cmd, command(s, 0));
            QCOMPARE(copy.params.source_findings.size(), 1);
            QCOMPARE(copy.params.source_findings[0].kind, slicer::FindingKind::source_not_examined);
        }
    }

    void probe_argument_vector()
    {
        // The probe asks only for the first video stream's two rate fields, one per line without
        // keys or section names, which is the shape parse_probe_output reads. The path with a
        // space stays a single argument.
        QCOMPARE(slicer::probe_command("ffprobe", "/v/a b.mp4"),
                 QStringList({"ffprobe",
                              "-v",
                              "error",
                              "-select_streams",
                              "v:0",
                              "-show_entries",
                              "stream=avg_frame_rate,r_frame_rate",
                              "-of",
                              "default=nk=1:nw=1",
                              "/v/a b.mp4"}));
    }
};

QTEST_GUILESS_MAIN(TestJobPreparation)
#include "test_job_preparation.moc"
