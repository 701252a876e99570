/*
 * Tests run_job, which starts the command of a JobParams in a private folder inside the output
 * folder and passes the child's output lines to the shared log queue. It then moves segments out
 * under their final names and ends with a result line and an output check. Most tests run the fake
 * child from test_support, whose step words, given as its arguments, script what it writes and how
 * it ends. The real_ffmpeg tests run ffmpeg on a 4 s clip made once in initTestCase. Stop tests
 * run the job on another thread through std::async and set JobShared's stop flag from the test
 * thread.
 */
#include "slicing/job/job_messages.h"
#include "slicing/job/job_preparation.h"
#include "slicing/job/job_runner.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace test_support;

namespace {

// Holds the job's success and every line it queued, taken after run_job has returned.
struct Run
{
    bool ok = false;
    QStringList log;
};

// Builds JobParams that run the fake child with steps as its arguments, with final names
// clip_NNNNN.ts and playlist.m3u8 in outdir. No settings are prepared, so nothing is probed.
slicer::JobParams child_job(const QStringList &steps, const QString &outdir)
{
    slicer::JobParams job;
    job.cmd = QStringList{fake_child()} + steps;
    job.outdir = outdir;
    job.names = slicer::output_names("clip", "ts", "playlist.m3u8");
    return job;
}

// A stand-in that ends well has written a segment, as ffmpeg would.
QStringList with_segment(const QStringList &steps)
{
    // Without this file a child that exits with 0 still fails, as the broken output row shows.
    return QStringList{"file", "clip_00000.ts", "data"} + steps;
}

// This is the check line for a run whose only segment is the fake's text rather than MPEG-TS.
// Every successful fake run ends with it.
const QString not_checked = QStringLiteral("检查：1 个切片不是 MPEG-TS 格式，未检查。");

QStringList leftovers(const QString &dir)
{
    // The .slicer-* filter together with Hidden finds private folders, even though their names
    // start with a dot.
    return QDir(dir).entryList({".slicer-*"}, QDir::AllEntries | QDir::Hidden);
}

// Runs the job to its end on this thread with fresh shared state, then drains the queue, so no
// other reader competes for the lines.
Run run_now(const slicer::JobParams &job, const slicer::RunOptions &options = {})
{
    slicer::JobShared shared;
    Run run;
    run.ok = slicer::run_job(shared, job, options).ok;
    run.log = shared.log_queue.take_all();
    return run;
}

// Waits for the child to write its pid file and returns the pid.
qint64 wait_for_pid(const QString &pidfile)
{
    // Polls every 10 ms until patience_ms has passed. A result of 0 means no pid was written,
    // which callers reject with pid > 0.
    for (const QDeadlineTimer patience(patience_ms); !patience.hasExpired();) {
        const QString text = read_file(pidfile).trimmed();
        if (!text.isEmpty())
            return text.toLongLong();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

} // namespace

class TestJobRunner : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // This is the source for the real ffmpeg tests, made once and shared by all their rows.
    QString m_clip;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_clip = m_dir.filePath("clip.mp4");
        // Keyframes every 2 s, so copy mode cannot cut on the 1 s boundaries.
        QVERIFY(make_clip(m_clip, 4.0, 50));
    }

    void child_sees_a_private_folder_and_no_input()
    {
        const QString out = m_dir.filePath("cwd");
        QDir().mkpath(out);
        // The child prints its working folder and what it read from standard input. stdin-eof
        // shows that its input is at end of file rather than left open.
        const Run run = run_now(child_job(with_segment({"cwd", "stdin"}), out));
        QVERIFY(run.ok);
        // ffmpeg works in a folder of the job's own inside the output folder...
        const QFileInfo cwd(run.log.value(0));
        // The comparison uses the canonical path of out, because the folder the child reports is a
        // resolved path.
        QCOMPARE(cwd.absolutePath(), QFileInfo(out).canonicalFilePath());
        QVERIFY2(cwd.fileName().startsWith(".slicer-"), qPrintable(cwd.fileName()));
        QCOMPARE(run.log.value(1), QString("stdin-eof"));
        QCOMPARE(run.log.value(2), "\n完成：切片已保存到 " + QDir::toNativeSeparators(out));
        // No playlist line without a playlist; the stand-in's segment is no MPEG-TS to check.
        QCOMPARE(run.log.value(3), not_checked);
        QCOMPARE(run.log.size(), 4);
        // ...which is gone afterwards, its segment moved out.
        QVERIFY(!cwd.exists());
        QCOMPARE(read_file(QDir(out).filePath("clip_00000.ts")), QString("data"));
        QVERIFY(leftovers(out).isEmpty());
    }

    // A folder of the user's named like a private folder: the job says so once, and neither it
    // nor anything in it is touched.
    void a_folder_only_named_like_ours_is_said_once_and_left_alone()
    {
        const QString out = m_dir.filePath("lookalike");
        write_file(out, ".slicer-settings/clip_00000.ts", "the user's");
        write_file(out, ".slicer-settings/settings.ini", "the user's");
        const Run run = run_now(child_job(with_segment({}), out));
        QVERIFY(run.ok);
        const QString said = slicer::job_messages::not_our_folder(
            QDir::toNativeSeparators(QDir(out).filePath(".slicer-settings")));
        // The message is counted rather than searched for: it must appear exactly once, although
        // both files in the folder look like job output.
        QCOMPARE(run.log.count(said), 1);
        QCOMPARE(read_file(QDir(out).filePath(".slicer-settings/clip_00000.ts")),
                 QString("the user's"));
        QCOMPARE(read_file(QDir(out).filePath(".slicer-settings/settings.ini")),
                 QString("the user's"));
        // The job's own segment is still placed in the output folder beside the user's folder.
        QCOMPARE(read_file(QDir(out).filePath("clip_00000.ts")), QString("data"));
    }

    // Each row gives the steps after the segment file, whether the job succeeds, and its log, with
    // OUT replaced later by the output folder's native path. A child killed by a signal reports
    // the negated signal number, -9 or -6, as its exit code; those rows are left out on Windows.
    void outcomes_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("exit 1") << QStringList{"say", "oops", "exit", "1"} << false
                                << QStringList{"oops", "\n失败：ffmpeg 退出码 1"};
        QTest::newRow("exit 255") << QStringList{"exit", "255"} << false
                                  << QStringList{"\n失败：ffmpeg 退出码 255"};
#ifndef Q_OS_WIN
        QTest::newRow("killed") << QStringList{"say", "x", "raise", "9"} << false
                                << QStringList{"x", "\n失败：ffmpeg 退出码 -9"};
        QTest::newRow("aborted") << QStringList{"raise", "6"} << false
                                 << QStringList{"\n失败：ffmpeg 退出码 -6"};
#endif
        QTest::newRow("invalid utf8 and empty line")
            << QStringList{"hex", "61ff620a0a", "say", "end"} << true
            << QStringList{QString::fromUtf8("a\uFFFDb"), "", "end", "\n完成：切片已保存到 OUT"};
        // The pauses split line endings across separate writes. An ending cut between two reads
        // still gives one line, so no empty entries appear among frame=1, x and y.
        QTest::newRow("cr and crlf split across writes")
            << QStringList{"hex",
                           "6672616d653d310d",
                           "pause",
                           "50",
                           "hex",
                           "0a78",
                           "pause",
                           "50",
                           "hex",
                           "0d",
                           "pause",
                           "50",
                           "hex",
                           "790d",
                           "pause",
                           "50",
                           "hex",
                           "0a"}
            << true << QStringList{"frame=1", "x", "y", "\n完成：切片已保存到 OUT"};
        // Output with no final terminator is still logged as a line once the child exits.
        QTest::newRow("last line without terminator")
            << QStringList{"hex", "6c617374"} << true
            << QStringList{"last", "\n完成：切片已保存到 OUT"};
    }
    void outcomes()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, ok);
        QFETCH(QStringList, log);
        // A folder each: a job that fails keeps none of its segments whose names an earlier
        // row's already hold, and says so.
        const QString out = m_dir.filePath(QString("outcomes %1").arg(QTest::currentDataTag()));
        QDir().mkpath(out);
        log.replaceInStrings("OUT", QDir::toNativeSeparators(out));
        // A successful row also ends with the check line, because the fake segment is not MPEG-TS.
        if (ok)
            log << not_checked;
        const Run run = run_now(child_job(with_segment(steps), out));
        QCOMPARE(run.ok, ok);
        QCOMPARE(run.log, log);
    }

    void the_result_tells_what_the_log_tells_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        // Who wrote the log's lines, stretch by stretch: 'c' ffmpeg, 'j' the job.
        QTest::addColumn<QString>("sources");
        // A finished job logs two child lines, then two of its own: the completion line and the
        // check line. A failed one adds only its failure line, which ends in the error text.
        QTest::newRow("done") << with_segment({"say", "x", "say", "y"}) << true << ""
                              << "ccjj";
        QTest::newRow("failed") << with_segment({"say", "oops", "exit", "1"}) << false
                                << "ffmpeg 退出码 1"
                                << "cj";
        // Without the file step no segment is written, so a child that exits normally still fails
        // with this error.
        QTest::newRow("broken output")
            << QStringList{"say", "none written"} << false << "ffmpeg 没有写出任何切片。"
            << "cj";
    }
    void the_result_tells_what_the_log_tells()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(QString, sources);
        const QString out = m_dir.filePath(QString("result %1").arg(QTest::currentDataTag()));
        QDir().mkpath(out);
        slicer::JobShared shared;
        const slicer::JobResult result = slicer::run_job(shared, child_job(steps, out));
        QList<slicer::LineRun> runs;
        // take_all also fills runs with the source and length of each stretch of lines, which the
        // loop turns into c and j letters.
        const QStringList log = shared.log_queue.take_all(&runs);
        QString seen;
        for (const slicer::LineRun &run : runs)
            seen += QString(run.count, run.source == slicer::LineSource::child ? 'c' : 'j');
        QCOMPARE(seen, sources);
        QCOMPARE(result.ok, ok);
        QVERIFY(!result.stopped);
        QCOMPARE(result.error, error);
        if (!error.isEmpty())
            QVERIFY2(log.back().endsWith("：" + error), qPrintable(log.back()));
        QCOMPARE(result.outdir, QDir::toNativeSeparators(out));
        // What it says it placed is what the folder holds; a failed job keeps what has data.
        QCOMPARE(result.segments, QDir(out).entryList({"clip_*"}, QDir::Files, QDir::Name));
        // Only rows whose steps begin with file wrote a segment. A failed row keeps its segment
        // because the segment holds data.
        QCOMPARE(result.segments.isEmpty(), steps.front() != "file");
        // The fake child writes no playlist, so none is reported.
        QVERIFY(!result.playlist);
        QCOMPARE(result.check.lines, ok ? QStringList{not_checked} : QStringList());
    }

    // Each start failure gives exactly one line: the exception prefix, which is four characters
    // with its line feed, followed by a non-empty message.
    void unstartable_program_is_one_exception_line()
    {
        auto job = child_job({}, m_dir.path());
        job.cmd[0] = m_dir.filePath("no-such-ffmpeg");
        Run run = run_now(job);
        QVERIFY(!run.ok);
        QCOMPARE(run.log.size(), 1);
        QVERIFY2(run.log[0].startsWith("\n异常："), qPrintable(run.log[0]));
        QVERIFY(run.log[0].size() > 4);

        const QString not_exec = write_file(m_dir.path(), "not-exec", "#!/bin/sh\n", false);
        job.cmd[0] = not_exec;
        run = run_now(job);
        QVERIFY(!run.ok);
        QCOMPARE(run.log.size(), 1);
        QVERIFY(run.log[0].startsWith("\n异常："));

        // A missing working folder is a start failure too.
        job = child_job({"say", "x"}, m_dir.filePath("missing-folder"));
        run = run_now(job);
        QVERIFY(!run.ok);
        QVERIFY(run.log.value(0).startsWith("\n异常："));
    }

    // The child writes 100000 lines and exits. All of them must be read, in order, before the exit
    // is handled. The completion and check lines follow, hence n + 2.
    void burst_before_exit_arrives_whole_and_in_order()
    {
        const int n = 100000;
        const Run run
            = run_now(child_job(with_segment({"burst", QString::number(n)}), m_dir.path()));
        QVERIFY(run.ok);
        QCOMPARE(run.log.size(), n + 2);
        for (int i = 0; i < n; ++i)
            if (run.log[i] != QLatin1String("line ") + QString::number(i))
                QFAIL(qPrintable(QString("line %1 is '%2'").arg(i).arg(run.log[i])));
    }

    void lines_taken_as_they_come_arrive_whole_and_in_order()
    {
        // Written one at a time, as ffmpeg writes them, and taken by the other side while they
        // still come: none is split, lost or moved between the reads and the batches.
        const int n = 5000;
        slicer::JobShared shared;
        std::atomic<bool> done{false};
        QStringList seen;
        // Keeps only the child's lines, skipping the job's own messages in other batches.
        const auto take = [&] {
            for (slicer::LogBatch &batch : shared.log_queue.take_batches())
                if (batch.source == slicer::LineSource::child)
                    seen += batch.lines;
        };
        // Takes batches while run_job is still writing. The take after join collects whatever was
        // queued after the loop's last pass.
        std::thread taker([&] {
            while (!done.load()) {
                take();
                std::this_thread::yield();
            }
        });
        const slicer::JobResult result = slicer::run_job(
            shared, child_job(with_segment({"rate", QString::number(n), "1"}), m_dir.path()));
        done = true;
        taker.join();
        take();
        QVERIFY(result.ok);
        QCOMPARE(seen.size(), n);
        // The right frame number at the start and the bitrate at the end show that no line was
        // split, merged or reordered.
        for (int i = 0; i < n; ++i)
            if (!seen[i].startsWith(QStringLiteral("frame=%1 fps=").arg(i))
                || !seen[i].endsWith(QLatin1String("bitrate=1kbits/s")))
                QFAIL(qPrintable(QString("line %1 is '%2'").arg(i).arg(seen[i])));
    }

    void stop_ends_every_kind_of_child_data()
    {
        QTest::addColumn<QStringList>("steps");
        // The rows cover a child that has printed output and then sleeps, a silent one, one that
        // ignores SIGTERM and ends only by the kill after the grace period, and one that keeps
        // printing lines.
        QTest::newRow("talks then sleeps") << QStringList{"say", "working", "sleep"};
        QTest::newRow("silent") << QStringList{"sleep"};
        QTest::newRow("ignores SIGTERM") << QStringList{"ignore-term", "say", "working", "sleep"};
        QTest::newRow("chatty") << QStringList{"rate", "2000", "60"};
    }
    void stop_ends_every_kind_of_child()
    {
        QFETCH(QStringList, steps);
        const QString pidfile = m_dir.filePath("child.pid");
        QFile::remove(pidfile);
        slicer::JobShared shared;
        slicer::RunOptions options;
        // A short grace period keeps the row that ignores SIGTERM well under stuck_after.
        options.grace_ms = 500;
        auto job = child_job(QStringList{"pidfile", pidfile} + steps, m_dir.path());
        auto result
            = std::async(std::launch::async, [&] { return slicer::run_job(shared, job, options); });
        // Waiting for the pid makes sure the child is running before the stop is set. proc is set
        // while the child runs and cleared by the time the job returns.
        const qint64 pid = wait_for_pid(pidfile);
        QVERIFY(pid > 0);
        QVERIFY(shared.proc.is_set());
        QElapsedTimer timer;
        timer.start();
        shared.stop_flag.set();
        // A child that ignores the request is killed after the grace period; one that is not
        // would run for ever.
        QCOMPARE(result.wait_for(stuck_after), std::future_status::ready);
        // A stopped job reports failure.
        QVERIFY(!result.get());
        QVERIFY2(timer.elapsed() < std::chrono::milliseconds(stuck_after).count(),
                 qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!shared.proc.is_set());
        QVERIFY(process_gone(pid));
        const QStringList log = shared.log_queue.take_all();
        QCOMPARE(log.back(), QString("\n任务已停止。"));
        // The stop message is the last line and appears only once.
        QCOMPARE(log.count("\n任务已停止。"), 1);
    }

    // With the flag set before run_job, the stop message is the only line. The child may never
    // have started, so its pid is checked only if it wrote one.
    void stop_before_start_still_ends_the_child()
    {
        const QString pidfile = m_dir.filePath("early.pid");
        QFile::remove(pidfile);
        slicer::JobShared shared;
        shared.stop_flag.set();
        const bool ok
            = slicer::run_job(shared, child_job({"pidfile", pidfile, "sleep"}, m_dir.path())).ok;
        QVERIFY(!ok);
        QCOMPARE(shared.log_queue.take_all(), QStringList{"\n任务已停止。"});
        const qint64 pid = read_file(pidfile).trimmed().toLongLong();
        if (pid > 0)
            QVERIFY(process_gone(pid));
    }

    void real_ffmpeg_all_modes_data()
    {
        QTest::addColumn<bool>("strict");
        QTest::addColumn<bool>("m3u8");
        QTest::newRow("strict hls") << true << true;
        QTest::newRow("strict segments") << true << false;
        QTest::newRow("copy hls") << false << true;
        QTest::newRow("copy segments") << false << false;
    }
    // Runs real ffmpeg through prepare_job on the 4 s clip with 1 s segments and a prefix with a
    // space. The output folder is named after the two flags, as 0 or 1.
    void real_ffmpeg_all_modes()
    {
        QFETCH(bool, strict);
        QFETCH(bool, m3u8);
        const QString out = m_dir.filePath(QString("real-%1-%2").arg(strict).arg(m3u8));
        QVERIFY(QDir().mkpath(out));
        slicer::JobSettings s{.inp = m_clip,
                              .outdir = out,
                              .sec = 1.0,
                              .ext = "ts",
                              .ffmpeg = ffmpeg_program(),
                              .strict = strict,
                              .make_m3u8 = m3u8,
                              .playlist_name = "playlist.m3u8",
                              .prefix = "my clip"};
        const slicer::PreparedJob prepared = slicer::prepare_job(s);
        // Only strict mode puts a probed gop into the command.
        QCOMPARE(prepared.params.cmd.contains("-g"), strict);
        const slicer::JobParams &job = prepared.params;
        const Run run = run_now(job);
        QVERIFY2(run.ok, qPrintable(run.log.join('\n')));
        QVERIFY(run.log.size() > 5); // ffmpeg's own lines came through
        // After the result, the check of what was written: copy mode cannot cut on these
        // one-second boundaries and says what to do about it.
        const qsizetype summary = run.log.indexOf(QRegularExpression("检查：.*"));
        QVERIFY2(summary > 0, qPrintable(run.log.join('\n')));
        // The line before the check summary is the playlist line with HLS and the completion line
        // otherwise.
        if (m3u8)
            QCOMPARE(run.log[summary - 1], QString("m3u8：playlist.m3u8"));
        else
            QCOMPARE(run.log[summary - 1], "\n完成：切片已保存到 " + QDir::toNativeSeparators(out));
        QStringList warnings = run.log.mid(summary + 1);
        // "my clip" has a space, which the check names once.
        QCOMPARE(warnings.removeAll(
                     "警告：切片名含有空格或非 ASCII 字符（如 “my clip_00000.ts”），有些播放器和"
                     "服务器处理不了这样的名字；输出前缀只用英文字母、数字、“_”和“-”就不会有这个"
                     "问题。"),
                 1);
        // Strict output has no warning besides the one about the name, and its summary ends by
        // saying that each segment starts on a keyframe. Copy output warns about segments longer
        // than 1.5 times the target and points to strict mode.
        if (strict) {
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
            QVERIFY2(run.log[summary].endsWith("每片均以关键帧开头。"),
                     qPrintable(run.log[summary]));
        } else {
            QVERIFY(!warnings.isEmpty());
            for (const QString &w : warnings) {
                QVERIFY2(w.startsWith("警告：切片 my clip_0000")
                             && w.contains("超过目标 1 秒的 1.5 倍") && w.contains("严格模式"),
                         qPrintable(w));
            }
        }

        const QStringList segments = QDir(out).entryList({"my clip_*.ts"}, QDir::Files, QDir::Name);
        // Copy mode can only cut at the clip's keyframes, two seconds apart.
        const int expected = strict ? 4 : 2;
        QCOMPARE(segments.size(), expected);
        for (int i = 0; i < expected; ++i)
            QCOMPARE(segments[i], QString("my clip_%1.ts").arg(i, 5, 10, QChar('0')));
        QCOMPARE(QFileInfo::exists(QDir(out).filePath("playlist.m3u8")), m3u8);

        if (strict) {
            // Every segment but the last lasts the chosen second and opens on a keyframe.
            for (int i = 0; i < expected; ++i) {
                const QString seg = QDir(out).filePath(segments[i]);
                // ffprobe lists key_frame for each frame of the first video stream as bare CSV
                // values. The first value must be 1, and each segment but the last holds 25
                // frames, one second at 25 fps.
                const QStringList frames = ffprobe({"-v",
                                                    "error",
                                                    "-select_streams",
                                                    "v:0",
                                                    "-show_entries",
                                                    "frame=key_frame",
                                                    "-of",
                                                    "csv=p=0",
                                                    seg})
                                               .split('\n', Qt::SkipEmptyParts);
                QVERIFY(!frames.isEmpty());
                QCOMPARE(frames.front().section(QLatin1Char(','), 0, 0).trimmed(), QString("1"));
                if (i + 1 < expected)
                    QCOMPARE(frames.size(), 25);
            }
        }
        if (m3u8) {
            // The playlist's durations must add up to the clip's 4 s, within 0.1.
            const double total = playlist_duration(QDir(out).filePath("playlist.m3u8"));
            QVERIFY2(qAbs(total - 4.0) < 0.1, qPrintable(QString::number(total)));
        }
    }

    void real_ffmpeg_failure_keeps_its_last_words()
    {
        slicer::JobParams job;
        // The command is built by hand, so no probe runs, and ffmpeg fails on the missing input.
        job.cmd = QStringList{ffmpeg_program(), "-i", m_dir.filePath("missing.mp4"), "out.ts"};
        job.outdir = m_dir.path();
        job.names = slicer::output_names("clip", "ts", "playlist.m3u8");
        const Run run = run_now(job);
        QVERIFY(!run.ok);
        QCOMPARE(run.log.back(), QString("\n失败：ffmpeg 退出码 1"));
        QVERIFY(run.log.size() >= 2);
        // ffmpeg's own error about the missing file is the line just before the failure line.
        QVERIFY2(run.log[run.log.size() - 2].contains("No such file"),
                 qPrintable(run.log.join('\n')));
    }

    void stop_a_real_reencode()
    {
        const QString out = m_dir.filePath("stopped");
        QDir().mkpath(out);
        slicer::JobShared shared;
        // Starts ffmpeg on the endless job that test_support provides; the job ends only when the
        // test stops it.
        const slicer::JobParams job = endless_job(out);
        auto result = std::async(std::launch::async, [&] { return slicer::run_job(shared, job); });
        // Two seconds in, with a keyframe every second, the first segment is whole, even where
        // a stop kills ffmpeg at once.
        QVERIFY(log_until(shared, "time=00:00:02", patience_ms).contains("time=00:00:02"));
        shared.stop_flag.set();
        QCOMPARE(result.wait_for(stuck_after), std::future_status::ready);
        QVERIFY(!result.get());
        const QStringList log = shared.log_queue.take_all();
        QCOMPARE(log.back(), QString("\n任务已停止。"));
        // What was written before the stop is in the output folder, and nothing else is.
        const QStringList kept
            = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY2(!kept.isEmpty(), qPrintable(log.join('\n')));
        for (const QString &name : kept)
            QVERIFY2(QRegularExpression("^clip_\\d{5}\\.ts$").match(name).hasMatch(),
                     qPrintable(name));
    }
};

QTEST_GUILESS_MAIN(TestJobRunner)
#include "test_job_runner.moc"
