/*
 * Dials PRX servers through a scripted host and checks what a connect does when a start fails or
 * when a tunnel comes up but carries no traffic. CoreHost raises one control stub per start, and
 * the stub's answer to the delay check decides whether that tunnel counts as working. From there a
 * dial can fall back to the machine's other transport, move to another server, or stay connected
 * but unverified. A test scripts the host, selects a server, connects and drives the clock, then
 * reads the host's call log and what AppState::changed showed on the way. The host's replies and
 * the silent list must be set before the connect.
 */
#include "domain/engine/tunnel_side_probe.h"
#include "state_rig.h"
#include "support/control_stub.h"
#include "support/test_registry.h"
#include "ui/home/connect_orb_state.h"

#include <memory>

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {
// A host whose PRX tunnels come up with the core attached; each start brings up a
// stand-in control interface on the port the document names, silent or not.
struct CoreHost {
    StateRig& rig;
    // A stop destroys the stubs, so in a fallback the silent tunnel's core is gone once the host
    // has been told to stop it.
    std::vector<std::unique_ptr<ControlStub>> cores;
    // With {true, false} the first start is silent and later ones answer. An empty list means that
    // none is silent.
    QList<bool> silent;  // per start, in order; the last one repeats
    int starts = 0;

    explicit CoreHost(StateRig& r) : rig(r) {
        rig.host->on(QStringLiteral("start"), ScriptedHost::value(ScriptedHost::statusMap(
                                                  QStringLiteral("connected"), QStringLiteral("연결됨"), QStringLiteral("prx"), true)));
        rig.host->on(QStringLiteral("status"), ScriptedHost::value(ScriptedHost::statusMap(
                                                   QStringLiteral("connected"), QStringLiteral("연결됨"), QStringLiteral("prx"), true)));
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        rig.host->onCall = [this](const ScriptedHost::Call& c) {
            if (c.method == QLatin1String("stop")) {
                cores.clear();
                return;
            }
            if (c.method != QLatin1String("start")) return;
            auto core = std::make_unique<ControlStub>();
            core->setSecret(TunnelSideProbe::activeSecret());
            // The index is capped at the last entry: with two entries, starts 0, 1 and 2 read
            // entries 0, 1 and 1. For an empty list the index is -1, and QList::value() then
            // returns false.
            const bool quiet = silent.value(std::min(starts++, int(silent.size()) - 1));
            // A quiet core still runs and listens; it only fails the delay check. That is how a
            // tunnel looks connected yet passes no traffic.
            core->delayOutcome = quiet ? ControlStub::DelayOutcome::error : ControlStub::DelayOutcome::ok;
            core->start(quint16(c.arguments.value("clash_port", 0)));
            cores.push_back(std::move(core));
        };
    }
};
}  // namespace

class AppStateTrafficTest : public TestCase {
    Q_OBJECT


private slots:
    // Two connects in a row. The first finds the UDP transport silent and ends on its TCP twin;
    // the second has to start with TCP straight away.
    void silentUdpTunnelFallsBackToTcpAndGoesLast() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        CoreHost host(rig);
        host.silent = {true, false};
        QStringList errors;
        // What the window said while each tunnel was up: the silent one may never be called a success,
        // not even for the moment between its start and its check.
        QStringList upStates;
        // Declared after the lists the lambda writes to, so it is destroyed first and the
        // connection ends before they do.
        QObject watching;
        connect(rig.state.get(), &AppState::changed, &watching, [&] {
            if (!rig.state->lastErrorText().isEmpty() && !errors.contains(rig.state->lastErrorText()))
                errors << rig.state->lastErrorText();
            // Signals also arrive before the first start, when no arguments are recorded yet,
            // hence the is_object() test.
            const Json start = rig.host->lastArguments(QStringLiteral("start"));
            const QString started =
                start.is_object() ? QString::fromStdString(start.value("server", Json::object()).value("server_id", std::string()))
                                  : QString();
            // The success headline is filed under the server started last, so a silent tunnel
            // announced as a success would show up as hk-01-hy2.
            if (rig.state->status().isUp() && rig.state->stateHeadline() == QStringLiteral("연결 성공") &&
                !upStates.contains(started))
                upStates << started;
        });
        const VpnServer udp = rig.server(QStringLiteral("hk-01-hy2"));
        QVERIFY(pending(rig.state->selectServer(udp)).wait());
        auto run = pending(rig.state->connect());
        QVERIFY(rig.drive(run, 100ms, 600));
        QVERIFY2(rig.state->status().phase == TunnelPhase::connected,
                 qPrintable(errors.join(QLatin1Char('|')) + QLatin1Char(' ') + rig.host->methods().join(QLatin1Char(','))));
        QVERIFY(rig.state->status().verified);
        // The selection follows the transport that worked, not the row that was picked.
        QCOMPARE(rig.state->selectedServer()->id, QStringLiteral("hk-01-vl"));
        QVERIFY2(!errors.isEmpty() && errors.first().startsWith(QStringLiteral(
                                          "PRX(HY2) 연결로는 통신이 되지 않아 다른 방식으로 전환합니다 · ")),
                 qPrintable(errors.join(QLatin1Char('|'))));
        // The switching message was shown on the way, but it must be gone once the fallback has
        // succeeded.
        QVERIFY(rig.state->lastErrorText().isEmpty());
        QCOMPARE(upStates, QStringList{QStringLiteral("hk-01-vl")});
        // The silent transport goes last next time: the next dial of the machine starts with TCP.
        const auto next = rig.state->dialOrder(udp);
        QCOMPARE(next.first().id, QStringLiteral("hk-01-vl"));
        QCOMPARE(next.last().id, QStringLiteral("hk-01-hy2"));
        auto down = pending(rig.state->disconnect());
        QVERIFY(rig.drive(down, 100ms, 600));
        const int startsBefore = rig.host->count(QStringLiteral("start"));
        QVERIFY(pending(rig.state->selectServer(udp)).wait());
        auto again = pending(rig.state->connect());
        QVERIFY(rig.drive(again, 100ms, 600));
        // One more start and no fallback. The stub answers this time because the third start still
        // reads the last entry of silent, which is false.
        QCOMPARE(rig.host->count(QStringLiteral("start")), startsBefore + 1);
        QCOMPARE(QString::fromStdString(
                     rig.host->lastArguments(QStringLiteral("start")).value("server", Json()).value("server_id", std::string())),
                 QStringLiteral("hk-01-vl"));
        QCOMPARE(rig.state->stateHeadline(), QStringLiteral("연결 성공"));
    }

    void statusLineDuringOneConnect() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        CoreHost host(rig);
        host.silent = {false};
        const Json up = ScriptedHost::statusMap(QStringLiteral("connected"), QStringLiteral("홍콩 PRX 연결됨"), QStringLiteral("prx"), true);
        // Replaces the start reply from CoreHost: the first start fails, the second comes up. The
        // CoreHost hook stays, so the stubs are still raised.
        rig.host->on(QStringLiteral("start"),
                     QList<ScriptedHost::Reply>{ScriptedHost::error(QStringLiteral("start_failed"), QStringLiteral("UDP 포트가 막혀 있습니다")),
                                                ScriptedHost::value(up)});
        rig.host->on(QStringLiteral("status"), ScriptedHost::value(up));
        struct Line {
            QString text;
            bool error;
            // Needed by lines.count() further down, which compares whole entries.
            bool operator==(const Line&) const = default;
        };
        QList<Line> lines;
        QObject watching;  // ends the connection before `lines` goes
        connect(rig.state.get(), &AppState::changed, &watching, [&] {
            const Line l{rig.state->statusLine(), rig.state->statusLineIsError()};
            if (lines.isEmpty() || lines.last().text != l.text || lines.last().error != l.error) lines << l;
        });
        const VpnServer udp = rig.server(QStringLiteral("hk-01-hy2"));
        const VpnServer tcp = rig.server(QStringLiteral("hk-01-vl"));
        QVERIFY(pending(rig.state->selectServer(udp)).wait());
        // Choosing the server may have changed the line already; recording starts afresh with the
        // connect.
        lines.clear();
        auto run = pending(rig.state->connect());
        QVERIFY(rig.drive(run, 100ms, 600));
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);

        // The server bar names the server; the line does not repeat it.
        const QList<Line> expected{
            {QStringLiteral("연결 준비 중…"), false},
            {QStringLiteral("연결 정보 확인 중…"), false},
            {QStringLiteral("터널 협상 중…"), false},
            {QStringLiteral("UDP 포트가 막혀 있습니다"), true},
            {QStringLiteral("통신 확인 중…"), false},
            {QStringLiteral("홍콩 PRX 연결됨"), false},
        };
        auto dump = [&] {
            QStringList out;
            for (const auto& l : lines) out << (l.error ? QStringLiteral("!") : QString()) + l.text;
            return out.join(QStringLiteral(" | "));
        };
        // In this order; a state replaced before the loop runs again (never painted) may sit between.
        int at = 0;
        // Matches a subsequence: at moves on only when the next expected entry turns up, so extra
        // lines between are allowed, but a missing or misplaced one leaves at below 6.
        for (const auto& l : lines)
            if (at < expected.size() && l.text == expected[at].text && l.error == expected[at].error) ++at;
        QVERIFY2(at == expected.size(), qPrintable(dump()));
        // The red line hides the TCP row's own texts until that row succeeds.
        for (const auto& l : lines)
            QVERIFY2(l.text != QStringLiteral("연결이 되지 않아 다른 방식으로 전환합니다…"), qPrintable(dump()));
        // Both rows go through this step, yet it may show once only, because the second time falls
        // under the red line.
        QCOMPARE(lines.count(Line{QStringLiteral("연결 정보 확인 중…"), false}), 1);
        for (const auto& l : lines) QVERIFY2(!l.text.startsWith(udp.name + QLatin1Char(' ')), qPrintable(dump()));
        // Under the red line the status moved on to the TCP row.
        QCOMPARE(rig.host->lastArguments(QStringLiteral("start")).value("server", Json()).value("server_id", std::string()),
                 tcp.id.toStdString());
        QCOMPARE(rig.state->stateHeadline(), QStringLiteral("연결 성공"));
    }

    // The 60 s watchdog counts from the press, whatever entry or server is being dialled by then.
    void watchdogCoversTheFallback_data() {
        QTest::addColumn<bool>("slowCheck");
        QTest::newRow("the UDP check fails at once") << false;
        // The stats poll sees the UDP tunnel up while its check still runs: it may not settle the dial.
        QTest::newRow("the UDP check outlasts a stats poll") << true;
    }
    // Spends part of the minute on a UDP tunnel that fails its check and leaves the TCP start
    // hanging, then measures that the abort comes exactly 60 s after the press.
    void watchdogCoversTheFallback() {
        QFETCH(bool, slowCheck);
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        CoreHost host(rig);
        host.silent = {true};
        // The UDP tunnel comes up silent; the TCP start never gets past connecting.
        const Json up = ScriptedHost::statusMap(QStringLiteral("connected"), QStringLiteral("연결됨"), QStringLiteral("prx"), true);
        rig.host->on(QStringLiteral("start"), QList<ScriptedHost::Reply>{ScriptedHost::value(up),
                                                                        ScriptedHost::status(QStringLiteral("connecting"))});
        // A copy of CoreHost's hook, so the new hook can wrap it. It has to run first, because
        // host.cores.back() below is the stub it has just created.
        const auto coreCalls = rig.host->onCall;
        int polls = 0;
        int pollsDuringCheck = 0;
        rig.host->onCall = [&, coreCalls, slowCheck](const ScriptedHost::Call& c) {
            coreCalls(c);
            // The second start marks the end of the UDP check, so the status calls counted since
            // the press are the polls made up to then.
            if (c.method == QLatin1String("start") && rig.host->count(QStringLiteral("start")) == 2)
                pollsDuringCheck = rig.host->count(QStringLiteral("status")) - polls;
            if (c.method == QLatin1String("start") && rig.host->count(QStringLiteral("start")) == 2)
                rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connecting")));
            if (c.method == QLatin1String("start") && rig.host->count(QStringLiteral("start")) == 1 && slowCheck) {
                ControlStub* core = host.cores.back().get();
                // The stub is also the context object, so this connection ends with it when a stop
                // clears the cores.
                QObject::connect(core, &ControlStub::requestReceived, core, [core] {
                    // From the first delay request on the stub stalls, so the check gets no answer
                    // and runs long enough for a stats poll to fall into it.
                    if (core->requests.last().path.contains(QLatin1String("delay"))) core->setMode(ControlStub::Mode::stall);
                });
            }
        };
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("hk-01-hy2")))).wait());
        const Ms pressedAt = rig.clock->elapsed();
        // The hook captures polls by reference, so this baseline, set after the hook was
        // installed, is the one it subtracts.
        polls = rig.host->count(QStringLiteral("status"));
        auto run = pending(rig.state->connect());
        QVERIFY(rig.drive(run, 100ms, 600));
        QCOMPARE(rig.host->count(QStringLiteral("start")), 2);
        if (slowCheck) QVERIFY(pollsDuringCheck > 0);
        QCOMPARE(rig.state->status().phase, TunnelPhase::connecting);
        QVERIFY(rig.state->watchdogArmed());
        const QString hung = QStringLiteral("연결이 응답하지 않아 중단했습니다. 다른 서버를 선택하거나 다시 연결해 주세요.");
        // What is left of the 60 s counted from the press: pressed at 5 s with the clock now at 20
        // s, that is 45 s.
        const Ms left = pressedAt + Ms(60s) - rig.clock->elapsed();
        // More than 1 ms has to remain, or the step to just before the deadline would not move the
        // clock forward.
        QVERIFY(left > Ms(1));
        rig.clock->advance(left - 1ms);
        QVERIFY(rig.state->lastErrorText() != hung);
        rig.clock->advance(1ms);
        // The clock has reached the deadline, but the abort may still need the event loop, so the
        // text is polled.
        QTRY_COMPARE(rig.state->lastErrorText(), hung);
        QCOMPARE(rig.state->status().phase, TunnelPhase::error);
        QVERIFY(!rig.state->watchdogArmed());
    }

    void udpModeKeepsASilentTunnelUnverified() {
        StateRig rig;
        // Stored before sign-in. It confines the dial to UDP, so the silent tunnel has no other
        // transport to fall back to.
        rig.prefs->data[QStringLiteral("tovar.kesto.prx_mode")] = "udp";
        QVERIFY(rig.signedInWithCatalogue());
        CoreHost host(rig);
        host.silent = {true};
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("hk-01-vl")))).wait());
        auto run = pending(rig.state->connect());
        QVERIFY(rig.drive(run, 100ms, 600));
        QCOMPARE(rig.host->count(QStringLiteral("start")), 1);  // the UDP twin only
        // Connected but not verified: with no alternative the tunnel stays up, and both the error
        // text and the status message say that traffic was not confirmed.
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        QVERIFY(!rig.state->status().verified);
        QVERIFY(rig.state->lastErrorText().startsWith(QStringLiteral("연결은 되었지만 통신이 확인되지 않습니다 · ")));
        QVERIFY(rig.state->status().message.value_or(QString()).startsWith(QStringLiteral("통신 확인 안 됨 · ")));
        // The failed check must not take the tunnel down.
        QCOMPARE(rig.host->count(QStringLiteral("stop")), 0);
    }

    void autoSwitchTriesOneOtherServerOfTheSameProduct() {
        StateRig rig;
        rig.prefs->data[QStringLiteral("tovar.kesto.auto_switch_server")] = true;
        QVERIFY(rig.signedInWithCatalogue());
        // No tunnel ever comes up here, so no control stubs are needed and the test only logs
        // which servers are dialled.
        rig.host->on(QStringLiteral("start"), ScriptedHost::error(QStringLiteral("start_failed"), QStringLiteral("터널을 시작하지 못했습니다.")));
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        QStringList dialled;
        rig.host->onCall = [&](const ScriptedHost::Call& c) {
            if (c.method == QLatin1String("start"))
                dialled << QString::fromStdString(c.arguments.value("server", Json::object()).value("server_id", std::string()));
        };
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("hk-01-hy2")))).wait());
        auto run = pending(rig.state->connect());
        QVERIFY(rig.drive(run, 100ms, 600));
        // Two transports of the chosen machine plus one other server. Automatic switching does not
        // walk through the whole catalogue.
        QCOMPARE(dialled.size(), 3);
        QCOMPARE(dialled.mid(0, 2), (QStringList{QStringLiteral("hk-01-hy2"), QStringLiteral("hk-01-vl")}));
        const VpnServer other = rig.server(dialled.at(2));
        QVERIFY(other.protocol == ServerProtocol::vless || other.protocol == ServerProtocol::hysteria2);
        // The prefix rules out both transports of the first machine, so the third dial really goes
        // elsewhere.
        QVERIFY(!dialled.at(2).startsWith(QStringLiteral("hk-01")));
        // After the last failure the state is at rest: idle, with the error still shown and no
        // watchdog left to fire.
        QCOMPARE(rig.state->status().phase, TunnelPhase::idle);
        QVERIFY(!rig.state->lastErrorText().isEmpty());
        QVERIFY(!rig.state->watchdogArmed());
    }
};

TOVAR_TEST(AppStateTrafficTest)
#include "app_state_traffic_test.moc"
