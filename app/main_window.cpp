#include "app/main_window.h"

#include "app/settings_validation.h"
#include "slicing/tools.h"

#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>
#include <mutex>
#include <thread>

struct WindowLink
{
    std::mutex mutex;
    SimpleSlicerGUI *window = nullptr;

    void done(bool ok)
    {
        std::lock_guard lock(mutex);
        if (window)
            window->_done(ok);
    }
};

namespace {

constexpr int poll_interval_ms = 80;

QString default_outdir()
{
    const QFileInfo here(QDir::currentPath());
    const QString base
        = here.canonicalFilePath().isEmpty() ? here.absoluteFilePath() : here.canonicalFilePath();
    return QDir::toNativeSeparators(QDir(base).filePath(QStringLiteral("out_slices")));
}

// A horizontal strip inside a group: 8 pixels left and right, 4 above and below; widgets touch
// unless a gap is asked for.
QHBoxLayout *add_row(QBoxLayout *parent)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(0);
    parent->addLayout(row);
    return row;
}

// Puts a widget into a layout with the given gaps around it, as a box with margins.
void add_padded(QBoxLayout *parent, QWidget *widget, QMargins gaps, int stretch = 0)
{
    auto *pad = new QVBoxLayout;
    pad->setContentsMargins(gaps);
    pad->addWidget(widget);
    parent->addLayout(pad, stretch);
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

int char_width(const QWidget *w)
{
    return w->fontMetrics().horizontalAdvance(QLatin1Char('0'));
}

QLabel *add_label(QHBoxLayout *row, const QString &text, int width_chars = 0)
{
    auto *label = new QLabel(text);
    if (width_chars > 0)
        label->setMinimumWidth(width_chars * char_width(label));
    row->addWidget(label);
    return label;
}

QLineEdit *add_entry(QHBoxLayout *row, QLabel *buddy, int width_chars = 0)
{
    auto *edit = new QLineEdit;
    if (buddy) {
        buddy->setBuddy(edit);
        QString name = buddy->text();
        name.remove(QStringLiteral("："));
        edit->setAccessibleName(name);
    }
    if (width_chars > 0) {
        // The frame and text margins come on top of the characters, as the style says.
        QStyleOptionFrame opt;
        opt.initFrom(edit);
        opt.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit);
        const QSize text(width_chars * char_width(edit) + 4, edit->fontMetrics().height());
        edit->setFixedWidth(
            edit->style()->sizeFromContents(QStyle::CT_LineEdit, &opt, text, edit).width());
        row->addWidget(edit);
    } else {
        row->addWidget(edit, 1);
    }
    return edit;
}

QPushButton *add_button(QHBoxLayout *row, const QString &text, int gap_each_side)
{
    auto *button = new QPushButton(text);
    row->addSpacing(gap_each_side);
    row->addWidget(button);
    row->addSpacing(gap_each_side);
    return button;
}

void add_hint(QHBoxLayout *row, const QString &text)
{
    row->addSpacing(8);
    row->addWidget(new QLabel(text));
    row->addSpacing(8);
}

} // namespace

SimpleSlicerGUI::SimpleSlicerGUI(std::unique_ptr<UserDialogs> dialogs, QWidget *parent)
    : QWidget(parent)
    , shared(std::make_shared<slicer::JobShared>())
    , proc(shared->proc)
    , stop_flag(shared->stop_flag)
    , log_queue(shared->log_queue)
    , var_outdir(default_outdir())
    , var_seconds(QStringLiteral("3"))
    , var_ext(QStringLiteral("ts"))
    , var_random(false)
    , var_make_m3u8(true)
    , var_playlist_name(QStringLiteral("playlist.m3u8"))
    , var_strict(true)
    , m_dialogs(dialogs ? std::move(dialogs) : std::make_unique<QtDialogs>())
    , m_link(std::make_shared<WindowLink>())
{
    m_link->window = this;
    setWindowTitle(QStringLiteral("视频切片工具（HLS m3u8 可选 / 随机文件名可选 / 严格切片）"));
    resize(940, 680);
    setMinimumSize(900, 620);
    setAcceptDrops(true);

    _build_ui();
    _autodetect_ffmpeg();
    _poll_log();
}

SimpleSlicerGUI::~SimpleSlicerGUI()
{
    std::lock_guard lock(m_link->mutex);
    m_link->window = nullptr;
}

void SimpleSlicerGUI::_build_ui()
{
    auto *content = new QVBoxLayout(this);
    content->setContentsMargins(8, 8, 8, 8);
    content->setSpacing(0);

    auto *basic = new QGroupBox(QStringLiteral("基本设置"));
    auto *basic_box = new QVBoxLayout(basic);
    basic_box->setSpacing(0);
    add_padded(content, basic, QMargins(8, 8, 8, 8));

    // Row 1: input file.
    auto *row = add_row(basic_box);
    QLabel *label = add_label(row, QStringLiteral("视频文件："), 10);
    auto *ent_input = add_entry(row, label);
    ent_input->setObjectName(QStringLiteral("ent_input"));
    var_input.bind(ent_input);
    auto *btn = add_button(row, QStringLiteral("选择"), 6);
    btn->setObjectName(QStringLiteral("btn_pick_input"));
    connect(btn, &QPushButton::clicked, this, &SimpleSlicerGUI::pick_input);

    // Row 2: output folder.
    row = add_row(basic_box);
    label = add_label(row, QStringLiteral("输出目录："), 10);
    auto *ent_outdir = add_entry(row, label);
    ent_outdir->setObjectName(QStringLiteral("ent_outdir"));
    var_outdir.bind(ent_outdir);
    btn = add_button(row, QStringLiteral("选择"), 6);
    btn->setObjectName(QStringLiteral("btn_pick_outdir"));
    connect(btn, &QPushButton::clicked, this, &SimpleSlicerGUI::pick_outdir);

    // Row 3: duration and extension.
    row = add_row(basic_box);
    label = add_label(row, QStringLiteral("时长(秒)："), 10);
    auto *ent_seconds = add_entry(row, label, 10);
    ent_seconds->setObjectName(QStringLiteral("ent_seconds"));
    var_seconds.bind(ent_seconds);
    row->addSpacing(16);
    label = add_label(row, QStringLiteral("扩展名："));
    auto *ent_ext = add_entry(row, label, 10);
    ent_ext->setObjectName(QStringLiteral("ent_ext"));
    var_ext.bind(ent_ext);
    add_hint(row, QStringLiteral("（默认 ts，可改任意；网页播放建议 ts）"));
    row->addStretch(1);

    // Row 4: prefix and random names.
    row = add_row(basic_box);
    label = add_label(row, QStringLiteral("输出前缀："), 10);
    ent_prefix = add_entry(row, label);
    ent_prefix->setObjectName(QStringLiteral("ent_prefix"));
    var_prefix.bind(ent_prefix);
    add_hint(row, QStringLiteral("（空=默认用原文件名）"));
    row->addSpacing(12);
    auto *chk_random = new QCheckBox(QStringLiteral("随机文件名（每片随机8位）"));
    chk_random->setObjectName(QStringLiteral("chk_random"));
    row->addWidget(chk_random);
    var_random.bind(chk_random);
    connect(chk_random, &QCheckBox::clicked, this, &SimpleSlicerGUI::_on_toggle_random);

    // The playlist group, row 5.
    auto *playlist_group
        = new QGroupBox(QStringLiteral("可选：生成 m3u8（生成时使用标准 HLS muxer，播放更稳）"));
    auto *playlist_box = new QVBoxLayout(playlist_group);
    playlist_box->setSpacing(0);
    add_padded(basic_box, playlist_group, QMargins(8, 8, 8, 6));
    row = add_row(playlist_box);
    auto *chk_m3u8 = new QCheckBox(QStringLiteral("生成 m3u8 播放列表"));
    chk_m3u8->setObjectName(QStringLiteral("chk_m3u8"));
    row->addWidget(chk_m3u8);
    var_make_m3u8.bind(chk_m3u8);
    connect(chk_m3u8, &QCheckBox::clicked, this, &SimpleSlicerGUI::_on_toggle_m3u8);
    row->addSpacing(18);
    label = add_label(row, QStringLiteral("文件名："));
    ent_playlist = add_entry(row, label, 22);
    ent_playlist->setObjectName(QStringLiteral("ent_playlist"));
    var_playlist_name.bind(ent_playlist);
    add_hint(row, QStringLiteral("（默认 playlist.m3u8）"));
    row->addStretch(1);

    // Row 6: strict mode.
    row = add_row(basic_box);
    auto *chk_strict = new QCheckBox(
        QStringLiteral("更接近严格按秒切（重编码 + 关键帧对齐；建议用于网页 HLS）"));
    chk_strict->setObjectName(QStringLiteral("chk_strict"));
    row->addWidget(chk_strict);
    var_strict.bind(chk_strict);
    row->addStretch(1);

    // Row 7: ffmpeg.
    auto *ffmpeg_group = new QGroupBox(QStringLiteral("ffmpeg"));
    auto *ffmpeg_box = new QVBoxLayout(ffmpeg_group);
    ffmpeg_box->setSpacing(0);
    add_padded(content, ffmpeg_group, QMargins(8, 8, 8, 8));
    row = add_row(ffmpeg_box);
    label = add_label(row, QStringLiteral("ffmpeg："), 10);
    auto *ent_ffmpeg = add_entry(row, label);
    ent_ffmpeg->setObjectName(QStringLiteral("ent_ffmpeg"));
    var_ffmpeg.bind(ent_ffmpeg);
    btn = add_button(row, QStringLiteral("选择"), 6);
    btn->setObjectName(QStringLiteral("btn_pick_ffmpeg"));
    connect(btn, &QPushButton::clicked, this, &SimpleSlicerGUI::pick_ffmpeg);

    // The button strip.
    auto *strip = new QHBoxLayout;
    strip->setContentsMargins(8, 0, 8, 8);
    strip->setSpacing(0);
    content->addLayout(strip);
    btn_start = new QPushButton(QStringLiteral("开始切片"));
    btn_start->setObjectName(QStringLiteral("btn_start"));
    strip->addWidget(btn_start);
    connect(btn_start, &QPushButton::clicked, this, &SimpleSlicerGUI::start);
    btn_stop = add_button(strip, QStringLiteral("停止"), 10);
    btn_stop->setObjectName(QStringLiteral("btn_stop"));
    btn_stop->setEnabled(false);
    connect(btn_stop, &QPushButton::clicked, this, &SimpleSlicerGUI::stop);
    btn = add_button(strip, QStringLiteral("打开输出目录"), 10);
    btn->setObjectName(QStringLiteral("btn_open_outdir"));
    connect(btn, &QPushButton::clicked, this, &SimpleSlicerGUI::open_outdir);
    // The progress bar takes the free space between the buttons; they keep their own gaps.
    progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("progress"));
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setFormat(QStringLiteral("%p%"));
    progress->setAccessibleName(QStringLiteral("进度"));
    strip->addWidget(progress, 1);
    strip->addSpacing(10);
    btn = new QPushButton(QStringLiteral("清空日志"));
    btn->setObjectName(QStringLiteral("btn_clear_log"));
    strip->addWidget(btn);
    connect(btn, &QPushButton::clicked, this, &SimpleSlicerGUI::clear_log);

    // The log.
    auto *log_group = new QGroupBox(QStringLiteral("日志"));
    auto *log_box = new QVBoxLayout(log_group);
    log_box->setContentsMargins(6, 6, 6, 6);
    add_padded(content, log_group, QMargins(8, 8, 8, 8), 1);
    txt = new QPlainTextEdit;
    txt->setObjectName(QStringLiteral("txt"));
    txt->setAccessibleName(QStringLiteral("日志"));
    txt->setLineWrapMode(QPlainTextEdit::NoWrap);
    txt->setUndoRedoEnabled(false);
    txt->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txt->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log_box->addWidget(txt);

    for (QLineEdit *edit : findChildren<QLineEdit *>())
        edit->installEventFilter(this);
    txt->viewport()->installEventFilter(this);

    _on_toggle_m3u8();
    _on_toggle_random();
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
    if (!var_ffmpeg.get().trimmed().isEmpty())
        return;
    const QString found = slicer::find_ffmpeg();
    if (!found.isEmpty())
        var_ffmpeg.set(found);
    else
        _log(QStringLiteral(
            "未检测到 ffmpeg：请把 ffmpeg.exe 放脚本同目录，或加入 PATH，或手动选择路径。"));
}

void SimpleSlicerGUI::_append_messages(const QStringList &messages)
{
    if (messages.isEmpty())
        return;
    // One insertion for the whole batch: the pane shows the same as line-by-line appending, at
    // a fraction of the cost when ffmpeg is chatty.
    qsizetype size = 0;
    for (const QString &m : messages)
        size += m.size() + 1;
    QString text;
    text.reserve(size);
    for (const QString &m : messages) {
        text += m;
        if (!m.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
    }
    QTextCursor cursor(txt->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    QScrollBar *bar = txt->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void SimpleSlicerGUI::_log(const QString &s)
{
    _append_messages({s});
}

void SimpleSlicerGUI::_poll_log()
{
    _drain_queue();
    QTimer::singleShot(poll_interval_ms, this, &SimpleSlicerGUI::_poll_log);
}

void SimpleSlicerGUI::_drain_queue()
{
    const QStringList lines = log_queue.take_all();
    if (lines.isEmpty())
        return;
    _append_messages(lines);
    if (m_job_running)
        _update_progress(lines);
}

void SimpleSlicerGUI::_update_progress(const QStringList &lines)
{
    bool changed = false;
    for (const QString &line : lines)
        changed |= m_progress.feed(line);
    if (!changed)
        return;
    if (const auto p = m_progress.percent()) {
        progress->setRange(0, 100);
        progress->setValue(*p);
    }
}

void SimpleSlicerGUI::_use_input(const QString &path)
{
    var_input.set(path);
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
    if (!QDir().mkpath(dir)) {
        std::fprintf(
            stderr, "cannot create the folder: %s\n", qPrintable(QDir::toNativeSeparators(dir)));
        return;
    }
    const QString error = slicer::open_folder(dir);
    if (!error.isEmpty())
        m_dialogs->error(this, QStringLiteral("错误"), QStringLiteral("无法打开目录：") + error);
}

void SimpleSlicerGUI::clear_log()
{
    txt->clear();
}

std::optional<slicer::JobSettings> SimpleSlicerGUI::_validate()
{
    const FormValues form{var_input.get(),
                          var_outdir.get(),
                          var_seconds.get(),
                          var_ext.get(),
                          var_prefix.get(),
                          var_random.get(),
                          var_make_m3u8.get(),
                          var_playlist_name.get(),
                          var_strict.get(),
                          var_ffmpeg.get()};
    ValidationOutcome outcome = validate_form(form);
    if (!outcome.error.isEmpty())
        m_dialogs->error(this, QStringLiteral("错误"), outcome.error);
    if (outcome.playlist_name_update)
        var_playlist_name.set(*outcome.playlist_name_update);
    return outcome.settings;
}

void SimpleSlicerGUI::start()
{
    if (m_job_running)
        return;
    const auto s = _validate();
    if (!s)
        return;
    const QString ffprobe = slicer::find_ffprobe(s->ffmpeg);
    const QString playlist_path = QDir::toNativeSeparators(
        QDir(QDir::fromNativeSeparators(s->outdir)).filePath(s->playlist_name));
    double gop = 0;
    if (s->strict)
        gop = slicer::compute_gop(slicer::probe_fps(ffprobe, s->inp), s->sec);
    const QStringList cmd = slicer::build_command(*s, gop);

    _log(QStringLiteral("执行命令："));
    _log(cmd.join(QLatin1Char(' ')));
    _log(QString(90, QLatin1Char('-')));

    _launch({cmd, s->outdir, s->prefix, s->ext, s->make_m3u8, playlist_path, s->random_mode});
}

void SimpleSlicerGUI::_launch(slicer::JobParams params)
{
    btn_start->setEnabled(false);
    btn_stop->setEnabled(true);
    stop_flag.clear();
    m_job_running = true;
    m_progress.reset();
    progress->setRange(0, 0); // busy until ffmpeg tells the input's length
    progress->setValue(0);

    // The worker holds its own references: it may outlive the window when the program closes
    // mid-job, and then it must find nothing freed under it.
    std::thread(&SimpleSlicerGUI::_run_job, shared, m_link, std::move(params), m_run_options)
        .detach();
}

void SimpleSlicerGUI::_run_job(std::shared_ptr<slicer::JobShared> shared,
                               std::shared_ptr<WindowLink> link,
                               slicer::JobParams params,
                               slicer::RunOptions options)
{
    const bool ok = slicer::run_job(*shared, params, options);
    link->done(ok);
}

void SimpleSlicerGUI::stop()
{
    stop_flag.set();
    // The worker owns the child and ends it once it sees the flag, within one poll period.
    if (proc.running())
        _log(QStringLiteral("正在停止 ffmpeg..."));
    btn_stop->setEnabled(false);
}

void SimpleSlicerGUI::_done(bool ok)
{
    QMetaObject::invokeMethod(
        this, [this, ok] { _finish(ok); }, Qt::QueuedConnection);
}

void SimpleSlicerGUI::_finish(bool ok)
{
    // The worker's last lines are already queued; show them before the dialog covers the pane.
    _drain_queue();
    btn_start->setEnabled(true);
    btn_stop->setEnabled(false);
    m_job_running = false;
    if (progress->maximum() == 0)
        progress->setRange(0, 100);
    if (ok) {
        progress->setValue(100);
        m_dialogs->information(this, QStringLiteral("完成"), QStringLiteral("切片完成。"));
    } else {
        m_dialogs->warning(this,
                           QStringLiteral("结束"),
                           QStringLiteral("任务未成功完成（可能停止或出错），请查看日志。"));
    }
    emit job_finished(ok);
}

namespace {

// The one local file a drag carries, or nothing: several files, folders and remote URLs are
// refused.
std::optional<QString> dropped_file(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return std::nullopt;
    const QString path = urls.front().toLocalFile();
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return QDir::toNativeSeparators(path);
}

} // namespace

void SimpleSlicerGUI::dragEnterEvent(QDragEnterEvent *event)
{
    if (dropped_file(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void SimpleSlicerGUI::dropEvent(QDropEvent *event)
{
    const auto path = dropped_file(event->mimeData());
    if (!path) {
        event->ignore();
        return;
    }
    _use_input(*path);
    event->acceptProposedAction();
}

bool SimpleSlicerGUI::eventFilter(QObject *watched, QEvent *event)
{
    // The entries and the log take drops of their own and would paste a dropped file's URL as
    // text; a dragged file means the same wherever it lands in the window.
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!drop->mimeData()->hasUrls())
            break;
        if (event->type() == QEvent::Drop)
            dropEvent(drop);
        else if (dropped_file(drop->mimeData()))
            drop->acceptProposedAction();
        else
            drop->ignore();
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
