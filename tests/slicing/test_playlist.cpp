#include "slicing/playlist.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <QTest>

using namespace test_support;

class TestPlaylist : public QObject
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
        QTest::newRow("percent and chinese") << "50%切_00000.ts"
                                             << "50%25%E5%88%87_00000.ts";
        QTest::newRow("leading space") << " a_00000.ts"
                                       << "%20a_00000.ts";
    }
    void playlist_lines()
    {
        QFETCH(QString, name);
        QFETCH(QString, uri);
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
        QCOMPARE(slicer::file_name_from_uri(u"50%_00000.ts"), QString("50%_00000.ts"));
        QCOMPARE(slicer::file_name_from_uri(u"a%2"), QString("a%2"));
        QCOMPARE(slicer::file_name_from_uri(u"a%zz"), QString("a%zz"));
    }

    void playlist_reading()
    {
        const auto pl = slicer::parse_playlist(u"#EXTM3U\r\n#EXT-X-VERSION:3\r\n"
                                               "#EXT-X-TARGETDURATION:4\r\n#EXTINF:3.840000,\r\n"
                                               " a_00000.ts \r\n\r\n#EXTINF:2,title\rb_00001.ts\n"
                                               "c_00002.ts\n#EXT-X-ENDLIST");
        QVERIFY(pl.header);
        QCOMPARE(pl.target_duration, std::optional(4.0));
        QVERIFY(pl.endlist);
        QCOMPARE(pl.entries.size(), 3);
        // A name is what the line says: ffmpeg writes a prefix that begins with a space as it is.
        QCOMPARE(pl.entries[0].name, QString(" a_00000.ts "));
        QCOMPARE(pl.entries[0].duration, 3.84);
        QCOMPARE(pl.entries[1].duration, 2.0);
        QCOMPARE(pl.entries[2].duration, -1.0);
        const auto unfinished = slicer::parse_playlist(u"#EXTM3U\n#EXTINF:3,\na.ts\n");
        QVERIFY(!unfinished.endlist);
        QVERIFY(!unfinished.target_duration);
        QVERIFY(!slicer::parse_playlist(u"a.ts\n").header);
    }

    void a_playlist_input_brings_its_segments()
    {
        QTemporaryDir dir;
        write_file(dir.path(), "in/a_000.ts", "a");
        write_file(dir.path(), "in/sub/b_000.ts", "b");
        write_file(dir.path(), "in/media.m3u8", "#EXTM3U\n#EXTINF:1,\nsub/b_000.ts\n");
        // A master playlist naming a media playlist, a segment beside it, one with an escape,
        // and a URL that is nobody's file here.
        write_file(dir.path(), "in/c d.ts", "c");
        const QString master = write_file(dir.path(),
                                          "in/master.m3u8",
                                          "#EXTM3U\nmedia.m3u8\na_000.ts\nc%20d.ts\n"
                                          "http://example.invalid/x.ts\nmissing.ts\n");
        const slicer::FileSet files = slicer::input_files(master);
        QCOMPARE(files.size(), size_t(5));
        for (const char *name :
             {"in/master.m3u8", "in/media.m3u8", "in/a_000.ts", "in/sub/b_000.ts", "in/c d.ts"})
            QVERIFY2(files.contains(*slicer::file_id(dir.filePath(name))), name);
        // A video is only itself, whatever it holds after its first bytes.
        const QString video = write_file(dir.path(), "v.mp4", "\0\0\0 ftypisom#EXTM3U\na_000.ts");
        QCOMPARE(slicer::input_files(video).size(), size_t(1));
    }
};

QTEST_GUILESS_MAIN(TestPlaylist)
#include "test_playlist.moc"
