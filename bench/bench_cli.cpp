// What the command-line program adds on top of ffmpeg: the program run as a script runs it,
// against ffmpeg run directly with the argument vector the program gives it, in the same run.
// Run: bench_cli [one] [batch] [bounded] [stop] (all when none is named).
#include "bench_common.h"
#include "slicing/job/job_preparation.h"
#include "slicing/job/job_runner.h"
#include "slicing/job/settings_validation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include <QFile>

#include <csignal>
#include <functional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using slicer::FormValues;
using slicer::validate_form;

namespace {

// The CPU time the last run took, the program's and its ffmpeg's together: far steadier than
// wall time on a shared machine.
double last_cpu = 0;

QString ffmpeg()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

// The window's form for this video, as the command line fills it without options.
FormValues form_for(const QString &video, const QString &outdir, bool strict)
{
    FormValues form;
    form.input = video;
    form.outdir = outdir;
    // The form holds text as typed, so the segment length is the string "3", which makes segments
    // of 3 seconds.
    form.seconds = "3";
    form.ext = "ts";
    form.playlist_name = "playlist.m3u8";
    form.strict = strict;
    form.ffmpeg = ffmpeg();
    return form;
}

std::optional<slicer::JobSettings>
settings_for(const QString &video, const QString &outdir, bool strict)
{
    // `settings` is empty when the form is rejected, so callers must check it before
    // dereferencing.
    return validate_form(form_for(video, outdir, strict)).settings;
}

// The ffmpeg argument vector the program runs for this video, as the window's form makes it.
QStringList command_for(const QString &video, const QString &outdir, bool strict)
{
    const auto settings = settings_for(video, outdir, strict);
    // A rejected form yields an empty argument vector rather than a command.
    return settings ? slicer::prepare_job(*settings).params.cmd : QStringList();
}

// The whole job in this process, as the window's worker runs it: what the job costs beyond
// ffmpeg, apart from what the program adds by being a program.
double run_in_process(const slicer::JobParams &params)
{
    // `shared` lives only for this one job, so its log queue starts empty each time.
    slicer::JobShared shared;
    std::atomic<bool> done{false};
    // Stands in for the window's log pane: every 80 ms it takes whatever the job has queued, so
    // the run pays for handing lines over as it does in the window.
    std::thread drain([&] {
        while (!done) {
            shared.log_queue.take_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
        }
    });
    // Both clocks are summed because the job spends time in this process and in ffmpeg, its child;
    // the child's share is counted only once the job has waited for it.
    const double cpu_before = children_cpu_s() + own_cpu_s();
    QElapsedTimer t;
    t.start();
    slicer::run_job(shared, params);
    const double seconds = t.nsecsElapsed() / 1e9;
    // Set only after the timer is read, so stopping and joining the drain thread is not part of
    // the measured time.
    done = true;
    drain.join();
    // Own CPU time also includes the drain thread and anything else this process ran during the
    // job.
    last_cpu = children_cpu_s() + own_cpu_s() - cpu_before;
    return seconds;
}

// An empty folder, with what earlier runs wrote on its way to the disk: written back while a
// run is timed, it would slow that run down instead of the one that wrote it.
void fresh(const QString &dir)
{
    // Removing and recreating gives every run the same starting point; `sync` then flushes the
    // removed files' pending writes before the next timer starts.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    ::sync();
}

double run_program(const QStringList &argv, const QString &cwd = {})
{
    // Only the children's clock is read, because all the work here happens in the child; the
    // figure is taken after `waitForFinished(-1)`, which waits with no time limit.
    const double cpu_before = children_cpu_s();
    QProcess p;
    quiet(p);
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    QElapsedTimer t;
    t.start();
    p.start(argv.front(), argv.mid(1));
    p.waitForFinished(-1);
    const double seconds = t.nsecsElapsed() / 1e9;
    last_cpu = children_cpu_s() - cpu_before;
    // A failing child is reported, but its time is still returned and counted.
    if (p.exitCode() != 0)
        std::fprintf(stderr, "%s exited with %d\n", qPrintable(argv.front()), p.exitCode());
    return seconds;
}

// Runs every command in its own folder, `at_once` at a time, each starting as soon as one ends.
double run_pool(const QList<QStringList> &commands, const QStringList &folders, int at_once)
{
    // Like `run_program`, the CPU figure is taken only after the loop ends, when every process in
    // the pool has stopped.
    const double cpu_before = children_cpu_s();
    QElapsedTimer t;
    t.start();
    QList<QProcess *> running;
    qsizetype next = 0;
    while (next < commands.size() || !running.isEmpty()) {
        // Tops the pool up to `at_once`. For example, with 20 commands and `at_once` 2, commands 0
        // and 1 start first, and command 2 starts on the first pass after either of them ends.
        while (next < commands.size() && running.size() < at_once) {
            auto *p = new QProcess;
            quiet(*p);
            p->setWorkingDirectory(folders[next]);
            p->start(commands[next].front(), commands[next].mid(1));
            running << p;
            ++next;
        }
        // Blocks for at most 5 ms on the oldest process. This bounds how late a finished slot is
        // noticed, whichever process ended.
        running.front()->waitForFinished(5);
        // The loop walks backwards so that `takeAt` only shifts entries already visited.
        for (qsizetype i = running.size() - 1; i >= 0; --i) {
            if (running[i]->state() == QProcess::NotRunning || running[i]->waitForFinished(0)) {
                delete running.takeAt(i);
            }
        }
    }
    const double seconds = t.nsecsElapsed() / 1e9;
    last_cpu = children_cpu_s() - cpu_before;
    return seconds;
}

// Times from one repetition are kept side by side, so each ratio compares two runs made on the
// same machine state.
struct Pairs
{
    std::vector<double> ours, base, ratios, cpu_ours, cpu_base;
    void add(double o, double b)
    {
        ours.push_back(o);
        base.push_back(b);
        // Each pair gets its own ratio, and the printed ratio is the median of these, not a ratio
        // of medians. For example, pairs (1.02, 1.00) and (2.2, 2.0) give ratios 1.02 and 1.10,
        // and their median is 1.06.
        ratios.push_back(o / b);
    }
    void add_cpu(double o, double b)
    {
        cpu_ours.push_back(o);
        cpu_base.push_back(b);
    }
    void print(const char *what, const char *target) const
    {
        std::printf("| %s | %.3f s | %.3f s | %.3f | %s |\n",
                    what,
                    median(ours),
                    median(base),
                    median(ratios),
                    target);
        std::printf("\n%s: %zu paired ratios, lowest %.3f, highest %.3f",
                    what,
                    ratios.size(),
                    *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
        // The CPU line appears only when `add_cpu` was called. Its ratio is a ratio of medians,
        // because CPU times are not paired one by one.
        if (!cpu_ours.empty())
            std::printf("; CPU time %.3f s against %.3f s (ratio %.3f)",
                        median(cpu_ours),
                        median(cpu_base),
                        median(cpu_ours) / median(cpu_base));
        std::printf("\n\n");
    }
};

// Each repetition times three runs of one job: the command-line program, ffmpeg run directly with
// the argument vector built for the `base` folder, and `run_job` in this process. Both `pairs` and
// `in_process` are divided by the same ffmpeg time.
void bench_one(const QString &cli, int repeats)
{
    QTemporaryDir dir;
    const QString clip = dir.filePath("lecture.mp4");
    // A lecture's length: what the program costs on its own (starting, placing the files,
    // checking them) is then weighed against a job of the size it is for.
    const int seconds = 600;
    // What a video site asks of a 720p upload.
    make_clip(clip, seconds, "1280x720", 60, "5M");
    const QString ours = dir.filePath("ours");
    const QString base = dir.filePath("base");
    const QString worker = dir.filePath("worker");
    // Both folders exist and are empty before their command and job parameters are built for them,
    // as each run later finds them.
    fresh(base);
    fresh(worker);
    const QStringList cmd = command_for(clip, base, false);
    // Built once, outside the loop, so only running the job is timed.
    const slicer::JobParams params = slicer::prepare_job(*settings_for(clip, worker, false)).params;
    Pairs pairs;
    Pairs in_process;
    // Alternate which goes first, so neither always meets a warmer machine.
    for (int i = 0; i < repeats; ++i) {
        const auto run_ours = [&] {
            fresh(ours);
            return run_program({cli, "--copy", "-q", "-o", ours, clip});
        };
        const auto run_base = [&] {
            fresh(base);
            // The command names `base` as its output folder and also runs there.
            return run_program(cmd, base);
        };
        const auto run_worker = [&] {
            fresh(worker);
            return run_in_process(params);
        };
        double o = 0, b = 0, w = 0, cpu_o = 0, cpu_b = 0, cpu_w = 0;
        const auto ours_now = [&] {
            o = run_ours();
            cpu_o = last_cpu;
        };
        const auto base_now = [&] {
            b = run_base();
            cpu_b = last_cpu;
        };
        const auto worker_now = [&] {
            w = run_worker();
            cpu_w = last_cpu;
        };
        // The worker is always in the middle. Of 21 repetitions, the 11 even ones start with the
        // program and the 10 odd ones start with ffmpeg.
        if (i % 2) {
            base_now();
            worker_now();
            ours_now();
        } else {
            ours_now();
            worker_now();
            base_now();
        }
        pairs.add(o, b);
        pairs.add_cpu(cpu_o, cpu_b);
        in_process.add(w, b);
        in_process.add_cpu(cpu_w, cpu_b);
    }
    std::printf("| what | ours | ffmpeg alone | ratio (median of pairs) | target |\n"
                "|---|---|---|---|---|\n");
    // With `seconds` at 600, the row reads "one 600 s 720p video at 5 Mbit/s, ...".
    const QString what = QString("one %1 s 720p video at 5 Mbit/s, copy mode, HLS").arg(seconds);
    pairs.print(qPrintable(what + ", the program"), "ratio <= 1.02");
    in_process.print(qPrintable(what + ", the same job run by the window's worker"), "reported");
}

// The frame-rate probe strict mode runs before each job, as the window does: ffprobe and what it
// reads of the video.
QStringList probe_for(const QString &video)
{
    // Used only by the strict batch, to build the shell commands that probe before ffmpeg.
    return slicer::probe_command(QStandardPaths::findExecutable(QStringLiteral("ffprobe")), video);
}

// Twenty identical 10-second jobs, so batch handling is weighed against the same total ffmpeg work
// in each mode.
void bench_batch(const QString &cli, bool strict, int repeats)
{
    QTemporaryDir dir;
    const int count = 20;
    const int seconds = 10;
    QStringList videos;
    for (int i = 1; i <= count; ++i) {
        // The index is zero-padded to two digits, so 7 becomes "lecture07.mp4". Only the first
        // clip is encoded; the other 19 are file copies of it.
        const QString video = dir.filePath(QString("lecture%1.mp4").arg(i, 2, 10, QChar('0')));
        if (i == 1)
            make_clip(video, seconds, "640x360", 60, "1M");
        else
            QFile::copy(videos.front(), video);
        videos << video;
    }
    const QString ours = dir.filePath("ours");
    const QString base = dir.filePath("base");
    QList<QStringList> commands;
    QList<QStringList> probed;
    QStringList folders;
    for (const QString &video : videos) {
        // `completeBaseName` of "lecture07.mp4" is "lecture07", so each baseline job gets
        // `base/lecture07` as its output folder.
        const QString folder = QDir(base).filePath(QFileInfo(video).completeBaseName());
        folders << folder;
        // `strict` is passed on so the baseline runs the same mode as the program.
        commands << command_for(video, folder, strict);
    }
    // The same jobs, each run as the probe and then ffmpeg, by a shell of its own.
    for (qsizetype i = 0; i < commands.size(); ++i) {
        QStringList quoted;
        for (const QStringList &argv : {probe_for(videos[i]), commands[i]}) {
            QStringList words;
            for (const QString &word : argv)
                words << "'" + QString(word).replace("'", "'\\''") + "'";
            quoted << words.join(' ') + " >/dev/null 2>&1";
        }
        // With `&&`, ffmpeg runs only if the probe exits with 0. Both commands' output goes to
        // /dev/null, like `quiet` does for the others.
        probed << QStringList{"/bin/sh", "-c", quoted.join(" && ")};
    }
    Pairs pairs;
    Pairs with_probes;
    for (int i = 0; i < repeats; ++i) {
        // Each pool command runs in its own folder as its working directory, so the per-video
        // folders are recreated after `base` is emptied.
        const auto fresh_all = [&] {
            fresh(ours);
            fresh(base);
            for (const QString &folder : folders)
                QDir().mkpath(folder);
        };
        // `-j 2` matches the two-at-a-time pool the program is compared with.
        QStringList args{cli, "-j", "2", "-q", "-o", ours};
        if (!strict)
            args << "--copy";
        const auto run_ours = [&] {
            fresh_all();
            // All 20 videos are given to one invocation of the program.
            return run_program(args + videos);
        };
        const auto run_base = [&] {
            fresh_all();
            return run_pool(commands, folders, 2);
        };
        const auto run_probed = [&] {
            fresh_all();
            return run_pool(probed, folders, 2);
        };
        double o = 0, b = 0, cpu_o = 0, cpu_b = 0;
        if (i % 2) {
            b = run_base();
            cpu_b = last_cpu;
            o = run_ours();
            cpu_o = last_cpu;
        } else {
            o = run_ours();
            cpu_o = last_cpu;
            b = run_base();
            cpu_b = last_cpu;
        }
        pairs.add(o, b);
        pairs.add_cpu(cpu_o, cpu_b);
        if (strict) {
            // The probed pool always runs third and is not alternated. Its own CPU time is read
            // from `last_cpu` after `run_probed` returns, and paired with the program's CPU time
            // from the same repetition.
            with_probes.add(o, run_probed());
            with_probes.add_cpu(cpu_o, last_cpu);
        }
    }
    std::printf("| what | ours | baseline | ratio (median of pairs) | target |\n"
                "|---|---|---|---|---|\n");
    const QString what = QString("%1 videos of %2 s 360p, %3 mode, -j 2")
                             .arg(count)
                             .arg(seconds)
                             .arg(strict ? "strict" : "copy");
    pairs.print(qPrintable(what + " against two ffmpeg at a time"), "ratio <= 1.05");
    if (strict)
        with_probes.print(qPrintable(what + " against two (ffprobe, then ffmpeg) at a time"),
                          "reported");
}

} // namespace

// A child's wall time and peak resident memory, in MiB.
struct Measured
{
    double seconds = 0;
    double peak_mib = 0;
    // Stays -1 when the child did not exit normally, for example when a signal ended it.
    int code = -1;
};

// Uses fork and `wait4` rather than `QProcess`, so the resource usage returned belongs to this one
// child. That gives its own peak memory; `RUSAGE_CHILDREN` would give only the largest peak among
// all children waited for.
Measured run_measured(const QStringList &argv)
{
    QElapsedTimer t;
    t.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child's input and both outputs go to /dev/null, so terminal output costs the
        // measured program nothing.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // The encoded arguments are kept in `bytes` so the pointers passed to `execv` stay valid.
        // `execv` does not search PATH, so `argv[0]` must be a path.
        std::vector<QByteArray> bytes;
        for (const QString &a : argv)
            bytes.push_back(QFile::encodeName(a));
        std::vector<char *> args;
        for (QByteArray &b : bytes)
            args.push_back(b.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage u{};
    ::wait4(pid, &status, 0, &u);
    return {
        t.nsecsElapsed() / 1e9, u.ru_maxrss / 1024.0, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

Measured median_of(const QStringList &argv, int repeats)
{
    std::vector<double> seconds, peaks;
    Measured m;
    for (int i = 0; i < repeats; ++i) {
        m = run_measured(argv);
        seconds.push_back(m.seconds);
        peaks.push_back(m.peak_mib);
    }
    // Time and peak memory are each the median of their own repetitions, but the exit code comes
    // from the last run only.
    return {median(seconds), median(peaks), m.code};
}

void write_bytes(const QString &path, qint64 total, const std::function<QByteArray(qint64)> &piece)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // Pieces are asked for by index from 0 until at least `total` bytes are written, so the last
    // piece can overshoot. For example, the 200 MB file gets 8 header bytes and 191 pieces of 1
    // MiB, 200,278,024 bytes in all.
    for (qint64 n = 0, i = 0; n < total; ++i) {
        const QByteArray b = piece(i);
        f.write(b);
        n += b.size();
    }
}

// `check` on hostile playlists, and the form on a playlist that names itself, against `check`
// of an ordinary VOD: time and peak memory.
void bench_bounded(const QString &cli, int repeats)
{
    QTemporaryDir dir;
    const QString clip = dir.filePath("clip.mp4");
    const QString vod = dir.filePath("vod");
    // Without a clip the whole section is skipped, and not even its header is printed.
    if (!make_clip(clip, 30, "640x360", 30))
        return;
    // `-t 3` on the 30-second clip gives the 10 segments of 3 s named in the first row; this
    // ordinary output is the baseline for every row below.
    run_program({cli, "--copy", "-q", "-t", "3", "-o", vod, "--ffmpeg", ffmpeg(), clip});
    const Measured base = median_of({cli, "check", vod}, repeats);
    std::printf("### Bounded reading\n\n| what | time | peak memory | above the ordinary check |\n"
                "|---|---|---|---|\n");
    std::printf("| check of an ordinary VOD (10 segments of 3 s) | %.3f s | %.1f MiB | — |\n",
                base.seconds,
                base.peak_mib);
    const auto row = [&](const char *what, const QString &playlist) {
        const Measured m = median_of({cli, "check", playlist}, repeats);
        std::printf("| %s | %.3f s | %.1f MiB | %+.1f MiB |\n",
                    what,
                    m.seconds,
                    m.peak_mib,
                    m.peak_mib - base.peak_mib);
        std::fflush(stdout);
    };
    const QString million = dir.filePath("million/playlist.m3u8");
    QDir().mkpath(dir.filePath("million"));
    // Once indexes reach six digits, an entry is 29 bytes, so 30 MB holds about 1.04 million
    // entries of two lines each.
    write_bytes(million, 30'000'000, [](qint64 i) {
        return i == 0 ? QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:3\n")
                      : "#EXTINF:3,\nmissing_" + QByteArray::number(i) + ".ts\n";
    });
    row("check of a playlist of 1M lines naming missing segments", million);
    const QString long_line = dir.filePath("line/playlist.m3u8");
    QDir().mkpath(dir.filePath("line"));
    write_bytes(long_line, 200'000'000, [](qint64 i) {
        return i == 0 ? QByteArray("#EXTM3U\n") : QByteArray(1 << 20, 'x');
    });
    row("check of a playlist of one 200 MB line", long_line);
    const QString huge = dir.filePath("huge/playlist.m3u8");
    QDir().mkpath(dir.filePath("huge"));
    // Each piece is 1 MiB of '#' followed by a line feed, so the file is about 954 very long
    // lines.
    write_bytes(huge, 1'000'000'000, [](qint64 i) {
        return i == 0 ? QByteArray("#EXTM3U\n") : QByteArray(1 << 20, '#').append('\n');
    });
    // The large files are deleted as soon as their rows no longer need them, which limits how much
    // disk the section uses.
    QFile::remove(long_line);
    row("check of a 1 GB playlist", huge);
    QFile::remove(huge);

    // The form follows an input playlist as the window does on Start: on the UI thread.
    const auto form_row = [&](const char *what, const QString &input) {
        std::vector<double> seconds;
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        for (int i = 0; i < repeats; ++i) {
            // The form is built outside the timer; only `validate_form` is timed.
            const FormValues form = form_for(input, dir.filePath("form-out"), false);
            QElapsedTimer t;
            t.start();
            validate_form(form);
            seconds.push_back(t.nsecsElapsed() / 1e9);
        }
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        std::printf("| the form on %s | %.3f s | — | %+.1f MiB (peak of this process) |\n",
                    what,
                    median(seconds),
                    (after.ru_maxrss - before.ru_maxrss) / 1024.0);
        std::fflush(stdout);
    };
    QByteArray self = "#EXTM3U\n";
    // Every one of the 200 entries names the file itself.
    for (int i = 0; i < 200; ++i)
        self += "#EXTINF:1,\nin.m3u8\n";
    QDir().mkpath(dir.filePath("self"));
    QFile f(dir.filePath("self/in.m3u8"));
    f.open(QIODevice::WriteOnly);
    f.write(self);
    f.close();
    form_row("a playlist naming itself 200 times", dir.filePath("self/in.m3u8"));
    const QString many = dir.filePath("self/many.m3u8");
    // At 7 to 12 bytes an entry, 2,000,000 bytes hold about 176,000 entries.
    write_bytes(many, 2'000'000, [](qint64 i) {
        return i == 0 ? QByteArray("#EXTM3U\n") : "s_" + QByteArray::number(i) + ".ts\n";
    });
    form_row("a playlist of 200,000 entries (past the cap)", many);
    std::printf("\n");
}

// SIGTERM to the command-line program at each step after ffmpeg of a job of 40,000 segments,
// to its exit. The stand-in ffmpeg writes the segments and the playlist into its folder at once.
void bench_stop(const QString &cli, int repeats)
{
    QTemporaryDir dir;
    const QString fake = dir.filePath("ffmpeg");
    {
        QFile f(fake);
        f.open(QIODevice::WriteOnly);
        f.write("#!/usr/bin/python3\n"
                "import sys\n"
                "a = sys.argv\n"
                "if '-version' in a: print('ffmpeg version 5.1'); sys.exit(0)\n"
                "pattern = a[a.index('-hls_segment_filename') + 1]\n"
                "lines = ['#EXTM3U', '#EXT-X-TARGETDURATION:3', '#EXT-X-PLAYLIST-TYPE:VOD']\n"
                "for i in range(40000):\n"
                "    name = pattern % i\n"
                "    open(name, 'w').write('x')\n"
                "    lines += ['#EXTINF:3.0,', name]\n"
                "open(a[-1], 'w').write('\\n'.join(lines + ['#EXT-X-ENDLIST', '']))\n");
        f.close();
        // The file runs through its python3 shebang line, so it needs the owner-execute bit.
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    const QString clip = dir.filePath("clip.mp4");
    make_clip(clip, 1, "160x90", 30);
    std::printf("### Stop with 40,000 segments\n\n| SIGTERM during | to exit (median) | longest |\n"
                "|---|---|---|\n");
    const auto row = [&](const char *what, bool random, const QString &wait_for, bool gone) {
        std::vector<double> seconds;
        for (int i = 0; i < repeats; ++i) {
            const QString out = dir.filePath("out");
            fresh(out);
            QProcess p;
            quiet(p);
            QStringList args{"--copy", "-q", "-t", "3", "-o", out, "--ffmpeg", fake, clip};
            if (random)
                args.prepend("--random");
            p.start(cli, args);
            const QString path = QDir(out).filePath(wait_for);
            // Polls every 200 µs until the marker file appears in the output folder. With `gone`,
            // the next loop also waits until it disappears again.
            while (!QFileInfo::exists(path) && p.state() != QProcess::NotRunning)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            while (gone && QFileInfo::exists(path) && p.state() != QProcess::NotRunning)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            // A run where the program ended before the signal is left out. If every run is left
            // out, the row prints 0 for both figures.
            if (p.state() == QProcess::NotRunning) {
                std::fprintf(stderr, "%s: the job ended before the signal\n", what);
                continue;
            }
            QElapsedTimer t;
            t.start();
            ::kill(pid_t(p.processId()), SIGTERM);
            p.waitForFinished(-1);
            seconds.push_back(t.nsecsElapsed() / 1e9);
        }
        std::printf("| %s | %.3f s | %.3f s |\n",
                    what,
                    median(seconds),
                    seconds.empty() ? 0.0 : *std::max_element(seconds.begin(), seconds.end()));
        std::fflush(stdout);
    };
    // Each step is recognised by which file is present in the output folder.
    row("placing", false, "clip_00000.ts", false);
    row("random renaming", true, "clip_00000.ts", true);
    row("the check", false, "playlist.m3u8", false);
    std::printf("\n");
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList sections = QCoreApplication::arguments().mid(1);
    // With no arguments every section runs; a name that matches no section runs nothing.
    const auto wanted = [&](const char *s) { return sections.isEmpty() || sections.contains(s); };
    std::printf("Machine: %s, %s, %d cores; Qt %s\n\n",
                qPrintable(QSysInfo::prettyProductName()),
                qPrintable(QSysInfo::currentCpuArchitecture()),
                QThread::idealThreadCount(),
                qVersion());
    // `SLICER_CLI` is a preprocessor macro that supplies the program's path at build time.
    const QString cli = QStringLiteral(SLICER_CLI);
    if (wanted("one"))
        bench_one(cli, 21);
    if (wanted("batch")) {
        bench_batch(cli, false, 11);
        // The strict batch also runs the probed pool every repetition, and uses fewer repetitions.
        bench_batch(cli, true, 5);
    }
    if (wanted("bounded"))
        bench_bounded(cli, 5);
    if (wanted("stop"))
        bench_stop(cli, 5);
    return 0;
}
