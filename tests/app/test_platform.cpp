// What the platforms do differently when a job runs: how ffmpeg is started and stopped, how
// names outside ASCII reach it, and what a case-blind file system does to renaming. Each check
// holds on every platform unless it is about something only one of them has.
#include "app/log_view.h"
#include "app/main_window.h"
#include "slicing/files/safe_files.h"
#include "slicing/job/job_error.h"
#include "slicing/job/job_runner.h"
#include "slicing/job/random_names.h"
#include "slicing/job/tools.h"
#include "support/test_support.h"

#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include "slicing/files/windows_api.h"
#endif

#include <future>
#include <thread>

using namespace test_support;

namespace {

// Answers every question of the window at once and keeps the last message.
class QuietDialogs final : public UserDialogs
{
public:
    QString last;
    void error(QWidget *, const QString &, const QString &text) override { last = text; }
    void information(QWidget *, const QString &, const QString &text) override { last = text; }
    void warning(QWidget *, const QString &, const QString &text) override { last = text; }
    bool question(QWidget *, const QString &, const QString &) override { return true; }
    QString open_file(QWidget *, const QString &, const QString &) override { return {}; }
    QString choose_folder(QWidget *, const QString &) override { return {}; }
};

QStringList playlist_entries(const QString &path)
{
    QStringList names;
    for (const QString &line : read_file(path).split('\n')) {
        const QString bare = line.trimmed();
        if (!bare.isEmpty() && !bare.startsWith('#'))
            names << bare;
    }
    return names;
}

} // namespace

class TestPlatform : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

#ifdef Q_OS_WIN
    void ffmpeg_gets_no_console_window()
    {
        // Qt leaves CREATE_NO_WINDOW out when the parent has a console window of its own, and
        // the child would then share that window; the runner must add it itself. A console
        // window is what this test gives itself first (wine makes one only with a display).
        FreeConsole();
        QVERIFY(AllocConsole());
        const auto release = qScopeGuard([] { FreeConsole(); });
        if (!GetConsoleWindow())
            QSKIP("no console window here (wine makes one only with an X display)");

        // Without the flag the child is in this console: the check can tell the two apart.
        const QString plain_record = m_dir.filePath("console-plain.txt");
        QProcess plain;
        plain.start(fake_child(), {"console", plain_record});
        QVERIFY(plain.waitForFinished(patience_ms));
        QCOMPARE(read_file(plain_record), QString("shared\n"));

        const QString record = m_dir.filePath("console-job.txt");
        slicer::JobShared shared;
        slicer::JobParams job;
        job.cmd = QStringList{fake_child(), "console", record, "file", "clip_00000.ts", "x"};
        job.outdir = m_dir.path();
        job.names = slicer::output_names("clip", "ts", "playlist.m3u8");
        QVERIFY(slicer::run_job(shared, job));
        QCOMPARE(read_file(record), QString("own\n"));
    }

    void a_file_in_use_for_a_moment_is_still_moved_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::addColumn<int>("held_ms");
        QTest::addColumn<bool>("moved");
        QTest::newRow("placed, held briefly") << true << 300 << true;
        QTest::newRow("renamed, held briefly") << false << 300 << true;
        QTest::newRow("placed, held throughout") << true << 60000 << false;
    }
    void a_file_in_use_for_a_moment_is_still_moved()
    {
        // A virus scanner opens a new file without letting others delete or rename it; the move
        // waits for it to let go, and gives up with an error when it never does.
        QFETCH(bool, replace);
        QFETCH(int, held_ms);
        QFETCH(bool, moved);
        const QString to = m_dir.filePath(replace ? "placed.ts" : "renamed.ts");
        QFile::remove(to);
        const QString from = write_file(m_dir.path(), "held.ts", "segment");
        HANDLE h
            = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                          GENERIC_READ,
                          FILE_SHARE_READ,
                          nullptr,
                          OPEN_EXISTING,
                          0,
                          nullptr);
        QVERIFY(h != INVALID_HANDLE_VALUE);
        // The scanner lets go after its time, or as soon as the move has given up.
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread scanner([h, done, held_ms] {
            WaitForSingleObject(done, DWORD(held_ms));
            CloseHandle(h);
        });
        const auto join = qScopeGuard([&] {
            SetEvent(done);
            scanner.join();
            CloseHandle(done);
        });
        const auto dir = slicer::Dir::open(m_dir.path());
        const int code
            = dir->move(QFileInfo(from).fileName(), *dir, QFileInfo(to).fileName(), replace);
        const QString error = code ? slicer::error_text(code) : QString();
        QVERIFY2(error.isEmpty() == moved, qPrintable(error));
        QCOMPARE(QFileInfo::exists(to), moved);
        QCOMPARE(QFileInfo::exists(from), !moved);
    }
#endif

    void stop_ends_a_real_ffmpeg_without_waiting_for_it()
    {
        // On Windows a polite request never reaches a console program, so a stop that waited
        // out its grace period would take all of it; ffmpeg must be gone long before.
        const QString out = m_dir.filePath("stopped");
        QVERIFY(QDir().mkpath(out));
        slicer::JobShared shared;
        const slicer::JobParams job = endless_job(out);
        slicer::RunOptions options;
        options.grace_ms = 60000;
        auto result
            = std::async(std::launch::async, [&] { return slicer::run_job(shared, job, options); });
        const QString seen = log_until(shared, "frame=", patience_ms);
        QVERIFY2(seen.contains("frame="), qPrintable(seen));
        QVERIFY(!running_children().isEmpty());
        shared.stop_flag.set();
        QCOMPARE(result.wait_for(stuck_after), std::future_status::ready);
        QVERIFY(!result.get());
        QCOMPARE(shared.log_queue.take_all().back(), QString("\n任务已停止。"));
        // ffmpeg itself has been waited for; the console host wine gives it may take a moment
        // longer to go.
        QCOMPARE(running_children_of(own_pid(), "ffmpeg"), QList<qint64>());
    }

    void names_outside_ascii_reach_ffmpeg_data()
    {
        QTest::addColumn<bool>("random");
        QTest::newRow("names kept") << false;
        QTest::newRow("random names") << true;
    }
    void names_outside_ascii_reach_ffmpeg()
    {
        // Chinese characters and spaces in the input's folder and name, the output folder, the
        // prefix and the playlist, through the window as a user fills it in.
        QFETCH(bool, random);
        const QString clip = m_dir.filePath(QString("素材 目录/我的 视频 %1.mp4").arg(random));
        QVERIFY(QDir().mkpath(QFileInfo(clip).absolutePath()));
        QVERIFY(make_clip(clip, 3.0));
        const QString out = m_dir.filePath(QString("输出 文件夹 %1/第 1 批").arg(random));
        const QString prefix = "片段 一";

        auto *dialogs = new QuietDialogs;
        SimpleSlicerGUI w{std::unique_ptr<UserDialogs>(dialogs)};
        w.var_input.set(QDir::toNativeSeparators(clip));
        w.var_outdir.set(QDir::toNativeSeparators(out));
        w.var_seconds.set("1");
        w.var_prefix.set(prefix);
        w.var_playlist_name.set("列表 一.m3u8");
        w.var_random.set(random);
        w.var_ffmpeg.set(ffmpeg_program());
        QSignalSpy finished(&w, &SimpleSlicerGUI::job_finished);
        w.start();
        QVERIFY(finished.wait(patience_ms));
        QVERIFY2(finished.front().front().toBool(), qPrintable(w.txt->toPlainText()));
        QCOMPARE(dialogs->last, QString("切片完成。"));

        const QString playlist = QDir(out).filePath("列表 一.m3u8");
        QVERIFY(QFileInfo::exists(playlist));
        QStringList segments
            = QDir(out).entryList({"*.ts"}, QDir::Files, QDir::Name | QDir::IgnoreCase);
        QCOMPARE(segments.size(), 3);
        if (!random)
            QCOMPARE(
                segments,
                (QStringList{prefix + "_00000.ts", prefix + "_00001.ts", prefix + "_00002.ts"}));
        QStringList listed = playlist_entries(playlist);
        listed.sort(Qt::CaseInsensitive);
        QCOMPARE(listed, segments);
        const double total = playlist_duration(playlist);
        QVERIFY2(qAbs(total - 3.0) < 0.1, qPrintable(QString::number(total)));
    }

    void a_name_taken_in_another_case_is_never_overwritten()
    {
        // Windows finds names without regard to case: "AAAAAAAA.ts" is the file already there
        // as "aaaaaaaa.ts", and the rename must refuse it as taken.
        QTemporaryDir dir;
        for (const char *name : {"clip_00000.ts", "clip_00001.ts"})
            write_file(dir.path(), name, name);
        write_file(dir.path(), "aaaaaaaa.ts", "keep");
        auto tokens
            = std::make_shared<QStringList>(QStringList{"AAAAAAAA", "BBBBBBBB", "CCCCCCCC"});
        const auto out = slicer::Dir::open(dir.path());
        slicer::randomize_segments(
            {*out, "clip", "ts", {}, [tokens](int) { return tokens->takeFirst(); }});
        QStringList contents;
        const QStringList names = QDir(dir.path()).entryList(QDir::Files);
        for (const QString &name : names)
            contents << read_file(dir.filePath(name));
        contents.sort();
        QCOMPARE(contents, (QStringList{"clip_00000.ts", "clip_00001.ts", "keep"}));
        QCOMPARE(read_file(dir.filePath("aaaaaaaa.ts")), QString("keep"));
    }
};

QTEST_MAIN(TestPlatform)
#include "test_platform.moc"
