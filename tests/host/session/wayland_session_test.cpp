#include "session_helpers.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>

#include <memory>

using namespace tovar;
using tovar::test::readUntil;
using tovar::test::spawn;

// The real window under weston, natively: weston runs on a private Xvfb (its headless backend has no
// seat, and Qt 6.4's Wayland client crashes on a text field without one), the app gets only
// WAYLAND_DISPLAY, and keys typed into weston's X window reach the app through weston's own seat.
class WaylandSessionTest : public test::TestCase {
    Q_OBJECT
private slots:
    void initTestCase() {
        const QString missing = test::missingTools({QStringLiteral("Xvfb"), QStringLiteral("dbus-daemon"),
                                                   QStringLiteral("weston"), QStringLiteral("xdotool")});
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));
        if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqwayland-generic.so")))
            QSKIP("Qt's Wayland platform is missing (qt6-wayland; scripts/setup installs it)");
        QVERIFY(home_.isValid());
        QFile::setPermissions(home_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString failed = session_.start(home_.path());
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        env_ = session_.env;

        // No input method: weston's on-screen keyboard would take the keys for itself.
        QFile ini(home_.path() + QStringLiteral("/weston.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[input-method]\npath=\n");
        ini.close();
        weston_ = spawn(QStringLiteral("weston"),
                        {QStringLiteral("--config=") + ini.fileName(), QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--use-pixman"),
                         QStringLiteral("--socket=wayland-test"), QStringLiteral("--width=1000"),
                         QStringLiteral("--height=740"), QStringLiteral("--idle-time=0")},
                        env_);
        QVERIFY(weston_);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home_.path() + QStringLiteral("/wayland-test")), 15000);

        appEnv_ = env_;
        // Only the compositor: with no X display the app cannot end up on XWayland.
        appEnv_.remove(QStringLiteral("DISPLAY"));
        appEnv_.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-test"));
        appEnv_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        appEnv_.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        app_ = spawn(QStringLiteral(TOVAR_WAYLAND_SESSION_DRIVER), {socket()}, appEnv_);
        QVERIFY(app_);
    }

    void cleanupTestCase() {
        test::stop(app_);
        test::stop(weston_);
        session_.stopAll();
    }

    void startsNativelyAndRenders() {
        QVERIFY2(readUntil(*app_, out_, "rendered", 30000), out_.constData());
        QVERIFY2(out_.contains("platform wayland\n"), out_.constData());
    }

    void takesKeys() {
        QVERIFY2(readUntil(*app_, out_, "focused", 30000), out_.constData());
        // weston's output window on the X server has the keyboard; weston hands the keys to its focused client.
        QProcess xdo;
        xdo.setProcessEnvironment(env_);
        xdo.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                         QStringLiteral("w=$(xdotool search --class weston | head -n 1) && "
                                                        "xdotool windowfocus --sync \"$w\" && xdotool type --delay 30 demo")});
        QVERIFY(xdo.waitForFinished(20000));
        QVERIFY2(xdo.exitCode() == 0, xdo.readAllStandardError().constData());
        QVERIFY2(readUntil(*app_, out_, "text demo\n", 15000), out_.constData());
    }

    // A second start finds the running window and asks it to come forward. weston 10 offers no
    // xdg-activation, so whether the compositor then raised it cannot be seen here.
    void secondStartShowsTheRunningWindow() {
        QProcess second;
        second.setProcessEnvironment(appEnv_);
        second.start(QStringLiteral(TOVAR_WAYLAND_SESSION_DRIVER), {socket()});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(second.readAllStandardOutput().contains("secondary"), "the second start did not find the first");
        QVERIFY2(readUntil(*app_, out_, "activation requested", 10000), out_.constData());
        QCOMPARE(app_->state(), QProcess::Running);
    }

private:
    QString socket() const { return home_.path() + QStringLiteral("/miranto.sock"); }

    QTemporaryDir home_;
    QProcessEnvironment env_;
    QProcessEnvironment appEnv_;
    test::PrivateSession session_;
    std::unique_ptr<QProcess> weston_, app_;
    QByteArray out_;
};

TOVAR_TEST(WaylandSessionTest)
#include "wayland_session_test.moc"
