#pragma once

#include "app/dialogs.h"
#include "app/form_vars.h"
#include "slicing/job_preparation.h"
#include "slicing/job_runner.h"
#include "slicing/progress.h"

#include <QWidget>

#include <memory>
#include <optional>

class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// Lets a finished worker reach the window only while the window exists.
struct WindowLink;

class SimpleSlicerGUI : public QWidget
{
    Q_OBJECT

public:
    explicit SimpleSlicerGUI(std::unique_ptr<UserDialogs> dialogs = nullptr,
                             QWidget *parent = nullptr);
    ~SimpleSlicerGUI() override;

    // User actions.
    void start();
    void stop();
    void pick_input();
    void pick_outdir();
    void pick_ffmpeg();
    void open_outdir();
    void clear_log();

    void _log(const QString &s);
    void _poll_log();
    void _on_toggle_m3u8();
    void _on_toggle_random();
    std::optional<slicer::JobSettings> _validate();
    // Callable from any thread: the outcome reaches the UI thread as a queued task.
    void _done(bool ok);

    bool job_running() const { return m_job_running; }
    void set_run_options(const slicer::RunOptions &options) { m_run_options = options; }

    // Shared with the worker; outlives the window if a worker is still running.
    std::shared_ptr<slicer::JobShared> shared;
    slicer::ChildHandle &proc;
    slicer::StopFlag &stop_flag;
    slicer::LogQueue &log_queue;

    TextVar var_input;
    TextVar var_outdir;
    TextVar var_seconds;
    TextVar var_ext;
    TextVar var_prefix;
    BoolVar var_random;
    BoolVar var_make_m3u8;
    TextVar var_playlist_name;
    BoolVar var_strict;
    TextVar var_ffmpeg;

    QLineEdit *ent_prefix = nullptr;
    QLineEdit *ent_playlist = nullptr;
    QPushButton *btn_start = nullptr;
    QPushButton *btn_stop = nullptr;
    QPlainTextEdit *txt = nullptr;
    QProgressBar *progress = nullptr;

signals:
    // After the completion task has reset the buttons and its dialog has been answered.
    void job_finished(bool ok);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _build_ui();
    void _autodetect_ffmpeg();
    void _launch(slicer::JobParams params);
    // The worker thread's body.
    static void _run_job(std::shared_ptr<slicer::JobShared> shared,
                         std::shared_ptr<WindowLink> link,
                         slicer::JobParams params,
                         slicer::RunOptions options);
    void _finish(bool ok);
    void _use_input(const QString &path);
    void _append_messages(const QStringList &messages);
    // Moves everything queued into the pane in one insertion.
    void _drain_queue();
    void _update_progress(const QStringList &lines);

    std::unique_ptr<UserDialogs> m_dialogs;
    std::shared_ptr<WindowLink> m_link;
    slicer::RunOptions m_run_options;
    slicer::ProgressTracker m_progress;
    bool m_job_running = false;
};
