/*
 * Builds the slicer's main window and runs one slicing job at a time from it. Each form value
 * lives in a FormVar bound to its widget. Start gathers these into FormValues, validate_form turns
 * them into JobSettings, and m_job runs them on a worker that queues log batches and progress. A
 * single-shot timer on the UI thread moves the queued lines into the LogView and refreshes the
 * progress bar every 80 ms, and the job's finished signal leads to _finish. Closing the window or
 * ending the program while a job runs first stops the job, and the window closes once finished
 * arrives. The window's size is kept between the layout's needs and the screen.
 */
#include "app/main_window.h"

#include "app/file_drops.h"
#include "app/folder_opener.h"
#include "app/form_layout.h"
#include "app/log_view.h"
#include "app/notifier.h"
#include "app/window_texts.h"
#include "slicing/job/settings_validation.h"
#include "slicing/job/tools.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

using slicer::FormValues;
using slicer::make_folder;
using slicer::path_stem;
using slicer::validate_form;
using slicer::ValidationOutcome;

namespace {

// This is how often _poll_log moves queued lines and refreshes progress, so a line can reach the
// pane up to this long after the worker queued it.
constexpr int poll_interval_ms = 80;
// The constructor grows this to the layout's minimum and then cuts it to the screen.
constexpr QSize designed_size(940, 680);
constexpr QSize designed_minimum(900, 620);

constexpr QKeyCombination start_keys = Qt::CTRL | Qt::Key_Return;
// The keypad's Enter is a different key from Return, so it gets its own binding.
constexpr QKeyCombination start_keys_keypad = Qt::CTRL | Qt::Key_Enter;
// Ctrl+. is the customary "stop" chord; no single key can set it off.
constexpr QKeyCombination stop_keys = Qt::CTRL | Qt::Key_Period;
constexpr QKeyCombination open_keys = Qt::CTRL | Qt::Key_O;
constexpr QKeyCombination clear_keys = Qt::CTRL | Qt::Key_L;

// Built once; its fields seed every form variable and the default output folder's name.
const FormValues &form_defaults()
{
    static const FormValues defaults;
    return defaults;
}

// The default output folder in the current folder, spelled out so that the user sees where.
QString default_outdir()
{
    const QFileInfo here(QDir::currentPath());
    // canonicalFilePath resolves links but is empty when the path cannot be resolved; the absolute
    // path is used then.
    const QString base
        = here.canonicalFilePath().isEmpty() ? here.absoluteFilePath() : here.canonicalFilePath();
    return QDir::toNativeSeparators(QDir(base).filePath(form_defaults().outdir));
}

// "*.*" means every file on Windows; elsewhere it would hide each name without a dot, ffmpeg
// itself among them.
QString all_files_filter()
{
#ifdef Q_OS_WIN
    return QStringLiteral("All (*.*)");
#else
    return QStringLiteral("All (*)");
#endif
}

} // namespace

// A null dialogs argument gets QtDialogs; tests pass their own. The UI is built first because the
// minimum size is measured from its layout, and _log in _autodetect_ffmpeg writes to the log pane.
// The first _poll_log call starts the 80 ms cycle.
SimpleSlicerGUI::SimpleSlicerGUI(std::unique_ptr<UserDialogs> dialogs, QWidget *parent)
    : QWidget(parent)
    , var_outdir(default_outdir())
    , var_seconds(form_defaults().seconds)
    , var_ext(form_defaults().ext)
    , var_prefix(form_defaults().prefix)
    , var_random(form_defaults().random)
    , var_make_m3u8(form_defaults().make_m3u8)
    , var_playlist_name(form_defaults().playlist_name)
    , var_strict(form_defaults().strict)
    , var_ffmpeg(form_defaults().ffmpeg)
    , m_dialogs(dialogs ? std::move(dialogs) : std::make_unique<QtDialogs>())
{
    setWindowTitle(QStringLiteral("视频切片工具（HLS m3u8 可选 / 随机文件名可选 / 严格切片）"));

    _build_ui();
    _fit_minimum_size();
    // For example, a minimum of 900x700 and a screen with 1366x728 of room give 940x700: the
    // designed size is grown to the minimum and then cut to the screen.
    resize(designed_size.expandedTo(minimumSize()).boundedTo(_room_on_screen()));
    connect(&m_job, &slicer::SlicingJob::finished, this, &SimpleSlicerGUI::_finish);
    _autodetect_ffmpeg();
    _poll_log();
}

SimpleSlicerGUI::~SimpleSlicerGUI() = default;

void SimpleSlicerGUI::_build_ui()
{
    using namespace form_layout;
    // A dragged file is the video wherever it lands, but the ffmpeg entry takes ffmpeg.
    m_drops = new FileDrops(this, [this](QObject *target, const QString &path) {
        // Only drops that land on the ffmpeg entry set ffmpeg. Any other watched widget, the log's
        // viewport included, takes the file as the input.
        if (target == m_ent_ffmpeg)
            var_ffmpeg.set(path);
        else
            _use_input(path);
    });
    auto *content = new QVBoxLayout(this);
    content->setContentsMargins(8, 8, 8, 8);
    content->setSpacing(0);

    QVBoxLayout *basic = add_group(content, QStringLiteral("基本设置"), QMargins(8, 8, 8, 8));

    // A label, an entry taking the free width, and a chooser.
    const auto add_path_row = [this](QVBoxLayout *box,
                                     const QString &label,
                                     const char *entry_name,
                                     TextVar &var,
                                     const char *button_name,
                                     const QString &button_purpose,
                                     void (SimpleSlicerGUI::*choose)()) {
        QHBoxLayout *row = add_row(box);
        // Labels 10 characters wide make the entries of all path rows start at the same place.
        QLineEdit *entry = add_entry(row, add_label(row, label, 10), entry_name);
        // bind shows the variable's current value in the entry, and from then on get() reads the
        // entry.
        var.bind(entry);
        QPushButton *button = add_button(row, QStringLiteral("选择"), button_name, 6);
        button->setAccessibleName(button_purpose);
        button->setToolTip(button_purpose);
        // choose is a member pointer, so each row calls its own picker.
        connect(button, &QPushButton::clicked, this, choose);
        return entry;
    };

    add_path_row(basic,
                 QStringLiteral("视频文件："),
                 "ent_input",
                 var_input,
                 "btn_pick_input",
                 QStringLiteral("选择视频文件"),
                 &SimpleSlicerGUI::pick_input);
    add_path_row(basic,
                 QStringLiteral("输出目录："),
                 "ent_outdir",
                 var_outdir,
                 "btn_pick_outdir",
                 QStringLiteral("选择输出目录"),
                 &SimpleSlicerGUI::pick_outdir);

    // Duration and extension.
    QHBoxLayout *row = add_row(basic);
    // Entries with a width are fixed in size; the stretch at the end of the row takes the rest.
    var_seconds.bind(
        add_entry(row, add_label(row, QStringLiteral("时长(秒)："), 10), "ent_seconds", 10));
    row->addSpacing(16);
    QLineEdit *ent_ext = add_entry(row, add_label(row, QStringLiteral("扩展名：")), "ent_ext", 10);
    var_ext.bind(ent_ext);
    add_hint(row, ent_ext, QStringLiteral("（默认 ts，可改任意；网页播放建议 ts）"));
    row->addStretch(1);

    // Prefix and random names.
    row = add_row(basic);
    ent_prefix = add_entry(row, add_label(row, QStringLiteral("输出前缀："), 10), "ent_prefix");
    var_prefix.bind(ent_prefix);
    add_hint(row, ent_prefix, QStringLiteral("（空=默认用原文件名）"));
    row->addSpacing(12);
    // clicked comes only from the user, never from set() or bind(), so the prefix entry's state is
    // also set by hand at the end of _build_ui.
    connect(add_check(row, QStringLiteral("随机文件名（每片随机8位）"), "chk_random", var_random),
            &QCheckBox::clicked,
            this,
            &SimpleSlicerGUI::_on_toggle_random);

    // The playlist group inside the basic settings.
    QVBoxLayout *playlist
        = add_group(basic,
                    QStringLiteral("可选：生成 m3u8（生成时使用标准 HLS muxer，播放更稳）"),
                    QMargins(8, 8, 8, 6));
    row = add_row(playlist);
    connect(add_check(row, QStringLiteral("生成 m3u8 播放列表"), "chk_m3u8", var_make_m3u8),
            &QCheckBox::clicked,
            this,
            &SimpleSlicerGUI::_on_toggle_m3u8);
    row->addSpacing(18);
    ent_playlist = add_entry(row, add_label(row, QStringLiteral("文件名：")), "ent_playlist", 22);
    var_playlist_name.bind(ent_playlist);
    add_hint(row, ent_playlist, QStringLiteral("（默认 playlist.m3u8）"));
    row->addStretch(1);

    // Strict mode.
    row = add_row(basic);
    add_check(row,
              QStringLiteral("更接近严格按秒切（重编码 + 关键帧对齐；建议用于网页 HLS）"),
              "chk_strict",
              var_strict);
    row->addStretch(1);

    QVBoxLayout *ffmpeg = add_group(content, QStringLiteral("ffmpeg"), QMargins(8, 8, 8, 8));
    m_ent_ffmpeg = add_path_row(ffmpeg,
                                QStringLiteral("ffmpeg："),
                                "ent_ffmpeg",
                                var_ffmpeg,
                                "btn_pick_ffmpeg",
                                QStringLiteral("选择 ffmpeg"),
                                &SimpleSlicerGUI::pick_ffmpeg);

    // The button strip; the progress bar takes the free space between the buttons.
    auto *strip = new QHBoxLayout;
    strip->setContentsMargins(8, 0, 8, 8);
    strip->setSpacing(0);
    content->addLayout(strip);
    btn_start = new QPushButton(QStringLiteral("开始切片"));
    btn_start->setObjectName(QStringLiteral("btn_start"));
    btn_start->setToolTip(
        with_keys(QStringLiteral("开始切片"), {QKeySequence(Qt::Key_Return), start_keys}));
    strip->addWidget(btn_start);
    connect(btn_start, &QPushButton::clicked, this, &SimpleSlicerGUI::start);
    btn_stop = add_button(strip, QStringLiteral("停止"), "btn_stop", 10);
    btn_stop->setToolTip(with_keys(QStringLiteral("停止"), {stop_keys}));
    // Stop is enabled only while a job runs; start() enables it.
    btn_stop->setEnabled(false);
    connect(btn_stop, &QPushButton::clicked, this, &SimpleSlicerGUI::stop);
    QPushButton *open = add_button(strip, QStringLiteral("打开输出目录"), "btn_open_outdir", 10);
    open->setToolTip(with_keys(QStringLiteral("打开输出目录"), {open_keys}));
    connect(open, &QPushButton::clicked, this, &SimpleSlicerGUI::open_outdir);
    progress_bar = new QProgressBar;
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_bar->setFormat(QStringLiteral("%p%"));
    progress_bar->setAccessibleName(QStringLiteral("进度"));
    strip->addWidget(progress_bar, 1);
    strip->addSpacing(10);
    auto *clear = new QPushButton(QStringLiteral("清空日志"));
    clear->setObjectName(QStringLiteral("btn_clear_log"));
    clear->setToolTip(with_keys(QStringLiteral("清空日志"), {clear_keys}));
    strip->addWidget(clear);
    connect(clear, &QPushButton::clicked, this, &SimpleSlicerGUI::clear_log);

    // A stretch of 1 gives the log group all the height the other groups leave.
    QVBoxLayout *log = add_group(content, QStringLiteral("日志"), QMargins(8, 8, 8, 8), 1);
    log->setContentsMargins(6, 6, 6, 6);
    txt = new LogView;
    txt->setObjectName(QStringLiteral("txt"));
    txt->setAccessibleName(QStringLiteral("日志"));
    txt->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txt->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log->addWidget(txt);

    // This runs after every entry exists, so each one gets the drop filter and starts a job on
    // Return.
    for (QLineEdit *edit : findChildren<QLineEdit *>()) {
        m_drops->watch(edit);
        connect(edit, &QLineEdit::returnPressed, this, &SimpleSlicerGUI::start);
    }
    // The log's drag events arrive at its viewport, the widget of the scroll area that takes mouse
    // input.
    m_drops->watch(txt->viewport());

    const auto shortcut = [this](QKeyCombination keys, void (SimpleSlicerGUI::*action)()) {
        // Each shortcut is owned by the window and, in its default context, fires while the window
        // is active.
        connect(new QShortcut(keys, this), &QShortcut::activated, this, action);
    };
    shortcut(start_keys, &SimpleSlicerGUI::start);
    shortcut(start_keys_keypad, &SimpleSlicerGUI::start);
    shortcut(stop_keys, &SimpleSlicerGUI::stop);
    shortcut(open_keys, &SimpleSlicerGUI::open_outdir);
    shortcut(clear_keys, &SimpleSlicerGUI::clear_log);

    // Called by hand so that the playlist and prefix entries start enabled or disabled to match
    // their boxes.
    _on_toggle_m3u8();
    _on_toggle_random();
}

QSize SimpleSlicerGUI::_room_on_screen() const
{
    const QScreen *s = screen();
    // Without a screen there is no bound: QWIDGETSIZE_MAX makes boundedTo change nothing.
    if (!s)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The frame is known only once the window is on screen.
    const QSize frame = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
    return s->availableGeometry().size() - frame;
}

// For example, a layout needing 880x650 becomes 900x650 and stays that way on a screen with
// 1920x1040 of room.
void SimpleSlicerGUI::_fit_minimum_size()
{
    // The layout's own needs win over the designed minimum, so nothing clips at a large font;
    // the screen wins over both.
    setMinimumSize(
        layout()->totalMinimumSize().expandedTo(designed_minimum).boundedTo(_room_on_screen()));
}

bool SimpleSlicerGUI::event(QEvent *event)
{
    // The layout's needs change with the font, the style and the texts; each change ends in a
    // layout request.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest)
        _fit_minimum_size();
    else if (event->type() == QEvent::Move && m_shown && !m_frame_fitted)
        _fit_frame_on_screen();
    return handled;
}

void SimpleSlicerGUI::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _fit_minimum_size();
    // The first time on screen the frame is known (on most systems), and the window with its
    // frame has to fit.
    if (!m_shown) {
        // Set before the fit, so Move events during the first fit already pass the m_shown test.
        m_shown = true;
        _fit_frame_on_screen();
    }
}

void SimpleSlicerGUI::_fit_frame_on_screen()
{
    const QScreen *s = screen();
    // The guard blocks a nested fit that the resize or move below could set off through its own
    // events.
    if (!s || m_fitting)
        return;
    m_fitting = true;
    const QRect room = s->availableGeometry();
    const QSize frame = frameGeometry().size() - size();
    // A null frame means the window system has not reported one yet; m_frame_fitted stays false so
    // the next Move tries again.
    m_frame_fitted = !frame.isNull();
    const QSize fitted = size().boundedTo(room.size() - frame);
    if (fitted != size())
        resize(fitted);
    // Past the right or bottom edge it goes back in; a window larger than the screen (its
    // layout's needs at a large font) keeps its title bar on screen.
    const QSize outer = fitted + frame;
    const QPoint at = frameGeometry().topLeft();
    // With room from 0 to 1920 and an outer width of 1000, x = 1500 becomes 920. When the window
    // is wider than the room, the upper bound falls below the lower one and qBound returns the
    // left edge, so the title bar stays on screen.
    const QPoint inside(qBound(room.left(), at.x(), room.x() + room.width() - outer.width()),
                        qBound(room.top(), at.y(), room.y() + room.height() - outer.height()));
    if (inside != at)
        move(inside);
    m_fitting = false;
}

void SimpleSlicerGUI::_on_toggle_m3u8()
{
    ent_playlist->setEnabled(var_make_m3u8.get());
}

void SimpleSlicerGUI::_on_toggle_random()
{
    ent_prefix->setEnabled(!var_random.get());
}

void SimpleSlicerGUI::_autodetect_ffmpeg()
{
    // A path already in the form is kept; only an empty one sets off the search.
    if (!var_ffmpeg.get().trimmed().isEmpty())
        return;
    const QString found = slicer::find_ffmpeg();
    if (!found.isEmpty()) {
        var_ffmpeg.set(found);
        _log(window_texts::ffmpeg_found(found));
        return;
    }
    _log(window_texts::no_ffmpeg_found());
#ifdef Q_OS_WIN
    // The zip's ffmpeg is gone from beside the program; the README there says how to get one.
    const QString readme = QDir(slicer::program_folder()).filePath(QStringLiteral("README.txt"));
    _log(QStringLiteral("怎样安装 ffmpeg，请看程序所在文件夹里的 README.txt：")
         + QDir::toNativeSeparators(readme));
#endif
}

void SimpleSlicerGUI::_log(const QString &s)
{
    Q_ASSERT(QThread::currentThread() == thread());
    txt->append_line(s);
}

void SimpleSlicerGUI::_poll_log()
{
    Q_ASSERT(QThread::currentThread() == thread());
    _move_log_lines();
    // Progress is refreshed only while the job runs; _finish sets the bar's final text.
    if (m_job.running())
        _show_progress();
    // Rescheduled at the end of each pass, so passes never overlap, and the timer's context object
    // ends the cycle when the window is destroyed.
    QTimer::singleShot(poll_interval_ms, this, &SimpleSlicerGUI::_poll_log);
}

void SimpleSlicerGUI::_move_log_lines()
{
    std::deque<QStringList> batches;
    // Only the lines of each batch go to the pane, in the order the worker queued them.
    for (slicer::LogBatch &batch : m_job.take_log_batches())
        batches.push_back(std::move(batch.lines));
    txt->append_batches(std::move(batches));
}

void SimpleSlicerGUI::_show_progress()
{
    const slicer::ProgressState state = m_job.progress();
    // With no percent yet, the bar shows 0.
    progress_bar->setValue(state.percent().value_or(0));
    const QString text = slicer::progress_text(state, m_job_clock.elapsed() / 1000.0);
    // The format is set only when the text changes.
    if (progress_bar->format() != text)
        progress_bar->setFormat(text);
}

void SimpleSlicerGUI::_use_input(const QString &path)
{
    var_input.set(path);
    // A prefix the user typed survives a new input; only an empty one is filled from the file's
    // stem.
    if (var_prefix.get().trimmed().isEmpty())
        var_prefix.set(path_stem(path));
}

void SimpleSlicerGUI::pick_input()
{
    const QString filter
        = QStringLiteral("Video (*.mp4 *.mkv *.mov *.avi *.flv *.webm);;") + all_files_filter();
    const QString path = m_dialogs->open_file(this, QStringLiteral("选择视频文件"), filter);
    if (!path.isEmpty())
        _use_input(path);
}

void SimpleSlicerGUI::pick_outdir()
{
    const QString path = m_dialogs->choose_folder(this, QStringLiteral("选择输出目录"));
    if (!path.isEmpty())
        var_outdir.set(path);
}

void SimpleSlicerGUI::pick_ffmpeg()
{
#ifdef Q_OS_WIN
    const QString filter = QStringLiteral("Executable (*.exe)");
#else
    const QString filter = all_files_filter();
#endif
    const QString path = m_dialogs->open_file(this, QStringLiteral("选择 ffmpeg"), filter);
    if (!path.isEmpty())
        var_ffmpeg.set(path);
}

void SimpleSlicerGUI::open_outdir()
{
    const QString dir = var_outdir.get().trimmed();
    if (dir.isEmpty())
        return;
    // Made as Start makes it. One that cannot be made has nothing to show: Start says why.
    if (make_folder(dir))
        return;
    // An empty result means the opener was started.
    const QString error = open_folder(dir);
    if (!error.isEmpty())
        m_dialogs->error(
            this, window_texts::error_title(), window_texts::cannot_open_folder() + error);
}

void SimpleSlicerGUI::clear_log()
{
    txt->clear_log();
}

std::optional<slicer::JobSettings> SimpleSlicerGUI::_validate()
{
    // Each field is read through its variable, so bound widgets give their current contents.
    const FormValues form{
        .input = var_input.get(),
        .outdir = var_outdir.get(),
        .seconds = var_seconds.get(),
        .ext = var_ext.get(),
        .prefix = var_prefix.get(),
        .random = var_random.get(),
        .make_m3u8 = var_make_m3u8.get(),
        .playlist_name = var_playlist_name.get(),
        .strict = var_strict.get(),
        .ffmpeg = var_ffmpeg.get(),
    };
    ValidationOutcome outcome = validate_form(form);
    // The error is shown here, and the returned settings are then empty.
    if (!outcome.error.isEmpty())
        m_dialogs->error(this, window_texts::error_title(), outcome.error);
    // A corrected playlist name goes back into the form whether or not settings came out.
    if (outcome.playlist_name_update)
        var_playlist_name.set(*outcome.playlist_name_update);
    return outcome.settings;
}

void SimpleSlicerGUI::start()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Once the window is waiting to close, no new job may start.
    if (m_job.running() || m_close_when_done)
        return;
    const auto settings = _validate();
    // When validation fails or the job does not start, the buttons and the bar stay as they were.
    if (!settings || !m_job.start(*settings))
        return;
    btn_start->setEnabled(false);
    btn_stop->setEnabled(true);
    // The clock gives progress_text the elapsed seconds, as milliseconds divided by 1000.
    m_job_clock.start();
    progress_bar->setRange(0, 100);
    _show_progress();
}

void SimpleSlicerGUI::stop()
{
    Q_ASSERT(QThread::currentThread() == thread());
    // A second Stop (Ctrl+. again, or closing the window) while a stubborn ffmpeg is ending has
    // nothing left to ask for.
    if (!m_job.running() || m_job.stop_requested())
        return;
    m_job.stop();
    // The worker owns the child and ends it once it sees the flag, within one poll period.
    if (m_job.child_running())
        _log(slicer::job_messages::stopping());
    // Start stays disabled until _finish; disabling Stop here keeps it from being asked twice.
    btn_stop->setEnabled(false);
}

void SimpleSlicerGUI::_finish(bool ok)
{
    // Widgets and the job are the UI thread's alone; the worker reaches them only through the
    // log queue and the job's finished signal.
    Q_ASSERT(QThread::currentThread() == thread());
    // The worker's last lines are already queued; they go in before the dialog covers the pane.
    _move_log_lines();
    btn_start->setEnabled(true);
    btn_stop->setEnabled(false);
    if (ok) {
        progress_bar->setValue(100);
        progress_bar->setFormat(QStringLiteral("100%"));
    } else {
        // stop_requested tells a job the user stopped apart from one that failed on its own.
        progress_bar->setFormat(m_job.stop_requested() ? QStringLiteral("已停止")
                                                       : QStringLiteral("失败"));
    }
    // When the window is closing, no announcement or dialog is shown; job_finished and
    // program_may_end are still emitted.
    if (m_close_when_done) {
        close();
        emit job_finished(ok);
        if (m_end_program)
            emit program_may_end();
        return;
    }
    const QString text = ok ? window_texts::done() : window_texts::not_done();
    // The job's end is announced as done, stopped or failed before the modal dialog opens.
    announce_job_end(this,
                     ok                       ? JobEnd::done
                     : m_job.stop_requested() ? JobEnd::stopped
                                              : JobEnd::failed);
    if (ok)
        m_dialogs->information(this, window_texts::done_title(), text);
    else
        m_dialogs->warning(this, window_texts::ended_title(), text);
    emit job_finished(ok);
}

void SimpleSlicerGUI::end_politely()
{
    // Set first, so that a job still running makes _finish emit program_may_end once it ends.
    m_end_program = true;
    if (!m_job.running()) {
        emit program_may_end();
        return;
    }
    // A close request already asked for the stop; the flag set above is enough to end the program
    // afterwards.
    if (m_close_when_done)
        return;
    m_close_when_done = true;
    stop();
}

void SimpleSlicerGUI::end_now()
{
    // This blocks the UI thread until the worker has finished.
    end_politely();
    // Stop has reached the worker; it ends the child at once and puts the files away.
    m_job.wait();
}

void SimpleSlicerGUI::closeEvent(QCloseEvent *event)
{
    if (!m_job.running()) {
        event->accept();
        return;
    }
    // The close is refused while a job runs. Cancel leaves the job running; OK stops it, and
    // _finish closes the window once the job has ended.
    event->ignore();
    if (m_close_when_done)
        return;
    if (!m_dialogs->question(this, window_texts::quit_title(), window_texts::quit_question()))
        return;
    m_close_when_done = true;
    stop();
}
