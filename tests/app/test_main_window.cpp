/*
 * Drives SimpleSlicerGUI as a user would: its defaults, layout and tab order, accessible names,
 * file choosers, drag and drop, keyboard shortcuts, and jobs run with a real ffmpeg or with
 * scripted programs, through to the closing dialog. Each slot builds a Window whose
 * RecordingDialogs records every dialog the window raises and answers from preset lists, so a slot
 * reads back kinds, titles and texts and is never blocked by a modal box. Jobs are followed
 * through job_finished, whose first argument tells success, or by polling the log with QTRY.
 * ScopedEnv replaces PATH for the length of a scope. The sample clip and all output folders live
 * in one QTemporaryDir set up in initTestCase.
 */
#include "app/log_view.h"
#include "app/main_window.h"
#include "app/program_end.h"
#include "support/recording_dialogs.h"
#include "support/test_support.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include "slicing/files/windows_api.h"
#endif

#include <thread>

#ifndef Q_OS_WIN
#include <csignal>
#endif

using namespace test_support;

namespace {

// The dialog recorder is declared before the window so that it exists when the window's
// initialiser takes it; after that the window owns it through the unique_ptr, and the raw pointer
// is kept only for reading what was asked and setting answers.
struct Window
{
    RecordingDialogs *dialogs = new RecordingDialogs;
    SimpleSlicerGUI w{std::unique_ptr<UserDialogs>(dialogs)};

    // Finds a child by its objectName; returns null when no child of that type has the name.
    template<typename T> T *find(const char *name)
    {
        return w.findChild<T *>(QString::fromLatin1(name));
    }
    QString log() const { return w.txt->toPlainText(); }
};

// The full text logged when no ffmpeg is found, compared whole below.
const QString hint = QStringLiteral(
    "未检测到 ffmpeg：请把 ffmpeg.exe 放脚本同目录，或加入 PATH，或手动选择路径。");

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of the three-second clip made once in initTestCase and shared by every slot.
    QString m_clip;

    // A stand-in ffmpeg that ignores its arguments and runs the given steps.
    QString fake_ffmpeg(const QString &name, const QStringList &steps)
    {
        // Every scripted program goes into the "fakes" folder of the shared directory.
        return fake_program(m_dir.filePath("fakes"), name, steps);
    }

    // Fills only what a job needs; one second per segment cuts the three-second clip into three
    // segments.
    void fill_form(Window &win, const QString &ffmpeg, const QString &out)
    {
        // set writes straight into the bound values, without the keystrokes run_by_hand uses.
        win.w.var_input.set(m_clip);
        win.w.var_outdir.set(out);
        win.w.var_ffmpeg.set(ffmpeg);
        win.w.var_seconds.set("1");
    }

    // A job as a person runs it: shows the window, types into each entry, clicks the strict check
    // box if it is not as wanted, presses 开始切片 and waits for the dialog that ends the job.
    void run_by_hand(Window &win, const QString &input, const QString &out, bool strict)
    {
        // Keystrokes and clicks only reach a window that has been shown and exposed.
        win.w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win.w));
        // The log is emptied first, so afterwards it holds only what the job wrote.
        win.w.clear_log();
        const QList<std::pair<const char *, QString>> entries{{"ent_input", input},
                                                              {"ent_outdir", out},
                                                              {"ent_seconds", "1"},
                                                              {"ent_ffmpeg", ffmpeg_program()}};
        for (const auto &[name, text] : entries) {
            auto *entry = win.find<QLineEdit>(name);
            entry->setFocus();
            // Ctrl+A selects the entry's current text, so the typed text replaces the default
            // instead of adding to it.
            QTest::keyClick(entry, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(entry, text);
        }
        auto *check = win.find<QCheckBox>("chk_strict");
        // A click toggles the box, so it is clicked only when the box differs from what is wanted.
        if (check->isChecked() != strict)
            QTest::mouseClick(check, Qt::LeftButton);
        QCOMPARE(win.w.var_input.get(), input);
        QCOMPARE(win.w.var_strict.get(), strict);
        QTest::mouseClick(win.w.btn_start, Qt::LeftButton);
        // Every job ends with exactly one dialog, so waiting for it is waiting for the end of the
        // job.
        QTRY_COMPARE_WITH_TIMEOUT(win.dialogs->asked.size(), 1, patience_ms);
    }

private slots:
    void initTestCase()
    {
        // The sample clip is 3.0 seconds long; segment counts and progress figures in later slots
        // rely on that.
        QVERIFY(m_dir.isValid());
        m_clip = m_dir.filePath("clip.mp4");
        QVERIFY(make_clip(m_clip, 3.0));
    }

    void starts_with_the_defaults()
    {
        Window win;
        SimpleSlicerGUI &w = win.w;
        QCOMPARE(w.windowTitle(),
                 QString("视频切片工具（HLS m3u8 可选 / 随机文件名可选 / 严格切片）"));
        // The designed size and minimum, unless the screen is smaller.
        QCOMPARE(w.size(), QSize(940, 680).boundedTo(w.screen()->availableGeometry().size()));
        QCOMPARE(w.minimumSize(),
                 QSize(900, 620).boundedTo(w.screen()->availableGeometry().size()));
        QCOMPARE(w.var_input.get(), QString());
        // The default output folder is out_slices under the current directory, with symlinks
        // resolved and native separators.
        QCOMPARE(
            w.var_outdir.get(),
            QDir::toNativeSeparators(
                QDir(QFileInfo(QDir::currentPath()).canonicalFilePath()).filePath("out_slices")));
        QCOMPARE(w.var_seconds.get(), QString("3"));
        QCOMPARE(w.var_ext.get(), QString("ts"));
        QCOMPARE(w.var_prefix.get(), QString());
        QCOMPARE(w.var_random.get(), false);
        QCOMPARE(w.var_make_m3u8.get(), true);
        QCOMPARE(w.var_playlist_name.get(), QString("playlist.m3u8"));
        QCOMPARE(w.var_strict.get(), true);
        QVERIFY(w.btn_start->isEnabled());
        QVERIFY(!w.btn_stop->isEnabled());
        QVERIFY(w.ent_prefix->isEnabled());
        QVERIFY(w.ent_playlist->isEnabled());
        QCOMPARE(w.btn_start->text(), QString("开始切片"));
        QCOMPARE(w.btn_stop->text(), QString("停止"));
        QVERIFY(!w.txt->isReadOnly());
        QCOMPARE(w.txt->lineWrapMode(), QPlainTextEdit::NoWrap);
    }

    void layout_reads_in_order_and_is_accessible()
    {
        Window win;
        win.w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win.w));
        // Tab order follows the rows.
        QStringList chain;
        QWidget *first = win.find<QWidget>("ent_input");
        QWidget *it = first;
        // Walks the focus chain once around from the first entry, keeping only widgets reached by
        // Tab; unnamed ones appear as class names, so a stray widget shows in the failure message.
        do {
            if (it->focusPolicy() & Qt::TabFocus)
                chain << (it->objectName().isEmpty() ? it->metaObject()->className()
                                                     : it->objectName());
            it = it->nextInFocusChain();
        } while (it && it != first);
        QCOMPARE(chain,
                 (QStringList{"ent_input",
                              "btn_pick_input",
                              "ent_outdir",
                              "btn_pick_outdir",
                              "ent_seconds",
                              "ent_ext",
                              "ent_prefix",
                              "chk_random",
                              "chk_m3u8",
                              "ent_playlist",
                              "chk_strict",
                              "ent_ffmpeg",
                              "btn_pick_ffmpeg",
                              "btn_start",
                              "btn_stop",
                              "btn_open_outdir",
                              "btn_clear_log",
                              "txt"}));
        // Each entry and the log carry the accessible name given here.
        const QList<std::pair<const char *, const char *>> names{{"ent_input", "视频文件"},
                                                                 {"ent_outdir", "输出目录"},
                                                                 {"ent_seconds", "时长(秒)"},
                                                                 {"ent_ext", "扩展名"},
                                                                 {"ent_prefix", "输出前缀"},
                                                                 {"ent_playlist", "文件名"},
                                                                 {"ent_ffmpeg", "ffmpeg"},
                                                                 {"txt", "日志"}};
        for (const auto &[object, name] : names)
            QCOMPARE(win.find<QWidget>(object)->accessibleName(), QString::fromUtf8(name));
        // Every label ending in a full-width colon must have a buddy widget set; the failure
        // message names the label.
        for (QLabel *label : win.w.findChildren<QLabel *>())
            if (label->text().endsWith(QStringLiteral("：")))
                QVERIFY2(label->buddy(), qPrintable(label->text()));

        // Widths in characters: ten '0's fit into the duration entry, and it does not stretch.
        auto *seconds = win.find<QLineEdit>("ent_seconds");
        // Ten '0's measured in the entry's own font; the entry must hold them and stay under twice
        // that width.
        const int ten = seconds->fontMetrics().horizontalAdvance(QString(10, '0'));
        QVERIFY(seconds->width() >= ten);
        QVERIFY(seconds->width() < ten * 2);
        // Growing the window widens the stretching entries and the log, not the fixed ones.
        const int input_width = win.find<QWidget>("ent_input")->width();
        const int log_height = win.w.txt->height();
        // The window grows by up to 260 by 220 pixels; most of the width must go to the input
        // entry and most of the height to the log.
        win.w.resize(1200, 900);
        // QTRY waits for the layout to apply the new size, which happens on later events.
        QTRY_VERIFY(win.find<QWidget>("ent_input")->width() > input_width + 200);
        QVERIFY(win.w.txt->height() > log_height + 150);
        QVERIFY(seconds->width() < ten * 2);
        // "清空日志" stands at the right end of the strip.
        auto *clear = win.find<QPushButton>("btn_clear_log");
        // The clear button's right edge lies within 40 pixels of the window's.
        QVERIFY(clear->geometry().right() > win.w.width() - 40);
        // The progress bar begins to the right of the open-folder button.
        QVERIFY(win.w.progress_bar->geometry().left()
                > win.find<QWidget>("btn_open_outdir")->geometry().right());
    }

    void ffmpeg_is_detected_or_the_hint_is_logged()
    {
        {
            // PATH holds only a folder with no programs in it, so no ffmpeg can be found on it.
            ScopedEnv path("PATH", m_dir.filePath("empty").toLocal8Bit());
            Window win;
            // Detection has already run when construction ends; finding nothing leaves the entry
            // empty and logs the hint.
            QCOMPARE(win.w.var_ffmpeg.get(), QString());
#ifdef Q_OS_WIN
            // Without the zip's ffmpeg, its README, beside the program, says how to get one.
            const QString readme
                = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + "/README.txt");
            // On Windows a second line names README.txt beside the program, in native separators.
            QCOMPARE(win.log(),
                     hint + "\n怎样安装 ffmpeg，请看程序所在文件夹里的 README.txt：" + readme
                         + "\n");
#else
            QCOMPARE(win.log(), hint + "\n");
#endif
        }
        const QString bin = m_dir.filePath("bin");
        // A scripted program with no steps is enough to be found on PATH.
        const QString ffmpeg = fake_program(bin, "ffmpeg", {});
        ScopedEnv path("PATH", QDir::toNativeSeparators(bin).toLocal8Bit());
        Window win;
        // The entry receives exactly the path fake_program returned, and the log names it.
        QCOMPARE(win.w.var_ffmpeg.get(), ffmpeg);
        // Which one, for a user who has another beside the program.
        QCOMPARE(win.log(), "已找到 ffmpeg：" + ffmpeg + "\n");
    }

    void switches_grey_out_entries_but_keep_their_text()
    {
        Window win;
        win.w.var_prefix.set("keep me");
        // click() emits the same signals as a user click, so the prefix entry is greyed out; its
        // text stays as it was.
        win.find<QCheckBox>("chk_random")->click();
        QVERIFY(win.w.var_random.get());
        QVERIFY(!win.w.ent_prefix->isEnabled());
        QCOMPARE(win.w.var_prefix.get(), QString("keep me"));
        win.find<QCheckBox>("chk_random")->click();
        QVERIFY(win.w.ent_prefix->isEnabled());
        win.find<QCheckBox>("chk_m3u8")->click();
        QVERIFY(!win.w.var_make_m3u8.get());
        QVERIFY(!win.w.ent_playlist->isEnabled());
        QCOMPARE(win.w.var_playlist_name.get(), QString("playlist.m3u8"));
        // The strict switch has no action of its own.
        win.find<QCheckBox>("chk_strict")->click();
        // Unticking strict changes neither of the two entries that the other switches control.
        QVERIFY(!win.w.var_strict.get());
        QVERIFY(win.w.ent_prefix->isEnabled() && !win.w.ent_playlist->isEnabled());
    }

    void choosers()
    {
        Window win;
        // Answers are used one per dialog, in order; the empty one acts as a cancelled chooser.
        win.dialogs->answers = {"/v/first.clip.mp4", "/v/second.mp4", ""};
        win.w.pick_input();
        QCOMPARE(win.w.var_input.get(), QString("/v/first.clip.mp4"));
        // The prefix is the file name without its last suffix: "first.clip.mp4" gives
        // "first.clip".
        QCOMPARE(win.w.var_prefix.get(), QString("first.clip"));
        win.w.pick_input();
        QCOMPARE(win.w.var_input.get(), QString("/v/second.mp4"));
        QCOMPARE(win.w.var_prefix.get(), QString("first.clip")); // a filled prefix stays
        win.w.pick_input();                                      // cancelled
        QCOMPARE(win.w.var_input.get(), QString("/v/second.mp4"));
        // asked keeps every dialog in the order it was raised, so entry 0 is the first input
        // chooser.
        QCOMPARE(win.dialogs->asked[0].title, QString("选择视频文件"));
#ifdef Q_OS_WIN
        // "*.*" is every file on Windows, and ffmpeg is chosen among programs.
        const QString all = "All (*.*)", programs = "Executable (*.exe)";
#else
        // Every file must stay choosable: "*.*" would hide names without a dot off Windows.
        const QString all = "All (*)", programs = all;
#endif
        // For a file chooser the recorded text is its filter string.
        QCOMPARE(win.dialogs->asked[0].text,
                 "Video (*.mp4 *.mkv *.mov *.avi *.flv *.webm);;" + all);

        // Four answers for four choosers: an output folder, a cancel, an ffmpeg path, a cancel.
        win.dialogs->answers = {"/chosen/out", "", "/opt/ffmpeg", ""};
        win.w.pick_outdir();
        QCOMPARE(win.w.var_outdir.get(), QString("/chosen/out"));
        win.w.pick_outdir();
        QCOMPARE(win.w.var_outdir.get(), QString("/chosen/out"));
        win.w.pick_ffmpeg();
        QCOMPARE(win.w.var_ffmpeg.get(), QString("/opt/ffmpeg"));
        win.w.pick_ffmpeg();
        QCOMPARE(win.w.var_ffmpeg.get(), QString("/opt/ffmpeg"));
        // The three input choosers took entries 0 to 2, so the first output-folder chooser is
        // entry 3 and the second ffmpeg chooser entry 5.
        QCOMPARE(win.dialogs->asked[3].title, QString("选择输出目录"));
        QCOMPARE(win.dialogs->asked[5].title, QString("选择 ffmpeg"));
        QCOMPARE(win.dialogs->asked[5].text, programs);
    }

    void log_line_feed_rules()
    {
        Window win;
        win.w.clear_log();
        // _log follows the same rules as the log view: a missing final line feed is added, one
        // already there is kept, and an empty text gives an empty line.
        win.w._log("abc");
        win.w._log("ends\n");
        win.w._log("");
        win.w._log("\nafter a gap");
        QCOMPARE(win.log(), QString("abc\nends\n\n\nafter a gap\n"));
        win.w.clear_log();
        QCOMPARE(win.log(), QString());
    }

    void queue_from_another_thread_arrives_in_order()
    {
        Window win;
        win.w.clear_log();
        const int n = 20000;
        // job().log is called from a thread other than the UI thread; every line must still reach
        // the view in order.
        std::thread producer([&] {
            for (int i = 0; i < n; ++i)
                win.w.job().log(QString::number(i));
        });
        // QTRY runs the event loop, which delivers the queued lines to the view.
        QTRY_VERIFY_WITH_TIMEOUT(win.log().count('\n') == n, patience_ms);
        // The thread captures win by reference, so it is joined before win goes out of scope.
        producer.join();
        // The final line feed leaves an empty last element after splitting, so only the first n
        // are compared.
        const QStringList lines = win.log().split('\n');
        for (int i = 0; i < n; ++i)
            QCOMPARE(lines[i], QString::number(i));
        // The view follows the end.
        auto *bar = win.w.txt->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
    }

    void open_outdir()
    {
        const QString bin = m_dir.filePath("opener-bin");
        const QString record = m_dir.filePath("opened.txt");
        Window win;
        {
            // While opener exists, every folder the window asks to have opened is written into
            // record.
            FakeFolderOpener opener(bin, record);
            // A path made only of spaces opens nothing and shows no dialog.
            win.w.var_outdir.set("   ");
            win.w.open_outdir();
            QVERIFY(win.dialogs->asked.isEmpty());
            QVERIFY(!QFile::exists(record));

            // A missing nested folder is created before it is opened.
            const QString missing = m_dir.filePath("to be opened/deep");
            win.w.var_outdir.set(missing);
            win.w.open_outdir();
            QVERIFY(QFileInfo(missing).isDir());
            // QTRY allows the record to be written after open_outdir has returned.
            QTRY_COMPARE(read_file(record), QDir::toNativeSeparators(missing) + "\n");
            QVERIFY(win.dialogs->asked.isEmpty());

            // A folder under a regular file cannot be made, and no dialog is shown for it either.
            win.w.var_outdir.set(m_clip + "/under-a-file");
            win.w.open_outdir();
            QVERIFY(win.dialogs->asked.isEmpty());
        }
        // This opener points at the folder with no programs in it, so opening fails and the error
        // dialog appears.
        FakeFolderOpener broken(m_dir.filePath("empty"), {});
        win.w.var_outdir.set(m_dir.filePath("another"));
        win.w.open_outdir();
        QCOMPARE(win.dialogs->asked.size(), 1);
        QCOMPARE(win.dialogs->asked[0].kind, QString("error"));
        QCOMPARE(win.dialogs->asked[0].title, QString("错误"));
#ifdef Q_OS_WIN
        QVERIFY(win.dialogs->asked[0].text.startsWith("无法打开目录："));
        // Longer than the seven-character prefix, so some reason follows it.
        QVERIFY(win.dialogs->asked[0].text.size() > 7);
#else
        // Not the system's "No such file or directory": what is missing, and where it comes from.
        QCOMPARE(win.dialogs->asked[0].text,
                 QString("无法打开目录：没有找到 xdg-open，请安装 xdg-utils。"));
#endif
    }

    void a_bad_form_shows_its_error_and_logs_nothing()
    {
        Window win;
        win.w.clear_log();
        // With no input file, validation fails before anything is logged and the start button
        // stays enabled.
        win.w.var_input.set("");
        win.w.start();
        QCOMPARE(win.dialogs->asked.size(), 1);
        QCOMPARE(win.dialogs->asked[0].kind, QString("error"));
        QCOMPARE(win.dialogs->asked[0].title, QString("错误"));
        QCOMPARE(win.dialogs->asked[0].text, QString("请先选择一个存在的视频文件。"));
        QCOMPARE(win.log(), QString());
        QVERIFY(win.w.btn_start->isEnabled());
        // A corrected playlist name shows in the field.
        fill_form(win, ffmpeg_program(), m_dir.filePath("form"));
        win.w.var_playlist_name.set("list");
        // A zero duration fails validation, and the failure leaves the playlist name as it was
        // typed.
        win.w.var_seconds.set("0");
        win.w.start();
        QCOMPARE(win.dialogs->asked.back().text,
                 QString("切片时长必须是大于 0 的数字，例如 2 或 3。"));
        QCOMPARE(win.w.var_playlist_name.get(), QString("list"));
        win.w.var_seconds.set("1");
        // Once the form is valid, _validate returns true and writes the corrected name back,
        // ".m3u8" appended.
        QVERIFY(win.w._validate());
        QCOMPARE(win.w.var_playlist_name.get(), QString("list.m3u8"));
    }

    void a_real_job_logs_its_command_and_finishes()
    {
        Window win;
        win.w.clear_log();
        // A space in the output folder's name must not break the job.
        const QString out = m_dir.filePath("job out");
        const QString ffmpeg = ffmpeg_program();
        fill_form(win, ffmpeg, out);
        // A prefix with a space causes the single warning checked below.
        win.w.var_prefix.set("my clip");
        QSignalSpy finished(&win.w, &SimpleSlicerGUI::job_finished);
        win.w.start();
        // While the job runs, Start is disabled and Stop enabled.
        QVERIFY(!win.w.btn_start->isEnabled());
        QVERIFY(win.w.btn_stop->isEnabled());
        QVERIFY(finished.wait(patience_ms));
        // The first argument of job_finished is true for a successful job.
        QCOMPARE(finished.front().front().toBool(), true);
        const QStringList lines = win.log().split('\n');
        QCOMPARE(lines[0], QString("执行命令："));
        // The logged command is the ffmpeg path, the input in native separators, then the
        // strict-mode options. Both -hls_time 1.0 and the n_forced*1.0 keyframe expression come
        // from the one-second duration, and the segment name joins the prefix, an underscore, five
        // digits and "ts". Paths containing spaces appear unquoted.
        QCOMPARE(lines[1],
                 ffmpeg + " -y -i " + QDir::toNativeSeparators(m_clip)
                     + " -map 0:v:0 -map 0:a:0? -dn -sn -c:v libx264 -preset veryfast "
                       "-crf 23 -g 25 -keyint_min 25 -sc_threshold 0 -force_key_frames "
                       "expr:gte(t,n_forced*1.0) -c:a aac -ac 2 -ar 48000 -f hls "
                       "-hls_time 1.0 -hls_playlist_type vod -hls_flags "
                       "independent_segments -hls_segment_filename my clip_%05d.ts "
                       "playlist.m3u8");
        // A row of 90 hyphens separates the command from ffmpeg's output.
        QCOMPARE(lines[2], QString(90, '-'));
        QVERIFY(win.log().contains("\n完成：切片已保存到 " + QDir::toNativeSeparators(out)
                                   + "\nm3u8：playlist.m3u8\n检查：共 3 个切片"));
        // The only warning is for the space in "my clip".
        QCOMPARE(win.log().count("警告："), 1);
        // The warning quotes the first segment's name.
        QVERIFY(
            win.log().contains("\n警告：切片名含有空格或非 ASCII 字符（如 “my clip_00000.ts”）"));
        QCOMPARE(win.dialogs->asked.size(), 1);
        QCOMPARE(win.dialogs->asked[0].kind, QString("information"));
        QCOMPARE(win.dialogs->asked[0].title, QString("完成"));
        QCOMPARE(win.dialogs->asked[0].text, QString("切片完成。"));
        QVERIFY(win.w.btn_start->isEnabled());
        QVERIFY(!win.w.btn_stop->isEnabled());
        // A finished job leaves the bar full and reading "100%".
        QCOMPARE(win.w.progress_bar->value(), 100);
        QCOMPARE(win.w.progress_bar->format(), QString("100%"));
        // The three-second clip cut at one second gives three segment files.
        QCOMPARE(QDir(out).entryList({"my clip_*.ts"}).size(), 3);
    }

    // Copy mode asks ffprobe once, for what the source holds; an ffprobe that tells nothing
    // leaves the job as it was.
    void copy_mode_probes_only_the_source()
    {
        // An ffprobe on PATH that leaves a mark when it runs.
        const QString bin = m_dir.filePath("probe-bin");
        const QString mark = m_dir.filePath("probed");
        // The steps make the file at mark whenever this ffprobe runs.
        fake_program(bin, "ffprobe", {"file", mark, "x"});
        // The folder goes first on PATH and the old PATH follows, so this ffprobe is found ahead
        // of any other.
        ScopedEnv path("PATH",
                       (QDir::toNativeSeparators(bin) + QDir::listSeparator() + qgetenv("PATH"))
                           .toLocal8Bit());
        Window win;
        // This ffmpeg exits with status 0 without writing anything.
        fill_form(win, fake_ffmpeg("quiet-ffmpeg", {"exit", "0"}), m_dir.filePath("copy"));
        win.w.var_strict.set(false);
        QSignalSpy finished(&win.w, &SimpleSlicerGUI::job_finished);
        win.w.start();
        QVERIFY(finished.wait(patience_ms));
        // The mark exists, so ffprobe ran for the copy job.
        QVERIFY(QFile::exists(mark));
        // This stand-in writes nothing, so the job fails; the command line is still the one it was.
        QVERIFY(!win.log().contains(" -pix_fmt "));
        // The mark is removed so the next run shows whether ffprobe runs again.
        QVERIFY(QFile::remove(mark));
        win.w.var_strict.set(true);
        win.w.start();
        QVERIFY(finished.wait(patience_ms));
        // The strict job runs ffprobe too.
        QVERIFY(QFile::exists(mark));
    }

    // A file with sound and no picture: the job says so in Chinese and ends before ffmpeg is
    // started, in either mode, and the output folder stays empty.
    void an_input_without_video_is_refused_before_anything_starts()
    {
        const QString tone = m_dir.filePath("tone only.mp4");
        // ffmpeg's lavfi sine source gives two seconds of AAC audio with no video stream.
        QVERIFY(run_ffmpeg(
            m_dir.path(),
            {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac", tone}));
        for (const bool strict : {false, true}) {
            Window win;
            const QString out = m_dir.filePath(QString("tone out %1").arg(strict));
            run_by_hand(win, tone, out, strict);
            // run_by_hand's QVERIFY returns only from run_by_hand, so the slot checks for a
            // failure here and stops.
            if (QTest::currentTestFailed())
                return;
            // The log holds nothing but the refusal; no command line means ffmpeg was never
            // started.
            QCOMPARE(
                win.log(),
                QString("\n失败：这个文件里没有视频，只有音频，切不出视频切片。请选择含有视频的"
                        "文件。\n"));
            QCOMPARE(win.dialogs->asked[0].kind, QString("warning"));
            QCOMPARE(win.dialogs->asked[0].text,
                     QString("任务未成功完成（可能停止或出错），请查看日志。"));
            // The output folder is made even so; the listing includes hidden and system entries,
            // so no leftover file is missed.
            QVERIFY(QFileInfo(out).isDir());
            QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                         | QDir::System),
                     QStringList());
            QVERIFY(win.w.btn_start->isEnabled());
            QVERIFY(!win.w.btn_stop->isEnabled());
        }
    }

    // A phone's portrait clip: MPEG-TS cannot carry its rotation, so a copy job's log says the
    // segments play on their side and names the window's check box; strict mode rotates while
    // it encodes and says nothing of it.
    void a_rotated_source_is_warned_of_in_copy_mode_data()
    {
        QTest::addColumn<bool>("strict");
        QTest::newRow("copy") << false;
        QTest::newRow("strict") << true;
    }
    void a_rotated_source_is_warned_of_in_copy_mode()
    {
        QFETCH(bool, strict);
        // ffmpeg turns the picture upright with its transpose filter.
        if (const QString lacking = ffmpeg_lacks("filter:transpose"); strict && !lacking.isEmpty())
            QSKIP(qPrintable("this ffmpeg lacks " + lacking));
        const QString rotated = m_dir.filePath("portrait.mp4");
        // The rotated clip is made once and reused by the second data row.
        if (!QFile::exists(rotated))
            QVERIFY(run_ffmpeg(m_dir.path(), rotated_copy(m_clip, rotated)));
        Window win;
        const QString out = m_dir.filePath(QString("portrait out %1").arg(strict));
        run_by_hand(win, rotated, out, strict);
        if (QTest::currentTestFailed())
            return;
        // A warning does not turn a finished job into a failed one.
        QCOMPARE(win.dialogs->asked[0].kind, QString("information"));
        QVERIFY(win.log().contains("\n检查：共 3 个切片"));
        // Only lines that begin with the warning prefix are kept.
        const QStringList warnings = win.log().split('\n').filter(QRegularExpression("^警告："));
        if (strict) {
            QCOMPARE(warnings, QStringList());
        } else {
            QCOMPARE(
                warnings,
                QStringList{"警告：源视频带有 90° 的旋转信息，MPEG-TS 切片存不下它：复制模式的"
                            "切片在所有播放器里都会横着播放。请勾选“更接近严格按秒切”（严格模式）"
                            "重新切片，画面会转正。"});
        }
        // Both modes cut three segments.
        QCOMPARE(QDir(out).entryList({"*.ts"}).size(), 3);
        // What the warning is about: the 160x120 clip stands upright only when re-encoded. (A
        // segment's program lists its stream again.)
        const QString size = ffprobe({"-v",
                                      "error",
                                      "-select_streams",
                                      "v:0",
                                      "-show_entries",
                                      "stream=width,height",
                                      "-of",
                                      "csv=p=0",
                                      QDir(out).filePath("portrait_00000.ts")})
                                 .section('\n', 0, 0);
        // ffprobe prints the first video stream's width and height; copy mode keeps the stored 160
        // by 120, strict mode re-encodes it upright as 120 by 160.
        QCOMPARE(size, QString(strict ? "120,160" : "160,120"));
    }

    void an_unstartable_ffmpeg_returns_the_window_to_idle()
    {
        Window win;
        win.w.clear_log();
        // The file is given as ffmpeg, but the job cannot start it; it logs one exception line and
        // ends with the warning dialog.
        const QString not_exec = write_file(m_dir.path(), "ffmpeg-not-exec", "data", false);
        fill_form(win, not_exec, m_dir.filePath("unstartable"));
        win.w.var_strict.set(false);
        QSignalSpy finished(&win.w, &SimpleSlicerGUI::job_finished);
        win.w.start();
        QVERIFY(finished.wait(patience_ms));
        QCOMPARE(win.log().count("异常："), 1);
        QCOMPARE(win.dialogs->asked.back().kind, QString("warning"));
        QCOMPARE(win.dialogs->asked.back().title, QString("结束"));
        QCOMPARE(win.dialogs->asked.back().text,
                 QString("任务未成功完成（可能停止或出错），请查看日志。"));
        QVERIFY(win.w.btn_start->isEnabled());
        QVERIFY(!win.w.btn_stop->isEnabled());
    }

    void stop_during_a_job()
    {
        Window win;
        win.w.show();
        QVERIFY(QTest::qWaitForWindowActive(&win.w));
        win.w.clear_log();
        win.w.job().set_options({500, 40, 10000});
        // The program ignores a termination request, prints "working" and then sleeps.
        fill_form(win,
                  fake_ffmpeg("stubborn-ffmpeg", {"ignore-term", "say", "working", "sleep"}),
                  m_dir.filePath("stop"));
        win.w.var_strict.set(false);
        QSignalSpy finished(&win.w, &SimpleSlicerGUI::job_finished);
        win.w.start();
        // Stop is pressed only once the program is running and has printed.
        QTRY_VERIFY(win.log().contains("working\n"));
        win.find<QPushButton>("btn_stop")->click();
        // Stop logs its line at once and leaves both buttons disabled until the job ends.
        QVERIFY(win.log().endsWith("正在停止 ffmpeg...\n"));
        QVERIFY(!win.w.btn_stop->isEnabled());
        QVERIFY(!win.w.btn_start->isEnabled());
        // The child ignores the request; Stop again from the keyboard while it is ending shows
        // nothing more.
        for (int i = 0; i < 2; ++i)
            QTest::keyClick(win.find<QCheckBox>("chk_strict"), Qt::Key_Period, Qt::ControlModifier);
        // Ctrl+. was pressed twice; the job is still running because the program ignored the
        // request, and the count below shows the stopping line was logged once.
        QVERIFY(win.w.job_running());
        // The job still ends within patience_ms, although the program ignored the first request.
        QVERIFY(finished.wait(patience_ms));
        QVERIFY(win.log().contains("正在停止 ffmpeg...\n\n任务已停止。\n"));
        QCOMPARE(win.log().count("正在停止 ffmpeg..."), 1);
        QCOMPARE(win.dialogs->asked.back().kind, QString("warning"));
        QVERIFY(win.w.btn_start->isEnabled());
    }

    void progress_follows_recorded_ffmpeg_output()
    {
        // Record what a real ffmpeg prints while slicing, then replay it through the window.
        const QString recorded = m_dir.filePath("recorded.txt");
        {
            QProcess p;
            // ffmpeg writes its progress to standard error; merging the channels records it
            // together with everything else.
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.setWorkingDirectory(m_dir.path());
            p.start(ffmpeg_program(),
                    {"-y",
                     "-i",
                     m_clip,
                     "-c",
                     "copy",
                     "-f",
                     "segment",
                     "-segment_time",
                     "1",
                     "rec_%05d.ts"});
            QVERIFY(p.waitForFinished(patience_ms));
            QFile f(recorded);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(p.readAll());
        }
        // Its last progress line, moved back to half way, so that time is left.
        QString text = read_file(recorded);
        // The recording must show the clip's 3.00 second duration, on which the expected
        // percentage rests.
        QVERIFY(text.contains("Duration: 00:00:03.00"));
        // The last "frame=" begins ffmpeg's final progress line.
        const qsizetype at = text.lastIndexOf("frame=");
        QVERIFY(at > 0);
        QString last = text.mid(at);
        // 1.50 of 3.00 seconds gives the expected 50 percent.
        last.replace(QRegularExpression("time=\\S+"), "time=00:00:01.50");
        last.replace(QRegularExpression("speed=\\s*\\S+"), "speed=2.00x");
        // Everything before the last progress line is kept as recorded.
        text = text.left(at) + last;
        QFile f(recorded);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        f.close();
        const int expected = 50;

        // The program prints the recording and then sleeps, so the job is still running while the
        // bar is read.
        const QString replay = fake_ffmpeg("replay-ffmpeg", {"cat", recorded, "sleep"});
        Window win;
        win.w.job().set_options({500, 40, 10000});
        fill_form(win, replay, m_dir.filePath("replay"));
        win.w.var_strict.set(false);
        QSignalSpy finished(&win.w, &SimpleSlicerGUI::job_finished);
        win.w.start();
        // QTRY waits while the replayed output is read and parsed.
        QTRY_COMPARE(win.w.progress_bar->value(), expected);
        // The text says how far, how long is left and how fast ffmpeg goes.
        QTRY_VERIFY2(win.w.progress_bar->format().startsWith(QString("%1%  剩余 ").arg(expected)),
                     qPrintable(win.w.progress_bar->format()));
        // 1.5 s of media left at twice real time.
        QCOMPARE(win.w.progress_bar->format(), QString("50%  剩余 0:01  2.0 倍速"));
        win.w.stop();
        QVERIFY(finished.wait(patience_ms));
        // A stopped job's bar says so, where it stood.
        QCOMPARE(win.w.progress_bar->format(), QString("已停止"));
        // Stopping keeps the percentage reached.
        QCOMPARE(win.w.progress_bar->value(), expected);

        // A new job starts from nothing and, until a length is known, shows the time spent.
        win.w.var_ffmpeg.set(
            fake_ffmpeg("silent-ffmpeg", {"say", "hello", "pause", "300", "exit", "1"}));
        win.w.start();
        // The new job resets the bar to 0; with no duration read yet, it shows the time spent.
        QCOMPARE(win.w.progress_bar->value(), 0);
        QCOMPARE(win.w.progress_bar->format(), QString("已用 0:00"));
        QVERIFY(finished.wait(patience_ms));
        // Exit status 1 makes the bar read "失败".
        QCOMPARE(win.w.progress_bar->format(), QString("失败"));
    }

    void drops_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("local file") << QList<QUrl>{QUrl::fromLocalFile("CLIP")} << true;
        QTest::newRow("folder") << QList<QUrl>{QUrl::fromLocalFile("DIR")} << false;
        QTest::newRow("remote") << QList<QUrl>{QUrl("https://example.com/a.mp4")} << false;
        // Two files in one drop are refused, even when both are the sample clip.
        QTest::newRow("two files")
            << QList<QUrl>{QUrl::fromLocalFile("CLIP"), QUrl::fromLocalFile("CLIP")} << false;
    }
    void drops()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, accepted);
        // Local URLs ending in CLIP become the sample clip and any other local URL becomes the
        // shared folder, paths that exist only once initTestCase has run.
        for (QUrl &u : urls)
            if (u.isLocalFile())
                u = QUrl::fromLocalFile(u.toLocalFile().endsWith("CLIP") ? m_clip : m_dir.path());
        Window win;
        QMimeData mime;
        mime.setUrls(urls);
        // The drag enter is sent straight to the window; accepting it is what lets the drop
        // follow.
        QDragEnterEvent enter(
            QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&win.w, &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&win.w, &drop);
        QCOMPARE(drop.isAccepted(), accepted);
        // An accepted drop fills the input in native separators and the prefix from the file's
        // base name.
        const QString clip = QDir::toNativeSeparators(m_clip);
        QCOMPARE(win.w.var_input.get(), accepted ? clip : QString());
        QCOMPARE(win.w.var_prefix.get(), accepted ? QString("clip") : QString());

        // Landing on an entry or the log is the same as landing on the window, never pasted text.
        mime.setText("pasted");
        // A drop on the output entry or on the log's viewport, the widget that receives drag
        // events in a scroll area, must behave as a drop on the window.
        for (QWidget *target :
             {static_cast<QWidget *>(win.find<QLineEdit>("ent_outdir")), win.w.txt->viewport()}) {
            // Both fields are emptied before each target, so each drop is judged on its own.
            win.w.var_input.set({});
            win.w.var_prefix.set({});
            const QString outdir = win.w.var_outdir.get();
            QDragEnterEvent over(
                QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &over);
            QCOMPARE(over.isAccepted(), accepted);
            QDropEvent onto(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &onto);
            QCOMPARE(win.w.var_input.get(), accepted ? clip : QString());
            // The output folder entry keeps its text; the drop never goes into it.
            QCOMPARE(win.w.var_outdir.get(), outdir);
            QVERIFY(!win.log().contains("pasted"));
        }

        // Dropped on the ffmpeg entry, a file is the ffmpeg to use, not the video.
        win.w.var_input.set({});
        // The current ffmpeg path is kept to show that a refused drop leaves it unchanged.
        const QString ffmpeg = win.w.var_ffmpeg.get();
        auto *entry = win.find<QLineEdit>("ent_ffmpeg");
        QDragEnterEvent over(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(entry, &over);
        QCOMPARE(over.isAccepted(), accepted);
        QDropEvent onto(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(entry, &onto);
        // An accepted drop on the ffmpeg entry sets the ffmpeg path and leaves the input empty.
        QCOMPARE(win.w.var_ffmpeg.get(), accepted ? clip : ffmpeg);
        QCOMPARE(win.w.var_input.get(), QString());
    }

    void the_keyboard_alone_runs_and_stops_a_job()
    {
        Window win;
        win.w.show();
        QVERIFY(QTest::qWaitForWindowActive(&win.w));
        win.w.job().set_options({500, 40, 10000});
        const QString out = m_dir.filePath("keys");
        fill_form(win, fake_ffmpeg("keys-ffmpeg", {"say", "working", "sleep"}), out);
        win.w.var_strict.set(false);
        QSignalSpy finished(&win.w, &SimpleSlicerGUI::job_finished);

        // Return in any entry starts the job, as the button does.
        auto *seconds = win.find<QLineEdit>("ent_seconds");
        seconds->setFocus();
        // Return in the duration entry starts the job as the start button does.
        QTest::keyClick(seconds, Qt::Key_Return);
        QVERIFY(win.w.job_running());
        QVERIFY(!win.w.btn_start->isEnabled());
        QTRY_VERIFY(win.log().contains("working\n"));
        // No single stray key stops it; Ctrl+. does.
        auto *strict = win.find<QCheckBox>("chk_strict");
        strict->setFocus();
        // Escape, '.', S and Q without modifiers, sent to the focused check box, leave the job
        // running.
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Period, Qt::Key_S, Qt::Key_Q})
            QTest::keyClick(strict, key);
        QVERIFY(win.w.job_running());
        // Ctrl+. stops the job and disables Stop at once.
        QTest::keyClick(strict, Qt::Key_Period, Qt::ControlModifier);
        QVERIFY(!win.w.btn_stop->isEnabled());
        QVERIFY(finished.wait(patience_ms));
        // takeFirst removes this emission, and false shows the stopped job counts as unsuccessful.
        QCOMPARE(finished.takeFirst().front().toBool(), false);

        // Ctrl+Return starts it from anywhere, a check box included.
        QTest::keyClick(strict, Qt::Key_Return, Qt::ControlModifier);
        // Ctrl+Return pressed on the check box has started the job by the time keyClick returns.
        QVERIFY(win.w.job_running());
        QTest::keyClick(strict, Qt::Key_Period, Qt::ControlModifier);
        QVERIFY(finished.wait(patience_ms));

        // Ctrl+L empties the log; Ctrl+O makes and opens the output folder.
        QVERIFY(!win.log().isEmpty());
        // Ctrl+L empties the log at once.
        QTest::keyClick(strict, Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(win.log(), QString());
        const QString fresh = m_dir.filePath("opened by keys");
        const QString record = m_dir.filePath("opened-by-keys.txt");
        {
            FakeFolderOpener opener(m_dir.filePath("keys-opener"), record);
            win.w.var_outdir.set(fresh);
            // Ctrl+O makes the missing folder and opens it.
            QTest::keyClick(strict, Qt::Key_O, Qt::ControlModifier);
            QVERIFY(QFileInfo(fresh).isDir());
            QTRY_COMPARE(read_file(record), QDir::toNativeSeparators(fresh) + "\n");
        }

        // Each button says its keys.
        QVERIFY(win.w.btn_start->toolTip().contains(
            QKeySequence(Qt::CTRL | Qt::Key_Return).toString(QKeySequence::NativeText)));
        // NativeText gives each shortcut as the platform shows it, so the tooltip matches what the
        // user reads.
        QVERIFY(win.w.btn_stop->toolTip().contains(
            QKeySequence(Qt::CTRL | Qt::Key_Period).toString(QKeySequence::NativeText)));
        QVERIFY(
            win.find<QPushButton>("btn_open_outdir")
                ->toolTip()
                .contains(QKeySequence(Qt::CTRL | Qt::Key_O).toString(QKeySequence::NativeText)));
        QVERIFY(
            win.find<QPushButton>("btn_clear_log")
                ->toolTip()
                .contains(QKeySequence(Qt::CTRL | Qt::Key_L).toString(QKeySequence::NativeText)));
        // The visible texts stay as they are, without mnemonics.
        QCOMPARE(win.w.btn_start->text(), QString("开始切片"));
        QCOMPARE(win.find<QPushButton>("btn_clear_log")->text(), QString("清空日志"));
    }

    void a_screen_reader_can_tell_every_control_apart()
    {
        Window win;
        win.w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win.w));
        // Reads a text through Qt's accessibility interface, or an empty string when the widget
        // has none.
        const auto read = [](QWidget *w, QAccessible::Text what) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
            return iface ? iface->text(what) : QString();
        };
        QStringList names;
        // Every widget reached by Tab needs a non-empty name that no other such widget shares.
        for (QWidget *w : win.w.findChildren<QWidget *>()) {
            if (!(w->focusPolicy() & Qt::TabFocus))
                continue;
            const QString name = read(w, QAccessible::Name);
            QVERIFY2(!name.isEmpty(), qPrintable(w->objectName()));
            QVERIFY2(!names.contains(name), qPrintable(name));
            names << name;
        }
        const QList<std::pair<const char *, const char *>> choosers{
            {"btn_pick_input", "选择视频文件"},
            {"btn_pick_outdir", "选择输出目录"},
            {"btn_pick_ffmpeg", "选择 ffmpeg"}};
        for (const auto &[object, name] : choosers) {
            auto *button = win.find<QPushButton>(object);
            QCOMPARE(read(button, QAccessible::Name), QString::fromUtf8(name));
            // The three buttons share the visible text and differ only in their accessible names.
            QCOMPARE(button->text(), QString("选择"));
        }
        // A group box inside another is announced by its own title.
        for (QGroupBox *group : win.w.findChildren<QGroupBox *>())
            QCOMPARE(read(group, QAccessible::Name), group->title());
        // The hints beside the entries describe them.
        const QList<std::pair<const char *, const char *>> hints{
            {"ent_ext", "（默认 ts，可改任意；网页播放建议 ts）"},
            {"ent_prefix", "（空=默认用原文件名）"},
            {"ent_playlist", "（默认 playlist.m3u8）"}};
        // The hint beside each entry is its accessible description.
        for (const auto &[object, hint] : hints)
            QCOMPARE(read(win.find<QWidget>(object), QAccessible::Description),
                     QString::fromUtf8(hint));
        // Tab leaves the log rather than typing into it.
        QVERIFY(win.w.txt->tabChangesFocus());
    }

    void the_window_never_clips_a_row_data()
    {
        QTest::addColumn<int>("points");
        QTest::newRow("9 pt") << 9;
        QTest::newRow("11 pt") << 11;
        QTest::newRow("14 pt") << 14;
    }
    void the_window_never_clips_a_row()
    {
        QFETCH(int, points);
        Window win;
        QFont font = win.w.font();
        font.setPointSize(points);
        win.w.setFont(font);
        win.w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win.w));
        // The available screen minus the frame's extra width and height is the room left for the
        // window's contents.
        const QSize screen = win.w.screen()->availableGeometry().size()
                             - (win.w.frameGeometry().size() - win.w.size());
        // Polishing the widgets for the new font settles their sizes over a few events.
        const auto expected = [&] {
            // The expected minimum is the layout's own minimum raised to at least 900 by 620 and
            // capped at the room on screen: on a large screen a layout needing 980 by 700 gives
            // 980 by 700.
            return win.w.layout()->totalMinimumSize().expandedTo(QSize(900, 620)).boundedTo(screen);
        };
        QTRY_COMPARE(win.w.minimumSize(), expected());
        win.w.resize(win.w.minimumSize());
        QTRY_COMPARE(win.w.size(), win.w.minimumSize());
        // After 50 ms more for late polish events, the minimum must not have moved.
        QTest::qWait(50);
        QCOMPARE(win.w.minimumSize(), expected());
        const QSize needed = win.w.layout()->totalMinimumSize();
        // If even the layout's minimum exceeds the screen, the window is capped to the screen and
        // some clipping is allowed.
        if (needed.width() > screen.width() || needed.height() > screen.height())
            QSKIP("this screen is too small for the font; the window fits the screen instead");
        // At that size every text shows whole.
        for (QWidget *w : win.w.findChildren<QWidget *>()) {
            // Only visible labels and buttons are checked; one smaller than its minimumSizeHint
            // would cut its text.
            if (!w->isVisible()
                || !(qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w)))
                continue;
            QVERIFY2(w->height() >= w->minimumSizeHint().height(), qPrintable(w->objectName()));
            QVERIFY2(w->width() >= w->minimumSizeHint().width(), qPrintable(w->objectName()));
        }
    }

    void a_small_screen_still_holds_the_window_data()
    {
        QTest::addColumn<bool>("placed_low");
        QTest::newRow("where the platform puts it") << false;
        // As Windows places a new window below and right of the last one.
        QTest::newRow("placed low on the screen") << true;
    }
    void a_small_screen_still_holds_the_window()
    {
        QFETCH(bool, placed_low);
        Window win;
        const QSize screen = win.w.screen()->availableGeometry().size();
        // This slot checks something only when the screen is smaller than 940 by 680.
        if (screen.width() >= 940 && screen.height() >= 680)
            QSKIP("run with a screen smaller than 940 by 680 (test_main_window_small_screen)");
        // Neither the window nor what the user may shrink it to is larger than the screen, from
        // the start and then with its frame.
        QCOMPARE(win.w.size(), QSize(940, 680).boundedTo(screen));
        // The window's top-left is moved to the screen's centre, which would put half the frame
        // off the screen unless the window moves back.
        if (placed_low)
            win.w.move(win.w.screen()->availableGeometry().center());
        win.w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win.w));
        // The frame's extra size is known only once the window is shown.
        const QSize frame = win.w.frameGeometry().size() - win.w.size();
        QTRY_VERIFY(win.w.frameGeometry().width() <= screen.width());
        QTRY_VERIFY(win.w.frameGeometry().height() <= screen.height());
        // Not only its size: the title bar and borders lie on the screen too.
        const QRect room = win.w.screen()->availableGeometry();
        // The whole frame, title bar included, must lie within the available area; the failure
        // message gives the frame's place and size.
        QTRY_VERIFY2_WITH_TIMEOUT(room.contains(win.w.frameGeometry()),
                                  qPrintable(QString("frame %1,%2 %3x%4 on %5x%6")
                                                 .arg(win.w.frameGeometry().x())
                                                 .arg(win.w.frameGeometry().y())
                                                 .arg(win.w.frameGeometry().width())
                                                 .arg(win.w.frameGeometry().height())
                                                 .arg(room.width())
                                                 .arg(room.height())),
                                  patience_ms);
        // Even the smallest size a user can shrink the window to fits on the screen with its
        // frame.
        QVERIFY(win.w.minimumSize().width() + frame.width() <= screen.width());
        QVERIFY(win.w.minimumSize().height() + frame.height() <= screen.height());
        // As large as the screen lets it be, short of the designed size.
        QCOMPARE(win.w.size(), QSize(940, 680).boundedTo(screen - frame));
    }

    void closing_mid_job_asks_first()
    {
        Window win;
        win.w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win.w));
        // With no job, the window just closes.
        QVERIFY(win.w.close());
        QVERIFY(win.dialogs->asked.isEmpty());
        win.w.show();

        win.w.job().set_options({500, 40, 10000});
        // An earlier pid file is removed, so the pid read below comes from this run.
        const QString pidfile = m_dir.filePath("closing.pid");
        QFile::remove(pidfile);
        // The program writes its pid, ignores a termination request, prints "working" and sleeps.
        fill_form(win,
                  fake_ffmpeg("closing-ffmpeg",
                              {"pidfile", pidfile, "ignore-term", "say", "working", "sleep"}),
                  m_dir.filePath("closing"));
        win.w.var_strict.set(false);
        QSignalSpy finished(&win.w, &SimpleSlicerGUI::job_finished);
        win.w.start();
        QTRY_VERIFY(win.log().contains("working\n"));
        const qint64 pid = read_file(pidfile).trimmed().toLongLong();
        QVERIFY(pid > 0);

        // Cancel: the window stays and the job runs on.
        win.dialogs->questions = {false};
        // questions are used in order; false is the answer to the close question, and close is
        // refused.
        QVERIFY(!win.w.close());
        QCOMPARE(win.dialogs->asked.size(), 1);
        QCOMPARE(win.dialogs->asked[0].kind, QString("question"));
        QCOMPARE(win.dialogs->asked[0].text, QString("任务正在进行，确定停止并退出吗？"));
        // After 300 ms the window is still shown, the job still runs and its process is still
        // alive.
        QTest::qWait(300);
        QVERIFY(win.w.isVisible());
        QVERIFY(win.w.job_running());
        QVERIFY(!process_gone(pid));

        // OK: the job is stopped as Stop does, then the window goes, with no further question.
        win.dialogs->questions = {true};
        // With true, close still returns false: the window hides only after the job has stopped.
        QVERIFY(!win.w.close());
        QVERIFY(win.w.isVisible());
        QVERIFY(finished.wait(patience_ms));
        QCOMPARE(finished.front().front().toBool(), false);
        // The window hid once the job had finished.
        QVERIFY(!win.w.isVisible());
        QVERIFY(!win.w.job_running());
        // The program's process is gone, although it ignored the termination request.
        QVERIFY(process_gone(pid));
        QVERIFY(win.log().contains("正在停止 ffmpeg...\n"));
        QVERIFY(win.log().contains("\n任务已停止。\n"));
        // Only the two close questions were asked, with no end-of-job dialog.
        QCOMPARE(win.dialogs->asked.size(), 2);
    }

    void an_end_asked_from_outside_is_a_confirmed_close_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a signal") << "signal";
#ifdef Q_OS_WIN
        QTest::newRow("the session ends") << "session";
#endif
    }
    void an_end_asked_from_outside_is_a_confirmed_close()
    {
        QFETCH(QString, how);
        Window win;
        end_politely_when_asked(win.w);
        win.w.show();
        const QString out = m_dir.filePath("ending " + how);
        fill_form(win,
                  fake_ffmpeg("ending-ffmpeg",
                              {"file", "clip_00000.ts", "data", "say", "working", "sleep"}),
                  out);
        win.w.var_strict.set(false);
        // With no playlist, the segment is the only file a finished job should leave.
        win.w.var_make_m3u8.set(false);
        // program_may_end is emitted once the window has finished putting things away.
        QSignalSpy may_end(&win.w, &SimpleSlicerGUI::program_may_end);
        win.w.start();
        QTRY_VERIFY(win.log().contains("working\n"));
        if (how == "signal") {
            // end_politely is the entry point taken when an end is requested from outside.
            win.w.end_politely();
            QVERIFY(may_end.wait(patience_ms));
        }
#ifdef Q_OS_WIN
        if (how == "session") {
            // What Windows sends every program at a logout; the program is ended as soon as
            // the second is handled, so by then everything must be put away.
            PostThreadMessageW(GetCurrentThreadId(), WM_QUERYENDSESSION, 0, 0);
            // A wParam of TRUE says the session really does end.
            PostThreadMessageW(GetCurrentThreadId(), WM_ENDSESSION, TRUE, 0);
            // By the time may_end is emitted the job is no longer running.
            QTRY_COMPARE_WITH_TIMEOUT(may_end.size(), 1, patience_ms);
            QVERIFY(!win.w.job_running());
        }
#endif
        // Asked nothing, stopped as Stop stops, the segment put away, nothing left behind.
        QVERIFY(win.dialogs->asked.isEmpty());
        // The job was stopped as Stop stops it, and no question was asked.
        QTRY_VERIFY(win.log().contains("\n任务已停止。\n"));
        // The segment written before the stop is kept with its contents.
        QCOMPARE(read_file(QDir(out).filePath("clip_00000.ts")), QString("data"));
        // No hidden ".slicer-" entries are left in the output folder.
        QCOMPARE(QDir(out).entryList({".slicer-*"}, QDir::AllEntries | QDir::Hidden),
                 QStringList());
        QVERIFY(!win.w.isVisible());
        // With no job running, at once.
        Window idle;
        QSignalSpy at_once(&idle.w, &SimpleSlicerGUI::program_may_end);
        idle.w.end_politely();
        // With no job, program_may_end is emitted before end_politely returns.
        QCOMPARE(at_once.size(), 1);
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
