// The panel icon and the notices of the app on a real desktop session: run by
// desktop_session_test under Xvfb with a private session bus, a panel host and
// a notification daemon. The tunnel is a stand-in moved by commands on stdin:
//   state PHASE VERIFIED [ERROR…]   blocked 0|1   advance MS   hide   mark (a notice of its own, past the app's gap)
// Each command is answered "ok"; the icon's actions print "toggled N" and
// "window shown".
#include "host/desktop_notifier.h"
#include "host/tray_controller.h"

#include <QApplication>
#include <QDBusConnection>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QWindow>

#include <cstdio>
#include <iostream>
#include <string>

using namespace tovar;

namespace {
void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class StandInControl : public TunnelControl {
public:
    TunnelView v;
    int toggles = 0;
    TunnelView view() const override { return v; }
    void toggle() override { say(QStringLiteral("toggled ") + QString::number(++toggles)); }
    QCoro::Task<> stop() override { co_return; }
    void liftBlock() override {
        v.blocked = false;
        say(QStringLiteral("lifted"));
        emit changed();
    }
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QWindow window;
    window.resize(320, 200);
    StandInControl control;
    control.v.signedIn = true;
    control.v.server = QStringLiteral("서울 01");
    auto clock = std::make_shared<ManualClock>();
    auto notifier = std::make_shared<FreedesktopNotifier>(QDBusConnection::sessionBus(), QStringLiteral("miranto"),
                                                          QStringLiteral("miranto"));
    NotificationCenter notices(notifier, clock, [] { return true; });
    TrayController tray(&window, QSystemTrayIcon::isSystemTrayAvailable(),
                        TrayController::Hooks{[] { return TrayController::QuitChoice::cancel; }, [] {}});
    tray.setNotifications(&notices);
    tray.setControl(&control);
    QObject::connect(&window, &QWindow::visibleChanged, [](bool shown) {
        if (shown) say(QStringLiteral("window shown"));
    });
    window.show();

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string raw;
        if (!std::getline(std::cin, raw)) {
            QCoreApplication::quit();
            return;
        }
        const QStringList words = QString::fromStdString(raw).split(QLatin1Char(' '));
        const QString verb = words.value(0);
        if (verb == QLatin1String("state") && words.size() >= 3) {
            control.v.phase = TunnelPhase(words[1].toInt());
            control.v.verified = words[2] == QLatin1String("1");
            control.v.inFlight = false;
            control.v.error = words.mid(3).join(QLatin1Char(' '));
            emit control.changed();
        } else if (verb == QLatin1String("blocked") && words.size() == 2) {
            control.v.blocked = words[1] == QLatin1String("1");
            emit control.changed();
        } else if (verb == QLatin1String("advance") && words.size() == 2) {
            clock->advance(Ms(words[1].toInt()));
        } else if (verb == QLatin1String("mark")) {
            notifier->show(QStringLiteral("mark"), QString());
        } else if (verb == QLatin1String("hide")) {
            window.hide();
        } else {
            say(QStringLiteral("unknown ") + QString::fromStdString(raw));
            return;
        }
        say(QStringLiteral("ok"));
    });
    say(QStringLiteral("ready tray=") + (tray.active() ? QStringLiteral("1") : QStringLiteral("0")));
    return app.exec();
}
