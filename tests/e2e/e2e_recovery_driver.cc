// The whole app inside the client namespace, connected over WIDE; then the test
// takes the network away under it and the app has to bring the tunnel back on
// its own. Prints one line per step on stdout and reads the test's cues on stdin.
//   e2e_recovery_driver USER PASSWORD SERVER_ID PING_ADDRESS
// For each cue "flap" or "address": prints "ready <cue>", and for a flap "noticed"
// once the app saw the network go; on "go" (the network is back) waits until the
// app has finished its check and a ping passes the tunnel, then prints
// "back <ms from go to a ping after the app settled> first <ms to the first ping>
// dials <how many times the app dialled again>".
#include "e2e/driver_steps.h"
#include "state/app_state.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QtTest/QtTest>

#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace tovar;

using namespace tovar::test::driver;

namespace {

// Pings once, without holding up the event loop the app runs on.
bool pingOnce(const QString& address) {
    QProcess p;
    p.start(QStringLiteral("ping"), {QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("1"), address});
    if (!waitFor([&] { return p.state() == QProcess::NotRunning; }, 5000)) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Lines the test writes, read as the loop runs.
struct Cues {
    QByteArray buffer;
    QStringList lines;
    QSocketNotifier notifier{STDIN_FILENO, QSocketNotifier::Read};
    Cues() {
        QObject::connect(&notifier, &QSocketNotifier::activated, [this] {
            char chunk[256];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) {
                notifier.setEnabled(false);
                return;
            }
            buffer.append(chunk, n);
            int at;
            while ((at = buffer.indexOf('\n')) >= 0) {
                lines << QString::fromUtf8(buffer.left(at)).trimmed();
                buffer.remove(0, at + 1);
            }
        });
    }
    QString next(int ms) {
        if (!waitFor([this] { return !lines.isEmpty(); }, ms)) fail(QStringLiteral("no cue from the test"));
        return lines.takeFirst();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const QStringList args = driverArguments(argc, argv, 4, "e2e_recovery_driver USER PASSWORD SERVER_ID PING_ADDRESS");
    const QString &user = args[0], &password = args[1], &serverId = args[2], &pingAddress = args[3];
    QGuiApplication app(argc, argv);
    Cues cues;

    const auto window = openMainWindow();
    AppState* state = bootedState();
    state->loginAsync(user, password);
    awaitSignedIn(state);
    state->connectToId(serverId);
    if (!waitFor([&] { return state->status().isUp() && !state->connectInFlight(); }, 60000))
        fail(QStringLiteral("not connected: ") + state->statusLine());
    if (!pingOnce(pingAddress)) fail(QStringLiteral("no ping through the new tunnel"));
    // The watcher has to know the network as it is before the test takes it away.
    if (!waitFor([&] { return state->networkOnline(); }, 20000)) fail(QStringLiteral("the app never saw a network"));
    say(QStringLiteral("connected ") + state->statusLine());
    // Whether a check after a change has started since the last cue; the check itself may
    // begin, and on a tunnel that still works also end, before the cue that says the network is back.
    qint64 checksBefore = state->recoveryChecks();
    const auto sawCheck = [&] { return state->recoveryChecks() > checksBefore; };

    for (;;) {
        const QString cue = cues.next(120000);
        if (cue == QLatin1String("quit")) break;
        checksBefore = state->recoveryChecks();
        say(QStringLiteral("ready ") + cue);
        if (cue == QLatin1String("flap")) {
            if (!waitFor(sawCheck, 30000)) fail(QStringLiteral("the app did not see the network go"));
            say(QStringLiteral("noticed"));
        }
        if (cues.next(60000) != QLatin1String("go")) fail(QStringLiteral("unexpected cue"));
        const qint64 dials = state->connectEpoch();
        QElapsedTimer since;
        since.start();
        qint64 first = -1;
        // The change is seen within a second or so; an address change is only seen then.
        if (!waitFor(sawCheck, 20000)) fail(QStringLiteral("the app did not see the change"));
        for (;;) {
            const bool settled = !state->recovering() && !state->connectInFlight() && state->status().isUp();
            const bool ping = pingOnce(pingAddress);
            if (ping && first < 0) first = since.elapsed();
            if (ping && settled) break;
            if (since.elapsed() > 90000)
                fail(QStringLiteral("the tunnel did not come back: ") + name(state->status().phase) + QLatin1Char(' ') +
                     state->statusLine());
            waitFor([] { return false; }, 200);
        }
        say(QStringLiteral("back %1 first %2 dials %3 | %4")
                .arg(since.elapsed())
                .arg(first)
                .arg(state->connectEpoch() - dials)
                .arg(state->statusLine()));
    }
    state->toggleConnectionAsync();
    waitFor([&] { return state->status().phase == TunnelPhase::idle; }, 20000);
    say(QStringLiteral("disconnected"));
    std::_Exit(0);  // the window's background work is not waited for
}
