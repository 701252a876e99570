// One real job, as the window would start it, for the browser test: prepares it (the frame-rate
// probe in strict mode, the command line), runs it and prints its log, the check included, then
// one line for each finding, which the runner compares with what a player did:
//   finding KIND problem|note SEGMENT,SEGMENT,...
//   browser_job FFMPEG INPUT OUTDIR strict|copy SECONDS PREFIX
#include "slicing/job/findings.h"
#include "slicing/job/job_preparation.h"
#include "slicing/job/job_runner.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 7 || (args[4] != "strict" && args[4] != "copy")) {
        std::fprintf(stderr, "usage: browser_job FFMPEG INPUT OUTDIR strict|copy SECONDS PREFIX\n");
        return 2;
    }
    const slicer::JobSettings settings{.inp = args[2],
                                       .outdir = args[3],
                                       .sec = args[5].toDouble(),
                                       .ext = "ts",
                                       .ffmpeg = args[1],
                                       .strict = args[4] == "strict",
                                       .make_m3u8 = true,
                                       .playlist_name = "playlist.m3u8",
                                       .prefix = args[6],
                                       .random_mode = false};
    const slicer::PreparedJob prepared = slicer::prepare_job(settings);
    slicer::JobShared shared;
    const slicer::JobResult result = slicer::run_job(shared, prepared.params, {}, prepared.log);
    for (const QString &line : shared.log_queue.take_all())
        std::printf("%s\n", line.toUtf8().constData());
    for (const slicer::Finding &f : result.source_findings + result.check.findings)
        std::printf("finding %s %s %s\n",
                    slicer::kind_name(f.kind).toUtf8().constData(),
                    f.severity == slicer::Severity::problem ? "problem" : "note",
                    f.segments.join(',').toUtf8().constData());
    return result.ok ? 0 : 1;
}
