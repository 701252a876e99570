// The private folder ffmpeg writes into, and how its files reach the output folder.
#include "slicing/job/job_error.h"
#include "slicing/job/job_shared.h"
#include "slicing/job/staging.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using namespace test_support;

namespace {

// Output names built from prefix "c", extension "ts" and playlist "p.m3u8"; the rows below expect
// segment names of the form c_00000.ts under them, and most tests share this one set.
const slicer::OutputNames c_names = slicer::output_names("c", "ts", "p.m3u8");

// A folder standing in for a private one, and the output folder around it, both held.
struct Folders
{
    // Declared first because members are initialised in declaration order, so the two paths below
    // are built from a root that already exists.
    QTemporaryDir root;
    QString out_path = root.filePath("out");
    QString staging_path = root.filePath("out/.stage");
    // Left empty at construction and filled in the constructor body, only after mkpath has made
    // both folders on disk.
    std::optional<slicer::Dir> out;
    std::optional<slicer::Dir> staging;
    Folders()
    {
        // Makes out and out/.stage in one call; out must exist before it is opened, and .stage
        // before it is opened through out.
        QDir().mkpath(staging_path);
        out = slicer::Dir::open(out_path);
        // The private folder is opened through the out handle with a shared hold, and tests pass
        // both handles to the staging calls.
        staging = out->open_folder(".stage", slicer::Dir::Hold::shared);
    }
};

} // namespace

class TestStaging : public QObject
{
    Q_OBJECT

private slots:
    // s_00004.ts is a folder, s_0001.ts has four digits, s_00003.mp4 has the wrong extension and
    // s_0000x.ts holds a letter, so none of them is listed; the six-digit s_100000.ts is listed,
    // after s_00010.ts.
    void staged_segments_come_in_number_order()
    {
        Folders f;
        QVERIFY(QDir().mkpath(QDir(f.staging_path).filePath("s_00004.ts")));
        for (const char *name : {"s_00010.ts",
                                 "s_00002.ts",
                                 "s_100000.ts",
                                 "s_0001.ts",
                                 "s_00003.mp4",
                                 "p.m3u8",
                                 "s_0000x.ts"})
            write_file(f.staging_path, name, "x");
        const auto n = slicer::output_names("s", "ts", "p.m3u8");
        // A folder is not a segment, whatever it is called.
        const auto staged = slicer::list_staged(*f.staging, n);
        QCOMPARE(staged.segments, (QStringList{"s_00002.ts", "s_00010.ts", "s_100000.ts"}));
        // p.m3u8 matches the playlist name given to output_names, so it is found even though it is
        // not a segment.
        QVERIFY(staged.playlist);
    }

    // The why column holds a fragment the error text must contain, and is empty when the output
    // must pass. In files, a trailing ':' means the file is written empty. A playlist of "-" means
    // no playlist is written at all.
    void broken_output_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<QString>("why");
        // Lists both segments, each after an #EXTINF line, and closes with #EXT-X-ENDLIST; most
        // rows break only one of these.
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
        // Same segments and playlist as "whole", but with the closing tag removed from a copy of
        // good.
        QTest::newRow("unfinished")
            << QStringList{"c_00000.ts", "c_00001.ts"} << QString(good).remove("#EXT-X-ENDLIST\n")
            << "缺少 #EXT-X-ENDLIST";
        // Only c_00000.ts is written, while good still lists c_00001.ts.
        QTest::newRow("lists a missing segment")
            << QStringList{"c_00000.ts"} << good << "列出的切片 c_00001.ts 不存在";
    }
    void broken_output()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, playlist);
        QFETCH(QString, why);
        Folders f;
        // For "c_00001.ts:", chopped(1) writes the file c_00001.ts, and the ':' also selects empty
        // contents instead of "data".
        for (const QString &file : files)
            write_file(f.staging_path,
                       file.chopped(file.endsWith(':') ? 1 : 0),
                       file.endsWith(':') ? "" : "data");
        if (playlist != "-")
            write_file(f.staging_path, "p.m3u8", playlist.toUtf8());
        // broken_output gets the same staged listing the job would use and returns a message only
        // when it finds a fault.
        const auto found = slicer::broken_output(
            *f.staging, slicer::list_staged(*f.staging, c_names), c_names, true);
        if (why.isEmpty()) {
            // value_or("") lets the message print if one was wrongly found, without dereferencing
            // an empty optional.
            QVERIFY2(!found, qPrintable(found.value_or("")));
        } else {
            QVERIFY(found);
            QVERIFY2(found->contains(why), qPrintable(*found));
        }
    }

    void a_finished_job_replaces_only_what_ffmpeg_would_have()
    {
        Folders f;
        const QString elsewhere = write_file(f.root.path(), "elsewhere/precious", "precious");
        const QString input = write_file(f.root.path(), "in.mp4", "video");
        // The set holds the file identity of in.mp4, so a hard link to it under a segment name can
        // be recognised as the input.
        const slicer::FileSet input_set{*slicer::file_id(input)};
        write_file(f.out_path, "c_00000.ts", "earlier");
        // Each call stages one file with contents "new" and places only it into the same out
        // folder, so what earlier calls placed stays there.
        const auto place = [&](const QString &staged) {
            write_file(f.staging_path, staged, "new");
            slicer::StagedOutput one;
            one.segments = QStringList{staged};
            return slicer::place_segments(*f.staging, *f.out, one, c_names, true, input_set);
        };
        // A regular file from an earlier job is replaced, as "-y" would.
        QCOMPARE(place("c_00000.ts").placed, QStringList{"c_00000.ts"});
        QCOMPARE(read_file(QDir(f.out_path).filePath("c_00000.ts")), QString("new"));

        // A planted link is never written through, nor replaced.
        if (make_symlink(elsewhere, QDir(f.out_path).filePath("c_00001.ts"))) {
            QVERIFY_THROWS_EXCEPTION(slicer::JobError, place("c_00001.ts"));
            QCOMPARE(read_file(elsewhere), QString("precious"));
            QVERIFY(QFileInfo(QDir(f.out_path).filePath("c_00001.ts")).isSymLink());
        } else {
            qWarning("no symbolic links here: the link case is not tried");
        }
        // Nor a folder.
        QVERIFY(QDir().mkpath(QDir(f.out_path).filePath("c_00002.ts")));
        QVERIFY_THROWS_EXCEPTION(slicer::JobError, place("c_00002.ts"));
        // Nor the input, by whatever name it is reached.
        QVERIFY(make_hard_link(input, QDir(f.out_path).filePath("c_00003.ts")));
        QVERIFY_THROWS_EXCEPTION(slicer::JobError, place("c_00003.ts"));
        QCOMPARE(read_file(input), QString("video"));
    }

    // Passes false where the finished test passes true. A staged segment may then go only to a
    // free name, so the earlier c_00000.ts keeps "earlier".
    void an_unfinished_job_replaces_nothing()
    {
        Folders f;
        write_file(f.out_path, "c_00000.ts", "earlier");
        write_file(f.staging_path, "c_00000.ts", "new");
        write_file(f.staging_path, "c_00001.ts", "new");
        write_file(f.staging_path, "c_00002.ts", ""); // cut short
        const auto staged = slicer::list_staged(*f.staging, c_names);
        const auto placement
            = slicer::place_segments(*f.staging, *f.out, staged, c_names, false, {});
        // Of the three staged files, only c_00001.ts has a free name and contents. The empty
        // c_00002.ts reaches neither placed nor the output folder.
        QCOMPARE(placement.placed, QStringList{"c_00001.ts"});
        QCOMPARE(placement.not_kept, 1);
        QCOMPARE(read_file(QDir(f.out_path).filePath("c_00000.ts")), QString("earlier"));
        // Nothing named c_00002.ts appears in the output, so the empty file never gets there, even
        // under its own name.
        QCOMPARE(names_in(f.out_path), (QStringList{".stage", "c_00000.ts", "c_00001.ts"}));
    }

    // A stop while a complete job's segments are placed: from then on they go to free names
    // only, as a stopped job's do.
    void a_stop_while_placing_keeps_what_is_there()
    {
        Folders f;
        for (const char *name : {"c_00000.ts", "c_00001.ts", "c_00002.ts"})
            write_file(f.staging_path, name, "new");
        write_file(f.out_path, "c_00000.ts", "earlier");
        write_file(f.out_path, "c_00002.ts", "earlier");
        // The flag is passed by pointer as the last argument and is set before place_segments
        // starts.
        slicer::StopFlag stop;
        const auto staged = slicer::list_staged(*f.staging, c_names);
        // Set before the first: nothing is replaced.
        stop.set();
        const slicer::Placement p
            = slicer::place_segments(*f.staging, *f.out, staged, c_names, true, {}, &stop);
        QVERIFY(p.stopped);
        QCOMPARE(p.placed, QStringList{"c_00001.ts"});
        // Both names already taken in out count as not kept. c_00001.ts is free, so it is still
        // placed even though the stop is set.
        QCOMPARE(p.not_kept, 2);
        QCOMPARE(read_file(QDir(f.out_path).filePath("c_00000.ts")), QString("earlier"));
        QCOMPARE(read_file(QDir(f.out_path).filePath("c_00001.ts")), QString("new"));
        QCOMPARE(read_file(QDir(f.out_path).filePath("c_00002.ts")), QString("earlier"));
    }

    // place_playlist rewrites each segment name through the mapping as it writes the output
    // playlist, so c_00000.ts becomes "zz zz.ts".
    void the_playlist_is_written_once_under_its_name()
    {
        Folders f;
        // 251 bytes: the name plus any suffix of its own would pass the 255-byte limit.
        const QString name = QString(246, 'p') + ".m3u8";
        const auto names = slicer::output_names("c", "ts", name);
        write_file(f.out_path, name, "#EXTM3U\nold_00000.ts\n");
        write_file(f.staging_path, name, "#EXTM3U\nc_00000.ts\n");
        slicer::place_playlist(*f.staging, *f.out, names, {{"c_00000.ts", "zz zz.ts"}}, false, {});
        QCOMPARE(read_file(QDir(f.out_path).filePath(name)), QString("#EXTM3U\nzz zz.ts\n"));
        // ffmpeg's own stays behind, for the private folder's removal to take.
        QCOMPARE(names_in(f.staging_path), QStringList{name});
    }

#ifdef Q_OS_LINUX
    void a_playlist_write_on_a_full_disk_keeps_the_earlier_one()
    {
        QTemporaryDir dir;
        // A 64 KiB disk keeps the space small enough that fill() can leave no room for the
        // rewritten playlist.
        TmpfsMount disk(dir.filePath("disk"), 64 * 1024);
        if (!disk.mounted())
            QSKIP("mounting a small tmpfs needs root");
        QByteArray text = "#EXTM3U\n";
        slicer::NameMapping mapping;
        // Each mapped name is 30 letters plus the number and ".ts". For i = 27 that is 30 'b' then
        // "27.ts", 35 characters replacing the 10 of c_00027.ts, so the rewritten playlist is much
        // larger than the staged one.
        for (int i = 0; i < 300; ++i) {
            const QString n = QString("c_%1.ts").arg(i, 5, 10, QChar('0'));
            text += n.toUtf8() + "\n";
            mapping.emplace(n, QString(30, QChar(u'a' + i % 26)) + QString::number(i) + ".ts");
        }
        const QString earlier = "#EXTM3U\nold_00000.ts\n";
        write_file(disk.path(), "p.m3u8", earlier.toUtf8());
        write_file(disk.path(), ".stage/p.m3u8", text);
        const auto out = slicer::Dir::open(disk.path());
        const auto staging = out->open_folder(".stage", slicer::Dir::Hold::shared);
        // Filled only after both handles are open and both playlists written, so it is the
        // place_playlist write that meets the full disk.
        disk.fill();
        QVERIFY_THROWS_EXCEPTION(
            slicer::JobError, slicer::place_playlist(*staging, *out, c_names, mapping, true, {}));
        // The earlier playlist must survive the failed write unchanged, and the staged one must
        // still be the only file in .stage.
        QCOMPARE(read_file(QDir(disk.path()).filePath("p.m3u8")), earlier);
        QCOMPARE(names_in(QDir(disk.path()).filePath(".stage")), QStringList{"p.m3u8"});
    }
#endif

    void the_private_folder_is_private_and_goes_away()
    {
        QTemporaryDir dir;
        const auto out = slicer::Dir::open(dir.path());
        QString path;
        {
            slicer::StagingFolder staging(*out, c_names);
            path = staging.path();
            // The private folder is made directly inside the output folder it was opened on.
            QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
            QVERIFY(staging.in_place());
#ifndef Q_OS_WIN
            // Nobody but its owner may enter it or plant anything in it.
            const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                | QFileDevice::WriteOther | QFileDevice::ExeOther;
            // Masks out every group and other bit; the result must be empty.
            QCOMPARE(QFileInfo(path).permissions() & others, QFileDevice::Permissions());
#endif
            write_file(path, "c_00000.ts", "x");
        }
        QVERIFY(!QFileInfo::exists(path));
        // After the scope ends, nothing is left in the output folder, not even a record file.
        QCOMPARE(names_in(dir.path()), QStringList());
        // Something in it that is not a regular file keeps it: nothing is descended into.
        {
            slicer::StagingFolder staging(*out, c_names);
            path = staging.path();
            write_file(path, "sub/keep.txt", "keep");
            // A subfolder makes remove() return false. The folder also survives its scope, as the
            // read below shows.
            QVERIFY(!staging.remove());
        }
        QCOMPARE(read_file(QDir(path).filePath("sub/keep.txt")), QString("keep"));
        // Nor does a file that no job of its names writes go with it.
        {
            slicer::StagingFolder staging(*out, c_names);
            path = staging.path();
            write_file(path, "c_00000.ts", "x");
            write_file(path, "notes.txt", "mine");
            // notes.txt is not a name that c_names could produce, so remove() fails and the file
            // stays.
            QVERIFY(!staging.remove());
        }
        QCOMPARE(read_file(QDir(path).filePath("notes.txt")), QString("mine"));
    }

#ifndef Q_OS_WIN
    // Windows refuses to rename a pinned folder; the job tests show that there.
    void a_swapped_private_folder_is_neither_read_nor_emptied()
    {
        QTemporaryDir dir;
        const QString victim = write_file(dir.filePath("victim"), "thesis.txt", "thesis");
        write_file(dir.filePath("victim"), "sub/photo.jpg", "photo");
        const QString out_path = dir.filePath("out");
        QDir().mkpath(out_path);
        const auto out = slicer::Dir::open(out_path);
        QString moved;
        {
            slicer::StagingFolder staging(*out, c_names);
            write_file(staging.path(), "c_00000.ts", "x");
            moved = QDir(out_path).filePath("moved");
            // The real private folder is moved aside, and a link to victim takes its path.
            QVERIFY(QFile::rename(staging.path(), moved));
            QVERIFY(QFile::link(dir.filePath("victim"), staging.path()));
            // Once the path no longer reaches the folder first made, in_place() turns false and
            // remove() refuses. Both victim's files and the moved segment are checked afterwards.
            QVERIFY(!staging.in_place());
            QVERIFY(!staging.remove());
        }
        QCOMPARE(read_file(victim), QString("thesis"));
        QCOMPARE(read_file(dir.filePath("victim/sub/photo.jpg")), QString("photo"));
        QCOMPARE(read_file(QDir(moved).filePath("c_00000.ts")), QString("x"));
    }
#endif

    void what_a_dead_job_left_is_placed_and_removed()
    {
        QTemporaryDir dir;
        const auto out = slicer::Dir::open(dir.path());
        write_file(dir.path(), "c_00002.ts", "earlier");
        QString dead;
        {
            slicer::StagingFolder staging(*out, c_names);
            dead = staging.path();
            write_file(dead, "c_00000.ts", "whole");
            // Besides the whole c_00000.ts, the dead folder holds an empty c_00001.ts and a
            // c_00002.ts whose name is already taken in the output.
            write_file(dead, "c_00001.ts", "");
            write_file(dead, "c_00002.ts", "later");
            write_file(dead, "p.m3u8", "#EXTM3U\nc_00000.ts\n");
            // keep() lets the folder outlive this scope, with its contents still in place.
            staging.keep(); // as if the program had died here: the lock goes with it
        }
        // And one a job running now holds.
        slicer::StagingFolder running(*out, c_names);
        write_file(running.path(), "c_00005.ts", "running");

        const slicer::Leftovers left = slicer::recover_leftovers(*out);
        // Only c_00000.ts is placed and one file counts as not kept. Neither c_00001.ts nor the
        // later c_00002.ts reaches the output, and the dead folder is removed.
        QCOMPARE(left.placed, 1);
        QCOMPARE(left.not_kept, 1);
        QCOMPARE(read_file(dir.filePath("c_00000.ts")), QString("whole"));
        QCOMPARE(read_file(dir.filePath("c_00002.ts")), QString("earlier"));
        QVERIFY(!QFileInfo::exists(dead));
        QCOMPARE(names_in(dir.path()), (QStringList{running.name(), "c_00000.ts", "c_00002.ts"}));
        QCOMPARE(read_file(QDir(running.path()).filePath("c_00005.ts")), QString("running"));
        QCOMPARE(left.not_ours, QStringList());
    }

    // Folders of the user's that only look like a dead job's: nothing in them, nor in the
    // output folder, is touched, and each is named once.
    void a_lookalike_folder_is_left_alone_data()
    {
        // For "job", the folder is made by StagingFolder and kept; an empty record means no
        // .slicer-names file is written.
        QTest::addColumn<QString>("record"); // what its .slicer-names holds; "job": a real one
        QTest::addColumn<QString>("extra");  // a file of the user's besides the job's
        QTest::addColumn<int>("mode");       // its permissions, octal; 0: as made
        QTest::newRow("a settings folder") << ""
                                           << "settings.ini" << 0;
        QTest::newRow("an earlier version's, no record") << ""
                                                         << "x_00000.ts" << 0;
        QTest::newRow("a record of no format of ours") << "c\nts\np.m3u8\nc\nts\np.m3u8\n"
                                                       << "" << 0;
        QTest::newRow("a record naming a parent")
            << "simple-slicer private folder 1\n%2E%2E%2Fc\nts\np.m3u8\n%2E%2E%2Fc\nts\np.m3u8\n"
            << "" << 0;
        // Found by the fuzzer: a NUL in a stand-in name cuts the name the system sees short.
        QTest::newRow("a record whose stand-ins are not its names'")
            << "simple-slicer private folder 1\nc\nts\np.m3u8\nc\n%00%00ts\np.m3u8\n"
            << "" << 0;
        QTest::newRow("a real record and a file of the user's") << "job"
                                                                << "thesis.txt" << 0;
#ifndef Q_OS_WIN
        // A real record with group or other access is still not treated as a job's folder.
        QTest::newRow("a real record, open to others") << "job"
                                                       << "" << 0777;
        QTest::newRow("a real record, readable by others") << "job"
                                                           << "" << 0755;
#endif
    }

    void a_lookalike_folder_is_left_alone()
    {
        QFETCH(QString, record);
        QFETCH(QString, extra);
        QFETCH(int, mode);
        QTemporaryDir dir;
        const auto out = slicer::Dir::open(dir.path());
        QString folder;
        // The folder and its record come from a real StagingFolder, and keep() leaves them after
        // the scope ends.
        if (record == "job") {
            slicer::StagingFolder staging(*out, c_names);
            folder = staging.path();
            staging.keep();
        } else {
            folder = dir.filePath(".slicer-settings");
            QVERIFY(QDir().mkpath(folder));
            // Owner-only permissions, so a row with mode 0 differs from a job's folder only in its
            // record or its extra file.
            QFile::setPermissions(
                folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            if (!record.isEmpty())
                write_file(folder, ".slicer-names", record.toUtf8());
        }
        // Every row gets a segment and a playlist named as c_names would name them, so only the
        // record, the extra file or the mode tells them apart.
        write_file(folder, "c_00000.ts", "segment");
        write_file(folder, "p.m3u8", "#EXTM3U\nc_00000.ts\n");
        if (!extra.isEmpty())
            write_file(folder, extra, "the user's");
#ifndef Q_OS_WIN
        if (mode != 0)
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)) == 0);
#endif
        // A playlist under the name the folder's own would be placed to; it must still read the
        // same afterwards.
        write_file(dir.path(), "p.m3u8", "the user's playlist");
        // Snapshots of both folders, compared after recovery to show that nothing was added or
        // taken away.
        const QStringList before = names_in(folder);
        const QStringList outside = names_in(dir.path());

        const slicer::Leftovers left = slicer::recover_leftovers(*out);
        QCOMPARE(left.placed + left.not_kept, 0);
        // The folder is named once in not_ours, and nothing from it is placed or counted as not
        // kept.
        QCOMPARE(left.not_ours.size(), 1);
        QCOMPARE(QFileInfo(left.not_ours.front()).fileName(), QFileInfo(folder).fileName());
        QCOMPARE(names_in(folder), before);
        QCOMPARE(names_in(dir.path()), outside);
        QCOMPARE(read_file(QDir(folder).filePath("c_00000.ts")), QString("segment"));
        QCOMPARE(read_file(dir.filePath("p.m3u8")), QString("the user's playlist"));
        if (!extra.isEmpty())
            QCOMPARE(read_file(QDir(folder).filePath(extra)), QString("the user's"));
#ifndef Q_OS_WIN
        // Restores owner-only permissions before the temporary directory is removed.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
#endif
    }
};

// Runs the slots without a GUI application; the moc include supplies the Q_OBJECT code for a class
// defined in this .cpp file.
QTEST_GUILESS_MAIN(TestStaging)
#include "test_staging.moc"
