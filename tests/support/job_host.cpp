// A program of its own around one real job, for the tests to kill the way a program dies: it
// runs ffmpeg on an endless test source into `outdir`, ends politely on SIGTERM, SIGINT and
// SIGHUP, and prints the job's log when it ends.
//   job_host FFMPEG OUTDIR
#include "program/end_signals.h"
#include "slicing/job/job_runner.h"

#include <QCoreApplication>

#include <cstdio>
#include <thread>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3)
        return 2;
    slicer::JobParams job;
    job.cmd = QStringList{args[1],
                          "-nostdin",
                          "-y",
                          "-re",
                          "-f",
                          "lavfi",
                          "-i",
                          "testsrc=size=320x240:rate=25",
                          "-c:v",
                          "libx264",
                          "-g",
                          "25",
                          "-f",
                          "segment",
                          "-segment_time",
                          "1.0",
                          "c_%05d.ts"};
    job.outdir = args[2];
    job.names = slicer::output_names("c", "ts", "playlist.m3u8");

    slicer::JobShared shared;
    slicer::EndSignals asked;
    QObject::connect(&asked, &slicer::EndSignals::requested, &app, [&] { shared.stop_flag.set(); });
    std::thread worker([&] {
        slicer::run_job(shared, job);
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    const int code = QCoreApplication::exec();
    worker.join();
    for (const QString &line : shared.log_queue.take_all())
        std::printf("%s\n", line.toUtf8().constData());
    asked.ended();
    return code;
}
