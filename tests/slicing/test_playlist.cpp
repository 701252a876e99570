#include "slicing/job/playlist_files.h"
#include "slicing/media/playlist.h"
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

    // Playlists that name themselves or each other are followed once each; one that plays
    // more files than can be followed says so.
    void following_playlists_is_bounded_data()
    {
        QTest::addColumn<int>("self");     // entries naming the playlist itself
        QTest::addColumn<int>("segments"); // entries naming a segment
        QTest::addColumn<bool>("whole");
        QTest::newRow("names itself 200 times") << 200 << 0 << true;
        QTest::newRow("names itself and its partner") << 40 << 10 << true;
        // With the partner and its two entries.
        QTest::newRow("exactly at the cap") << 0 << int(slicer::most_played_files) - 3 << true;
        QTest::newRow("one past the cap") << 0 << int(slicer::most_played_files) - 2 << false;
    }

    void following_playlists_is_bounded()
    {
        QFETCH(int, self);
        QFETCH(int, segments);
        QFETCH(bool, whole);
        QTemporaryDir dir;
        QByteArray text = "#EXTM3U\n";
        for (int i = 0; i < self; ++i)
            text += "#EXTINF:1,\nin.m3u8\n";
        for (int i = 0; i < segments; ++i)
            text += "#EXTINF:1,\na_" + QByteArray::number(i) + ".ts\n";
        // A partner that names the first back.
        text += "other.m3u8\n";
        write_file(dir.path(), "other.m3u8", "#EXTM3U\nin.m3u8\nb.ts\n");
        const QString in = write_file(dir.path(), "in.m3u8", text);
        const slicer::PlayedFiles played = slicer::files_played_by(in);
        QCOMPARE(played.whole, whole);
        QVERIFY(played.files.size() <= slicer::most_played_files);
        if (whole)
            QCOMPARE(played.files.size(), qsizetype(self + segments + 1 + 2));
        bool input_whole = !whole;
        slicer::input_files(in, &input_whole);
        QCOMPARE(input_whole, whole);
    }

    // Read a piece at a time, a playlist gives what its whole text gives, up to its bounds,
    // and says what it left out.
    void a_playlist_is_read_within_bounds_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("entries"); // the bound
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<qint64>("unread");
        QTest::addColumn<qint64>("long_lines");
        const QByteArray head = "#EXTM3U\n#EXT-X-TARGETDURATION:3\n";
        QTest::newRow("whole") << head + "a.ts\r\nb%20c.ts\rd.ts" << 10
                               << QStringList{"a.ts", "b c.ts", "d.ts"} << qint64(0) << qint64(0);
        QTest::newRow("entries past the bound")
            << head + "a.ts\nb.ts\nc.ts\n"
            << 2 << QStringList{"a.ts", "b.ts"} << qint64(5) << qint64(0);
        QTest::newRow("a line too long for a name")
            << head + "a.ts\n" + QByteArray(10'000, 'x') + "\nb.ts\n"
            << 10 << QStringList{"a.ts", "b.ts"} << qint64(0) << qint64(1);
        QTest::newRow("one long line ending it")
            << head + "a.ts\n" + QByteArray(1'000'000, 'x') << 10 << QStringList{"a.ts"}
            << qint64(0) << qint64(1);
        // A name split between two pieces read is still one name.
        QByteArray filler = head;
        while (filler.size() < 256 * 1024 - 3)
            filler += "#\n";
        QTest::newRow("a name across pieces")
            << filler + "ab.ts\r\nc.ts" << 10 << QStringList{"ab.ts", "c.ts"} << qint64(0)
            << qint64(0);
    }

    void a_playlist_is_read_within_bounds()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, entries);
        QFETCH(QStringList, names);
        QFETCH(qint64, unread);
        QFETCH(qint64, long_lines);
        QTemporaryDir dir;
        write_file(dir.path(), "p.m3u8", text);
        const auto folder = slicer::Dir::open(dir.path());
        slicer::PlaylistBounds bounds;
        bounds.entries = entries;
        const auto pl = slicer::read_playlist(*folder, "p.m3u8", bounds);
        QVERIFY(pl);
        QVERIFY(pl->header);
        QCOMPARE(pl->target_duration, 3.0);
        QStringList got;
        for (const slicer::PlaylistEntry &e : pl->entries)
            got << e.name;
        QCOMPARE(got, names);
        QCOMPARE(pl->unread_bytes, unread);
        QCOMPARE(pl->long_lines, long_lines);
    }

    // Fed in two pieces split anywhere, a playlist reads as it does in one: a CR LF, a name, a
    // line too long or the entry bound may fall across the split.
    void a_playlist_split_anywhere_reads_the_same_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("entries"); // the bounds
        QTest::addColumn<int>("line_bytes");
        QTest::addColumn<QString>("expected"); // entries then unread bytes and long lines
        QTest::newRow("line ends") << QByteArray("#EXTM3U\r\n#EXTINF:2.5,\r\na b.ts\rc%20d.ts\n\n"
                                                 "#EXTINF:1,\ne.ts\r\n#EXT-X-ENDLIST")
                                   << 10 << 4096 << "a b.ts 2.5|c d.ts -1|e.ts 1|0 0";
        QTest::newRow("entries past the bound")
            << QByteArray("#EXTM3U\na.ts\nb.ts\r\nc.ts\n") << 2 << 4096 << "a.ts -1|b.ts -1|5 0";
        QTest::newRow("lines too long")
            << QByteArray("#EXTM3U\nabcdefghijk.ts\nb.ts\nlonger.ts") << 10 << 8 << "b.ts -1|0 2";
    }

    void a_playlist_split_anywhere_reads_the_same()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, entries);
        QFETCH(int, line_bytes);
        QFETCH(QString, expected);
        slicer::PlaylistBounds bounds;
        bounds.entries = entries;
        bounds.line_bytes = line_bytes;
        const auto described = [](const slicer::Playlist &pl) {
            QStringList out;
            for (const slicer::PlaylistEntry &e : pl.entries)
                out << e.name + ' ' + QString::number(e.duration);
            out << QString::number(pl.unread_bytes) + ' ' + QString::number(pl.long_lines);
            return (pl.header ? "" : "no header: ") + out.join('|');
        };
        for (qsizetype split = 0; split <= text.size(); ++split) {
            slicer::PlaylistReader reader(bounds, text.size());
            const QByteArrayView all(text);
            const bool ended = !reader.read(all.first(split)) || !reader.read(all.sliced(split));
            const slicer::Playlist pl = ended ? reader.take() : reader.finish();
            QCOMPARE(described(pl), expected);
        }
    }
};

QTEST_GUILESS_MAIN(TestPlaylist)
#include "test_playlist.moc"
