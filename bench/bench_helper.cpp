// Runs in a fresh process for the figures that depend on one:
//   bench_helper window     start the slicer's window, print "shown" once it has painted
//   bench_helper baseline   the same for a minimal Qt program with one empty window
//   bench_helper text       the same for one window holding one line of Chinese text
//   bench_helper memory N   the window's peak memory idle, then after N log lines
//   bench_helper longline N the same after one line of N bytes without a line feed
//   bench_helper reader K   the output check on one segment crafted as K (pes-header, sei,
//                           huge): prints its time in seconds and its memory above idle in KiB
#include "app/localization.h"
#include "app/log_view.h"
#include "app/main_window.h"
#include "bench_support.h"
#include "slicing/files/safe_files.h"
#include "slicing/job/output_check.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>

namespace {

// Prints "shown" at the window's first paint and ends the program.
class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            std::printf("shown\n");
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }

private:
    bool m_done = false;
};

// Peak memory idle, then after a child's output of `steps` has all reached the pane.
int memory_after(const QString &steps)
{
    SimpleSlicerGUI w(std::make_unique<SilentDialogs>());
    w.show();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    const long idle = peak_rss_kib();

    QTemporaryDir dir;
    use_stand_in_ffmpeg(w, dir.path(), steps);
    QSignalSpy finished(&w, &SimpleSlicerGUI::job_finished);
    w.start();
    finished.wait(600000);
    while (w.txt->backlog() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const long after = peak_rss_kib();
    std::printf("%ld %ld %lld\n", idle, after, (long long)w.txt->toPlainText().count('\n'));
    return 0;
}

// A segment made to be slow or large to read.
QByteArray crafted(const QString &kind, const QString &dir)
{
    const QString real = QDir(dir).filePath("real.ts");
    make_clip(real, 3, "1280x720", 90, {}, false);
    QFile f(real);
    f.open(QIODevice::ReadOnly);
    QByteArray ts = f.readAll();
    constexpr int video_pid = 0x100; // ffmpeg's first stream
    const auto pid_of = [](const char *p) { return ((uchar(p[1]) & 0x1F) << 8) | uchar(p[2]); };
    if (kind == "pes-header") {
        // Every PES header claims more than its packet holds.
        for (qsizetype at = 0; at + 188 <= ts.size(); at += 188) {
            char *p = ts.data() + at;
            const int payload = 4 + ((uchar(p[3]) & 0x20) ? 1 + uchar(p[4]) : 0);
            if ((uchar(p[1]) & 0x40) && payload + 9 <= 188 && p[payload] == 0
                && p[payload + 2] == 1)
                p[payload + 8] = char(0xFF);
        }
    } else if (kind == "sei") {
        // The tables, then a first video access unit of nothing but 64 KiB of SEI start codes.
        QByteArray out;
        qsizetype at = 0;
        for (; at + 188 <= ts.size(); at += 188) {
            const char *p = ts.constData() + at;
            out += QByteArray(p, 188);
            if (pid_of(p) == video_pid && (uchar(p[1]) & 0x40))
                break;
        }
        QByteArray codes;
        while (codes.size() < 184)
            codes += QByteArray::fromHex("00000106");
        for (int i = 0; i < 64 * 1024 / 184 + 1; ++i) {
            QByteArray packet = QByteArray::fromHex("47") + char(video_pid >> 8)
                                + char(video_pid & 0xFF) + char(0x10 | (i & 15));
            out += packet + codes.left(184);
        }
        ts = out;
    } else if (kind == "huge") {
        // 600 MB with timestamps only at the start: the rest is a hole of zeros.
        ts = ts.left(64 * 1024);
    }
    const QString path = QDir(dir).filePath("c_00000.ts");
    QFile o(path);
    o.open(QIODevice::WriteOnly);
    o.write(ts);
    if (kind == "huge")
        o.resize(600ll * 1024 * 1024);
    o.close();
    return ts;
}

int read_crafted(const QString &kind)
{
    QTemporaryDir dir;
    crafted(kind, dir.path());
    const auto held = slicer::Dir::open(dir.path());
    // Making the file took memory of its own: the peak starts again from here.
    if (QFile clear("/proc/self/clear_refs"); clear.open(QIODevice::WriteOnly))
        clear.write("5");
    const long idle = peak_rss_kib();
    slicer::CheckedJob job;
    job.segments = {"c_00000.ts"};
    job.target = 3.0;
    job.strict = true;
    QElapsedTimer t;
    t.start();
    const QStringList report = slicer::check_output(*held, job);
    const double seconds = t.nsecsElapsed() / 1e9;
    std::printf("%.4f %ld\n", seconds, peak_rss_kib() - idle);
    std::fprintf(stderr, "%s\n", qPrintable(report.join('\n')));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("memory"))
        return memory_after(QStringLiteral("burst %1").arg(argc > 2 ? argv[2] : "1000000"));
    if (mode == QLatin1String("reader"))
        return read_crafted(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
    if (mode == QLatin1String("longline"))
        return memory_after(QStringLiteral("longline %1").arg(argc > 2 ? argv[2] : "200000000"));

    FirstPaint watcher;
    if (mode == QLatin1String("window")) {
        // What main() does before the event loop.
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/simple-slicer-64.png")));
        install_chinese_translation(app);
        auto *w = new SimpleSlicerGUI;
        w->installEventFilter(&watcher);
        w->show();
    } else if (mode == QLatin1String("text")) {
        // Any window with text pays for the font database, which the empty window never loads.
        auto *w = new QLabel(QStringLiteral("视频文件："));
        w->resize(940, 680);
        w->installEventFilter(&watcher);
        w->show();
    } else {
        auto *w = new QWidget;
        w->resize(940, 680);
        w->installEventFilter(&watcher);
        w->show();
    }
    return QApplication::exec();
}
