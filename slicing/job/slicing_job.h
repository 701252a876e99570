#pragma once

#include "slicing/job/job_preparation.h"
#include "slicing/job/job_runner.h"

#include <QObject>

#include <memory>
#include <thread>

namespace slicer {

// One slicing job's life: its thread, what that thread shares with the UI thread, Stop, and the
// hand-over of its outcome. Lives on the UI thread; `finished` arrives there.
class SlicingJob : public QObject
{
    Q_OBJECT

public:
    explicit SlicingJob(QObject *parent = nullptr);
    // A job still running is stopped and waited for.
    ~SlicingJob() override;

    void set_options(const RunOptions &options) { m_options = options; }

    // Prepares and runs the job on a thread of its own: the frame-rate probe, the command line
    // (logged), ffmpeg, the files' final names. False when a job is running already.
    bool start(const JobSettings &settings);
    // Asks the running job to end; the probe or ffmpeg is ended within one poll period.
    void stop();
    // Blocks until the job's thread has ended, then delivers `finished` at once. Only for a
    // program about to be ended; the window never waits otherwise.
    void wait();

    bool running() const { return m_running; }
    // ffmpeg itself is running (not the probe, not the renaming).
    bool child_running() const { return m_shared->proc.is_set(); }
    // A stop was asked for during the job now running or last run.
    bool stop_requested() const { return m_shared->stop_flag.is_set(); }

    // The log lines queued since the last call, in order; from the UI thread. With `runs`, also
    // which stretches of them ffmpeg wrote.
    QStringList take_log_lines(QList<LineRun> *runs = nullptr)
    {
        return m_shared->log_queue.take_all(runs);
    }
    // The same, as the batches they were queued in: nothing is copied.
    LogBatches take_log_batches() { return m_shared->log_queue.take_batches(); }
    // Queues a line for the log from any thread, after what the job has queued so far.
    void log(const QString &line) { m_shared->log_queue.put(line); }
    ProgressState progress() const { return m_shared->progress.get(); }
    // How the last job ended; from `finished` on, until the next start.
    const JobResult &result() const { return m_result; }

signals:
    void finished(bool ok);

private:
    void worker_done(bool ok);

    std::shared_ptr<JobShared> m_shared;
    std::thread m_thread;
    // Written by the job's thread, read only once it has been joined.
    JobResult m_result;
    RunOptions m_options;
    bool m_running = false;
};

} // namespace slicer
