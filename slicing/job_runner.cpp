#include "slicing/job_runner.h"

#include "slicing/job_error.h"
#include "slicing/line_splitter.h"
#include "slicing/output_check.h"
#include "slicing/output_files.h"
#include "slicing/random_names.h"
#include "slicing/tools.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <optional>

namespace slicer {

namespace {

// Ends a child that is still running: politely first, then for certain. On Windows
// terminate() only posts WM_CLOSE, which a console program never sees, so it is killed.
void end_child(QProcess &p, int grace_ms)
{
    if (p.state() == QProcess::NotRunning)
        return;
#ifdef Q_OS_WIN
    Q_UNUSED(grace_ms);
    p.kill();
#else
    p.terminate();
    if (!p.waitForFinished(grace_ms))
        p.kill();
#endif
    p.waitForFinished(-1);
}

int exit_status(const QProcess &p)
{
#ifdef Q_OS_WIN
    return p.exitCode();
#else
    // For a child ended by a signal QProcess reports the signal number as the exit code.
    return p.exitStatus() == QProcess::CrashExit ? -p.exitCode() : p.exitCode();
#endif
}

struct ResetOnExit
{
    ChildHandle &proc;
    ~ResetOnExit() { proc.reset(); }
};

// Runs the child to its end, or until a stop; returns its exit status.
int run_child(JobShared &shared,
              const QStringList &cmd,
              const QString &cwd,
              const RunOptions &options)
{
    LogQueue &log = shared.log_queue;
    QProcess p;
    p.setProgram(cmd.front());
    p.setArguments(cmd.mid(1));
    p.setWorkingDirectory(cwd);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::MergedChannels);
#ifdef Q_OS_WIN
    p.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= windows_creationflags_no_window();
    });
#endif
    p.start(QIODevice::ReadOnly);
    if (!p.waitForStarted(-1))
        throw JobError(p.errorString());
    ResetOnExit reset{shared.proc};
    shared.proc.set();

    LineSplitter splitter;
    QStringList lines;
    QStringList batch;
    bool left_loop = false;
    // Hands lines over in order until a stop is seen; that line and the rest are dropped.
    const auto deliver = [&] {
        for (QString &line : lines) {
            if (shared.stop_flag.is_set()) {
                left_loop = true;
                break;
            }
            batch.append(std::move(line));
        }
        lines.clear();
        shared.progress.feed(batch);
        log.put_many(batch);
    };

    while (!left_loop) {
        if (shared.stop_flag.is_set()) {
            left_loop = true;
            break;
        }
        if (p.bytesAvailable() == 0 && p.state() != QProcess::NotRunning)
            p.waitForReadyRead(options.poll_ms);
        const QByteArray chunk = p.readAll();
        if (!chunk.isEmpty()) {
            splitter.feed(chunk, lines);
            deliver();
        } else if (p.state() == QProcess::NotRunning) {
            break;
        }
    }
    if (left_loop) {
        end_child(p, options.grace_ms);
    } else {
        // The child is gone; whatever it wrote last is still to be read, and it is often the
        // line that explains a failure.
        p.waitForFinished(-1);
        splitter.feed(p.readAll(), lines);
        splitter.finish(lines);
        deliver();
    }
    return exit_status(p);
}

} // namespace

bool run_job(JobShared &shared, const JobParams &job, const RunOptions &options)
{
    LogQueue &log = shared.log_queue;
    try {
        if (job.cmd.isEmpty())
            throw JobError(QStringLiteral("命令为空"));
        // The form is checked before a job starts; this keeps a job that skipped the check
        // inside its folder all the same.
        const QString first_segment = job.names.prefix + QLatin1String("_00000.") + job.names.ext;
        if (file_name_fault(first_segment) != NameFault::none
            || (job.make_m3u8 && file_name_fault(job.names.playlist) != NameFault::none))
            throw JobError(QStringLiteral("输出文件名不能用作输出目录中的文件名：%1")
                               .arg(job.make_m3u8
                                        ? first_segment + QStringLiteral("、") + job.names.playlist
                                        : first_segment));
        const std::optional<FileId> input
            = job.input.isEmpty() ? std::nullopt : file_id(job.input, true);
        // ffmpeg writes into a folder of our own and the files are moved out afterwards, so
        // that nothing it writes can land on a link, the input, or a name it would misread.
        std::optional<StagingFolder> staging(std::in_place, job.outdir);
        const int status = run_child(shared, job.cmd, staging->path(), options);

        const bool stopped = shared.stop_flag.is_set();
        const StagedOutput staged = list_staged(staging->path(), job.names);
        std::optional<QString> broken;
        if (!stopped && status == 0)
            broken = broken_output(staging->path(), staged, job.names, job.make_m3u8);
        const bool complete = !stopped && status == 0 && !broken;
        QStringList segments;
        if (complete) {
            segments = place_output(staging->path(), job.outdir, staged, job.names, true, input);
        } else {
            // What a failed or stopped job wrote stays on disk, as it would without the private
            // folder, but it never replaces an earlier playlist.
            try {
                place_output(staging->path(), job.outdir, staged, job.names, false, input);
            } catch (const JobError &e) {
                log.put(QStringLiteral("\n异常：") + e.message());
            }
        }
        staging.reset();

        if (stopped) {
            log.put(QStringLiteral("\n任务已停止。"));
            return false;
        }
        if (status != 0) {
            log.put(QStringLiteral("\n失败：ffmpeg 退出码 ") + QString::number(status));
            return false;
        }
        if (broken) {
            log.put(QStringLiteral("\n失败：") + *broken);
            return false;
        }
        if (job.random_mode) {
            const NameMapping renamed = randomize_segments(job.outdir,
                                                           job.prefix,
                                                           job.ext,
                                                           job.make_m3u8,
                                                           job.playlist_path,
                                                           log,
                                                           rand_token,
                                                           input);
            for (QString &name : segments)
                if (const auto it = renamed.find(name); it != renamed.end())
                    name = it->second;
        }
        log.put(QStringLiteral("\n完成：切片已保存到 ")
                + QDir::toNativeSeparators(QDir::cleanPath(job.outdir)));
        if (job.make_m3u8 && QFileInfo::exists(job.playlist_path))
            log.put(QStringLiteral("m3u8：") + QFileInfo(job.playlist_path).fileName());
        QStringList report = check_output({job.outdir,
                                           segments,
                                           job.make_m3u8,
                                           job.playlist_path,
                                           job.sec,
                                           job.strict,
                                           shared.progress.get().duration},
                                          &shared.stop_flag);
        log.put_many(report);
        return true;
    } catch (const JobError &e) {
        log.put(QStringLiteral("\n异常：") + e.message());
    } catch (const std::exception &e) {
        log.put(QStringLiteral("\n异常：") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        log.put(QStringLiteral("\n异常：未知错误"));
    }
    return false;
}

} // namespace slicer
