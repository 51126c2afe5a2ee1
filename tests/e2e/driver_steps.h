#pragma once
// The steps the app drivers of the e2e tests share: one line per step on stdout, a
// failure that ends the driver, and waits that keep the app's event loop running.
#include "host/main_window.h"
#include "state/app_state.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QQuickStyle>
#include <QtTest/QtTest>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace tovar::test::driver {

inline void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

[[noreturn]] inline void fail(const QString& why) {
    say(QStringLiteral("FAIL ") + why);
    std::_Exit(1);
}

// argv[1]… when there are at least `count`; else the usage on stderr and exit 64.
inline QStringList driverArguments(int argc, char** argv, int count, const char* usage) {
    if (argc < count + 1) {
        std::fprintf(stderr, "usage: %s\n", usage);
        std::exit(64);
    }
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    return args;
}

// The app's window as its own main() opens it: in the app's style (set before the window makes its
// engine), started and shown.
inline std::unique_ptr<MainWindow> openMainWindow() {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    auto w = std::make_unique<MainWindow>();
    w->awakeFromNib();
    w->show();
    return w;
}

inline bool waitFor(const std::function<bool()>& done, int ms) {
    QDeadlineTimer t(ms);
    while (!done()) {
        if (t.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return true;
}

// The controller once its start-up has finished.
inline AppState* bootedState() {
    AppState* state = nullptr;
    if (!waitFor([&] { return (state = AppState::instance()) && !state->booting(); }, 30000))
        fail(QStringLiteral("bootstrap did not finish"));
    return state;
}

// Signed in, with the catalogue loaded.
inline void awaitSignedIn(AppState* state) {
    if (!waitFor([&] { return state->signedIn() && !state->servers().isEmpty() && !state->refreshingServers(); }, 30000))
        fail(QStringLiteral("sign-in did not finish: ") + state->statusLine());
}

}  // namespace tovar::test::driver
