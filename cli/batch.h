#pragma once

#include "cli/options.h"
#include "slicing/job/job_preparation.h"
#include "slicing/job/job_runner.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

namespace slicer {
class SlicingJob;
}

namespace slicer::cli {

class Console;

// One video of a run, from its validation to its result.
struct BatchJob
{
    QString video; // as given
    QString tag;   // what its lines begin with when there are several: "[name] "
    JobSettings settings;
    std::unique_ptr<SlicingJob> job;
    enum class State { waiting, running, done } state = State::waiting;
    QElapsedTimer clock;
    JobResult result;
    // Why it was refused before anything started, when it was.
    QString refusal;
    // ffmpeg's last lines but its progress, shown before a failure when its output is not.
    QStringList last_words;
    bool in_banner = true;
};

// Slices the videos of a request the way the window slices one: each validated as the form is,
// each a SlicingJob, up to the request's number at once. Lives on the thread that made it.
class Batch : public QObject
{
    Q_OBJECT

public:
    Batch(const SliceRequest &request, Console &console, QObject *parent = nullptr);
    ~Batch() override;

    // Validates every video as the form would, making the output folders on the way, and says
    // what is wrong. False when anything is: then nothing has started.
    bool prepare();
    // Starts as many jobs as may run at once; `finished` comes once every job has ended.
    void start();
    // Stops every running job as Stop does and starts no more; `signal_number` names why.
    void stop(int signal_number);

    // 0 when every job succeeded, 1 when one did not, 2 when the batch was refused, 128 + the
    // signal when a stop reached a job before it had put its output away (or kept one from
    // starting). A signal that came after every job had done so changes nothing.
    int exit_code() const;
    // The --json document; there is one for a refused batch too.
    QString document() const;

signals:
    void finished();

private:
    void start_next();
    void poll();
    void take_lines(BatchJob &job);
    void job_finished(BatchJob &job);
    void say_for(const BatchJob &job, const QStringList &lines);
    void show_progress();
    void end_if_done();
    void refuse(const QString &why);
    void refuse(BatchJob &job, const QString &why);

    SliceRequest m_request;
    Console &m_console;
    std::vector<std::unique_ptr<BatchJob>> m_jobs;
    QTimer m_poll;
    QElapsedTimer m_since_rows;
    int m_signal = 0;
    bool m_ended = false;
    // What was wrong with the batch as a whole or with its videos, without "错误：".
    QStringList m_refusals;
};

} // namespace slicer::cli
