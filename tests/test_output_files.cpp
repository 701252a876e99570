#include "slicing/job_error.h"
#include "slicing/output_files.h"
#include "slicing/playlist.h"
#include "test_support.h"

#include <QTemporaryDir>

#include <QTest>

using namespace test_support;

class TestOutputFiles : public QObject
{
    Q_OBJECT

private slots:
    void playlist_lines_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("uri");
        // Names a player reads as they are stay exactly as ffmpeg writes them.
        QTest::newRow("plain") << "clip_00000.ts"
                               << "clip_00000.ts";
        QTest::newRow("space") << "my clip_00000.ts"
                               << "my clip_00000.ts";
        QTest::newRow("chinese") << "名字 带空格_00000.ts"
                                 << "名字 带空格_00000.ts";
        QTest::newRow("brackets") << "in [1080p]_00000.ts"
                                  << "in [1080p]_00000.ts";
        // The rest is encoded whole, so a player finds the file.
        QTest::newRow("percent") << "100%dark_00000.ts"
                                 << "100%25dark_00000.ts";
        // Once a name needs any encoding, its spaces are encoded too: "#1 intro" becomes %23, "1",
        // %20, "intro", while "my clip" above keeps its space.
        QTest::newRow("leading hash") << "#1 intro_00000.ts"
                                      << "%231%20intro_00000.ts";
        QTest::newRow("hash inside") << "a#b_00000.ts"
                                     << "a%23b_00000.ts";
        QTest::newRow("question mark") << "why?_00000.ts"
                                       << "why%3F_00000.ts";
        QTest::newRow("colon") << "a:b_00000.ts"
                               << "a%3Ab_00000.ts";
        QTest::newRow("line feed") << "a\nb_00000.ts"
                                   << "a%0Ab_00000.ts";
        QTest::newRow("carriage return") << "a\rb_00000.ts"
                                         << "a%0Db_00000.ts";
        // The Chinese character goes in as its three UTF-8 bytes, each written as %XX.
        QTest::newRow("percent and chinese") << "50%切_00000.ts"
                                             << "50%25%E5%88%87_00000.ts";
        // A leading space alone is enough to have the name encoded.
        QTest::newRow("leading space") << " a_00000.ts"
                                       << "%20a_00000.ts";
    }
    void playlist_lines()
    {
        QFETCH(QString, name);
        QFETCH(QString, uri);
        // Both directions are checked, so decoding gives back exactly the name that was encoded
        // and no two names share a line.
        QCOMPARE(slicer::playlist_uri(name), uri);
        QCOMPARE(slicer::file_name_from_uri(uri), name);
        // Written into a playlist, the line reads back as the same file.
        const auto pl = slicer::parse_playlist(
            QString("#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:2.5,\n%1\n#EXT-X-ENDLIST\n")
                .arg(uri));
        QCOMPARE(pl.entries.size(), 1);
        QCOMPARE(pl.entries[0].name, name);
    }

    void a_stray_percent_is_taken_as_it_is()
    {
        // A percent not followed by two hex digits stays a character: "%_0", a "%2" cut short by
        // the end, and "%zz" each decode to themselves.
        QCOMPARE(slicer::file_name_from_uri(u"50%_00000.ts"), QString("50%_00000.ts"));
        QCOMPARE(slicer::file_name_from_uri(u"a%2"), QString("a%2"));
        QCOMPARE(slicer::file_name_from_uri(u"a%zz"), QString("a%zz"));
    }

    void playlist_reading()
    {
        // One playlist mixing CR LF, LF and lone CR line ends, with a blank line, spaces around a
        // name and an EXTINF that has a title after its comma.
        const auto pl = slicer::parse_playlist(u"#EXTM3U\r\n#EXT-X-VERSION:3\r\n"
                                               "#EXT-X-TARGETDURATION:4\r\n#EXTINF:3.840000,\r\n"
                                               " a_00000.ts \r\n\r\n#EXTINF:2,title\rb_00001.ts\n"
                                               "c_00002.ts\n#EXT-X-ENDLIST");
        QVERIFY(pl.header);
        QCOMPARE(pl.target_duration, std::optional(4.0));
        QVERIFY(pl.endlist);
        QCOMPARE(pl.entries.size(), 3);
        // The spaces around " a_00000.ts " are not part of the name.
        QCOMPARE(pl.entries[0].name, QString("a_00000.ts"));
        QCOMPARE(pl.entries[0].duration, 3.84);
        // The title after the comma in "#EXTINF:2,title" does not change the duration.
        QCOMPARE(pl.entries[1].duration, 2.0);
        // An entry with no EXTINF before it gets -1.
        QCOMPARE(pl.entries[2].duration, -1.0);
        // Without #EXT-X-ENDLIST or #EXT-X-TARGETDURATION the matching fields are false and empty;
        // without #EXTM3U, header is false.
        const auto unfinished = slicer::parse_playlist(u"#EXTM3U\n#EXTINF:3,\na.ts\n");
        QVERIFY(!unfinished.endlist);
        QVERIFY(!unfinished.target_duration);
        QVERIFY(!slicer::parse_playlist(u"a.ts\n").header);
    }

    void names_ffmpeg_would_misread_get_stand_ins_data()
    {
        // prefix, ext and playlist are what the user asked for; each *_kept column says whether
        // output_names must stage that part under the same name.
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<bool>("prefix_kept");
        QTest::addColumn<bool>("ext_kept");
        QTest::addColumn<bool>("playlist_kept");
        QTest::newRow("ordinary") << "clip"
                                  << "ts"
                                  << "playlist.m3u8" << true << true << true;
        QTest::newRow("spaces and chinese") << "名字 带空格"
                                            << "ts"
                                            << "列表.m3u8" << true << true << true;
        QTest::newRow("brackets") << "in [1080p] *?"
                                  << "ts"
                                  << "p.m3u8" << true << true << true;
        QTest::newRow("percent d") << "x%d"
                                   << "ts"
                                   << "p.m3u8" << false << true << true;
        QTest::newRow("lone percent") << "50%"
                                      << "ts"
                                      << "p.m3u8" << false << true << true;
        QTest::newRow("percent in extension") << "clip"
                                              << "t%d"
                                              << "p.m3u8" << true << false << true;
        QTest::newRow("variant in playlist") << "clip"
                                             << "ts"
                                             << "p%v.m3u8" << true << true << false;
        // A leading "#", a colon and "file," cost both prefix and playlist their names, while "a
        // b,c" below keeps its comma because other text comes before it.
        QTest::newRow("leading hash") << "#1 intro"
                                      << "ts"
                                      << "#list.m3u8" << false << true << false;
        QTest::newRow("colon") << "a:b"
                               << "ts"
                               << "http:x.m3u8" << false << true << false;
        QTest::newRow("protocol options") << "file,a"
                                          << "ts"
                                          << "file,p.m3u8" << false << true << false;
        QTest::newRow("comma after other text") << "a b,c"
                                                << "ts"
                                                << "p.m3u8" << true << true << true;
        QTest::newRow("dash") << "-dash"
                              << "ts"
                              << "-p.m3u8" << false << true << false;
        // A line feed or carriage return costs any part its name, the extension included.
        QTest::newRow("line feed") << "a\nb"
                                   << "t\rs"
                                   << "p.m3u8" << false << false << true;
    }
    void names_ffmpeg_would_misread_get_stand_ins()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, ext);
        QFETCH(QString, playlist);
        QFETCH(bool, prefix_kept);
        QFETCH(bool, ext_kept);
        QFETCH(bool, playlist_kept);
        const auto n = slicer::output_names(prefix, ext, playlist);
        QCOMPARE(n.staged_prefix == prefix, prefix_kept);
        QCOMPARE(n.staged_ext == ext, ext_kept);
        QCOMPARE(n.staged_playlist == playlist, playlist_kept);
        // Only the prefix and the playlist are checked here; the extension is checked by ext_kept
        // and by the round trip below.
        for (const QString &staged : {n.staged_prefix, n.staged_playlist})
            QVERIFY(slicer::ffmpeg_takes_literally(staged));
        const QString staged = n.staged_prefix + "_00012." + n.staged_ext;
        QCOMPARE(slicer::final_segment_name(staged, n), prefix + "_00012." + ext);
    }

    void staged_segments_come_in_number_order()
    {
        QTemporaryDir dir;
        // Of these, s_0001.ts has only four digits, s_00003.mp4 another extension and s_0000x.ts a
        // letter, so none is a segment; five or six digits are.
        for (const char *name : {"s_00010.ts",
                                 "s_00002.ts",
                                 "s_100000.ts",
                                 "s_0001.ts",
                                 "s_00003.mp4",
                                 "p.m3u8",
                                 "s_0000x.ts"})
            write_file(dir.path(), name, "x");
        const auto n = slicer::output_names("s", "ts", "p.m3u8");
        const auto staged = slicer::list_staged(dir.path(), n);
        QCOMPARE(staged.segments, (QStringList{"s_00002.ts", "s_00010.ts", "s_100000.ts"}));
        QVERIFY(staged.playlist);
    }

    void broken_output_data()
    {
        // A name ending in ":" stands for an empty file of that name; a playlist of "-" means none
        // is written and "" an empty one; an empty why means the output is whole.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<QString>("why");
        const QString good
            = "#EXTM3U\n#EXTINF:3,\nc_00000.ts\n#EXTINF:1,\nc_00001.ts\n#EXT-X-ENDLIST\n";
        QTest::newRow("whole") << QStringList{"c_00000.ts", "c_00001.ts"} << good << "";
        QTest::newRow("no segment") << QStringList{} << good << "没有写出任何切片";
        QTest::newRow("empty segment")
            << QStringList{"c_00000.ts", "c_00001.ts:"} << good << "切片 c_00001.ts 是空文件";
        QTest::newRow("no playlist") << QStringList{"c_00000.ts", "c_00001.ts"} << "-"
                                     << "没有写出播放列表";
        QTest::newRow("empty playlist") << QStringList{"c_00000.ts", "c_00001.ts"} << ""
                                        << "是空的";
        QTest::newRow("unfinished")
            << QStringList{"c_00000.ts", "c_00001.ts"} << QString(good).remove("#EXT-X-ENDLIST\n")
            << "缺少 #EXT-X-ENDLIST";
        // The playlist names c_00001.ts, which is not on disk.
        QTest::newRow("lists a missing segment")
            << QStringList{"c_00000.ts"} << good << "列出的切片 c_00001.ts 不存在";
    }
    void broken_output()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, playlist);
        QFETCH(QString, why);
        QTemporaryDir dir;
        for (const QString &f : files)
            write_file(
                dir.path(), f.chopped(f.endsWith(':') ? 1 : 0), f.endsWith(':') ? "" : "data");
        if (playlist != "-")
            write_file(dir.path(), "p.m3u8", playlist.toUtf8());
        const auto n = slicer::output_names("c", "ts", "p.m3u8");
        // The staged listing is taken fresh from the folder, so broken_output sees just the files
        // this row wrote.
        const auto found
            = slicer::broken_output(dir.path(), slicer::list_staged(dir.path(), n), n, true);
        if (why.isEmpty()) {
            // found is empty when nothing is wrong, and otherwise holds the fault's message, which
            // must contain the row's text.
            QVERIFY2(!found, qPrintable(found.value_or("")));
        } else {
            QVERIFY(found);
            QVERIFY2(found->contains(why), qPrintable(*found));
        }
    }

    void file_names_that_cannot_be_data()
    {
        // Each row is a name and the fault file_name_fault must find in it; the limit is 255
        // bytes, so 255 a's pass and 256 do not.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("fault");
        const int none = int(slicer::NameFault::none);
        const int separator = int(slicer::NameFault::separator);
        const int not_allowed = int(slicer::NameFault::not_allowed);
        const int too_long = int(slicer::NameFault::too_long);
        QTest::newRow("plain") << "clip_00000.ts" << none;
        // Two dots inside a name are ordinary characters; only the whole name ".." is refused.
        QTest::newRow("dots inside") << "my..clip_00000.ts" << none;
        QTest::newRow("up and out") << "../esc_00000.ts" << separator;
        QTest::newRow("into a folder") << "a/b.m3u8" << separator;
        QTest::newRow("dot dot") << ".." << not_allowed;
        QTest::newRow("nul") << QString("a") + QChar(0) + "b" << not_allowed;
        QTest::newRow("255 bytes") << QString(255, 'a') << none;
        QTest::newRow("256 bytes") << QString(256, 'a') << too_long;
        // 86 Chinese characters are 258 bytes of UTF-8 but 86 UTF-16 units.
#ifdef Q_OS_WIN
        QTest::newRow("chinese") << QString(86, QChar(0x5207)) << none;
        QTest::newRow("backslash") << "a\\b" << separator;
        // On Windows a colon, a device name such as con even with an extension, and a trailing dot
        // are refused; elsewhere backslash and colon are ordinary characters.
        QTest::newRow("colon") << "a:b" << not_allowed;
        QTest::newRow("device") << "con.m3u8" << not_allowed;
        QTest::newRow("trailing dot") << "a_00000.ts." << not_allowed;
#else
        QTest::newRow("chinese") << QString(86, QChar(0x5207)) << too_long;
        QTest::newRow("backslash") << "a\\b" << none;
        QTest::newRow("colon") << "a:b" << none;
#endif
    }
    void file_names_that_cannot_be()
    {
        QFETCH(QString, name);
        QFETCH(int, fault);
        QCOMPARE(int(slicer::file_name_fault(name)), fault);
    }

    // place_file puts src's content at a destination: it replaces a regular file, but throws
    // JobError for a link, a folder or the job's input, and input_id from file_id is what tells
    // the input apart under any name.
    void placing_replaces_only_what_ffmpeg_would_have()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath("out");
        const QString elsewhere = write_file(dir.path(), "elsewhere/precious", "precious");
        const QString input = write_file(dir.path(), "in.mp4", "video");
        QVERIFY(QDir().mkpath(out));
        write_file(out, "earlier.ts", "earlier");
        const auto input_id = slicer::file_id(input, true);
        QVERIFY(input_id);

        // A regular file from an earlier job is replaced, as "-y" would.
        slicer::place_file(
            write_file(dir.path(), "new1", "new"), QDir(out).filePath("earlier.ts"), input_id);
        QCOMPARE(read_file(QDir(out).filePath("earlier.ts")), QString("new"));

        // A planted link is never written through, nor replaced.
        const QString src = write_file(dir.path(), "new2", "new");
        // Where no link can be made the case only warns, so the rest of the test still runs.
        if (make_symlink(elsewhere, QDir(out).filePath("link.ts"))) {
            QVERIFY_THROWS_EXCEPTION(
                slicer::JobError, slicer::place_file(src, QDir(out).filePath("link.ts"), input_id));
            QCOMPARE(read_file(elsewhere), QString("precious"));
            QVERIFY(QFileInfo(QDir(out).filePath("link.ts")).isSymLink());
            // After a refusal src is still there, so it serves the next attempts as well.
            QVERIFY(QFile::exists(src));
        } else {
            qWarning("no symbolic links here: the link case is not tried");
        }

        // Nor a folder.
        QVERIFY(QDir().mkpath(QDir(out).filePath("folder.ts")));
        QVERIFY_THROWS_EXCEPTION(
            slicer::JobError, slicer::place_file(src, QDir(out).filePath("folder.ts"), input_id));

        // Nor the input, by whatever name it is reached.
        QVERIFY_THROWS_EXCEPTION(slicer::JobError, slicer::place_file(src, input, input_id));
        // A hard link is a second name of the same file, so only its file id shows that it is the
        // input.
        const QString hard = QDir(out).filePath("hard.ts");
#ifdef Q_OS_WIN
        QVERIFY(CreateHardLinkW(
            reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(hard).utf16()),
            reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(input).utf16()),
            nullptr));
#else
        QVERIFY(::link(QFile::encodeName(input).constData(), QFile::encodeName(hard).constData())
                == 0);
#endif
        QVERIFY_THROWS_EXCEPTION(slicer::JobError, slicer::place_file(src, hard, input_id));
        // None of the refusals touched the input's bytes.
        QCOMPARE(read_file(input), QString("video"));
    }

    void staging_folder_is_private_and_goes_away()
    {
        QTemporaryDir dir;
        QString path;
        {
            // The folder lives only for this block; the file written into it below must not keep
            // it from being removed.
            slicer::StagingFolder staging(dir.path());
            path = staging.path();
            // It is made directly inside the given folder, not deeper.
            QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
#ifndef Q_OS_WIN
            // Nobody but its owner may enter it or plant anything in it.
            const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                | QFileDevice::WriteOther | QFileDevice::ExeOther;
            QCOMPARE(QFileInfo(path).permissions() & others, QFileDevice::Permissions());
#endif
            write_file(path, "left_00000.ts", "x");
        }
        QVERIFY(!QFileInfo::exists(path));
        // Its parent must already exist: a missing one is not made, and the constructor throws
        // JobError instead.
        QVERIFY_THROWS_EXCEPTION(slicer::JobError,
                                 slicer::StagingFolder(dir.filePath("missing/deep")));
    }
};

QTEST_GUILESS_MAIN(TestOutputFiles)
#include "test_output_files.moc"
