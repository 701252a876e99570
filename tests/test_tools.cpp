/*
 * Tests how the slicer finds its external tools: an ffmpeg custom path that exists wins, then
 * PATH, then the program's folder. ffprobe comes from PATH first, then from beside ffmpeg after a
 * link is followed. All files live under one temporary root. initTestCase builds three folders
 * inside it, and the later slots rely on them. tool() writes a script that exits 0, and each test
 * compares search results against the path it returns.
 */
#include "slicing/tools.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <QTest>

using namespace test_support;

class TestTools : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_path_dir;    // stands for PATH
    QString m_program_dir; // stands for the program's folder
    QString m_empty_dir;

    // Only joins the name onto the temporary root; nothing is created here, so callers must make
    // the folder or let write_file do it.
    QString dir(const QString &name) const { return QDir(m_root.path()).filePath(name); }
    QString tool(const QString &folder, const QString &name) const
    {
        return write_file(folder, name, "#!/bin/sh\nexit 0\n", true);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_path_dir = dir("bin");
        m_program_dir = dir("app");
        m_empty_dir = dir("empty");
        QVERIFY(QDir().mkpath(m_path_dir) && QDir().mkpath(m_program_dir)
                && QDir().mkpath(m_empty_dir));
    }

    void ffmpeg_search_order()
    {
        const QString on_path = tool(m_path_dir, "ffmpeg");
        const QString beside = tool(m_program_dir, "ffmpeg");
        const QString custom = tool(dir("custom"), "my-ffmpeg");
        {
            // PATH holds only the bin folder, so the copy there is found before the one in the
            // program folder.
            ScopedEnv path("PATH", m_path_dir.toLocal8Bit());
            QCOMPARE(slicer::find_ffmpeg({}, m_program_dir), on_path);
            // An existing custom path is returned as given, ahead of PATH.
            QCOMPARE(slicer::find_ffmpeg(custom, m_program_dir), custom);
            // A custom path that does not exist falls through to the search.
            QCOMPARE(slicer::find_ffmpeg(dir("nope/ffmpeg"), m_program_dir), on_path);
        }
        {
            ScopedEnv path("PATH", m_empty_dir.toLocal8Bit());
            // With nothing on PATH, the search falls back to the program folder passed in.
            QCOMPARE(slicer::find_ffmpeg({}, m_program_dir), beside);
            // No folder holds ffmpeg, so the result is an empty string rather than a guess.
            QCOMPARE(slicer::find_ffmpeg({}, m_empty_dir), QString());
        }
        // These copies are deleted so no later search of these folders finds them.
        QFile::remove(on_path);
        QFile::remove(beside);
    }

    void ffmpeg_beside_program_tries_both_names_and_any_entry()
    {
        ScopedEnv path("PATH", m_empty_dir.toLocal8Bit());
        const QString folder = dir("app2");
        // This file is written without the executable flag and still matches, so plain existence
        // of the entry is enough.
        const QString exe = write_file(folder, "ffmpeg.exe", "x");
        QCOMPARE(slicer::find_ffmpeg({}, folder), exe);
        // A folder named ffmpeg counts, and it comes before ffmpeg.exe.
        QVERIFY(QDir().mkpath(QDir(folder).filePath("ffmpeg")));
        QCOMPARE(slicer::find_ffmpeg({}, folder), QDir(folder).filePath("ffmpeg"));
    }

    void ffmpeg_custom_path_with_tilde()
    {
        const QString home = dir("home");
        const QString in_home = tool(home + "/tools", "ffmpeg");
        ScopedEnv home_env("HOME", home.toLocal8Bit());
        ScopedEnv path("PATH", m_empty_dir.toLocal8Bit());
        // The leading tilde is expanded against HOME before the existence check.
        QCOMPARE(slicer::find_ffmpeg("~/tools/ffmpeg", m_empty_dir), in_home);
        QCOMPARE(slicer::expand_tilde("~"), home);
        // A tilde inside the path is left untouched; only a leading one expands.
        QCOMPARE(slicer::expand_tilde("a/~/b"), QString("a/~/b"));
    }

    void ffprobe_on_path_wins_over_the_one_beside_ffmpeg()
    {
        const QString chosen_dir = dir("chosen");
        const QString ffmpeg = tool(chosen_dir, "ffmpeg");
        const QString beside = tool(chosen_dir, "ffprobe");
        const QString probe_path_dir = dir("probe-bin");
        const QString on_path = tool(probe_path_dir, "ffprobe");
        {
            ScopedEnv path("PATH", probe_path_dir.toLocal8Bit());
            // PATH is searched before the folder of the given ffmpeg.
            QCOMPARE(slicer::find_ffprobe(ffmpeg), on_path);
        }
        ScopedEnv path("PATH", m_empty_dir.toLocal8Bit());
        // With PATH empty, the ffprobe in ffmpeg's own folder is used.
        QCOMPARE(slicer::find_ffprobe(ffmpeg), beside);
        QCOMPARE(slicer::find_ffprobe(dir("nowhere/ffmpeg")), QString());
        // An ffmpeg that is missing or empty yields no ffprobe.
        QCOMPARE(slicer::find_ffprobe(QString()), QString());
    }

    void ffprobe_follows_a_linked_ffmpeg_to_its_target()
    {
        ScopedEnv path("PATH", m_empty_dir.toLocal8Bit());
        const QString real_dir = dir("real");
        const QString target = tool(real_dir, "ffmpeg");
        const QString probe = tool(real_dir, "ffprobe");
        const QString link_dir = dir("links");
        QVERIFY(QDir().mkpath(link_dir));
        tool(link_dir, "ffprobe-decoy"); // nothing named ffprobe beside the link
        const QString link = QDir(link_dir).filePath("ffmpeg");
        QVERIFY(QFile::link(target, link));
        // The link is resolved to its target, so the search looks in the real folder, not the
        // link's folder.
        QCOMPARE(slicer::find_ffprobe(link), probe);
        // A relative path is taken from the working directory.
        const QString old = QDir::currentPath();
        QDir::setCurrent(link_dir);
        // "ffmpeg" resolves to the link in the current folder, and from there to the real ffprobe.
        QCOMPARE(slicer::find_ffprobe("ffmpeg"), probe);
        // Restores the working folder so the later tests keep their relative paths.
        QDir::setCurrent(old);
    }

    void no_window_flag_is_zero_off_windows()
    {
#ifndef Q_OS_WIN
        // Off Windows, no creation flag is passed.
        QCOMPARE(slicer::windows_creationflags_no_window(), 0ul);
#else
        QCOMPARE(slicer::windows_creationflags_no_window(), 0x08000000ul);
#endif
    }

    void program_folder_is_absolute_and_resolved()
    {
        const QString folder = slicer::program_folder();
        QVERIFY(QDir::isAbsolutePath(folder));
        // The canonical path equals the folder, so links and dot segments are already resolved.
        QCOMPARE(folder, QFileInfo(folder).canonicalFilePath());
    }
};

QTEST_GUILESS_MAIN(TestTools)
#include "test_tools.moc"
