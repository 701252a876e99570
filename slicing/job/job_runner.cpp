#include "slicing/job/job_runner.h"

#include "slicing/job/child_process.h"
#include "slicing/job/job_error.h"
#include "slicing/job/job_messages.h"
#include "slicing/job/line_splitter.h"
#include "slicing/job/output_check.h"
#include "slicing/job/playlist_files.h"
#include "slicing/job/random_names.h"
#include "slicing/job/settings_validation.h"
#include "slicing/job/staging.h"

#include <QDir>
#include <QProcess>

#include <chrono>
#include <optional>
#include <thread>

namespace slicer {

namespace {

namespace msg = job_messages;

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
    ~ResetOnExit() { proc.clear(); }
};

// A read this large means the pipe was filling up.
constexpr qsizetype gulp_bytes = 32 * 1024;

// Runs the child in the private folder to its end, or until a stop; returns its exit status.
int run_child(JobShared &shared,
              const QStringList &cmd,
              const StagingFolder &staging,
              const RunOptions &options)
{
    LogQueue &log = shared.log_queue;
    QProcess p;
    p.setProgram(cmd.front());
    p.setArguments(cmd.mid(1));
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::MergedChannels);
#ifdef Q_OS_WIN
    // Pinned for the job's life, so its path stays true.
    p.setWorkingDirectory(staging.path());
    p.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= windows_creationflags_no_window();
    });
    prepare_tied_child(p);
#else
    // The child enters the folder we hold, not whatever stands at its name by then. This thread
    // waits for the child, so it lives as long as the child does.
    prepare_tied_child(p, staging.dir().descriptor());
#endif
    p.start(QIODevice::ReadOnly);
    if (!p.waitForStarted(-1))
        throw JobError(p.errorString());
    tie_started_child(p);
    ResetOnExit reset{shared.proc};
    shared.proc.set();

    LineSplitter splitter;
    QStringList lines;
    bool left_loop = false;
    // Hands what was read over in order, as one batch, unless a stop has been seen; what was
    // read after it is dropped.
    const auto deliver = [&] {
        if (shared.stop_flag.is_set()) {
            left_loop = true;
            lines.clear();
            return;
        }
        shared.progress.feed(lines);
        log.put_many(std::move(lines), LineSource::child);
        lines = QStringList();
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
            // A large chunk means the output is pouring in: read on at once, so the child never
            // waits on a full pipe.
            if (!left_loop && chunk.size() < gulp_bytes && p.state() == QProcess::Running)
                std::this_thread::sleep_for(std::chrono::milliseconds(options.gather_ms));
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

// Names the worker refuses even past the form, so that a job that skipped it stays inside its
// folder and cannot overwrite its own segments with its playlist.
void check_names(const JobParams &job)
{
    const OutputNames &n = job.names;
    const QString longest = longest_segment_name(n.prefix, n.ext);
    if (file_name_fault(longest) != NameFault::none
        || (job.make_m3u8 && file_name_fault(n.playlist) != NameFault::none))
        throw JobError(
            QStringLiteral("输出文件名不能用作输出目录中的文件名：%1")
                .arg(job.make_m3u8 ? longest + QStringLiteral("、") + n.playlist : longest));
    if (job.make_m3u8 && segment_number(n.playlist, n.prefix, n.ext, file_name_case))
        throw JobError(QStringLiteral("m3u8 文件名 %1 与切片文件名相同").arg(n.playlist));
}

NameMapping composed(const NameMapping &first, const NameMapping &then)
{
    NameMapping out;
    out.reserve(first.size());
    for (const auto &[from, to] : first) {
        const auto next = then.find(to);
        out.emplace(from, next == then.end() ? to : next->second);
    }
    return out;
}

QString leftovers_line(const Leftovers &left)
{
    QString line
        = QStringLiteral("发现上次中断的任务留下的 %1 个切片，已放回输出目录。").arg(left.placed);
    if (left.not_kept > 0)
        line += QStringLiteral("另有 %1 个与已有文件同名，没有放回。").arg(left.not_kept);
    return line;
}

} // namespace

JobResult
run_job(JobShared &shared, const JobParams &job, const RunOptions &options, QStringList preamble)
{
    LogQueue &log = shared.log_queue;
    JobResult result;
    result.source_findings = job.source_findings;
    result.outdir = QDir::toNativeSeparators(QDir::cleanPath(job.outdir));
    const auto failed = [&](const QString &head, const QString &why) {
        result.error = why;
        log.put(head + why, head == msg::failed() ? LineSource::failure : LineSource::notice);
        return result;
    };
    try {
        if (job.cmd.isEmpty())
            throw JobError(QStringLiteral("命令为空"));
        check_names(job);
        int code = 0;
        // Held for the whole job: everything below goes through this handle, so the folder
        // renamed or swapped under its name is either followed or noticed, never mistaken.
        const std::optional<Dir> out = Dir::open(job.outdir, &code);
        if (!out)
            throw JobError(QStringLiteral("无法打开输出目录 %1：%2")
                               .arg(QDir::toNativeSeparators(job.outdir), error_text(code)));
        const QString started_at = out->current_path();
        bool whole_input = true;
        const FileSet input
            = job.input.isEmpty() ? FileSet() : input_files(job.input, &whole_input);
        // What it plays past the bounds is not known, so nothing could keep it from being
        // overwritten.
        if (!whole_input)
            throw JobError(form_messages::input_plays_too_much());

        const Leftovers left = recover_leftovers(*out);
        if (left.placed + left.not_kept > 0)
            log.put(leftovers_line(left));
        for (const QString &folder : left.not_ours)
            log.put(msg::not_our_folder(QDir::toNativeSeparators(folder)), LineSource::notice);
        log.put_many(std::move(preamble));

        // ffmpeg writes into a folder of our own and the files are moved out afterwards, so
        // that nothing it writes can land on a link, the input, or a name it would misread.
        StagingFolder staging(*out, job.names);
        const int status = run_child(shared, job.cmd, staging, options);
        bool stopped = shared.stop_flag.is_set();
        if (!staging.in_place()) {
            staging.abandon();
            throw JobError(QStringLiteral("临时目录 %1 在任务进行中被移走或替换。为了安全，程序"
                                          "没有读取或删除它，也没有动现在在那个位置上的东西。")
                               .arg(staging.path()));
        }

        const StagedOutput staged = list_staged(staging.dir(), job.names);
        std::optional<QString> broken;
        if (!stopped && status == 0)
            broken = broken_output(staging.dir(), staged, job.names, job.make_m3u8);
        const bool complete = !stopped && status == 0 && !broken;

        Placement placement;
        try {
            placement = place_segments(
                staging.dir(), *out, staged, job.names, complete, input, &shared.stop_flag);
            // A stop while they were placed ends the job as a stop during ffmpeg would.
            stopped = stopped || placement.stopped;
            if (complete && !stopped && job.make_m3u8 && !job.random_mode)
                place_playlist(staging.dir(), *out, job.names, placement.names, false, input);
        } catch (const PlacementError &e) {
            // The rest stay where they are, for the next job in this folder to place.
            staging.keep();
            const QString text
                = e.message()
                  + QStringLiteral("。其余文件留在 %1 中，下次在这个目录切片时会放回。")
                        .arg(staging.path());
            if (complete)
                throw JobError(text);
            // The stop or the failure below is the job's verdict; this only says what it left.
            log.put(msg::note() + text, LineSource::notice);
        } catch (const JobError &e) {
            if (complete)
                throw;
            log.put(msg::note() + e.message(), LineSource::notice);
        }

        if (complete && !stopped && job.random_mode) {
            log.put(msg::randomizing());
            NameMapping random;
            try {
                // A stop leaves what is renamed so: the playlist below names every file where
                // it is.
                random = randomize_segments(
                    {*out, job.names.prefix, job.names.ext, input, rand_token, &shared.stop_flag});
            } catch (const RandomizeError &e) {
                // Every file is back under its name, but for those that could not be; the
                // playlist names them where they are.
                if (job.make_m3u8)
                    place_playlist(staging.dir(),
                                   *out,
                                   job.names,
                                   composed(placement.names, e.kept),
                                   !e.kept.empty(),
                                   input);
                throw;
            }
            if (job.make_m3u8) {
                log.put(msg::updating_playlist());
                try {
                    place_playlist(staging.dir(),
                                   *out,
                                   job.names,
                                   composed(placement.names, random),
                                   true,
                                   input);
                } catch (const JobError &) {
                    // The segments go back to the names ffmpeg's own playlist lists, and that
                    // one is placed as it is, if it can be.
                    const NameMapping kept = undo_renames(*out, random);
                    try {
                        place_playlist(staging.dir(),
                                       *out,
                                       job.names,
                                       composed(placement.names, kept),
                                       !kept.empty(),
                                       input);
                    } catch (const JobError &) {
                    }
                    throw;
                }
            }
            stopped = shared.stop_flag.is_set();
            if (!stopped)
                log.put(msg::randomized());
            for (QString &name : placement.placed)
                if (const auto it = random.find(name); it != random.end())
                    name = it->second;
        }
        staging.remove();

        result.segments = placement.placed;

        if (placement.not_kept > 0)
            log.put(
                QStringLiteral("任务没有完成：有 %1 个新切片与已有文件同名，为了不覆盖已有文件，"
                               "没有保留。")
                    .arg(placement.not_kept),
                LineSource::notice);
        if (stopped) {
            result.stopped = true;
            log.put(msg::stopped());
            return result;
        }
        if (status != 0) {
            failed(msg::failed(), msg::exit_status(status));
            // ffprobe read the source, so it is there and whole; what ffmpeg could not do is
            // most likely taking its streams over as they are (MPEG-4 Part 2 in AVI, say).
            if (!job.strict && !job.source_video_codec.isEmpty())
                log.put((options.advice ? options.advice
                                        : window_advice)(Advice::strict_after_copy_failed),
                        LineSource::notice);
            return result;
        }
        if (broken)
            return failed(msg::failed(), *broken);
        const QString now_at = out->current_path();
        const bool moved = now_at != started_at;
        if (moved)
            result.outdir = QDir::toNativeSeparators(QDir::cleanPath(now_at));
        log.put(msg::saved_to() + result.outdir);
        if (moved)
            log.put(msg::note() + QStringLiteral("输出目录在任务进行中被移到了这里。"),
                    LineSource::notice);
        if (job.make_m3u8 && out->entry(job.names.playlist).kind != EntryKind::none) {
            result.playlist = job.names.playlist;
            log.put(msg::playlist_line() + job.names.playlist);
        }
        result.check = check_job_output(*out,
                                        {placement.placed,
                                         job.make_m3u8,
                                         job.names.playlist,
                                         job.sec,
                                         job.strict,
                                         shared.progress.get().duration,
                                         job.source_video_codec},
                                        &shared.stop_flag);
        // The summary, then each finding: a notice, as every problem and note is.
        QStringList worded_lines = result.check.worded_lines(options.advice);
        if (!worded_lines.isEmpty())
            log.put(worded_lines.takeFirst());
        log.put_many(std::move(worded_lines), LineSource::notice);
        for (const Finding &f : job.source_findings)
            log.put(worded(f, options.advice), LineSource::notice);
        result.ok = true;
        return result;
    } catch (const JobError &e) {
        return failed(msg::exception(), e.message());
    } catch (const std::exception &e) {
        return failed(msg::exception(), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return failed(msg::exception(), QStringLiteral("未知错误"));
    }
}

} // namespace slicer
