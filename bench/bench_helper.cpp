// Runs in a fresh process for the figures that depend on one:
//   bench_helper window     start the slicer's window, print "shown" once it has painted
//   bench_helper baseline   the same for a minimal Qt program with one empty window
//   bench_helper text       the same for one window holding one line of Chinese text
//   bench_helper memory N   the window's peak memory idle, then after N log lines
//   bench_helper longline N the same after one line of N bytes without a line feed
#include "app/localization.h"
#include "app/log_view.h"
#include "app/main_window.h"
#include "bench_support.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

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
    const QString input = dir.filePath("input.mp4");
    QFile(input).open(QIODevice::WriteOnly);
    w.var_input.set(input);
    w.var_outdir.set(dir.path());
    w.var_strict.set(false);
    w.var_make_m3u8.set(false);
    w.var_ffmpeg.set(write_script(dir.filePath("ffmpeg"),
                                  QStringLiteral("exec '%1' %2").arg(FAKE_CHILD, steps)));
    QSignalSpy finished(&w, &SimpleSlicerGUI::job_finished);
    w.start();
    finished.wait(600000);
    while (w.txt->backlog() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const long after = peak_rss_kib();
    std::printf("%ld %ld %lld\n", idle, after, (long long)w.txt->toPlainText().count('\n'));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("memory"))
        return memory_after(QStringLiteral("burst %1").arg(argc > 2 ? argv[2] : "1000000"));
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
