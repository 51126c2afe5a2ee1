#pragma once
// The steps the app drivers of the e2e tests share: one line per step on stdout, a
// failure that ends the driver, and waits that keep the app's event loop running.
#include "state/app_state.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QtTest/QtTest>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace tovar::test::driver {

inline void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

[[noreturn]] inline void fail(const QString& why) {
    say(QStringLiteral("FAIL ") + why);
    std::_Exit(1);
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
