#pragma once

#include "app/dialogs.h"
#include "app/form_vars.h"
#include "slicing/job/job_preparation.h"
#include "slicing/job/slicing_job.h"

#include <QElapsedTimer>
#include <QWidget>

#include <memory>
#include <optional>

class FileDrops;
class LogView;
class QProgressBar;
class QPushButton;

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

    // The program is asked to end from outside (a signal, the session ending): this acts as a
    // confirmed close. A running job is stopped as Stop stops it, what it wrote is put away,
    // and `program_may_end` follows once it has ended; at once when no job runs.
    void end_politely();
    // The session is ending now: as end_politely, but the job's end is waited for here, since
    // the program is ended as soon as this returns.
    void end_now();

    // Appends one message to the log pane.
    void _log(const QString &s);
    // The form as a job, or nothing after the error dialog has been shown.
    std::optional<slicer::JobSettings> _validate();

    bool job_running() const { return m_job.running(); }
    slicer::SlicingJob &job() { return m_job; }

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
    LogView *txt = nullptr;
    QProgressBar *progress_bar = nullptr;

signals:
    // After the window has shown how the job ended and its dialog has been answered.
    void job_finished(bool ok);
    // After end_politely or end_now, once nothing is left running.
    void program_may_end();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _build_ui();
    void _autodetect_ffmpeg();
    void _poll_log();
    void _on_toggle_m3u8();
    void _on_toggle_random();
    void _finish(bool ok);
    void _move_log_lines();
    void _show_progress();
    void _use_input(const QString &path);
    // The size the window may take on its screen, its frame included once it has one.
    QSize _room_on_screen() const;
    void _fit_minimum_size();
    // The window with its title bar and borders inside the screen's free area: its size bounded
    // and, where it would run past an edge, moved in.
    void _fit_frame_on_screen();

    std::unique_ptr<UserDialogs> m_dialogs;
    slicer::SlicingJob m_job;
    QLineEdit *m_ent_ffmpeg = nullptr;
    FileDrops *m_drops = nullptr;
    QElapsedTimer m_job_clock;
    // Closing was confirmed while a job ran: the window goes once the job has ended.
    bool m_close_when_done = false;
    // The program itself was asked to end.
    bool m_end_program = false;
    bool m_shown = false;
    // The frame was known at a fit; a window manager that adds it after the show moves the
    // window, and until then each move fits it again.
    bool m_frame_fitted = false;
    bool m_fitting = false;
};
