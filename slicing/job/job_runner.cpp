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
#include <exception>
#include <optional>
#include <thread>

namespace slicer {

namespace {

namespace msg = job_messages;

struct ResetOnExit
{
    ChildHandle &proc;
    ~ResetOnExit() { proc.clear(); }
};

// A read this large means the pipe was filling up.
constexpr qsizetype gulp_bytes = 32 * 1024;

// Starts ffmpeg in the private folder, its output merged and its input empty, tied to this
// program so that it dies with it.
void start_child(QProcess &p, const QStringList &cmd, const StagingFolder &staging)
{
    p.setProgram(cmd.front());
    p.setArguments(cmd.mid(1));
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::MergedChannels);
    prepare_job_child(p, staging);
    p.start(QIODevice::ReadOnly);
    if (!p.waitForStarted(-1))
        throw JobError(p.errorString());
    tie_started_child(p);
}

// Runs the child in the private folder to its end, or until a stop; returns its exit status.
int run_child(JobShared &shared,
              const QStringList &cmd,
              const StagingFolder &staging,
              const RunOptions &options)
{
    LogQueue &log = shared.log_queue;
    QProcess p;
    start_child(p, cmd, staging);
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

// What every step of a job reaches for.
struct JobRun
{
    JobShared &shared;
    const JobParams &job;
    const RunOptions &options;
    LogQueue &log;
};

// The job ends as failed: `why` is its error, logged after `head`.
void fail(JobResult &result, LogQueue &log, const QString &head, const QString &why)
{
    result.error = why;
    log.put(head + why, head == msg::failed() ? LineSource::failure : LineSource::notice);
}

// The output folder as the job holds it, and what nothing the job does may overwrite.
struct Output
{
    Dir dir;
    // Where it was when the job began, to tell whether it was moved during the job.
    QString started_at;
    FileSet input;
};

// Refuses a job whose names could leave its folder or whose input is not wholly known, and
// holds the output folder.
Output open_output(const JobParams &job)
{
    if (job.cmd.isEmpty())
        throw JobError(QStringLiteral("命令为空"));
    check_names(job);
    int code = 0;
    // Held for the whole job: everything below goes through this handle, so the folder
    // renamed or swapped under its name is either followed or noticed, never mistaken.
    std::optional<Dir> dir = Dir::open(job.outdir, &code);
    if (!dir)
        throw JobError(QStringLiteral("无法打开输出目录 %1：%2")
                           .arg(QDir::toNativeSeparators(job.outdir), error_text(code)));
    Output out{std::move(*dir), {}, {}};
    out.started_at = out.dir.current_path();
    bool whole_input = true;
    if (!job.input.isEmpty())
        out.input = input_files(job.input, &whole_input);
    // What it plays past the bounds is not known, so nothing could keep it from being
    // overwritten.
    if (!whole_input)
        throw JobError(form_messages::input_plays_too_much());
    return out;
}

// Puts back what jobs that died in this folder left, and says so.
void recover(const Dir &out, LogQueue &log)
{
    const Leftovers left = recover_leftovers(out);
    if (left.placed + left.not_kept > 0)
        log.put(leftovers_line(left));
    for (const QString &folder : left.not_ours)
        log.put(msg::not_our_folder(QDir::toNativeSeparators(folder)), LineSource::notice);
}

// What ffmpeg did in the private folder.
struct Ran
{
    int status = 0;
    bool stopped = false;
    StagedOutput staged;
    // Why the output of an ffmpeg that ended well cannot count as a result.
    std::optional<QString> broken;
    // ffmpeg ended well, by itself, and left a whole output.
    bool complete = false;
};

// Runs ffmpeg in the private folder and looks at what it left there, as long as the folder is
// still the one made.
Ran run_ffmpeg(const JobRun &r, StagingFolder &staging)
{
    Ran ran;
    ran.status = run_child(r.shared, r.job.cmd, staging, r.options);
    ran.stopped = r.shared.stop_flag.is_set();
    if (!staging.in_place()) {
        staging.abandon();
        throw JobError(QStringLiteral("临时目录 %1 在任务进行中被移走或替换。为了安全，程序"
                                      "没有读取或删除它，也没有动现在在那个位置上的东西。")
                           .arg(staging.path()));
    }
    ran.staged = list_staged(staging.dir(), r.job.names);
    if (!ran.stopped && ran.status == 0)
        ran.broken = broken_output(staging.dir(), ran.staged, r.job.names, r.job.make_m3u8);
    ran.complete = !ran.stopped && ran.status == 0 && !ran.broken;
    return ran;
}

// Moves the segments out of the private folder, and the playlist too when nothing is left to
// rename. What cannot be moved fails a complete job; any other job's verdict is its stop or its
// failure, and this only says what it left.
Placement place(const JobRun &r, StagingFolder &staging, const Output &out, const Ran &ran)
{
    Placement placement;
    try {
        placement = place_segments(staging.dir(),
                                   out.dir,
                                   ran.staged,
                                   r.job.names,
                                   ran.complete,
                                   out.input,
                                   &r.shared.stop_flag);
        if (ran.complete && !placement.stopped && r.job.make_m3u8 && !r.job.random_mode)
            place_playlist(staging.dir(), out.dir, r.job.names, placement.names, false, out.input);
    } catch (const PlacementError &e) {
        // The rest stay where they are, for the next job in this folder to place.
        staging.keep();
        const QString text = e.message()
                             + QStringLiteral("。其余文件留在 %1 中，下次在这个目录切片时会放回。")
                                   .arg(staging.path());
        if (ran.complete)
            throw JobError(text);
        r.log.put(msg::note() + text, LineSource::notice);
    } catch (const JobError &e) {
        if (ran.complete)
            throw;
        r.log.put(msg::note() + e.message(), LineSource::notice);
    }
    return placement;
}

// Runs `step`, and gives back what it threw as a JobError, for a caller that has something to
// put right before passing it on.
template<typename Step> std::exception_ptr job_failure(Step step)
{
    try {
        step();
    } catch (const JobError &) {
        return std::current_exception();
    }
    return nullptr;
}

// Writes the playlist with the random names. When it cannot be, the segments go back to the
// names ffmpeg's own playlist lists, and that one is placed as it is, if it can be: the first
// failure is the job's.
void name_randomized(const JobRun &r,
                     const StagingFolder &staging,
                     const Output &out,
                     const Placement &placement,
                     const NameMapping &random)
{
    r.log.put(msg::updating_playlist());
    const std::exception_ptr failure = job_failure([&] {
        place_playlist(staging.dir(),
                       out.dir,
                       r.job.names,
                       composed(placement.names, random),
                       true,
                       out.input);
    });
    if (!failure)
        return;
    const NameMapping kept = undo_renames(out.dir, random);
    job_failure([&] {
        place_playlist(staging.dir(),
                       out.dir,
                       r.job.names,
                       composed(placement.names, kept),
                       !kept.empty(),
                       out.input);
    });
    std::rethrow_exception(failure);
}

// Gives the placed segments random names, and the playlist names them so; returns whether a
// stop came meanwhile. After a failure part-way the playlist names every file where it is.
bool randomize(const JobRun &r,
               const StagingFolder &staging,
               const Output &out,
               Placement &placement)
{
    r.log.put(msg::randomizing());
    NameMapping random;
    try {
        // A stop leaves what is renamed so: the playlist below names every file where it is.
        random = randomize_segments({out.dir,
                                     r.job.names.prefix,
                                     r.job.names.ext,
                                     out.input,
                                     rand_token,
                                     &r.shared.stop_flag});
    } catch (const RandomizeError &e) {
        // Every file is back under its name, but for those that could not be; the playlist
        // names them where they are.
        if (r.job.make_m3u8)
            place_playlist(staging.dir(),
                           out.dir,
                           r.job.names,
                           composed(placement.names, e.kept),
                           !e.kept.empty(),
                           out.input);
        throw;
    }
    if (r.job.make_m3u8)
        name_randomized(r, staging, out, placement, random);
    const bool stopped = r.shared.stop_flag.is_set();
    if (!stopped)
        r.log.put(msg::randomized());
    for (QString &name : placement.placed)
        if (const auto it = random.find(name); it != random.end())
            name = it->second;
    return stopped;
}

// Says where the segments and the playlist of a job that succeeded are.
void say_where(const JobRun &r, JobResult &result, const Dir &out, const QString &started_at)
{
    const QString now_at = out.current_path();
    const bool moved = now_at != started_at;
    if (moved)
        result.outdir = QDir::toNativeSeparators(QDir::cleanPath(now_at));
    r.log.put(msg::saved_to() + result.outdir);
    if (moved)
        r.log.put(msg::note() + QStringLiteral("输出目录在任务进行中被移到了这里。"),
                  LineSource::notice);
    if (r.job.make_m3u8 && out.entry(r.job.names.playlist).kind != EntryKind::none) {
        result.playlist = r.job.names.playlist;
        r.log.put(msg::playlist_line() + r.job.names.playlist);
    }
}

// Looks at the segments as a player would meet them, and logs what it found, then what the job
// lost of its source.
void check(const JobRun &r, JobResult &result, const Dir &out)
{
    const JobParams &job = r.job;
    result.check = check_job_output(out,
                                    {result.segments,
                                     job.make_m3u8,
                                     job.names.playlist,
                                     job.sec,
                                     job.strict,
                                     r.shared.progress.get().duration,
                                     job.source_video_codec},
                                    &r.shared.stop_flag);
    // The summary, then each finding: a notice, as every problem and note is.
    QStringList worded_lines = result.check.worded_lines(r.options.advice);
    if (!worded_lines.isEmpty())
        r.log.put(worded_lines.takeFirst());
    r.log.put_many(std::move(worded_lines), LineSource::notice);
    for (const Finding &f : job.source_findings)
        r.log.put(worded(f, r.options.advice), LineSource::notice);
}

// Says how the job ended, and checks what a job that succeeded wrote.
void report(const JobRun &r,
            JobResult &result,
            const Output &out,
            const Placement &placement,
            const Ran &ran,
            bool stopped)
{
    result.segments = placement.placed;
    if (placement.not_kept > 0)
        r.log.put(QStringLiteral("任务没有完成：有 %1 个新切片与已有文件同名，为了不覆盖已有文件，"
                                 "没有保留。")
                      .arg(placement.not_kept),
                  LineSource::notice);
    if (stopped) {
        result.stopped = true;
        r.log.put(msg::stopped());
        return;
    }
    if (ran.status != 0) {
        fail(result, r.log, msg::failed(), msg::exit_status(ran.status));
        // ffprobe read the source, so it is there and whole; what ffmpeg could not do is
        // most likely taking its streams over as they are (MPEG-4 Part 2 in AVI, say).
        if (!r.job.strict && !r.job.source_video_codec.isEmpty())
            r.log.put((r.options.advice ? r.options.advice
                                        : window_advice)(Advice::strict_after_copy_failed),
                      LineSource::notice);
        return;
    }
    if (ran.broken) {
        fail(result, r.log, msg::failed(), *ran.broken);
        return;
    }
    say_where(r, result, out.dir, out.started_at);
    check(r, result, out.dir);
    result.ok = true;
}
} // namespace

JobResult
run_job(JobShared &shared, const JobParams &job, const RunOptions &options, QStringList preamble)
{
    const JobRun r{shared, job, options, shared.log_queue};
    JobResult result;
    result.source_findings = job.source_findings;
    result.outdir = QDir::toNativeSeparators(QDir::cleanPath(job.outdir));
    try {
        const Output out = open_output(job);
        recover(out.dir, r.log);
        r.log.put_many(std::move(preamble));
        // ffmpeg writes into a folder of our own and the files are moved out afterwards, so
        // that nothing it writes can land on a link, the input, or a name it would misread.
        StagingFolder staging(out.dir, job.names);
        const Ran ran = run_ffmpeg(r, staging);
        Placement placement = place(r, staging, out, ran);
        // A stop while they were placed ends the job as a stop during ffmpeg would.
        bool stopped = ran.stopped || placement.stopped;
        if (ran.complete && !stopped && job.random_mode)
            stopped = randomize(r, staging, out, placement);
        staging.remove();
        report(r, result, out, placement, ran, stopped);
    } catch (const JobError &e) {
        fail(result, r.log, msg::exception(), e.message());
    } catch (const std::exception &e) {
        fail(result, r.log, msg::exception(), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        fail(result, r.log, msg::exception(), QStringLiteral("未知错误"));
    }
    return result;
}

} // namespace slicer
