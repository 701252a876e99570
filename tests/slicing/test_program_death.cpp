// However the program ends, its ffmpeg ends with it, and the next job in the folder puts away
// what it had written.
#include "slicing/job/job_runner.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <csignal>
#include <unistd.h>
#endif

using namespace test_support;

namespace {

QStringList private_folders(const QString &dir)
{
    return QDir(dir).entryList({".slicer-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// The segments in `dir` that hold data.
QStringList segments_in(const QString &dir)
{
    QStringList found;
    for (const QFileInfo &f : QDir(dir).entryInfoList({"c_*.ts"}, QDir::Files, QDir::Name))
        if (f.size() > 0)
            found << f.fileName();
    return found;
}

// Waits until the one private folder in `out` holds data; returns it.
QString wait_for_a_segment(const QString &out)
{
    for (const QDeadlineTimer patience(patience_ms); !patience.hasExpired();) {
        const QStringList found = private_folders(out);
        if (found.size() == 1 && !segments_in(QDir(out).filePath(found[0])).isEmpty())
            return QDir(out).filePath(found[0]);
        QTest::qWait(50);
    }
    return {};
}

// Whether a process has ended: gone, or a zombie nobody has reaped yet.
bool ended(qint64 pid)
{
#ifdef Q_OS_LINUX
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
#else
    return process_gone(pid);
#endif
}

bool ends_within(qint64 pid, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!ended(pid)) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}

slicer::JobParams failing_job(const QString &outdir)
{
    slicer::JobParams job;
    job.cmd = QStringList{fake_child(), "exit", "1"};
    job.outdir = outdir;
    job.names = slicer::output_names("c", "ts", "playlist.m3u8");
    return job;
}

} // namespace

class TestProgramDeath : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Starts the host on a fresh folder and returns ffmpeg's pid once it writes segments.
    qint64 start_host(QProcess &host, const QString &out, const QString &ffmpeg = ffmpeg_program())
    {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        host.setProcessChannelMode(QProcess::MergedChannels);
#ifndef Q_OS_WIN
        // The leader of a group of its own, as a shell makes each command it runs.
        host.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
        host.start(job_host(), {ffmpeg, out});
        if (!host.waitForStarted(patience_ms) || wait_for_a_segment(out).isEmpty())
            return -1;
        const QList<qint64> children = running_children_of(host.processId(), "ffmpeg");
        return children.size() == 1 ? children.front() : -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
    }

    void a_killed_program_takes_ffmpeg_along_and_the_next_job_finds_its_segments_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("killed") << 0;
#ifndef Q_OS_WIN
        QTest::newRow("SIGTERM, as at a logout") << SIGTERM;
        QTest::newRow("SIGINT, as Ctrl+C") << SIGINT;
        QTest::newRow("SIGHUP, its terminal closed") << SIGHUP;
        // What a terminal sends its foreground process group.
        QTest::newRow("SIGINT to the group, as Ctrl+C in its terminal") << -SIGINT;
#endif
    }
    void a_killed_program_takes_ffmpeg_along_and_the_next_job_finds_its_segments()
    {
        QFETCH(int, how);
        const QString out = m_dir.filePath(QTest::currentDataTag());
        QProcess host;
        const qint64 ffmpeg = start_host(host, out);
        QVERIFY2(ffmpeg > 0, qPrintable(host.readAll() + " " + private_folders(out).join(' ')));
#ifndef Q_OS_WIN
        if (how > 0)
            ::kill(pid_t(host.processId()), how);
        else if (how < 0)
            ::kill(-pid_t(host.processId()), -how);
        else
#endif
            host.kill(); // SIGKILL; TerminateProcess on Windows
        QVERIFY(host.waitForFinished(patience_ms));
        QVERIFY2(ends_within(ffmpeg, int(std::chrono::milliseconds(stuck_after).count())),
                 "ffmpeg outlived the program");
        const QString said = QString::fromUtf8(host.readAll());

        if (how != 0) {
            // A polite end is a Stop: the segments are put away and nothing is left behind.
            QCOMPARE(host.exitStatus(), QProcess::NormalExit);
            QVERIFY2(said.contains("任务已停止。"), qPrintable(said));
            QVERIFY(private_folders(out).isEmpty());
            QVERIFY(!segments_in(out).isEmpty());
            return;
        }
        // Killed: the private folder stays, with what ffmpeg had written...
        const QStringList left = private_folders(out);
        QCOMPARE(left.size(), 1);
        const int written = int(segments_in(QDir(out).filePath(left[0])).size());
        QVERIFY(written > 0);
        // ...until the next job in the folder puts them where they belong, first thing.
        slicer::JobShared shared;
        QVERIFY(!slicer::run_job(shared, failing_job(out)));
        const QStringList log = shared.log_queue.take_all();
        QVERIFY2(
            !log.isEmpty()
                && log[0].startsWith(QString("发现上次中断的任务留下的 %1 个切片").arg(written)),
            qPrintable(log.join('\n')));
        QVERIFY(private_folders(out).isEmpty());
        QCOMPARE(int(segments_in(out).size()), written);
    }

#ifndef Q_OS_WIN
    void ctrl_c_in_a_terminal_reaches_ffmpeg_only_as_the_stop()
    {
        // The terminal signals the whole group; had ffmpeg heard it too, it would have ended on
        // its own, before or after the stop, and which of the two the job saw would be luck.
        // Which signal ended it only a stand-in can tell: the real one's last words come after
        // the stop, and a stop drops them.
        const QString out = m_dir.filePath("ctrl-c");
        const QString record = m_dir.filePath("ctrl-c-signals.txt");
        const QString ffmpeg
            = fake_program(m_dir.filePath("ctrl-c-bin"),
                           "ffmpeg",
                           {"signals", record, "file", "c_00000.ts", "x", "sleep"});
        QProcess host;
        QVERIFY(start_host(host, out, ffmpeg) > 0);
        ::kill(-pid_t(host.processId()), SIGINT);
        QVERIFY(host.waitForFinished(patience_ms));
        QVERIFY2(QString::fromUtf8(host.readAll()).contains("任务已停止。"), "not stopped");
        QCOMPARE(read_file(record), QString("%1\n").arg(SIGTERM));
    }
#endif

    void two_jobs_in_one_folder_leave_each_other_alone()
    {
        const QString out = m_dir.filePath("two at once");
        QProcess host;
        const qint64 ffmpeg = start_host(host, out);
        QVERIFY2(ffmpeg > 0, qPrintable(host.readAll()));
        const QString theirs = private_folders(out).value(0);
        slicer::JobShared shared;
        QVERIFY(!slicer::run_job(shared, failing_job(out)));
        const QStringList log = shared.log_queue.take_all();
        QVERIFY2(!log.join('\n').contains("发现上次中断"), qPrintable(log.join('\n')));
        QCOMPARE(private_folders(out), QStringList{theirs});
        QVERIFY(!ended(ffmpeg));
        host.kill();
        QVERIFY(host.waitForFinished(patience_ms));
        QVERIFY(ends_within(ffmpeg, int(std::chrono::milliseconds(stuck_after).count())));
    }
};

QTEST_GUILESS_MAIN(TestProgramDeath)
#include "test_program_death.moc"
