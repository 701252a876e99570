/*
 * Tests how slicer finds ffmpeg and ffprobe, expands a leading tilde, and reports the program
 * folder and a process-creation flag. Each test builds fake programs with fake_program in folders
 * under one temporary root, points PATH at a chosen folder through ScopedEnv, and compares the
 * path found with the one expected. initTestCase must run first. It makes the bin, app and empty
 * folders and moves the working directory into the empty one, so a search that also looks in the
 * current folder finds nothing there unless a test switches folders and switches back.
 */
#include "slicing/job/child_process.h"
#include "slicing/job/tools.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <QTest>

using namespace test_support;

// QTest runs every private slot on this one instance, so the folders live in members. Every
// created folder sits under m_root and is removed with it when the object is destroyed.
class TestTools : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_path_dir;    // stands for PATH
    QString m_program_dir; // stands for the program's folder
    // Stays empty the whole run. It serves as PATH when no hit on PATH is wanted, as a program
    // folder with nothing beside it, and as the working directory between tests.
    QString m_empty_dir;
    // Kept so cleanupTestCase can put the process's working directory back.
    QString m_old_cwd;

    // Only builds a path under the root; fake_program, write_file or mkpath create the folder when
    // it is needed.
    QString dir(const QString &name) const { return QDir(m_root.path()).filePath(name); }
    // A program that starts and exits, named as this platform names programs.
    static QString tool(const QString &folder, const QString &name)
    {
        // The copy's steps file holds exit 0, so running it just ends with status 0. The returned
        // path uses native separators and is empty when the copy or the steps file fails.
        return fake_program(folder, name, {"exit", "0"});
    }

private slots:
    void initTestCase()
    {
        // Every other path is built under the root, so the run stops here if the root could not be
        // made.
        QVERIFY(m_root.isValid());
        m_path_dir = dir("bin");
        m_program_dir = dir("app");
        m_empty_dir = dir("empty");
        QVERIFY(QDir().mkpath(m_path_dir) && QDir().mkpath(m_program_dir)
                && QDir().mkpath(m_empty_dir));
        // Windows searches the current folder too; it must hold nothing unless a test says so.
        m_old_cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_empty_dir));
    }

    void cleanupTestCase() { QDir::setCurrent(m_old_cwd); }

    // Fixes the order of the search: an existing custom path first, then PATH, then the program
    // folder, else an empty string. When both on_path and beside exist, PATH wins.
    void ffmpeg_search_order()
    {
        const QString on_path = tool(m_path_dir, "ffmpeg");
        const QString beside = tool(m_program_dir, "ffmpeg");
        const QString custom = tool(dir("custom"), "my-ffmpeg");
        {
            ScopedEnv path("PATH", m_path_dir.toLocal8Bit());
            QCOMPARE(slicer::find_ffmpeg({}, m_program_dir), on_path);
            QCOMPARE(slicer::find_ffmpeg(custom, m_program_dir), custom);
            // A custom path that does not exist falls through to the search.
            QCOMPARE(slicer::find_ffmpeg(dir("nope/ffmpeg"), m_program_dir), on_path);
        }
        {
            ScopedEnv path("PATH", m_empty_dir.toLocal8Bit());
            QCOMPARE(slicer::find_ffmpeg({}, m_program_dir), beside);
            // With neither PATH nor the program folder holding ffmpeg, the result is an empty
            // QString, not a bare name.
            QCOMPARE(slicer::find_ffmpeg({}, m_empty_dir), QString());
        }
        // Removed so that no search in a later test that reaches these folders finds them.
        QFile::remove(on_path);
        QFile::remove(beside);
    }

    // The working directory holds both tools while PATH holds other copies; which pair is expected
    // depends on the platform.
    void the_current_folder_comes_before_path_on_windows()
    {
        const QString here_dir = dir("here");
        const QString here = tool(here_dir, "ffmpeg");
        const QString here_probe = tool(here_dir, "ffprobe");
        const QString bin = dir("bin-after-here");
        const QString on_path = tool(bin, "ffmpeg");
        const QString probe_on_path = tool(bin, "ffprobe");
        ScopedEnv path("PATH", bin.toLocal8Bit());
        // The program folder passed below is m_empty_dir, so only the current folder and PATH can
        // answer.
        QVERIFY(QDir::setCurrent(here_dir));
#ifdef Q_OS_WIN
        // As the Windows shell does; a program in the current folder wins.
        const QString ffmpeg = here, ffprobe = here_probe;
#else
        const QString ffmpeg = on_path, ffprobe = probe_on_path;
#endif
        const QString found = slicer::find_ffmpeg({}, m_empty_dir);
        // find_ffprobe is given the ffmpeg just found, so the same current-folder rule decides
        // which ffprobe comes back.
        const QString found_probe = slicer::find_ffprobe(found);
        // Both results are taken before the folder is restored, because a failing QCOMPARE returns
        // from the slot and would otherwise leave the process in here_dir.
        QVERIFY(QDir::setCurrent(m_empty_dir));
        QCOMPARE(found, ffmpeg);
        QCOMPARE(found_probe, ffprobe);
    }

#ifdef Q_OS_WIN
    // A bare program name is matched through the PATHEXT extensions, as the Windows shell does.
    void path_extensions_are_tried_in_their_order()
    {
        const QString bin = dir("pathext");
        // write_file returns an empty string when the file cannot be opened, so this checks that
        // the write happened.
        QVERIFY(!write_file(bin, "ffmpeg.bat", "@exit /b 0\r\n").isEmpty());
        ScopedEnv path("PATH", bin.toLocal8Bit());
        QCOMPARE(slicer::find_ffmpeg({}, m_empty_dir),
                 QDir::toNativeSeparators(QDir(bin).filePath("ffmpeg.bat")));
        // Of two candidates in one folder, the one PATHEXT names first.
        QVERIFY(!write_file(bin, "ffmpeg.com", "").isEmpty());
        // The expected winner follows this run's own PATHEXT; when that lacks .exe, a fixed
        // default order is assumed instead.
        QStringList order = qEnvironmentVariable("PATHEXT").toLower().split(';');
        if (!order.contains(".exe"))
            order = QStringList{".exe", ".com", ".bat", ".cmd"};
        // With the default order, .com is at index 1 and .bat at 2, so ffmpeg.com is expected.
        const QString first = order.indexOf(".com") < order.indexOf(".bat") ? ".com" : ".bat";
        QCOMPARE(slicer::find_ffmpeg({}, m_empty_dir),
                 QDir::toNativeSeparators(QDir(bin).filePath("ffmpeg" + first)));
    }
#endif

    // PATH is the empty folder, so only the folder beside the program is searched. A one-byte
    // ffmpeg.exe and a plain folder are both accepted, so the match goes by name and existence,
    // not by content.
    void ffmpeg_beside_program_tries_both_names_and_any_entry()
    {
        ScopedEnv path("PATH", m_empty_dir.toLocal8Bit());
        const QString folder = dir("app2");
        const QString exe = write_file(folder, "ffmpeg.exe", "x");
        QCOMPARE(slicer::find_ffmpeg({}, folder), QDir::toNativeSeparators(exe));
        // A folder named ffmpeg counts, and it comes before ffmpeg.exe.
        QVERIFY(QDir().mkpath(QDir(folder).filePath("ffmpeg")));
        QCOMPARE(slicer::find_ffmpeg({}, folder),
                 QDir::toNativeSeparators(QDir(folder).filePath("ffmpeg")));
    }

    // In each row, the literal HOME is replaced by QDir::homePath() in tilde(). Only a leading ~
    // that stands alone or is followed by a separator expands, and a backslash counts as a
    // separator only on Windows.
    void tilde_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expanded"); // HOME stands for the home folder
        QTest::newRow("alone") << "~"
                               << "HOME";
        QTest::newRow("slash") << "~/a/b"
                               << "HOME/a/b";
        QTest::newRow("inside") << "a/~/b"
                                << "a/~/b";
        QTest::newRow("other user") << "~user/a"
                                    << "~user/a";
#ifdef Q_OS_WIN
        QTest::newRow("backslash") << "~\\a"
                                   << "HOME\\a";
#else
        QTest::newRow("backslash") << "~\\a"
                                   << "~\\a";
#endif
    }
    void tilde()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expanded);
        // For example, "HOME/a/b" becomes the home path followed by /a/b; rows without HOME are
        // compared unchanged.
        expanded.replace("HOME", QDir::homePath());
        QCOMPARE(slicer::expand_tilde(typed), expanded);
    }

    void ffmpeg_custom_path_with_tilde()
    {
        // The home folder is the system's own (Windows takes it from the user's profile, not
        // from HOME), so the test works in a temporary folder inside it.
        QTemporaryDir home_sub(QDir::homePath() + "/slicer-test-XXXXXX");
        QVERIFY(home_sub.isValid());
        const QString in_home = tool(home_sub.path() + "/tools", "ffmpeg");
        ScopedEnv path("PATH", m_empty_dir.toLocal8Bit());
        // Reads ~/ plus the folder's own name, then /tools/ffmpeg (with .exe on Windows), and must
        // expand to in_home.
        const QString typed
            = "~/" + QFileInfo(home_sub.path()).fileName() + "/tools/" + executable_name("ffmpeg");
        QCOMPARE(slicer::find_ffmpeg(typed, m_empty_dir), in_home);
    }

    // ffprobe is looked for on PATH first and only then beside the given ffmpeg. A missing or
    // empty ffmpeg path gives an empty result when PATH has no ffprobe.
    void ffprobe_on_path_wins_over_the_one_beside_ffmpeg()
    {
        const QString chosen_dir = dir("chosen");
        const QString ffmpeg = tool(chosen_dir, "ffmpeg");
        const QString beside = tool(chosen_dir, "ffprobe");
        const QString probe_path_dir = dir("probe-bin");
        const QString on_path = tool(probe_path_dir, "ffprobe");
        {
            ScopedEnv path("PATH", probe_path_dir.toLocal8Bit());
            QCOMPARE(slicer::find_ffprobe(ffmpeg), on_path);
        }
        ScopedEnv path("PATH", m_empty_dir.toLocal8Bit());
        QCOMPARE(slicer::find_ffprobe(ffmpeg), beside);
        QCOMPARE(slicer::find_ffprobe(dir("nowhere/ffmpeg")), QString());
        QCOMPARE(slicer::find_ffprobe(QString()), QString());
    }

    // links holds only a decoy, so finding probe shows that ffprobe is looked up beside the link's
    // target, not beside the link.
    void ffprobe_follows_a_linked_ffmpeg_to_its_target()
    {
        ScopedEnv path("PATH", m_empty_dir.toLocal8Bit());
        const QString real_dir = dir("real");
        const QString target = tool(real_dir, "ffmpeg");
        const QString probe = tool(real_dir, "ffprobe");
        const QString link_dir = dir("links");
        QVERIFY(QDir().mkpath(link_dir));
        tool(link_dir, "ffprobe-decoy"); // nothing named ffprobe beside the link
        const QString link = QDir(link_dir).filePath(executable_name("ffmpeg"));
        // make_symlink returns false when no link is made or it does not resolve; the test is then
        // skipped, not failed.
        if (!make_symlink(target, link))
            QSKIP("this system makes no symbolic links");
        QCOMPARE(slicer::find_ffprobe(link), probe);
        // A relative path is taken from the working directory.
        QDir::setCurrent(link_dir);
        // The bare name resolves against link_dir, which is the working directory at the moment of
        // the call.
        const QString found = slicer::find_ffprobe(executable_name("ffmpeg"));
        QDir::setCurrent(m_empty_dir);
        QCOMPARE(found, probe);
    }

    void no_window_flag_is_zero_off_windows()
    {
#ifndef Q_OS_WIN
        QCOMPARE(slicer::windows_creationflags_no_window(), 0ul);
#else
        QCOMPARE(slicer::windows_creationflags_no_window(), 0x08000000ul);
#endif
    }

    // canonicalFilePath is empty for a missing path and has no ., .. or symbolic-link parts.
    // Equality therefore requires an existing, fully resolved absolute folder.
    void program_folder_is_absolute_and_resolved()
    {
        const QString folder = slicer::program_folder();
        QVERIFY(QDir::isAbsolutePath(folder));
        QCOMPARE(folder, QFileInfo(folder).canonicalFilePath());
    }
};

// Gives a main with a QCoreApplication and no GUI. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestTools)
#include "test_tools.moc"
