// What the command-line program adds on top of ffmpeg: the program run as a script runs it,
// against ffmpeg run directly with the argument vector the program gives it, in the same run.
// Run: bench_cli [one] [batch] (both when none is named).
#include "bench_common.h"
#include "slicing/job_preparation.h"
#include "slicing/job_runner.h"
#include "slicing/settings_validation.h"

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

#include <sys/resource.h>
#include <unistd.h>

namespace {

// User and system time of this process's children that have ended, and its own.
double children_cpu_s()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double own_cpu_s()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The CPU time the last run took, the program's and its ffmpeg's together: far steadier than
// wall time on a shared machine.
double last_cpu = 0;

QString ffmpeg()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

std::optional<slicer::JobSettings>
settings_for(const QString &video, const QString &outdir, bool strict)
{
    FormValues form;
    form.input = video;
    form.outdir = outdir;
    form.seconds = "3";
    form.ext = "ts";
    form.playlist_name = "playlist.m3u8";
    form.strict = strict;
    form.ffmpeg = ffmpeg();
    return validate_form(form).settings;
}

// The ffmpeg argument vector the program runs for this video, as the window's form makes it.
QStringList command_for(const QString &video, const QString &outdir, bool strict)
{
    const auto settings = settings_for(video, outdir, strict);
    return settings ? slicer::prepare_job(*settings).params.cmd : QStringList();
}

// The whole job in this process, as the window's worker runs it: what the job costs beyond
// ffmpeg, apart from what the program adds by being a program.
double run_in_process(const slicer::JobParams &params)
{
    slicer::JobShared shared;
    std::atomic<bool> done{false};
    std::thread drain([&] {
        while (!done) {
            shared.log_queue.take_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
        }
    });
    const double cpu_before = children_cpu_s() + own_cpu_s();
    QElapsedTimer t;
    t.start();
    slicer::run_job(shared, params);
    const double seconds = t.nsecsElapsed() / 1e9;
    done = true;
    drain.join();
    last_cpu = children_cpu_s() + own_cpu_s() - cpu_before;
    return seconds;
}

// An empty folder, with what earlier runs wrote on its way to the disk: written back while a
// run is timed, it would slow that run down instead of the one that wrote it.
void fresh(const QString &dir)
{
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    ::sync();
}

void quiet(QProcess &p)
{
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
}

double run_program(const QStringList &argv, const QString &cwd = {})
{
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
    if (p.exitCode() != 0)
        std::fprintf(stderr, "%s exited with %d\n", qPrintable(argv.front()), p.exitCode());
    return seconds;
}

// Runs every command in its own folder, `at_once` at a time, each starting as soon as one ends.
double run_pool(const QList<QStringList> &commands, const QStringList &folders, int at_once)
{
    const double cpu_before = children_cpu_s();
    QElapsedTimer t;
    t.start();
    QList<QProcess *> running;
    qsizetype next = 0;
    while (next < commands.size() || !running.isEmpty()) {
        while (next < commands.size() && running.size() < at_once) {
            auto *p = new QProcess;
            quiet(*p);
            p->setWorkingDirectory(folders[next]);
            p->start(commands[next].front(), commands[next].mid(1));
            running << p;
            ++next;
        }
        running.front()->waitForFinished(5);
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

struct Pairs
{
    std::vector<double> ours, base, ratios, cpu_ours, cpu_base;
    void add(double o, double b)
    {
        ours.push_back(o);
        base.push_back(b);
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
        if (!cpu_ours.empty())
            std::printf("; CPU time %.3f s against %.3f s (ratio %.3f)",
                        median(cpu_ours),
                        median(cpu_base),
                        median(cpu_ours) / median(cpu_base));
        std::printf("\n\n");
    }
};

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
    fresh(base);
    fresh(worker);
    const QStringList cmd = command_for(clip, base, false);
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
    const QString what = QString("one %1 s 720p video at 5 Mbit/s, copy mode, HLS").arg(seconds);
    pairs.print(qPrintable(what + ", the program"), "ratio <= 1.02");
    in_process.print(qPrintable(what + ", the same job run by the window's worker"), "reported");
}

// The frame-rate probe strict mode runs before each job, as the window does: ffprobe and what it
// reads of the video.
QStringList probe_for(const QString &video)
{
    return slicer::probe_command(QStandardPaths::findExecutable(QStringLiteral("ffprobe")), video);
}

void bench_batch(const QString &cli, bool strict, int repeats)
{
    QTemporaryDir dir;
    const int count = 20;
    const int seconds = 10;
    QStringList videos;
    for (int i = 1; i <= count; ++i) {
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
        const QString folder = QDir(base).filePath(QFileInfo(video).completeBaseName());
        folders << folder;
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
        probed << QStringList{"/bin/sh", "-c", quoted.join(" && ")};
    }
    Pairs pairs;
    Pairs with_probes;
    for (int i = 0; i < repeats; ++i) {
        const auto fresh_all = [&] {
            fresh(ours);
            fresh(base);
            for (const QString &folder : folders)
                QDir().mkpath(folder);
        };
        QStringList args{cli, "-j", "2", "-q", "-o", ours};
        if (!strict)
            args << "--copy";
        const auto run_ours = [&] {
            fresh_all();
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

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList sections = QCoreApplication::arguments().mid(1);
    const auto wanted = [&](const char *s) { return sections.isEmpty() || sections.contains(s); };
    std::printf("Machine: %s, %s, %d cores; Qt %s\n\n",
                qPrintable(QSysInfo::prettyProductName()),
                qPrintable(QSysInfo::currentCpuArchitecture()),
                QThread::idealThreadCount(),
                qVersion());
    const QString cli = QStringLiteral(SLICER_CLI);
    if (wanted("one"))
        bench_one(cli, 21);
    if (wanted("batch")) {
        bench_batch(cli, false, 11);
        bench_batch(cli, true, 5);
    }
    return 0;
}
