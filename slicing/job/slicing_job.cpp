/*
 * Runs one job at a time on a worker thread. That thread shares the stop flag, progress and log
 * queue with this object through a shared JobShared. The worker stores its result in m_result and
 * queues worker_done back to this object's thread, which joins the worker and emits finished.
 * start, stop and worker_done must run on the object's own thread.
 */
#include "slicing/job/slicing_job.h"

#include "slicing/job/job_messages.h"

#include <QDir>
#include <QThread>

namespace slicer {

SlicingJob::SlicingJob(QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<JobShared>())
{
}

SlicingJob::~SlicingJob()
{
    // A std::thread destroyed while joinable terminates the program, so the job is told to stop
    // and then waited for.
    if (m_thread.joinable()) {
        m_shared->stop_flag.set();
        m_thread.join();
    }
}

bool SlicingJob::start(const JobSettings &settings)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_running)
        return false;
    // Assigning to a std::thread that is still joinable terminates, so a leftover thread is joined
    // first.
    if (m_thread.joinable())
        m_thread.join();
    m_running = true;
    m_shared->stop_flag.clear();
    m_shared->progress.reset();
    m_result = JobResult();
    // Settings and options are copied, so later changes to m_options do not reach a running job.
    m_thread = std::thread([this, shared = m_shared, settings, options = m_options] {
        PreparedJob prepared = prepare_job(settings, options.probe_timeout_ms, &shared->stop_flag);
        JobResult result;
        if (prepared.stopped) {
            shared->log_queue.put_many(std::move(prepared.log));
            shared->log_queue.put(job_messages::stopped());
            result.outdir = QDir::toNativeSeparators(QDir::cleanPath(settings.outdir));
            result.stopped = true;
        } else if (!prepared.refused.isEmpty()) {
            result.error = prepared.refused;
            shared->log_queue.put(job_messages::failed() + prepared.refused, LineSource::notice);
            result.outdir = QDir::toNativeSeparators(QDir::cleanPath(settings.outdir));
        } else {
            result = run_job(*shared, prepared.params, options, std::move(prepared.log));
        }
        const bool ok = result.ok;
        m_result = std::move(result);
        // Queued to this object: should it be destroyed first, its destructor has joined this
        // thread and the pending call is dropped with it.
        QMetaObject::invokeMethod(
            this, [this, ok] { worker_done(ok); }, Qt::QueuedConnection);
    });
    return true;
}

void SlicingJob::stop()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Only raises the flag: the job ends by itself and still reports through finished.
    if (m_running)
        m_shared->stop_flag.set();
}

void SlicingJob::wait()
{
    if (!m_running)
        return;
    if (m_thread.joinable())
        m_thread.join();
    // Delivers finished before returning. The queued call then finds m_running false and does
    // nothing.
    worker_done(m_result.ok);
}

void SlicingJob::worker_done(bool ok)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // A wait() has delivered it already.
    if (!m_running)
        return;
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
    emit finished(ok);
}

} // namespace slicer
