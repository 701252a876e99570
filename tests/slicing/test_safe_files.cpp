// Files and folders other programs can touch, handled through the handles we hold.
#include "slicing/files/safe_files.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <QTest>

#include <future>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using namespace test_support;

class TestSafeFiles : public QObject
{
    Q_OBJECT

private slots:
    // Checks that move with replace set to false fails with a name-taken error for an existing
    // file and for a dangling link, that replace set to true overwrites, and that a name reaching
    // out of the folder is not followed.
    void a_move_without_replace_refuses_every_taken_name()
    {
        QTemporaryDir dir;
        write_file(dir.path(), "a", "a");
        write_file(dir.path(), "b", "b");
        const auto d = slicer::Dir::open(dir.path());
        QVERIFY(d);
        QVERIFY(slicer::name_taken_error(d->move("a", *d, "b", false)));
        // The refused move must leave the target's contents as they were, not just report an
        // error.
        QCOMPARE(read_file(dir.filePath("b")), QString("b"));
        // The link points at a name that does not exist, so a check of whether the target exists
        // would miss it. If neither make_symlink nor QFile::link can make it, the dangling case is
        // skipped.
        if (make_symlink(dir.filePath("nowhere-yet"), dir.filePath("dangling"))
            || QFile::link(dir.filePath("nowhere"), dir.filePath("dangling"))) {
            QVERIFY(slicer::name_taken_error(d->move("a", *d, "dangling", false)));
        }
        // "c" is free, so the plain move succeeds. Then "c" replaces "b" with replace set to true,
        // so "b" ends up holding "a".
        QCOMPARE(d->move("a", *d, "c", false), 0);
        QCOMPARE(d->move("c", *d, "b", true), 0);
        QCOMPARE(read_file(dir.filePath("b")), QString("a"));
        // Only names directly inside: no way out of the folder.
        QVERIFY(d->move("b", *d, "../b", false) != 0);
        // entry() must not resolve "../b" to a regular file either, so a lookup through ".." finds
        // nothing there.
        QVERIFY(d->entry("../b").kind != slicer::EntryKind::regular);
    }

    // A Dir handle stays bound to the folder itself: after the folder is renamed on disk, writes
    // through the handle land under the new name.
    void a_held_folder_is_followed_when_moved()
    {
        QTemporaryDir dir;
        write_file(dir.path(), "out/a.ts", "a");
        const auto d = slicer::Dir::open(dir.filePath("out"));
        QVERIFY(d);
        // The path is taken before the rename so that the Linux check below can see it change.
        const QString before = d->current_path();
        if (!QFile::rename(dir.filePath("out"), dir.filePath("moved")))
            QSKIP("this system will not rename a folder that is held open");
        // What goes through the handle lands in the folder, wherever it is now.
        QCOMPARE(d->write_new("b.ts", "b"), 0);
        QCOMPARE(names_in(dir.filePath("moved")), (QStringList{"a.ts", "b.ts"}));
        QVERIFY(!QFileInfo::exists(dir.filePath("out")));
#ifdef Q_OS_LINUX
        // On Linux, current_path reports the folder's new place. canonicalFilePath resolves any
        // links in the temporary path, so both sides are compared in the same form.
        QVERIFY(before != d->current_path());
        QCOMPARE(QDir::cleanPath(d->current_path()),
                 QDir::cleanPath(QFileInfo(dir.filePath("moved")).canonicalFilePath()));
#endif
    }

    // open_read must report not_regular for a folder, a link and a fifo, and missing for an absent
    // name. It must do this without blocking, and it must read a plain file correctly.
    void reading_takes_only_regular_files_and_never_waits()
    {
        QTemporaryDir dir;
        write_file(dir.path(), "plain", "plain");
        QVERIFY(QDir(dir.path()).mkdir("folder"));
        const QString outside = write_file(dir.path(), "outside/secret", "secret");
        const bool links = make_symlink(outside, dir.filePath("link"));
#ifndef Q_OS_WIN
        // A fifo with no writer is a name whose open could wait forever, which is what the timed
        // check below guards against.
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600) == 0);
#endif
        const auto d = slicer::Dir::open(dir.path());
        QVERIFY(d);
        // On its own thread, so that a blocking open fails the test instead of hanging it.
        auto opened = std::async(std::launch::async, [&] {
            QList<slicer::OpenFault> faults;
            for (const char *name : {"plain", "folder", "link", "fifo", "missing"})
                faults << d->open_read(name).fault;
            return faults;
        });
        // stuck_after bounds the wait; if the opens have not all returned by then, the test fails
        // with "an open blocked".
        QVERIFY2(opened.wait_for(stuck_after) == std::future_status::ready, "an open blocked");
        const auto faults = opened.get();
        // The faults are indexed in the order of the names above: plain, folder, link, fifo,
        // missing.
        QCOMPARE(faults[0], slicer::OpenFault::none);
        QCOMPARE(faults[1], slicer::OpenFault::not_regular);
        // The link points at a real file outside the folder, and it is still refused rather than
        // followed. This is checked only when the link could be made.
        if (links)
            QCOMPARE(faults[2], slicer::OpenFault::not_regular);
#ifndef Q_OS_WIN
        QCOMPARE(faults[3], slicer::OpenFault::not_regular);
#endif
        QCOMPARE(faults[4], slicer::OpenFault::missing);

        const slicer::Opened plain = d->open_read("plain");
        // "plain" holds five bytes.
        QCOMPARE(plain.file.size(), 5);
        // read_at(2, 100) starts at offset 2 and asks for up to 100 bytes, so it gets the
        // remaining three: "ain".
        QCOMPARE(plain.file.read_at(2, 100), QByteArray("ain"));
        // read_all returns the contents only when they fit the limit: 5 bytes fit a limit of 5,
        // but a limit of 4 gives nullopt.
        QCOMPARE(plain.file.read_all(5), std::optional<QByteArray>("plain"));
        QCOMPARE(plain.file.read_all(4), std::nullopt);
    }

    // remove_file deletes a regular file but refuses a folder and a link. remove_folder deletes a
    // folder only through a held handle, and only once the folder is empty.
    void removal_takes_only_regular_files()
    {
        QTemporaryDir dir;
        write_file(dir.path(), "plain", "plain");
        write_file(dir.path(), "folder/inside", "inside");
        const QString outside = write_file(dir.path(), "outside/secret", "secret");
        make_symlink(outside, dir.filePath("link"));
        const auto d = slicer::Dir::open(dir.path());
        QCOMPARE(d->remove_file("plain"), 0);
        QVERIFY(d->remove_file("folder") != 0);
        QVERIFY(d->remove_file("link") != 0);
        // The refused link removal leaves the file it points at unchanged.
        QCOMPARE(read_file(outside), QString("secret"));
        QCOMPARE(read_file(dir.filePath("folder/inside")), QString("inside"));
        // A folder goes only when it is still the one held, and empty.
        auto held = d->open_folder("folder", slicer::Dir::Hold::shared);
        QVERIFY(held);
        // The folder still holds "inside", so the removal fails and the folder stays.
        QVERIFY(d->remove_folder("folder", *held) != 0);
        QVERIFY(QFileInfo(dir.filePath("folder")).isDir());
        QVERIFY(QFile::remove(dir.filePath("folder/inside")));
        // The folder is opened again after being emptied, so the handle passed to remove_folder is
        // a fresh one for the now-empty folder.
        held = d->open_folder("folder", slicer::Dir::Hold::shared);
        QCOMPARE(d->remove_folder("folder", *held), 0);
        QVERIFY(!QFileInfo::exists(dir.filePath("folder")));
    }

    // open_folder refuses a link even when it leads to a real folder, and entry() classes the link
    // as other, not as a folder.
    void a_folder_is_never_opened_through_a_link()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("real")));
        if (!make_symlink(dir.filePath("real"), dir.filePath("link")))
            QSKIP("no symbolic links here");
        const auto d = slicer::Dir::open(dir.path());
        QVERIFY(d->open_folder("real", slicer::Dir::Hold::shared));
        QVERIFY(!d->open_folder("link", slicer::Dir::Hold::shared));
        QCOMPARE(d->entry("link").kind, slicer::EntryKind::other);
    }

    // A pinned handle that holds the lock keeps a claimed open from locking: the second open
    // either fails or cannot take the lock. Once the inner block ends and the first handle is
    // destroyed, a new claimed open locks.
    void a_claimed_folder_is_refused_while_another_holds_it()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("f")));
        const auto d = slicer::Dir::open(dir.path());
        {
            const auto first = d->open_folder("f", slicer::Dir::Hold::pinned);
            QVERIFY(first && first->try_lock());
            const auto second = d->open_folder("f", slicer::Dir::Hold::claimed);
            QVERIFY(!second || !second->try_lock());
        }
        const auto again = d->open_folder("f", slicer::Dir::Hold::claimed);
        QVERIFY(again && again->try_lock());
    }
};

// QTEST_GUILESS_MAIN runs the slots without a GUI application. The moc include is needed because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestSafeFiles)
#include "test_safe_files.moc"
