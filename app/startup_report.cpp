#include "app/startup_report.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTextBlock>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <memory>

namespace {

QString rect_text(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

void write_report(QWidget *window, const QString &path)
{
    const bool exposed = window->windowHandle() && window->windowHandle()->isExposed();
    const auto *log = window->findChild<QPlainTextEdit *>(QStringLiteral("txt"));
    const QScreen *screen = window->screen();
    QStringList lines{
        QStringLiteral("title=") + window->windowTitle(),
        QStringLiteral("exposed=") + QLatin1String(exposed ? "yes" : "no"),
        QStringLiteral("platform=") + QGuiApplication::platformName(),
        QStringLiteral("style=") + QApplication::style()->name(),
        QStringLiteral("font=") + QFontInfo(QApplication::font()).family(),
        // The standard dialogs' button, which only the translation makes Chinese.
        QStringLiteral("qt_ok=") + QCoreApplication::translate("QPlatformTheme", "OK"),
        // Which ffmpeg the window found, as its log says first.
        QStringLiteral("log_first_line=")
            + (log ? log->document()->firstBlock().text() : QString()),
        // The window with its title bar and borders, and the screen's room for it.
        QStringLiteral("frame=") + rect_text(window->frameGeometry()),
        QStringLiteral("available=")
            + (screen ? rect_text(screen->availableGeometry()) : QString()),
    };
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

} // namespace

void report_startup_when_asked(QWidget *window)
{
    const QString path = qEnvironmentVariable("SIMPLE_SLICER_STARTUP_REPORT");
    if (path.isEmpty())
        return;
    // Shown is not yet on screen: the window system exposes the window a little later. Ten
    // seconds without that is a window that never appeared, which the report says.
    QPointer<QWidget> target(window);
    auto *timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, target, path, clock] {
        if (!target) {
            timer->deleteLater();
            return;
        }
        const bool exposed = target->windowHandle() && target->windowHandle()->isExposed();
        if (!exposed && clock->elapsed() < 10000)
            return;
        timer->stop();
        timer->deleteLater();
        write_report(target, path);
    });
    timer->start(50);
}
