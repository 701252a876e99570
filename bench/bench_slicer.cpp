// Measures what the tool adds on top of ffmpeg, each figure beside a baseline taken in the same
// run. Every figure is the median of several repeats. Run: bench_slicer [busy] [section ...] with
// the sections log, stall, rename, startup, memory, longline, probe, check, source, place, reader,
// job, segments (all when none is named); "busy" runs them beside our own busy loops on half the
// cores.
#include "app/log_view.h"
#include "app/main_window.h"
#include "bench_support.h"
#include "slicing/job/job_preparation.h"
#include "slicing/job/job_runner.h"
#include "slicing/job/output_check.h"
#include "slicing/job/random_names.h"
#include "slicing/job/source_probe.h"
#include "slicing/job/staging.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Said after every table's title when the machine is kept busy.
QString g_load;

struct Row
{
    QString what;
    double ours;
    double base;
    QString unit;
    QString target;
};

void print_table(const char *title, const QList<Row> &rows)
{
    std::printf(
        "\n### %s%s\n\n| what | ours | baseline | ratio | target |\n|---|---|---|---|---|\n",
        title,
        qPrintable(g_load));
    for (const Row &r : rows) {
        const QString ratio = r.base > 0 ? QString::number(r.ours / r.base, 'f', 3) : "—";
        std::printf("| %s | %s %s | %s %s | %s | %s |\n",
                    qPrintable(r.what),
                    qPrintable(QString::number(r.ours, 'f', 3)),
                    qPrintable(r.unit),
                    qPrintable(QString::number(r.base, 'f', 3)),
                    qPrintable(r.unit),
                    qPrintable(ratio),
                    qPrintable(r.target));
    }
    std::fflush(stdout);
}

double steady_now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double read_stamp_s(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll().trimmed().toLongLong() / 1e9;
}

// The longest lateness of a 5 ms repeating timer: how long the UI thread could not react.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_worst = std::max(m_worst, now - m_last - 5'000'000);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    double worst_ms() const { return std::max<qint64>(0, m_worst) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_worst = 0;
};

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct WindowRun
{
    double after_child_end_s = 0;
    double total_s = 0;
    double stall_ms = 0;
    qsizetype lines = 0;
};

// A window job whose "ffmpeg" is the stand-in child running the given steps.
WindowRun run_in_window(const QString &steps, const QString &stamp)
{
    QTemporaryDir dir;
    SimpleSlicerGUI w(std::make_unique<SilentDialogs>());
    w.show();
    use_stand_in_ffmpeg(w, dir.path(), steps);
    spin(100);
    w.clear_log();
    QSignalSpy finished(&w, &SimpleSlicerGUI::job_finished);
    // The last line is in the pane when the pane last catches up with its backlog.
    double caught_up_at = 0;
    QObject::connect(w.txt, &LogView::caught_up, [&] { caught_up_at = steady_now_s(); });
    StallMeter meter;
    QElapsedTimer total;
    total.start();
    w.start();
    finished.wait(600000);
    while (w.txt->backlog() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    WindowRun run;
    run.total_s = total.nsecsElapsed() / 1e9;
    spin(50); // the meter learns of a stall only when its timer fires again
    run.after_child_end_s = stamp.isEmpty() ? 0 : caught_up_at - read_stamp_s(stamp);
    run.stall_ms = meter.worst_ms();
    run.lines = w.txt->toPlainText().count('\n');
    return run;
}

// The same child read by a plain loop: the cost of the pipe alone.
double run_plain(const QStringList &steps)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(FAKE_CHILD, steps);
    while (p.state() != QProcess::NotRunning || p.bytesAvailable()) {
        p.waitForReadyRead(50);
        p.readAll();
    }
    p.waitForFinished();
    return t.nsecsElapsed() / 1e9;
}

void bench_log(int repeats)
{
    QList<Row> rows;
    QTemporaryDir dir;
    const QString stamp = dir.filePath("stamp");
    for (long n : {200000L, 1000000L}) {
        std::vector<double> after, total, base, stall;
        const int reps = n > 200000 ? std::max(1, repeats / 2) : repeats;
        for (int i = 0; i < reps; ++i) {
            const WindowRun run
                = run_in_window(QStringLiteral("burst %1 stamp '%2'").arg(n).arg(stamp), stamp);
            if (run.lines < n)
                std::printf(
                    "warning: only %lld of %ld lines reached the pane\n", (long long)run.lines, n);
            after.push_back(run.after_child_end_s);
            total.push_back(run.total_s);
            stall.push_back(run.stall_ms);
            base.push_back(run_plain({"burst", QString::number(n)}));
        }
        const QString k = QString::number(n / 1000) + "k";
        rows.append({k + " lines: child start to last line in the pane",
                     median(total),
                     median(base),
                     "s",
                     "ratio reported"});
        rows.append({k + " lines: child's end to last line in the pane",
                     median(after),
                     0,
                     "s",
                     n == 200000 ? "<= 0.6 s" : "reported"});
        rows.append(
            {k + " lines: longest UI stall during the burst", median(stall), 0, "ms", "<= 16 ms"});
    }
    print_table("Log throughput (200k and 1M short lines through worker, queue and pane)", rows);
}

void bench_stall(int repeats)
{
    std::vector<double> ours, idle;
    for (int i = 0; i < std::max(1, repeats / 2); ++i) {
        ours.push_back(run_in_window("rate 10000 10", {}).stall_ms);
        SimpleSlicerGUI w(std::make_unique<SilentDialogs>());
        w.show();
        spin(100);
        StallMeter meter;
        spin(3000);
        idle.push_back(meter.worst_ms());
    }
    print_table("Window responsiveness (longest event-loop stall)",
                {{"10,000 lines/s for 10 s vs an idle window",
                  median(ours),
                  median(idle),
                  "ms",
                  "<= 16 ms"}});
}

// The job the window runs on `clip` with its default form, with the ffmpeg on PATH.
slicer::JobSettings clip_job(const QString &clip, const QString &outdir, bool strict)
{
    return {.inp = clip,
            .outdir = outdir,
            .sec = 3.0,
            .ext = "ts",
            .ffmpeg = QStandardPaths::findExecutable("ffmpeg"),
            .strict = strict,
            .make_m3u8 = true,
            .playlist_name = "playlist.m3u8",
            .prefix = "clip",
            .random_mode = false};
}

void bench_job(int repeats)
{
    QTemporaryDir dir;
    const QString clip = dir.filePath("clip720.mp4");
    make_clip(clip, 30, "1280x720", 60);
    QList<Row> rows;
    for (bool strict : {false, true}) {
        const QString out = dir.filePath(strict ? "strict" : "copy");
        QDir().mkpath(out);
        const slicer::JobParams params = slicer::prepare_job(clip_job(clip, out, strict)).params;
        const QStringList &cmd = params.cmd;
        std::vector<double> ours, base, own_cpu;
        const auto direct = [&] {
            QProcess p;
            p.setWorkingDirectory(out);
            quiet(p);
            QElapsedTimer t;
            t.start();
            p.start(cmd.front(), cmd.mid(1));
            p.waitForFinished(-1);
            base.push_back(t.nsecsElapsed() / 1e9);
        };
        const auto worker = [&] {
            slicer::JobShared shared;
            std::atomic<bool> done{false};
            std::thread drain([&] {
                while (!done)
                    shared.log_queue.take_all(),
                        std::this_thread::sleep_for(std::chrono::milliseconds(80));
            });
            const double cpu_before = own_cpu_s();
            QElapsedTimer t;
            t.start();
            slicer::run_job(shared, params);
            ours.push_back(t.nsecsElapsed() / 1e9);
            own_cpu.push_back(own_cpu_s() - cpu_before);
            done = true;
            drain.join();
        };
        // Alternate which goes first, so neither always meets a warmer machine.
        const int reps = strict ? repeats * 2 - 1 : repeats * 2 + 1;
        for (int i = 0; i < reps; ++i) {
            if (i % 2) {
                direct();
                worker();
            } else {
                worker();
                direct();
            }
        }
        // Each pair ran back to back, so its ratio is the least disturbed by the machine's drift.
        std::vector<double> paired;
        for (size_t i = 0; i < ours.size(); ++i)
            paired.push_back(ours[i] / base[i]);
        std::printf("%s: median of %zu paired ratios %.3f (lowest %.3f, highest %.3f)\n",
                    strict ? "strict" : "copy",
                    paired.size(),
                    median(paired),
                    *std::min_element(paired.begin(), paired.end()),
                    *std::max_element(paired.begin(), paired.end()));
        const QString what = strict ? "strict HLS job, 30 s 720p" : "copy HLS job, 30 s 720p";
        rows.append({what + ", wall time",
                     median(ours),
                     median(base),
                     "s",
                     strict ? "ratio <= 1.01" : "ratio <= 1.05"});
        // The CPU our own process spends, as a share of the job's wall time.
        rows.append({what + ", CPU time of our process",
                     median(own_cpu),
                     median(base),
                     "s",
                     "share of the job"});
    }
    print_table("Job overhead (through the worker vs the same argument vector run directly)", rows);
}

// A copy job that writes 10,000 segments (0.1 s each of a 1,000 s clip with a keyframe every
// 0.1 s): ffmpeg writes a line or two per segment, so our reading, queueing, placing and
// checking are all at their busiest. Our process's CPU time against ffmpeg's.
void bench_many_segments(int repeats)
{
    QTemporaryDir dir;
    const QString clip = dir.filePath("many.mp4");
    make_clip(clip, 1000, "64x48", 3);
    std::vector<double> ours, child, wall, lines;
    for (int r = 0; r < std::max(1, repeats / 2); ++r) {
        const QString out = dir.filePath(QString("out%1").arg(r));
        QDir().mkpath(out);
        const slicer::JobSettings s{.inp = clip,
                                    .outdir = out,
                                    .sec = 0.1,
                                    .ext = "ts",
                                    .ffmpeg = QStandardPaths::findExecutable("ffmpeg"),
                                    .strict = false,
                                    .make_m3u8 = true,
                                    .playlist_name = "playlist.m3u8",
                                    .prefix = "seg",
                                    .random_mode = false};
        const slicer::JobParams params = slicer::prepare_job(s).params;
        slicer::JobShared shared;
        std::atomic<bool> done{false};
        qsizetype seen = 0;
        // The window's poll, without the pane: what the queue costs its consumer.
        std::thread drain([&] {
            while (!done) {
                seen += shared.log_queue.take_all().size();
                std::this_thread::sleep_for(std::chrono::milliseconds(80));
            }
        });
        const double own_before = own_cpu_s();
        const double child_before = children_cpu_s();
        QElapsedTimer t;
        t.start();
        const slicer::JobResult result = slicer::run_job(shared, params);
        wall.push_back(t.nsecsElapsed() / 1e9);
        ours.push_back(own_cpu_s() - own_before);
        child.push_back(children_cpu_s() - child_before);
        done = true;
        drain.join();
        seen += shared.log_queue.take_all().size();
        lines.push_back(double(seen));
        if (r == 0)
            std::printf("10,000-segment job: %s, %lld segments, %lld log lines\n",
                        result.ok ? "ok" : qPrintable(result.error),
                        (long long)result.segments.size(),
                        (long long)seen);
        QDir(out).removeRecursively();
    }
    print_table(
        "A copy job of 10,000 segments (our process's CPU time vs ffmpeg's)",
        {{"CPU time of our process vs ffmpeg's", median(ours), median(child), "s", "ratio <= 0.05"},
         {"wall time of the job", median(wall), 0, "s", "reported"}});
}

void bench_rename(int repeats)
{
    const int n = 10000;
    std::vector<double> ours, base;
    for (int r = 0; r < repeats; ++r) {
        QTemporaryDir dir;
        QString playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n";
        for (int i = 0; i < n; ++i) {
            const QString name = QString("clip_%1.ts").arg(i, 5, 10, QChar('0'));
            QFile f(dir.filePath(name));
            f.open(QIODevice::WriteOnly);
            playlist += "#EXTINF:3.000000,\n" + name + "\n";
        }
        playlist += "#EXT-X-ENDLIST\n";
        // ffmpeg's playlist, in a private folder as a job has it.
        QDir().mkpath(dir.filePath(".stage"));
        QFile pl(dir.filePath(".stage/playlist.m3u8"));
        pl.open(QIODevice::WriteOnly);
        pl.write(playlist.toUtf8());
        pl.close();
        const auto out = slicer::Dir::open(dir.path());
        const auto staging = out->open_folder(".stage", slicer::Dir::Hold::shared);
        const auto names = slicer::output_names("clip", "ts", "playlist.m3u8");
        slicer::NameMapping same;
        same.reserve(n);
        for (int i = 0; i < n; ++i)
            same.emplace(names.final_name(i), names.final_name(i));

        QElapsedTimer t;
        t.start();
        const slicer::FileSet none;
        const auto random = slicer::randomize_segments({*out, "clip", "ts", none});
        slicer::NameMapping composed;
        composed.reserve(same.size());
        for (const auto &[from, to] : same)
            composed.emplace(from, random.at(to));
        slicer::place_playlist(*staging, *out, names, composed, true, none);
        ours.push_back(t.nsecsElapsed() / 1e9);

        // The plain loop: the same number of files renamed, nothing else.
        const QStringList files = QDir(dir.path()).entryList({"*.ts"}, QDir::Files);
        QStringList targets;
        for (int i = 0; i < files.size(); ++i)
            targets << dir.filePath(QString("plain_%1.ts").arg(i));
        t.restart();
        for (int i = 0; i < files.size(); ++i)
            std::rename(QFile::encodeName(dir.filePath(files[i])).constData(),
                        QFile::encodeName(targets[i]).constData());
        base.push_back(t.nsecsElapsed() / 1e9);
    }
    print_table(
        "Renaming (10,000 segments and a 10,000-entry playlist vs a plain rename loop)",
        {{"random names + playlist rewrite", median(ours), median(base), "s", "ratio <= 1.5"}});
}

double time_helper(const QStringList &args)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(BENCH_HELPER, args);
    while (p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(1000);
        if (p.readAll().contains("shown"))
            break;
    }
    const double s = t.nsecsElapsed() / 1e9;
    p.waitForFinished();
    return s;
}

void bench_startup(int repeats)
{
    std::vector<double> ours, empty, text;
    for (const char *mode : {"window", "baseline", "text"})
        time_helper({mode}); // warm the file cache for all three
    for (int i = 0; i < repeats * 4; ++i) {
        ours.push_back(time_helper({"window"}));
        empty.push_back(time_helper({"baseline"}));
        text.push_back(time_helper({"text"}));
    }
    print_table("Start-up (process start to the window's first paint, offscreen)",
                {{"slicer window vs one empty Qt window",
                  median(ours) * 1000,
                  median(empty) * 1000,
                  "ms",
                  "ratio <= 1.3"},
                 {"slicer window vs one window with one Chinese label",
                  median(ours) * 1000,
                  median(text) * 1000,
                  "ms",
                  "reported"}});
}

void bench_memory(int repeats)
{
    const long n = 1000000;
    std::vector<double> idle, after;
    QByteArray blocks;
    for (int i = 0; i < std::max(1, repeats / 2); ++i) {
        QProcess p;
        p.start(BENCH_HELPER, {"memory", QString::number(n)});
        p.waitForFinished(-1);
        const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split(' ');
        idle.push_back(parts.value(0).toDouble());
        after.push_back(parts.value(1).toDouble());
        blocks = parts.value(2);
    }
    print_table("Memory (peak resident set)",
                {{"after 1,000,000 log lines vs idle",
                  median(after) / 1024,
                  median(idle) / 1024,
                  "MiB",
                  "growth reported"}});
    std::printf("\ngrowth per line: %.0f bytes (%s lines in the pane)\n",
                (median(after) - median(idle)) * 1024 / n,
                blocks.constData());
}

// One line of 200 MB without a line feed: the splitter keeps 64 KiB of it.
void bench_long_line(int repeats)
{
    std::vector<double> stall, idle, peak;
    for (int i = 0; i < std::max(1, repeats / 2); ++i) {
        stall.push_back(run_in_window("longline 200000000", {}).stall_ms);
        QProcess p;
        p.start(BENCH_HELPER, {"longline", "200000000"});
        p.waitForFinished(-1);
        const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split(' ');
        idle.push_back(parts.value(0).toDouble() / 1024);
        peak.push_back(parts.value(1).toDouble() / 1024);
    }
    print_table(
        "A 200 MB line without a line feed",
        {{"longest UI stall", median(stall), 0, "ms", "<= 16 ms"},
         {"peak memory vs idle", median(peak), median(idle), "MiB", "<= 100 MiB above idle"}});
}

// Strict mode on a FIFO: ffprobe waits for a writer that never comes.
void bench_probe_fifo()
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("x.mp4");
    QProcess::execute("mkfifo", {fifo});
    SimpleSlicerGUI w(std::make_unique<SilentDialogs>());
    w.show();
    w.var_input.set(fifo);
    w.var_outdir.set(dir.filePath("out"));
    w.var_ffmpeg.set(QStandardPaths::findExecutable("ffmpeg"));
    spin(100);
    w.clear_log();
    StallMeter meter;
    QElapsedTimer t;
    t.start();
    w.start();
    double gave_up = 0;
    while (t.elapsed() < 30000 && gave_up == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (w.txt->toPlainText().contains(QStringLiteral("执行命令：")))
            gave_up = t.nsecsElapsed() / 1e9;
    }
    const double stall = meter.worst_ms();
    w.stop();
    QSignalSpy finished(&w, &SimpleSlicerGUI::job_finished);
    if (w.job_running())
        finished.wait(30000);
    print_table("Frame-rate probe on a FIFO (strict mode)",
                {{"longest UI stall while the probe hangs", stall, 0, "ms", "<= 16 ms"},
                 {"Start to giving the probe up", gave_up, 10, "s", "the 10 s limit"}});
}

// The output check over many 3 s 720p MPEG-TS segments of an HLS job: one real segment, linked
// under many names, so that the check reads real files without gigabytes of disk. Everything the
// check does runs: each segment's streams, the playlist, and the timeline from segment to segment,
// which here finds every segment starting where the one before it started. Then the slowest kind
// of segment: one whose PMT lists audio it never carries, which the check looks for as far back
// as the tail limit (here the whole file).
void bench_check(int repeats)
{
    QTemporaryDir dir;
    const QString one = dir.filePath("one.ts");
    make_clip(one, 3, "1280x720", 90);
    // The same segment with its audio packets made null packets (ffmpeg gives audio PID 0x101).
    const QString mute = dir.filePath("mute.ts");
    {
        QFile in(one);
        in.open(QIODevice::ReadOnly);
        QByteArray ts = in.readAll();
        for (qsizetype at = 0; at + 188 <= ts.size(); at += 188)
            if (((uchar(ts[at + 1]) & 0x1F) << 8 | uchar(ts[at + 2])) == 0x101) {
                ts[at + 1] = char((uchar(ts[at + 1]) & 0xE0) | 0x1F);
                ts[at + 2] = char(0xFF);
            }
        QFile out(mute);
        out.open(QIODevice::WriteOnly);
        out.write(ts);
    }
    QList<Row> rows;
    const auto measure = [&](const QString &segment, int n, const QString &what) {
        const QString out = dir.filePath(QString("out%1-%2").arg(n).arg(rows.size()));
        QDir().mkpath(out);
        slicer::CheckedJob job;
        job.target = 3.0;
        job.strict = true;
        job.make_m3u8 = true;
        job.playlist = "playlist.m3u8";
        QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:3\n";
        for (int i = 0; i < n; ++i) {
            const QString name = QString("seg_%1.ts").arg(i, 5, 10, QChar('0'));
            ::link(QFile::encodeName(segment).constData(),
                   QFile::encodeName(QDir(out).filePath(name)).constData());
            job.segments << name;
            playlist += "#EXTINF:3.000000,\n" + name.toUtf8() + "\n";
        }
        QFile list(QDir(out).filePath(job.playlist));
        list.open(QIODevice::WriteOnly);
        list.write(playlist + "#EXT-X-ENDLIST\n");
        list.close();
        std::vector<double> times;
        QStringList report;
        const auto held = slicer::Dir::open(out);
        for (int r = 0; r < repeats; ++r) {
            QElapsedTimer t;
            t.start();
            report = slicer::check_output(*held, job);
            times.push_back(t.nsecsElapsed() / 1e9);
        }
        std::printf("%s\n%lld warning lines:\n  %s\n",
                    qPrintable(report.value(0)),
                    (long long)report.size() - 1,
                    qPrintable(report.mid(1).join("\n  ")));
        rows.append({what.arg(n), median(times), 0, "s", n == 1000 ? "<= 1 s" : "reported"});
        QDir(out).removeRecursively();
    };
    for (int n : {1000, 10000})
        measure(one, n, "checking %1 segments of 3 s 720p");
    measure(mute, 1000, "checking %1 segments whose listed audio never comes (read whole)");
    std::printf("segment size: %lld bytes\n", (long long)QFileInfo(one).size());
    print_table("Output check (MPEG-TS read directly)", rows);
}

// The probe of the source's streams that every job now starts with, against the wall time of a
// 30 s 720p copy job's ffmpeg on the same clip.
void bench_source_probe(int repeats)
{
    QTemporaryDir dir;
    const QString clip = dir.filePath("clip720.mp4");
    make_clip(clip, 30, "1280x720", 60);
    const QString ffprobe = QStandardPaths::findExecutable("ffprobe");
    const QString out = dir.filePath("copy");
    QDir().mkpath(out);
    const QStringList cmd = slicer::prepare_job(clip_job(clip, out, false)).params.cmd;
    // Wall time and the children's CPU time of one run each; CPU time is what a loaded machine
    // does not stretch.
    const auto timed = [](std::vector<double> &wall, std::vector<double> &cpu, auto &&run) {
        const double cpu_before = children_cpu_s();
        QElapsedTimer t;
        t.start();
        run();
        wall.push_back(t.nsecsElapsed() / 1e9);
        cpu.push_back(children_cpu_s() - cpu_before);
    };
    std::vector<double> probe, probe_cpu, job, job_cpu, bare, bare_cpu;
    for (int r = 0; r < repeats; ++r) {
        timed(probe, probe_cpu, [&] {
            if (!slicer::probe_source(ffprobe, clip, 10000).info)
                std::printf("the probe read nothing\n");
        });
        timed(job, job_cpu, [&] {
            QProcess p;
            p.setWorkingDirectory(out);
            quiet(p);
            p.start(cmd.front(), cmd.mid(1));
            p.waitForFinished(-1);
        });
        // What any probe by a separate ffprobe costs at least: starting it.
        timed(bare, bare_cpu, [&] {
            QProcess p;
            quiet(p);
            p.start(ffprobe, {"-version"});
            p.waitForFinished(-1);
        });
    }
    print_table("Source probe (ffprobe -show_streams -show_format -of json)",
                {{"probe of a 30 s 720p clip, against the copy job",
                  median(probe),
                  median(job),
                  "s",
                  "<= 5 % of the copy job"},
                 {"the same in CPU time", median(probe_cpu), median(job_cpu), "s", "—"},
                 {"ffprobe -version alone, against the copy job",
                  median(bare),
                  median(job),
                  "s",
                  "the floor of any probe"},
                 {"the same in CPU time", median(bare_cpu), median(job_cpu), "s", "—"}});
}

// Placing and checking what a job wrote: from ffmpeg's private folder to the output folder, the
// playlist written once, every segment read by the check, the private folder removed; against a
// plain loop of rename() over as many files. The segments are one small real MPEG-TS file
// linked under every name.
void bench_place(int repeats)
{
    QTemporaryDir dir;
    const QString one = dir.filePath("one.ts");
    make_clip(one, 0.2, "64x48", 5, {}, false);
    const auto names = slicer::output_names("c", "ts", "playlist.m3u8");
    QList<Row> rows;
    for (int n : {10000, 100000}) {
        std::vector<double> ours, base, placing_only;
        for (int r = 0; r < std::max(1, repeats / (n > 10000 ? 2 : 1)); ++r) {
            const QString out = dir.filePath(QString("out%1-%2").arg(n).arg(r));
            QDir().mkpath(out);
            const auto held = slicer::Dir::open(out);
            double seconds = 0;
            {
                slicer::StagingFolder staging(*held, names);
                QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
                for (int i = 0; i < n; ++i) {
                    const QString name = names.final_name(i);
                    // A file system allows some 65,000 links to one file: a copy for each 50,000.
                    if (i % 50000 == 0 && i > 0) {
                        QFile::remove(one + ".next");
                        QFile::copy(one, one + ".next");
                        QFile::remove(one);
                        QFile::rename(one + ".next", one);
                    }
                    ::link(QFile::encodeName(one).constData(),
                           QFile::encodeName(QDir(staging.path()).filePath(name)).constData());
                    playlist += "#EXTINF:0.2,\n" + name.toUtf8() + "\n";
                }
                staging.dir().write_new("playlist.m3u8", playlist + "#EXT-X-ENDLIST\n");
                QElapsedTimer t;
                t.start();
                const auto staged = slicer::list_staged(staging.dir(), names);
                if (const auto why = slicer::broken_output(staging.dir(), staged, names, true))
                    std::printf("broken output: %s\n", qPrintable(*why));
                const slicer::FileSet none;
                const auto placed
                    = slicer::place_segments(staging.dir(), *held, staged, names, true, none);
                slicer::place_playlist(staging.dir(), *held, names, placed.names, false, none);
                const double placing = t.nsecsElapsed() / 1e9;
                const QStringList report = slicer::check_output(*held,
                                                                {.segments = placed.placed,
                                                                 .make_m3u8 = true,
                                                                 .playlist = "playlist.m3u8",
                                                                 .target = 0.2,
                                                                 .strict = true,
                                                                 .input_duration = {},
                                                                 .source_video_codec = {}});
                staging.remove();
                seconds = t.nsecsElapsed() / 1e9;
                placing_only.push_back(placing);
                if (r == 0)
                    std::printf("%s\n", qPrintable(report.value(0)));
            }
            ours.push_back(seconds);

            // The same files renamed back into a folder of their own, nothing else.
            const QString plain = dir.filePath(QString("plain%1-%2").arg(n).arg(r));
            QDir().mkpath(plain);
            QStringList from, to;
            for (int i = 0; i < n; ++i) {
                from << QDir(out).filePath(names.final_name(i));
                to << QDir(plain).filePath(names.final_name(i));
            }
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < n; ++i)
                std::rename(QFile::encodeName(from[i]).constData(),
                            QFile::encodeName(to[i]).constData());
            base.push_back(t.nsecsElapsed() / 1e9);
            QDir(out).removeRecursively();
            QDir(plain).removeRecursively();
        }
        rows.append({QString("placing %1 segments, without the check").arg(n),
                     median(placing_only),
                     median(base),
                     "s",
                     "reported"});
        rows.append({QString("placing and checking %1 segments").arg(n),
                     median(ours),
                     median(base),
                     "s",
                     "ratio <= 1.5"});
    }
    print_table("Placing and checking a job's output (vs a plain rename loop)", rows);
}

// The segment reader on files made to be slow or large; each in a fresh process, so that its
// peak memory is its own.
void bench_reader()
{
    QList<Row> rows;
    for (const char *craft : {"pes-header", "sei", "huge"}) {
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start(BENCH_HELPER, {"reader", craft});
        p.waitForFinished(-1);
        const QList<QByteArray> words = p.readAllStandardOutput().trimmed().split(' ');
        const double seconds = words.value(0).toDouble();
        const double mib = words.value(1).toDouble() / 1024.0;
        rows.append({QString("reading a crafted segment (%1): time").arg(craft),
                     seconds,
                     0,
                     "s",
                     "<= 2 s"});
        rows.append({QString("reading a crafted segment (%1): memory above idle").arg(craft),
                     mib,
                     0,
                     "MiB",
                     "<= 64 MiB"});
    }
    print_table("The segment reader on crafted files", rows);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList sections;
    for (int i = 1; i < argc; ++i)
        sections << QString::fromLocal8Bit(argv[i]);
    const bool busy = sections.removeAll("busy") > 0;
    const auto wanted = [&](const char *s) { return sections.isEmpty() || sections.contains(s); };
    constexpr int repeats = 5;
    // Accessibility turns on when a screen reader's bus asks for it; a window must be up first.
    {
        QWidget probe;
        probe.show();
        spin(200);
    }
    std::printf("Machine: %s, %s, %d cores; Qt %s; platform %s; accessibility %s\n",
                qPrintable(QSysInfo::prettyProductName()),
                qPrintable(QSysInfo::currentCpuArchitecture()),
                QThread::idealThreadCount(),
                qVersion(),
                qPrintable(QGuiApplication::platformName()),
                QAccessible::isActive() ? "on" : "off");
    const BusyMachine load(busy);
    if (busy) {
        g_load = QString(", busy: %1 loops of our own on %1 of %2 cores")
                     .arg(load.loops())
                     .arg(QThread::idealThreadCount());
        spin(500); // let the scheduler spread them
    }
    {
        double l[3] = {};
        if (getloadavg(l, 3) > 0)
            std::printf("Load average before the run: %.2f %.2f %.2f\n", l[0], l[1], l[2]);
    }
    // In the order they run; each section's name is what the command line asks for.
    const std::pair<const char *, std::function<void()>> benchmarks[] = {
        {"log", [] { bench_log(repeats); }},
        {"stall", [] { bench_stall(repeats); }},
        {"rename", [] { bench_rename(repeats); }},
        {"startup", [] { bench_startup(repeats); }},
        {"memory", [] { bench_memory(repeats); }},
        {"longline", [] { bench_long_line(repeats); }},
        {"probe", [] { bench_probe_fifo(); }},
        {"check", [] { bench_check(repeats); }},
        {"source", [] { bench_source_probe(repeats); }},
        {"place", [] { bench_place(repeats); }},
        {"reader", [] { bench_reader(); }},
        {"job", [] { bench_job(repeats); }},
        {"segments", [] { bench_many_segments(repeats); }},
    };
    for (const auto &[name, run] : benchmarks)
        if (wanted(name))
            run();
    return 0;
}
