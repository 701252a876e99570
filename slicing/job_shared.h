#pragma once

#include "slicing/progress.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>

namespace slicer {

// Who wrote a log line: the job itself, or the child program it runs.
enum class LineSource { job, child };

// A stretch of consecutive log lines from one source.
struct LineRun
{
    LineSource source = LineSource::job;
    qsizetype count = 0;
};

// Unbounded first-in-first-out queue of log lines, safe for one producer thread and the UI
// thread consuming at the same time. It remembers who wrote each stretch of lines, for a reader
// that shows the child's own output only on request.
class LogQueue
{
public:
    void put(const QString &line, LineSource source = LineSource::job)
    {
        std::lock_guard lock(m_mutex);
        m_lines.append(line);
        count_in(source, 1);
    }
    void put_many(QStringList &&lines, LineSource source = LineSource::job)
    {
        if (lines.isEmpty())
            return;
        std::lock_guard lock(m_mutex);
        count_in(source, lines.size());
        if (m_lines.isEmpty())
            m_lines.swap(lines);
        else
            m_lines.append(lines);
        lines.clear();
    }
    // Everything queued so far, in order; one lock however many lines there are.
    QStringList take_all() { return take_all(nullptr); }
    // The same, with who wrote which stretch of it, in order, when `runs` is given.
    QStringList take_all(QList<LineRun> *runs)
    {
        QStringList out;
        std::lock_guard lock(m_mutex);
        out.swap(m_lines);
        if (runs) {
            runs->clear();
            runs->swap(m_runs);
        } else {
            m_runs.clear();
        }
        return out;
    }

private:
    void count_in(LineSource source, qsizetype n)
    {
        if (!m_runs.isEmpty() && m_runs.back().source == source)
            m_runs.back().count += n;
        else
            m_runs.append({source, n});
    }

    std::mutex m_mutex;
    QStringList m_lines;
    QList<LineRun> m_runs;
};

// A flag one thread raises and another looks at.
class SharedFlag
{
public:
    void set() { m_set.store(true); }
    void clear() { m_set.store(false); }
    bool is_set() const { return m_set.load(); }

private:
    std::atomic<bool> m_set{false};
};

// A stop request: set by the UI thread, looked at by the worker.
class StopFlag : public SharedFlag
{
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
