#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>

namespace slicer {

// Unbounded first-in-first-out queue of log lines, safe for one producer thread and the UI
// thread consuming at the same time.
class LogQueue
{
public:
    void put(const QString &line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.append(line);
    }
    void put_many(QStringList &lines)
    {
        if (lines.isEmpty())
            return;
        std::lock_guard lock(m_mutex);
        if (m_lines.isEmpty())
            m_lines.swap(lines);
        else
            m_lines.append(lines);
        lines.clear();
    }
    // Everything queued so far, in order; one lock however many lines there are.
    QStringList take_all()
    {
        QStringList out;
        std::lock_guard lock(m_mutex);
        out.swap(m_lines);
        return out;
    }

private:
    std::mutex m_mutex;
    QStringList m_lines;
};

// A stop request: set by the UI thread, tested by the worker.
class StopFlag
{
public:
    void set() { m_set.store(true); }
    void clear() { m_set.store(false); }
    bool is_set() const { return m_set.load(); }

private:
    std::atomic<bool> m_set{false};
};

// Whether the job's ffmpeg is running. The process object itself belongs to the worker thread
// alone.
class ChildHandle
{
public:
    void set() { m_running.store(true); }
    void reset() { m_running.store(false); }
    bool running() const { return m_running.load(); }

private:
    std::atomic<bool> m_running{false};
};

} // namespace slicer
