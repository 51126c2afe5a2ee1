// Drives the real window the way a user does: signs in by typing into the login
// screen, picks the WIDE tab, double-clicks a row, waits for the tunnel, pings
// through it and presses the orb to disconnect. Runs inside the client network
// namespace of the window test; prints one line per step on stdout.
//   e2e_window_driver USER PASSWORD TAB SERVER_ID PING_ADDRESS
// A PRX core answers echo requests itself, so a ping says nothing of its tunnel: with
// E2E_PROBE set (a command whose "%1" becomes tcp, then udp) the driver also runs that
// probe of the far host and prints its answers. With E2E_REDIAL set it presses the orb
// once more after the disconnect and reports which entry that dial started with.
#include "e2e/driver_steps.h"
#include "state/app_state.h"
#include "support/screen_helpers.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QProcess>
#include <QQuickItem>
#include <QTimer>
#include <QtTest/QtTest>

#include <cstdio>
#include <functional>

using namespace tovar;

using namespace tovar::test::driver;

namespace {

// The item with this object name that is really on screen, or none.
QQuickItem* find(QQuickView& w, const QString& name) { return test::findShown(w.contentItem(), name); }

QQuickItem* need(QQuickView& w, const QString& name, int ms = 15000) {
    QQuickItem* item = nullptr;
    if (!waitFor([&] { return (item = find(w, name)) != nullptr; }, ms)) fail(QStringLiteral("no visible ") + name);
    return item;
}

void type(QQuickView& w, const QString& text) {
    for (const QChar c : text) QTest::keyClick(&w, c.toLatin1());
}

QString phaseOf(AppState* s) { return name(s->status().phase); }

void probeFarHost() {
    const QString command = qEnvironmentVariable("E2E_PROBE");
    if (command.isEmpty()) return;
    for (const char* kind : {"tcp", "udp"}) {
        QStringList args = QProcess::splitCommand(command);
        for (QString& a : args) a.replace(QStringLiteral("%1"), QLatin1String(kind));
        QProcess p;
        p.start(args.first(), args.mid(1));
        const bool done = p.waitForFinished(30000);
        const QString out = done ? QString::fromUtf8(p.readAllStandardOutput()).trimmed() : QStringLiteral("did not finish");
        say(QStringLiteral("probe ") + QLatin1String(kind) + QLatin1Char(' ') + out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const QStringList args = driverArguments(argc, argv, 5, "e2e_window_driver USER PASSWORD TAB SERVER_ID PING_ADDRESS");
    const QString &user = args[0], &password = args[1], &tab = args[2], &serverId = args[3], &pingAddress = args[4];
    QGuiApplication app(argc, argv);

    const auto window = openMainWindow();
    MainWindow& w = *window;
    if (!QTest::qWaitForWindowExposed(&w)) fail(QStringLiteral("window not exposed"));

    AppState* state = bootedState();
    say(QStringLiteral("booted"));

    QQuickItem* userField = need(w, QStringLiteral("userField"));
    test::clickItem(&w, userField);
    type(w, user);
    QQuickItem* passwordField = need(w, QStringLiteral("passwordField"));
    test::clickItem(&w, passwordField);
    type(w, password);
    QTest::keyClick(&w, Qt::Key_Return);
    awaitSignedIn(state);
    say(QStringLiteral("signed-in ") + QString::number(state->servers().size()));

    test::clickItem(&w, need(w, QStringLiteral("tab_") + tab));
    if (!waitFor([&] { return state->serverTabName() == tab; }, 5000)) fail(QStringLiteral("tab did not change"));
    need(w, QStringLiteral("serverRow_") + serverId);
    // The list moves the rows that stay into place on its next frame; click where the row is then.
    {
        QSignalSpy frame(&w, &QQuickWindow::frameSwapped);
        w.update();
        frame.wait(2000);
    }
    QQuickItem* row = need(w, QStringLiteral("serverRow_") + serverId);
    test::clickItem(&w, row, 2);
    say(QStringLiteral("pressed ") + serverId);

    if (!waitFor([&] { return state->status().isMoving() || state->status().isUp(); }, 10000))
        fail(QStringLiteral("the double-click started nothing: ") + state->statusLine());
    if (!waitFor([&] { return !state->status().isMoving(); }, 60000)) fail(QStringLiteral("still moving: ") + state->statusLine());
    if (!state->status().isUp()) fail(QStringLiteral("not connected: ") + phaseOf(state) + QLatin1Char(' ') + state->statusLine());
    // The headline beside the orb says the state; the orb itself names its action.
    QQuickItem* headline = need(w, QStringLiteral("stateHeadlineText"));
    say(QStringLiteral("connected ") + headline->property("text").toString() + QStringLiteral(" | ") + state->statusLine());

    const int ping = QProcess::execute(QStringLiteral("ping"), {QStringLiteral("-c"), QStringLiteral("3"), QStringLiteral("-i"),
                                                                QStringLiteral("0.2"), QStringLiteral("-W"), QStringLiteral("2"),
                                                                pingAddress});
    say(QStringLiteral("ping ") + QString::number(ping));
    probeFarHost();

    test::clickItem(&w, need(w, QStringLiteral("connectOrb")));
    if (!waitFor([&] { return state->status().phase == TunnelPhase::idle; }, 20000))
        fail(QStringLiteral("did not disconnect: ") + phaseOf(state));
    say(QStringLiteral("disconnected ") + state->statusLine());

    if (qEnvironmentVariableIsSet("E2E_REDIAL")) {
        if (!state->selectedServer()) fail(QStringLiteral("nothing selected for the redial"));
        say(QStringLiteral("redial-first ") + state->dialOrder(*state->selectedServer()).value(0).id);
        test::clickItem(&w, need(w, QStringLiteral("connectOrb")));
        if (!waitFor([&] { return state->status().isMoving() || state->status().isUp(); }, 10000))
            fail(QStringLiteral("the redial started nothing: ") + state->statusLine());
        if (!waitFor([&] { return !state->status().isMoving(); }, 90000))
            fail(QStringLiteral("redial still moving: ") + state->statusLine());
        if (!state->status().isUp()) fail(QStringLiteral("redial not connected: ") + state->statusLine());
        say(QStringLiteral("reconnected ") + need(w, QStringLiteral("stateHeadlineText"))->property("text").toString() +
            QStringLiteral(" | ") + state->selectedServer().value_or(VpnServer{}).id);
        probeFarHost();
        test::clickItem(&w, need(w, QStringLiteral("connectOrb")));
        if (!waitFor([&] { return state->status().phase == TunnelPhase::idle; }, 20000))
            fail(QStringLiteral("did not disconnect after the redial: ") + phaseOf(state));
        say(QStringLiteral("disconnected again"));
    }
    std::_Exit(0);  // the window's background work is not waited for
}
