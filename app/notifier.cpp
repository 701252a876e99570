#include "app/notifier.h"

#include "app/window_texts.h"

#include <QApplication>
#include <QWidget>

#ifdef SLICER_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>
#endif

namespace {

QString job_end_text(JobEnd end)
{
    switch (end) {
    case JobEnd::done:
        return window_texts::done();
    case JobEnd::stopped:
        return window_texts::stopped();
    case JobEnd::failed:
        break;
    }
    return window_texts::failed();
}

} // namespace

void announce_job_end(QWidget *window, JobEnd end)
{
    if (window->isActiveWindow())
        return;
    QApplication::alert(window);
#ifdef SLICER_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call
        = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                         QStringLiteral("/org/freedesktop/Notifications"),
                                         QStringLiteral("org.freedesktop.Notifications"),
                                         QStringLiteral("Notify"));
    // The desktop entry's name doubles as the icon's.
    const QString entry = QGuiApplication::desktopFileName();
    QVariantMap hints;
    if (!entry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), entry);
    call << QStringLiteral("视频切片工具") << quint32(0) << entry << QStringLiteral("视频切片工具")
         << job_end_text(end) << QStringList() << hints << qint32(-1);
    // Sent without waiting for an answer: with no notification service there is nobody to
    // answer, and the window must not wait for that.
    bus.asyncCall(call);
#endif
}
