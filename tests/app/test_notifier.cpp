/*
 * Tests announce_job_end against a private D-Bus session bus. initTestCase starts dbus-daemon,
 * points DBUS_SESSION_BUS_ADDRESS at it and sets the desktop file name. A FakeNotifications
 * object, exported on its own connection, records the body, title and desktop-entry hint of each
 * Notify call. The order of the tests matters: the first runs before any service owns the name,
 * and later tests register the fake only if nobody owns it yet, so it is registered once and then
 * reused.
 */
#include "app/notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

// Stands in for the desktop's notification service and remembers what it was told.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList bodies;
    QString summary;
    QString entry;

public slots:
    uint Notify(const QString &app,
                uint replaces,
                const QString &icon,
                const QString &title,
                const QString &body,
                const QStringList &actions,
                const QVariantMap &hints,
                int timeout)
    {
        Q_UNUSED(app);
        Q_UNUSED(replaces);
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        Q_UNUSED(timeout);
        bodies << body;
        summary = title;
        // Gives an empty string when the caller sent no desktop-entry hint.
        entry = hints.value("desktop-entry").toString();
        // Returns the count of calls received as the notification id, so the first id is 1.
        return uint(bodies.size());
    }
};

class TestNotifier : public QObject
{
    Q_OBJECT

    QProcess m_bus;
    FakeNotifications m_service;
    QString m_address;

    bool register_service()
    {
        // Opens a named connection of its own to the private bus. Registration succeeds only if
        // both the object path and the well-known name are accepted.
        QDBusConnection c = QDBusConnection::connectToBus(m_address, "fake-service");
        return c.registerObject(
                   "/org/freedesktop/Notifications", &m_service, QDBusConnection::ExportAllSlots)
               && c.registerService("org.freedesktop.Notifications");
    }

private slots:
    void initTestCase()
    {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed");
        // A session bus of the test's own, so the desktop's real one is never bothered.
        m_bus.start(daemon, {"--session", "--nofork", "--print-address"});
        QVERIFY(m_bus.waitForReadyRead(10000));
        // The first line dbus-daemon prints is the bus address, because of --print-address.
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
        // Must be set before the first sessionBus() call, which reads this variable to choose its
        // bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QGuiApplication::setDesktopFileName("io.github.simpleslicer.SimpleSlicer");
    }
    void cleanupTestCase()
    {
        m_bus.kill();
        m_bus.waitForFinished();
    }

    void no_service_is_no_error()
    {
        // Nobody answers yet: the call goes out and the window does not wait for it.
        QWidget window;
        QElapsedTimer t;
        t.start();
        announce_job_end(&window, JobEnd::done);
        // A call that waited for its answer would take D-Bus's 25 s.
        QVERIFY(t.elapsed() < 10000);
        QTest::qWait(200);
    }

    void an_inactive_window_says_how_the_job_ended_data()
    {
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("body");
        QTest::newRow("done") << int(JobEnd::done) << "切片完成。";
        QTest::newRow("stopped") << int(JobEnd::stopped) << "任务已停止。";
        QTest::newRow("failed") << int(JobEnd::failed) << "任务失败，请查看日志。";
    }
    void an_inactive_window_says_how_the_job_ended()
    {
        QFETCH(int, end);
        QFETCH(QString, body);
        // Checking first keeps the data rows after the first from re-registering the name.
        if (!QDBusConnection::sessionBus().interface()->isServiceRegistered(
                "org.freedesktop.Notifications"))
            QVERIFY(register_service());
        m_service.bodies.clear();
        QWidget window; // never shown, so never the active window
        announce_job_end(&window, JobEnd(end));
        // QTRY_COMPARE runs the event loop until the call arrives or its timeout passes. It
        // expects exactly one body.
        QTRY_COMPARE(m_service.bodies, QStringList{body});
        QCOMPARE(m_service.summary, QString("视频切片工具"));
        QCOMPARE(m_service.entry, QString("io.github.simpleslicer.SimpleSlicer"));
    }

    void the_window_the_user_looks_at_is_left_alone()
    {
        if (!QDBusConnection::sessionBus().interface()->isServiceRegistered(
                "org.freedesktop.Notifications"))
            QVERIFY(register_service());
        m_service.bodies.clear();
        QWidget window;
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        announce_job_end(&window, JobEnd::done);
        // A missing call cannot be polled for, so the test waits a fixed time before checking that
        // none arrived.
        QTest::qWait(300);
        QVERIFY(m_service.bodies.isEmpty());
    }
};

QTEST_MAIN(TestNotifier)
#include "test_notifier.moc"
