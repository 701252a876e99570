#include "cli/batch.h"

#include "cli/cli_texts.h"
#include "cli/console.h"
#include "cli/json_report.h"
#include "slicing/files/segment_names.h"
#include "slicing/job/job_messages.h"
#include "slicing/job/progress.h"
#include "slicing/job/settings_validation.h"
#include "slicing/job/slicing_job.h"
#include "slicing/job/tools.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace slicer::cli {

namespace {

namespace msg = job_messages;

constexpr int poll_ms = 80;
constexpr int rows_every_ms = 200;
constexpr int last_words_kept = 5;

// Why a video named on the command line cannot be sliced: the window's words, then which
// argument and what it is.
QString input_refusal(const QString &video, InputFault fault)
{
    switch (fault) {
    case InputFault::missing:
        return form_messages::input_missing() + QStringLiteral("%1 不存在。").arg(video);
    case InputFault::directory:
        return form_messages::input_missing() + QStringLiteral("%1 是一个目录。").arg(video);
    case InputFault::not_regular:
        return form_messages::input_missing()
               + QStringLiteral("%1 不是普通文件，而是 FIFO、管道、设备或套接字。").arg(video);
    case InputFault::name_not_carried:
        break;
    }
    return form_messages::input_name_not_carried() + QStringLiteral("（%1）").arg(video);
}

} // namespace

Batch::Batch(const SliceRequest &request, Console &console, QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_console(console)
{
    m_poll.setInterval(poll_ms);
    connect(&m_poll, &QTimer::timeout, this, &Batch::poll);
}

Batch::~Batch() = default;

bool Batch::prepare()
{
    const QStringList &videos = m_request.videos;
    const bool several = videos.size() > 1;
    // Every video has its entry, refused or not, so that the document names each.
    for (const QString &video : videos) {
        auto job = std::make_unique<BatchJob>();
        job->video = video;
        if (several)
            job->tag = QStringLiteral("[%1] ").arg(QFileInfo(video).fileName());
        job->settings.inp = QDir::toNativeSeparators(QFileInfo(video.trimmed()).absoluteFilePath());
        job->settings.outdir
            = several ? QDir(m_request.outdir).filePath(path_stem(video)) : m_request.outdir;
        m_jobs.push_back(std::move(job));
    }
    if (videos.isEmpty()) {
        refuse(form_messages::input_missing());
        return false;
    }
    // The form goes on to another ffmpeg when the one named is not there; a script that names
    // one means that one.
    const QString asked_ffmpeg = expand_tilde(m_request.ffmpeg.trimmed());
    if (!asked_ffmpeg.isEmpty() && !QFileInfo::exists(asked_ffmpeg)) {
        refuse(QStringLiteral("--ffmpeg 给出的 %1 不存在。")
                   .arg(QDir::toNativeSeparators(asked_ffmpeg)));
        return false;
    }
    if (several && m_request.prefix) {
        refuse(QStringLiteral("-p/--prefix 只能用于一个视频：多个视频时，每个视频的切片都以它自己"
                              "的文件名为前缀。"));
        return false;
    }
    if (several) {
        // Each of several videos goes into a folder named after it, which must be one plain
        // name inside the output folder ("...mp4" would name its parent), and one of its own.
        QHash<QString, QString> by_folder;
        for (const auto &job : m_jobs) {
            const QString stem = path_stem(job->video);
            const QString key = file_name_case == Qt::CaseSensitive ? stem : stem.toCaseFolded();
            if (file_name_fault(stem) != NameFault::none || stem != stem.trimmed())
                refuse(*job,
                       QStringLiteral("%1 去掉扩展名后是“%2”，不能用作输出目录中的文件夹名，"
                                      "它的切片会写到别处。请改名后再试。")
                           .arg(job->video, stem));
            else if (const auto it = by_folder.constFind(key); it != by_folder.constEnd()) {
                // It is about two videos: the line belongs to neither.
                job->refusal = QStringLiteral("%1 和 %2 去掉扩展名后同名，会切到同一个目录 %3 中。"
                                              "请改名，或分两次切。")
                                   .arg(*it, job->video, stem);
                refuse(job->refusal);
            } else
                by_folder.insert(key, job->video);
        }
        if (!m_refusals.isEmpty())
            return false;
    }

    for (const auto &job : m_jobs) {
        const QString &video = job->video;
        // The form lets a folder through for ffmpeg to refuse; here it would also name the
        // output folder of one of several, "." or ".." among them.
        if (const auto fault = input_fault(video.trimmed())) {
            refuse(*job, input_refusal(video, *fault));
            continue;
        }
        const ValidationOutcome outcome = validate_form({
            .input = video,
            .outdir = job->settings.outdir,
            .seconds = m_request.seconds,
            .ext = m_request.ext,
            .prefix = m_request.prefix.value_or(QString()),
            .random = m_request.random,
            .make_m3u8 = m_request.make_m3u8,
            .playlist_name = m_request.playlist,
            .strict = m_request.strict,
            .ffmpeg = m_request.ffmpeg,
        });
        if (outcome.settings)
            job->settings = *outcome.settings;
        else
            refuse(*job, outcome.error);
    }
    return m_refusals.isEmpty();
}

void Batch::refuse(const QString &why)
{
    m_refusals << why;
    m_console.say(cli_texts::error_line(why));
}

void Batch::refuse(BatchJob &job, const QString &why)
{
    job.refusal = why;
    m_refusals << job.tag + why;
    say_for(job, {cli_texts::error_line(why)});
}

void Batch::start()
{
    m_poll.start();
    m_since_rows.start();
    start_next();
}

void Batch::start_next()
{
    int running = 0;
    for (const auto &job : m_jobs)
        running += job->state == BatchJob::State::running;
    for (const auto &job : m_jobs) {
        if (running >= m_request.jobs || m_signal != 0)
            break;
        if (job->state != BatchJob::State::waiting)
            continue;
        job->job = std::make_unique<SlicingJob>();
        BatchJob *j = job.get();
        connect(j->job.get(), &SlicingJob::finished, this, [this, j] { job_finished(*j); });
        // A job object of its own runs nothing yet, so it starts.
        RunOptions options;
        options.advice = cli_texts::advice;
        j->job->set_options(options);
        j->job->start(j->settings);
        j->state = BatchJob::State::running;
        j->clock.start();
        ++running;
    }
    end_if_done();
}

void Batch::stop(int signal_number)
{
    if (m_signal != 0)
        return;
    m_signal = signal_number;
    for (const auto &job : m_jobs) {
        if (job->state != BatchJob::State::running)
            continue;
        if (job->job->child_running() && m_request.verbosity != Verbosity::quiet)
            say_for(*job, {msg::stopping()});
        job->job->stop();
    }
    end_if_done();
}

void Batch::poll()
{
    for (const auto &job : m_jobs)
        if (job->state == BatchJob::State::running)
            take_lines(*job);
    if (m_since_rows.elapsed() >= rows_every_ms) {
        show_progress();
        m_since_rows.restart();
    }
}

void Batch::take_lines(BatchJob &job)
{
    QList<LineRun> runs;
    const QStringList lines = job.job->take_log_lines(&runs);
    const bool verbose = m_request.verbosity == Verbosity::verbose;
    const bool quiet = m_request.verbosity == Verbosity::quiet;
    QStringList shown;
    qsizetype at = 0;
    for (const LineRun &run : runs) {
        for (qsizetype i = at; i < at + run.count; ++i) {
            const QString &line = lines[i];
            if (run.source == LineSource::child) {
                // Its banner and its progress say nothing about why it failed.
                const bool banner = job.in_banner
                                    && (line.startsWith(QLatin1String("ffmpeg version "))
                                        || line.startsWith(QLatin1String("  ")));
                job.in_banner = banner;
                if (verbose) {
                    shown << line;
                } else if (!banner && !parse_time_line(line)) {
                    job.last_words << line;
                    if (job.last_words.size() > last_words_kept)
                        job.last_words.removeFirst();
                }
                continue;
            }
            // Why ffmpeg failed is in its last words; they come before the failure, as in the
            // window's log.
            if (run.source == LineSource::failure && !job.last_words.isEmpty()) {
                shown << job.last_words;
                job.last_words.clear();
            }
            // --quiet shows what went wrong and what the user should know of, nothing else.
            if (quiet && run.source == LineSource::job)
                continue;
            // The job's messages begin with a line feed where the window leaves a blank line.
            for (const QString &part : line.split(QLatin1Char('\n')))
                if (!quiet || !part.isEmpty())
                    shown << part;
        }
        at += run.count;
    }
    say_for(job, shown);
}

void Batch::say_for(const BatchJob &job, const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    if (job.tag.isEmpty()) {
        m_console.say(lines);
        return;
    }
    // Among several jobs a blank line belongs to none of them.
    QStringList tagged;
    for (const QString &line : lines)
        if (!line.isEmpty())
            tagged << job.tag + line;
    m_console.say(tagged);
}

void Batch::show_progress()
{
    if (!m_console.live() || m_request.verbosity == Verbosity::quiet)
        return;
    QStringList rows;
    for (const auto &job : m_jobs)
        if (job->state == BatchJob::State::running)
            rows << job->tag + progress_text(job->job->progress(), job->clock.elapsed() / 1000.0);
    m_console.show_rows(rows);
}

void Batch::job_finished(BatchJob &job)
{
    take_lines(job);
    job.result = job.job->result();
    job.state = BatchJob::State::done;
    show_progress();
    start_next();
}

void Batch::end_if_done()
{
    if (m_ended)
        return;
    for (const auto &job : m_jobs)
        if (job->state == BatchJob::State::running)
            return;
    const bool more
        = m_signal == 0 && std::any_of(m_jobs.begin(), m_jobs.end(), [](const auto &job) {
              return job->state == BatchJob::State::waiting;
          });
    if (more)
        return;
    m_ended = true;
    m_poll.stop();
    for (const auto &job : m_jobs)
        if (job->state == BatchJob::State::waiting) {
            job->result.stopped = true;
            job->result.outdir = QDir::toNativeSeparators(QDir::cleanPath(job->settings.outdir));
        }
    m_console.show_rows({});
    if (m_jobs.size() > 1 && m_request.verbosity != Verbosity::quiet) {
        QStringList failed;
        int done = 0;
        for (const auto &job : m_jobs) {
            if (job->result.ok)
                ++done;
            else if (job->state == BatchJob::State::done && !job->result.stopped)
                failed << QFileInfo(job->video).fileName();
        }
        QString line = QStringLiteral("共 %1 个视频：%2 个完成").arg(m_jobs.size()).arg(done);
        if (!failed.isEmpty())
            line += QStringLiteral("，%1 个失败（%2）")
                        .arg(failed.size())
                        .arg(failed.join(QStringLiteral("、")));
        if (const qsizetype rest = qsizetype(m_jobs.size()) - done - failed.size(); rest > 0)
            line += QStringLiteral("，%1 个停止或没有开始").arg(rest);
        m_console.say({QString(), line + QStringLiteral("。")});
    }
    // Queued, so that a caller that starts the batch can connect to it first.
    QMetaObject::invokeMethod(this, &Batch::finished, Qt::QueuedConnection);
}

int Batch::exit_code() const
{
    if (!m_refusals.isEmpty())
        return 2;
    // A job that had put its output away before the stop reached it is as done as one the stop
    // never met: a scheduler that took 143 for it would only do it again.
    const bool cut_short = std::any_of(
        m_jobs.begin(), m_jobs.end(), [](const auto &job) { return job->result.stopped; });
    if (m_signal != 0 && cut_short)
        return 128 + m_signal;
    for (const auto &job : m_jobs)
        if (!job->result.ok)
            return 1;
    return 0;
}

QString Batch::document() const
{
    QList<JobReport> jobs;
    const bool refused = !m_refusals.isEmpty();
    for (const auto &job : m_jobs) {
        JobReport report{job->video, job->settings.inp, job->result, refused};
        if (refused) {
            report.result.outdir = job->settings.outdir;
            report.result.error = job->refusal;
        }
        jobs.append(report);
    }
    return jobs_document(
        jobs, refused ? std::optional(m_refusals.join(QLatin1Char('\n'))) : std::nullopt);
}

} // namespace slicer::cli
