#pragma once

#include "slicing/job/progress.h"
#include "slicing/stop_flag.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <mutex>

namespace slicer {

// Who wrote a log line: the job itself, or the child program it runs. The job's own lines say
// too whether they are about something that went wrong or that the user should know of (a
// notice), or say that ffmpeg failed (a failure), so that a front end that shows little still
// shows those, without reading it back from their words.
enum class LineSource { job, notice, failure, child };

// A stretch of consecutive log lines from one source.
struct LineRun
{
    LineSource source = LineSource::job;
    qsizetype count = 0;
};

// Lines handed over together, from one source.
struct LogBatch
{
    LineSource source = LineSource::job;
    QStringList lines;
};

// Batches in the order they were queued. A deque, so that queueing one never moves the others.
using LogBatches = std::deque<LogBatch>;

// Unbounded first-in-first-out queue of log lines, safe for one producer thread and the UI
// thread consuming at the same time. The lines stay in the batches they were handed over in:
// under the lock a batch is only moved in, and the whole queue only swapped out, so the UI
// thread never waits for a copy however far behind it is. Each batch remembers who wrote it,
// for a reader that shows the child's own output only on request.
class LogQueue
{
public:
    void put(const QString &line, LineSource source = LineSource::job)
    {
        put_many(QStringList{line}, source);
    }
    void put_many(QStringList &&lines, LineSource source = LineSource::job)
    {
        if (lines.isEmpty())
            return;
        LogBatch batch{source, std::move(lines)};
        lines = QStringList();
        std::lock_guard lock(m_mutex);
        m_batches.push_back(std::move(batch));
    }
    // Everything queued so far, in order, as it was handed over.
    LogBatches take_batches()
    {
        LogBatches out;
        {
            std::lock_guard lock(m_mutex);
            out.swap(m_batches);
        }
        return out;
    }
    // The same as one list of lines.
    QStringList take_all() { return take_all(nullptr); }
    // The same, with who wrote which stretch of it, in order, when `runs` is given.
    QStringList take_all(QList<LineRun> *runs)
    {
        LogBatches batches = take_batches();
        if (runs)
            runs->clear();
        if (batches.size() == 1 && !runs)
            return std::move(batches.front().lines);
        qsizetype total = 0;
        for (const LogBatch &b : batches)
            total += b.lines.size();
        QStringList out;
        out.reserve(total);
        for (LogBatch &b : batches) {
            if (runs) {
                if (!runs->isEmpty() && runs->back().source == b.source)
                    runs->back().count += b.lines.size();
                else
                    runs->append({b.source, b.lines.size()});
            }
            for (QString &line : b.lines)
                out.append(std::move(line));
        }
        return out;
    }

private:
    std::mutex m_mutex;
    LogBatches m_batches;
};

// Whether the job's ffmpeg is running. The process object itself belongs to the worker thread
// alone.
class ChildHandle : public SharedFlag
{
};

// The job's progress as its worker reads it from ffmpeg's output, for the UI thread to look at.
class SharedProgress
{
public:
    void feed(const QStringList &lines)
    {
        std::lock_guard lock(m_mutex);
        for (const QString &line : lines)
            m_tracker.feed(line);
    }
    ProgressState get() const
    {
        std::lock_guard lock(m_mutex);
        return m_tracker.state();
    }
    void reset()
    {
        std::lock_guard lock(m_mutex);
        m_tracker.reset();
    }

private:
    mutable std::mutex m_mutex;
    ProgressTracker m_tracker;
};

// What the worker shares with the window: lines out, a stop request in, whether a child is
// running, and how far it has got.
struct JobShared
{
    LogQueue log_queue;
    StopFlag stop_flag;
    ChildHandle proc;
    SharedProgress progress;
};

} // namespace slicer
