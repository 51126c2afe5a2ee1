/*
 * Connects an AppState through a scripted host, makes the tunnel fail or the network change, and
 * checks whether recovery keeps the tunnel, dials it again or gives up. The recovery tests share
 * one path: a StateRig signs in, a host helper scripts the replies to start, status and stop, a
 * connect brings the tunnel up, and an event on rig.events begins the recovery. Time moves on a
 * manual clock, so a test has to step it for a recovery to end. Results are read from the host's
 * call counts, the demo service's request counts and the public state of AppState. The helpers
 * must be in place before the connect, because their constructors script the replies it gets.
 */
#include "domain/engine/tunnel_side_probe.h"
#include "state_rig.h"
#include "support/control_stub.h"
#include "support/loopback_resolver.h"
#include "support/test_registry.h"

#include <QtTest/QtTest>

#include <functional>
#include <memory>

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

// Both ids have to exist in the rig's catalogue, since the tests look them up with rig.server().
const QString kWide = QStringLiteral("wide-kr-01");
const QString kPrx = QStringLiteral("hk-01-hy2");

// PRX tunnels whose core is attached: every start brings up a stand-in control
// interface on the document's port; a test can silence or drop it later.
struct CoreTunnels {
    // The onCall hook captures this, so the helper has to stay at one address while host calls
    // arrive. A test that picks its helper at run time holds it in a unique_ptr.
    StateRig& rig;
    // A start appends and a stop empties the list, so back() is the core of the latest start.
    // Destroying an entry takes its control interface away while the host goes on reporting the
    // tunnel as connected.
    std::vector<std::unique_ptr<ControlStub>> cores;

    explicit CoreTunnels(StateRig& r) : rig(r) {
        const Json up = ScriptedHost::statusMap(QStringLiteral("connected"), QStringLiteral("연결됨"), QStringLiteral("prx"), true);
        rig.host->on(QStringLiteral("start"), ScriptedHost::value(up));
        // Status gives the same answer as start, so a later poll agrees with the tunnel that was
        // just brought up.
        rig.host->on(QStringLiteral("status"), ScriptedHost::value(up));
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        rig.host->onCall = [this](const ScriptedHost::Call& c) {
            if (c.method == QLatin1String("stop")) cores.clear();
            if (c.method != QLatin1String("start")) return;
            auto core = std::make_unique<ControlStub>();
            // The secret is read when the start arrives, not when the helper is built, so the stub
            // gets the one active for this start.
            core->setSecret(TunnelSideProbe::activeSecret());
            core->start(quint16(c.arguments.value("clash_port", 0)));
            cores.push_back(std::move(core));
        };
    }
};

// A WIDE tunnel the host reports up; wentDown() makes it report the tunnel broken
// until the next start.
struct WideTunnel {
    StateRig& rig;
    // Filled by the onCall hook. A test that cares about redials only clears it after the first
    // connect.
    QStringList dialled;  // server ids of every start, in order
    QList<Ms> dialledAt;
    // Read by the hook at each start, which then scripts the start reply as an error. Tests that
    // set it also script that error themselves, so the first redial fails whichever comes first,
    // the reply or the hook.
    bool startsFail = false;

    explicit WideTunnel(StateRig& r) : rig(r) {
        // Scripted as up from the beginning, so the first connect succeeds before a test breaks
        // anything.
        up();
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        rig.host->onCall = [this](const ScriptedHost::Call& c) {
            if (c.method != QLatin1String("start")) return;
            // The defaults keep a start without a server entry from throwing; it is logged as an
            // empty id.
            dialled << QString::fromStdString(c.arguments.value("server", Json::object()).value("server_id", std::string()));
            // The call's own time stamp, which tests compare with rig.clock->elapsed().
            dialledAt << c.at;
            if (startsFail)
                rig.host->on(QStringLiteral("start"),
                             ScriptedHost::error(QStringLiteral("start_failed"), QStringLiteral("터널을 시작하지 못했습니다.")));
            else
                up();
        };
    }
    // Resets both replies. After wentDown() this is what makes status good again, and the hook
    // calls it on a start unless startsFail is set.
    void up() {
        // As the daemon says it: its OpenVPN process counts as the tunnel's core.
        const Json s = ScriptedHost::statusMap(QStringLiteral("connected"), QStringLiteral("WIDE 연결됨"), QStringLiteral("wide"), true);
        rig.host->on(QStringLiteral("start"), ScriptedHost::value(s));
        rig.host->on(QStringLiteral("status"), ScriptedHost::value(s));
    }
    // Only the status reply changes. The start reply stays as it was, so a redial succeeds unless
    // the test scripts a failure as well.
    void wentDown() {
        rig.host->on(QStringLiteral("status"),
                     ScriptedHost::status(QStringLiteral("error"), QStringLiteral("VPN 서버와 연결이 끊어졌습니다."), QStringLiteral("wide")));
    }
};

// Every distinct status line the controller shows from now on.
struct Lines {
    // Only neighbouring repeats are dropped: A, A, B, A is kept as A, B, A. Error lines carry a
    // leading "!", which the tests look for.
    QStringList seen;
    // Context object of the connection. It is declared after seen and so destroyed first, which
    // ends the connection while the list still exists.
    QObject watching;
    explicit Lines(AppState& s) {
        QObject::connect(&s, &AppState::changed, &watching, [this, &s] {
            const QString l = (s.statusLineIsError() ? QStringLiteral("!") : QString()) + s.statusLine();
            if (seen.isEmpty() || seen.last() != l) seen << l;
        });
    }
};

// Steps the manual clock until done() holds, letting loopback I/O run in between.
bool stepUntil(StateRig& rig, const std::function<bool()>& done, Ms step = 100ms, int maxSteps = 3000) {
    // The budget is maxSteps times step on the manual clock: the defaults give 3000 x 100 ms = 300
    // s. A negated call uses the budget as a watch window: with 1 s and 120 steps it demands that
    // the condition is not seen during two minutes.
    for (int i = 0; i < maxSteps; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
        // A short real wait for socket traffic, which the manual clock does not move. The
        // condition is tested before and after it, so the clock is not advanced once the condition
        // holds.
        QTest::qWait(2);
        if (done()) return true;
        rig.clock->advance(step);
    }
    // The last advance may have fulfilled the condition, so it is tested once more.
    return done();
}

// Needs a host that is already scripted. It reports by return value, because QVERIFY returns only
// from the function it stands in; callers wrap the call in QVERIFY so that a failed connect ends
// the test.
bool connectTo(StateRig& rig, const QString& id) {
    if (!pending(rig.state->selectServer(rig.server(id))).wait()) return false;
    auto run = pending(rig.state->connect());
    return rig.drive(run, 100ms, 600) && rig.state->status().phase == TunnelPhase::connected;
}

// A running total since the rig was built, so tests take a baseline first and compare differences.
int registrations(StateRig& rig) { return rig.demo.requests(QStringLiteral("POST /sessions/connect")); }

}  // namespace

// Lets the enum be a test data column for addColumn and QFETCH. The macro belongs outside any
// namespace, hence the fully qualified name.
Q_DECLARE_METATYPE(tovar::test::LoopbackResolver::Reply)

class AppStateRecoveryTest : public TestCase {
    Q_OBJECT

private slots:
    void aWorkingTunnelIsLeftAlone_data() {
        QTest::addColumn<bool>("offlineFirst");
        QTest::newRow("wake") << false;
        QTest::newRow("network gone, then back") << true;
    }
    // The core keeps answering, so the check has to end without a start, a stop, a new
    // registration or a different status line.
    void aWorkingTunnelIsLeftAlone() {
        QFETCH(bool, offlineFirst);
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        CoreTunnels host(rig);
        QVERIFY(connectTo(rig, kPrx));
        // Baselines are taken after the connect, which has itself added a start and a
        // registration.
        const int starts = rig.host->count(QStringLiteral("start"));
        const int regs = registrations(rig);
        const QString line = rig.state->statusLine();
        Lines lines(*rig.state);

        if (offlineFirst) {
            rig.events->change(false);
            // Checked with no event loop run in between: recovery has to begin inside the event
            // itself.
            QVERIFY(rig.state->recovering());
            // No check while there is no network to check over.
            QVERIFY(!stepUntil(rig, [&] { return !rig.state->recovering(); }, 500ms, 16));
            // The wait above covers 16 x 500 ms = 8 s offline. Recovery stayed pending through it
            // and the tunnel was not stopped.
            QCOMPARE(rig.host->count(QStringLiteral("stop")), 0);
            rig.events->change(true);
        } else {
            rig.events->wake();
        }
        QVERIFY(rig.state->recovering());
        QVERIFY(stepUntil(rig, [&] { return !rig.state->recovering(); }));
        QCOMPARE(rig.host->count(QStringLiteral("start")), starts);
        QCOMPARE(rig.host->count(QStringLiteral("stop")), 0);
        QCOMPARE(registrations(rig), regs);
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        QVERIFY(rig.state->status().verified);
        // A change signal may arrive, but its text must equal the line from before the event. A
        // recovery text shown even briefly fails here; an empty list passes.
        for (const QString& l : lines.seen) QCOMPARE(l, line);
    }

    // The two columns belong together: "engine" is applied through the WIDE helper, "silent" and
    // "gone" through the PRX one.
    void aDeadTunnelIsDialledAgainToTheSameServer_data() {
        QTest::addColumn<QString>("serverId");
        QTest::addColumn<QString>("how");
        QTest::newRow("WIDE reported broken") << kWide << "engine";
        QTest::newRow("PRX core silent") << kPrx << "silent";
        QTest::newRow("PRX core gone") << kPrx << "gone";
    }
    // However the tunnel died, one wake must lead to exactly one more start and one more
    // registration, and the old session must be closed with the service.
    void aDeadTunnelIsDialledAgainToTheSameServer() {
        QFETCH(QString, serverId);
        QFETCH(QString, how);
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        // Just one of the two is created. The other stays null, so the failure chosen by "how" has
        // to match the server.
        std::unique_ptr<CoreTunnels> prx;
        std::unique_ptr<WideTunnel> wide;
        if (serverId == kWide)
            wide = std::make_unique<WideTunnel>(rig);
        else
            prx = std::make_unique<CoreTunnels>(rig);
        QVERIFY(connectTo(rig, serverId));
        const QString oldSession = rig.state->registeredSessionId().value_or(QString());
        QVERIFY(!oldSession.isEmpty());
        const int starts = rig.host->count(QStringLiteral("start"));
        const int regs = registrations(rig);

        if (how == "engine") wide->wentDown();
        // Here the stub keeps running but answers the delay check with an error. In the "gone"
        // case the stub itself is destroyed.
        if (how == "silent") prx->cores.back()->delayOutcome = ControlStub::DelayOutcome::error;
        if (how == "gone") prx->cores.clear();
        // Recording begins after the connect, so its progress lines are not mixed with those of
        // the recovery.
        Lines lines(*rig.state);
        rig.events->wake();
        QVERIFY(stepUntil(rig, [&] { return !rig.state->recovering(); }));

        // The recovery text has to appear at some point, and no line on the way may be an error: a
        // redial that works is not shown as a failure.
        QVERIFY2(lines.seen.contains(AppState::recoveryText()), qPrintable(lines.seen.join(" | ")));
        for (const QString& l : lines.seen) QVERIFY2(!l.startsWith('!'), qPrintable(lines.seen.join(" | ")));
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        QCOMPARE(rig.state->selectedServer()->id, serverId);
        QCOMPARE(rig.host->count(QStringLiteral("start")), starts + 1);
        QCOMPARE(registrations(rig), regs + 1);
        // The rig is settled before the old session's disconnect request is counted, and exactly
        // one is expected.
        rig.settle();
        QCOMPARE(rig.demo.requests(QStringLiteral("POST /sessions/") + oldSession + QStringLiteral("/disconnect")), 1);
        // Falling back to oldSession makes a missing session fail too: with nothing registered the
        // comparison is oldSession != oldSession, which is false.
        QVERIFY(rig.state->registeredSessionId().value_or(oldSession) != oldSession);
        // The redialled tunnel must be fully in service again, with heartbeat and ticker running
        // and no error text left over.
        QVERIFY(rig.state->heartbeatRunning());
        QVERIFY(rig.state->tickerRunning());
        QVERIFY(rig.state->lastErrorText().isEmpty());
    }

    // A WIDE tunnel the engine still reports up, after a network change: the resolver the tunnel
    // brought speaks for it; the portal host (never reachable here) only when it cannot.
    void aWideTunnelIsJudgedByItsOwnResolver_data() {
        QTest::addColumn<QString>("report");  // the host's tunnelDns answer, JSON; empty: no such method
        QTest::addColumn<LoopbackResolver::Reply>("reply");
        QTest::addColumn<bool>("asked");      // does the resolver get a query
        QTest::addColumn<bool>("redialled");
        // The report carries a bare address. The port comes from the probe, which the test builds
        // with the stub resolver's port.
        const QString mine = R"({"servers":["127.0.0.1"],"in_use":true})";
        using R = LoopbackResolver::Reply;
        QTest::newRow("it answers with an address") << mine << R::address << true << false;
        // A negative answer still proves that the resolver was reached through the tunnel, so the
        // tunnel is kept; the same goes for the refusal in the next row.
        QTest::newRow("it answers: no such name") << mine << R::noSuchName << true << false;
        QTest::newRow("it refuses without the question") << mine << R::bareRefusal << true << false;
        // The resolver is asked, yet a reply with another id does not count as an answer, so the
        // tunnel is dialled again.
        QTest::newRow("an answer to another query") << mine << R::otherId << true << true;
        QTest::newRow("it never answers, nor does the portal") << mine << R::silent << true << true;
        // A host name, the unspecified address, a multicast address, an address with a port and a
        // number: none may be queried. The stub would answer with an address, so the redial shows
        // that it was not asked.
        QTest::newRow("the report names nothing to ask")
            << R"({"servers":["resolver.corp.test","0.0.0.0","224.0.0.251","127.0.0.1:53",7],"in_use":true})"
            << R::address << false << true;
        QTest::newRow("a host without the report") << QString() << R::address << false << true;
    }
    void aWideTunnelIsJudgedByItsOwnResolver() {
        QFETCH(QString, report);
        QFETCH(LoopbackResolver::Reply, reply);
        QFETCH(bool, asked);
        QFETCH(bool, redialled);
        // Declared before the rig and so destroyed after it, which keeps the stub resolver alive
        // as long as the state that may query it.
        LoopbackResolver resolver;
        QVERIFY(resolver.ok());
        resolver.reply = reply;
        StateRig rig;
        // The probe is replaced before sign-in and the connect, so the check after the network
        // change goes to the stub.
        rig.resolverProbe = std::make_shared<TunnelResolverProbe>(rig.clock, resolver.port(), true);
        QVERIFY(rig.signedInWithCatalogue());
        WideTunnel wide(rig);
        if (report.isEmpty())
            rig.host->on(QStringLiteral("tunnelDns"), ScriptedHost::notImplemented());
        else
            rig.host->on(QStringLiteral("tunnelDns"), ScriptedHost::value(parseJson(report.toUtf8())));
        QVERIFY(connectTo(rig, kWide));
        const int starts = rig.host->count(QStringLiteral("start"));

        // The network is reported present without having been reported gone. That alone has to
        // trigger a check.
        rig.events->change(true);
        QVERIFY(rig.state->recovering());
        QVERIFY(stepUntil(rig, [&] { return !rig.state->recovering(); }));

        QCOMPARE(rig.host->count(QStringLiteral("start")), starts + (redialled ? 1 : 0));
        // Compared as yes or no, because the number of queries in one check is not part of the
        // contract here.
        QCOMPARE(resolver.queries > 0, asked);
        QCOMPARE(rig.host->count(QStringLiteral("stop")) > 0, redialled);
        // Both outcomes end connected: the tunnel is either kept, or the start hook has scripted
        // it as up again.
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        QCOMPARE(rig.state->selectedServer()->id, kWide);
    }

    void stillDownAfterHalfAMinute_data() {
        QTest::addColumn<bool>("autoSwitch");
        QTest::newRow("automatic switching on: another server") << true;
        QTest::newRow("automatic switching off: the same server, for a while") << false;
    }
    // Every redial fails here, so the recovery has to give up. The logged ids and times show which
    // servers it tried and when.
    void stillDownAfterHalfAMinute() {
        QFETCH(bool, autoSwitch);
        StateRig rig;
        // Stored before sign-in, so the setting is already there when the state begins its work.
        rig.prefs->data[QStringLiteral("tovar.kesto.auto_switch_server")] = autoSwitch;
        QVERIFY(rig.signedInWithCatalogue());
        WideTunnel host(rig);
        QVERIFY(connectTo(rig, kWide));
        // Drops the successful first connect, so that first() is the first redial.
        host.dialled.clear();
        host.dialledAt.clear();
        host.startsFail = true;
        host.wentDown();
        rig.host->on(QStringLiteral("start"),
                     ScriptedHost::error(QStringLiteral("start_failed"), QStringLiteral("터널을 시작하지 못했습니다.")));
        const Ms wokeAt = rig.clock->elapsed();
        rig.events->wake();
        // 250 ms steps date the dials more finely than the default, and 4000 of them allow 1000 s
        // for giving up.
        QVERIFY(stepUntil(rig, [&] { return !rig.state->recovering(); }, 250ms, 4000));
        const QString dump = host.dialled.join(',');
        QVERIFY2(host.dialled.size() >= 2, qPrintable(dump));
        QCOMPARE(host.dialled.first(), kWide);
        QCOMPARE(rig.state->status().phase, TunnelPhase::idle);
        QVERIFY(!rig.state->lastErrorText().isEmpty());

        // Index of the first redial to another server, or the list's size if there is none. With
        // the WIDE server dialled twice and then another one, it is 2.
        const int other = int(std::find_if(host.dialled.begin(), host.dialled.end(), [](const QString& id) { return id != kWide; }) -
                              host.dialled.begin());
        if (autoSwitch) {
            QVERIFY2(other < host.dialled.size(), qPrintable(dump));
            // The switch must fall from 30 s up to, but not including, 40 s after the wake. With a
            // wake at 5 s, a dial at 35 s passes and one at 45 s fails.
            QVERIFY2(host.dialledAt.at(other) - wokeAt >= 30s, qPrintable(dump));
            QVERIFY2(host.dialledAt.at(other) - wokeAt < 40s, qPrintable(dump));
            // The replacement has to use OpenVPN too: automatic switching stays with the protocol
            // of the lost tunnel.
            QCOMPARE(rig.server(host.dialled.at(other)).protocol, ServerProtocol::openvpn);
        } else {
            // No other server was tried, and the last attempt came within 70 s of the wake.
            QCOMPARE(other, host.dialled.size());
            QVERIFY2(host.dialledAt.last() - wokeAt <= 70s, qPrintable(dump));
        }
        // Given up: nothing more is dialled later.
        const int dials = host.dialled.size();
        // Watches two more minutes on the manual clock for a late redial.
        QVERIFY(!stepUntil(rig, [&] { return host.dialled.size() > dials; }, 1s, 120));
    }

    void stopDuringTheRedialEndsIt_data() {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("the orb pressed") << false;
        QTest::newRow("signed out") << true;
    }
    // The user ends the recovery while its redial is hanging. No further dial may follow, whether
    // the end came from the orb or from signing out.
    void stopDuringTheRedialEndsIt() {
        QFETCH(bool, signOut);
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        WideTunnel host(rig);
        QVERIFY(connectTo(rig, kWide));
        const int starts = rig.host->count(QStringLiteral("start"));
        host.wentDown();
        // The helper's hook has to go first. On the next start it would call up() and replace the
        // silent reply scripted below.
        rig.host->onCall = nullptr;
        rig.host->on(QStringLiteral("start"), ScriptedHost::silent());  // the new tunnel hangs coming up
        rig.events->wake();
        // Stops as soon as the redial has reached the host, so the stop below meets a dial in
        // flight.
        QVERIFY(stepUntil(rig, [&] { return rig.host->count(QStringLiteral("start")) == starts + 1; }));
        QVERIFY(rig.state->status().isMoving());
        QCOMPARE(rig.state->statusLine(), AppState::recoveryText());

        auto stop = pending(signOut ? rig.state->logout() : rig.state->toggleConnection());
        QVERIFY(rig.drive(stop));
        // The notice is expected for the orb only; signing out is not held to it.
        if (!signOut) QCOMPARE(rig.state->noticeText(), QStringLiteral("연결을 중지했습니다."));
        QVERIFY(stepUntil(rig, [&] { return !rig.state->recovering(); }));
        // The one start above the baseline is the hanging redial. Two minutes must pass without
        // another.
        QVERIFY(!stepUntil(rig, [&] { return rig.host->count(QStringLiteral("start")) > starts + 1; }, 1s, 120));
        QVERIFY(!rig.state->status().isUp());
        QVERIFY(!rig.state->connectInFlight());
    }

    // The service refuses the session during the redial, also after the silent re-login.
    void signedOutDuringTheRedialLiftsTheBlock() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        WideTunnel host(rig);
        rig.host->on(QStringLiteral("setTrafficBlock"), ScriptedHost::value(true));
        // The block is turned on before the connect, so it is already in force when the tunnel is
        // lost.
        QVERIFY(pending(rig.state->setBlockWhenDown(true)).wait());
        QVERIFY(pending(rig.state->selectServer(rig.server(kWide))).wait());
        auto press = pending(rig.state->toggleConnection());
        QVERIFY(rig.drive(press, 100ms, 600));
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        // The block counts as on while the tunnel is up. Without this check, its absence at the
        // end would prove nothing.
        QVERIFY(rig.state->trafficBlocked());
        host.wentDown();
        // With times at -1 the fault stays in place, so the attempt after the re-login is refused
        // as well.
        rig.demo.addFault(Json{{"method", "POST"}, {"path", "/sessions/connect"}, {"status", 401}, {"times", -1}});
        rig.events->wake();
        QVERIFY(stepUntil(rig, [&] { return !rig.state->recovering(); }));
        QVERIFY(!rig.state->signedIn());
        QVERIFY(!rig.state->status().isUp());
        QVERIFY(!rig.state->trafficBlocked());
        // The state's own flag is not enough: the last order the host received must be to lift the
        // block.
        QCOMPARE(rig.host->lastArguments(QStringLiteral("setTrafficBlock")), (Json{{"enabled", false}}));
        QVERIFY2(!rig.state->statusLine().contains(QStringLiteral("차단")), qPrintable(rig.state->statusLine()));
    }

    // Between two redials the screen still says what is going on, and a press ends the recovery.
    void theRetryPauseIsPartOfTheRecovery_data() {
        QTest::addColumn<QString>("during");
        QTest::newRow("the orb pressed") << "press";
        QTest::newRow("the block turned on") << "block";
        QTest::newRow("the service refuses the session") << "refused";
    }
    // The three rows share the way into the pause. A press or a refused session must end the
    // recovery there, while turning the block on must leave it running.
    void theRetryPauseIsPartOfTheRecovery() {
        QFETCH(QString, during);
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        WideTunnel host(rig);
        rig.host->on(QStringLiteral("setTrafficBlock"), ScriptedHost::value(true));
        QVERIFY(connectTo(rig, kWide));
        host.startsFail = true;
        host.wentDown();
        const int starts = rig.host->count(QStringLiteral("start"));
        rig.host->on(QStringLiteral("start"),
                     ScriptedHost::error(QStringLiteral("start_failed"), QStringLiteral("터널을 시작하지 못했습니다.")));
        Lines lines(*rig.state);
        rig.events->wake();
        // The first redial failed; the pause before the next one is under way.
        QVERIFY(stepUntil(rig, [&] {
            // The start count alone would already hold while the redial is in flight. Adding
            // connectInFlight() waits until that dial has failed.
            return rig.host->count(QStringLiteral("start")) == starts + 1 && !rig.state->connectInFlight();
        }));
        QVERIFY(rig.state->recovering());
        QCOMPARE(rig.state->statusLine(), AppState::recoveryText());
        QVERIFY(!rig.state->statusLineIsError());
        // A pause with no dial in flight still has to look like work in progress.
        QVERIFY(rig.state->status().isMoving());
        for (const QString& l : lines.seen) QVERIFY2(!l.startsWith('!'), qPrintable(lines.seen.join(" | ")));

        if (during == "press" || during == "refused") {
            if (during == "press") {
                auto press = pending(rig.state->toggleConnection());
                QVERIFY(rig.drive(press));
                QCOMPARE(rig.state->noticeText(), QStringLiteral("연결을 중지했습니다."));
            } else {
                // The refusal comes from the server list, not from a redial, so it reaches the
                // state in the middle of the pause.
                rig.demo.addFault(Json{{"method", "GET"}, {"path", "/servers/available*"}, {"status", 401}, {"times", -1}});
                QVERIFY(pending(rig.state->refreshServers()).wait());
                QVERIFY(!rig.state->signedIn());
            }
            QVERIFY(stepUntil(rig, [&] { return !rig.state->recovering(); }));
            QVERIFY(!stepUntil(rig, [&] { return rig.host->count(QStringLiteral("start")) > starts + 1; }, 1s, 90));
            QVERIFY(!rig.state->status().isUp());
            QVERIFY(!rig.state->status().isMoving());
            QVERIFY(!rig.state->connectInFlight());
            // The first two rows end here. What follows is for the block row, where the recovery
            // goes on.
            return;
        }
        QVERIFY(pending(rig.state->setBlockWhenDown(true)).wait());
        QVERIFY(rig.state->trafficBlocked());
        // Clearing the flag stops the hook from scripting further errors, and up() replaces the
        // error reply already in place. Both are needed for the next redial to succeed.
        host.startsFail = false;
        host.up();
        QVERIFY(stepUntil(rig, [&] { return !rig.state->recovering(); }));
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        // One failed redial plus one that worked: turning the block on neither cancelled the retry
        // nor added a dial.
        QCOMPARE(rig.host->count(QStringLiteral("start")), starts + 2);
        QVERIFY(rig.state->trafficBlocked());
        QCOMPARE(rig.host->lastArguments(QStringLiteral("setTrafficBlock")).value("enabled", false), true);
    }

    // A row clicked while connected is the next dial's; recovery restores what was lost.
    void theRedialGoesToTheLostTunnelsServer() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        WideTunnel host(rig);
        QVERIFY(connectTo(rig, kWide));
        // From here the selected server and the connected one differ, which is the case under
        // test.
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("jp-01-hy2")))).wait());
        host.dialled.clear();
        host.wentDown();
        rig.events->wake();
        QVERIFY(stepUntil(rig, [&] { return !rig.state->recovering(); }));
        // Comparing the whole list checks two things at once: there was a single redial, and it
        // went to the lost server.
        QCOMPARE(host.dialled, QStringList{kWide});
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        // Recovery also moves the selection back, so the row picked in the meantime is no longer
        // selected.
        QCOMPARE(rig.state->selectedServer()->id, kWide);
    }

    // A wake while a WIDE dial runs is looked at once the dial has ended.
    void aWakeDuringADialIsCheckedAfterIt() {
        // The replies are scripted by hand here. WideTunnel's hook would set status back to
        // connected on each start and hide the dead tunnel.
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        const Json up = ScriptedHost::statusMap(QStringLiteral("connected"), QStringLiteral("WIDE 연결됨"), QStringLiteral("wide"));
        // The delay leaves a window in which the dial is under way. The 10 ms steps below stop
        // right after the start call, well inside those 2 s.
        rig.host->on(QStringLiteral("start"), ScriptedHost::after(2s, ScriptedHost::value(up)));
        rig.host->on(QStringLiteral("status"), ScriptedHost::value(up));
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        QVERIFY(pending(rig.state->selectServer(rig.server(kWide))).wait());
        auto dial = pending(rig.state->connect());
        QVERIFY(stepUntil(rig, [&] { return rig.host->count(QStringLiteral("start")) == 1; }, 10ms));
        rig.events->wake();
        // The wake must not open a recovery next to the running dial; it is held until the dial is
        // done.
        QVERIFY(!rig.state->recovering());
        // The tunnel the dial brings up is already dead: the network changed under it.
        rig.host->on(QStringLiteral("start"), ScriptedHost::value(up));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("error"),
                                                                    QStringLiteral("VPN 서버와 연결이 끊어졌습니다."), QStringLiteral("wide")));
        // Counted, not sampled: on a busy machine the whole check may fit between two steps.
        const qint64 checksBefore = rig.state->recoveryChecks();
        // recovering() is false in the gap before the postponed check too, so the wait also asks
        // for the finished dial and the second start.
        QVERIFY(stepUntil(rig, [&] {
            return dial.done() && rig.host->count(QStringLiteral("start")) == 2 && !rig.state->recovering();
        }));
        QVERIFY(rig.state->recoveryChecks() > checksBefore);
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        QCOMPARE(rig.host->lastArguments(QStringLiteral("start")).value("server", Json::object()).value("server_id", std::string()),
                 kWide.toStdString());
    }

    void changesWhileIdleOrDiallingDoNothing_data() {
        QTest::addColumn<bool>("dialling");
        QTest::newRow("idle") << false;
        QTest::newRow("dialling") << true;
    }
    // With no established tunnel there is nothing to recover, so network events must cause no
    // start, stop or registration of their own.
    void changesWhileIdleOrDiallingDoNothing() {
        QFETCH(bool, dialling);
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        // A start that gets no answer keeps the dial under way while the events arrive.
        rig.host->on(QStringLiteral("start"), ScriptedHost::silent());
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        QVERIFY(pending(rig.state->selectServer(rig.server(kWide))).wait());
        // Kept outside the if, so that the pending dial lives until it is driven to its end below.
        std::optional<Pending<void>> dial;
        if (dialling) {
            dial.emplace(rig.state->connect());
            QTRY_COMPARE(rig.host->count(QStringLiteral("start")), 1);
        }
        // The dial's own start is wiped from the log, so the zero counts below speak for the
        // events alone.
        rig.host->clearCalls();
        const int regs = registrations(rig);
        rig.events->change(false);
        rig.events->change(true);
        rig.events->wake();
        QVERIFY(!rig.state->recovering());
        // Gives queued work a chance to run, so that a call made late would still be counted.
        QCoreApplication::processEvents();
        QCOMPARE(rig.host->count(QStringLiteral("start")), 0);
        QCOMPARE(rig.host->count(QStringLiteral("stop")), 0);
        QCOMPARE(registrations(rig), regs);
        if (dial) {
            // The events arrived during this dial, but it brought up no tunnel, so its end must
            // not open a recovery either.
            QVERIFY(rig.drive(*dial));
            QVERIFY(!rig.state->recovering());
        }
    }

    void keepAwakeIsStoredAndGoesWithEveryStart() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        rig.host->on(QStringLiteral("keepAwake"), ScriptedHost::value(nullptr));
        WideTunnel host(rig);
        // With nothing stored the setting is off.
        QVERIFY(!rig.state->keepAwake());
        QCOMPARE(rig.state->keepAwakeSubtitle(), QStringLiteral("꺼짐 · 시스템 설정에 따라 잠들 수 있습니다"));

        QVERIFY(pending(rig.state->setKeepAwake(true)).wait());
        QVERIFY(rig.prefs->data.at(QStringLiteral("tovar.kesto.keep_awake")) == Json(true));
        QCOMPARE(rig.state->keepAwakeSubtitle(), QStringLiteral("켜짐 · VPN 연결 중에는 시스템이 잠들지 않습니다"));
        // The call may reach the host after the setter has finished, so the count is polled.
        QTRY_COMPARE(rig.host->count(QStringLiteral("keepAwake")), 1);
        QVERIFY(rig.host->lastArguments(QStringLiteral("keepAwake")) == (Json{{"on", true}}));
        QVERIFY(connectTo(rig, kWide));
        // The default is false, so a start without the field fails as well.
        QVERIFY(rig.host->lastArguments(QStringLiteral("start")).value("keep_awake", false));

        // Turned off while connected: the host hears it at once.
        QVERIFY(pending(rig.state->setKeepAwake(false)).wait());
        // Two calls in total, one per change of the setting: connecting passes the flag inside
        // start and adds no call of its own.
        QTRY_COMPARE(rig.host->count(QStringLiteral("keepAwake")), 2);
        QVERIFY(rig.host->lastArguments(QStringLiteral("keepAwake")) == (Json{{"on", false}}));
        QVERIFY(rig.prefs->data.at(QStringLiteral("tovar.kesto.keep_awake")) == Json(false));
    }

    void keepAwakeIsReadAtStart() {
        StateRig rig;
        // Has to be stored before sign-in, because the test is about a value left by an earlier
        // run.
        rig.prefs->data[QStringLiteral("tovar.kesto.keep_awake")] = true;
        QVERIFY(rig.signedInWithCatalogue());
        QVERIFY(rig.state->keepAwake());
        // A tunnel the last run left up gets its hold back from this run's host.
        QTRY_COMPARE(rig.host->count(QStringLiteral("keepAwake")), 1);
        QVERIFY(rig.host->lastArguments(QStringLiteral("keepAwake")) == (Json{{"on", true}}));
        WideTunnel host(rig);
        QVERIFY(connectTo(rig, kWide));
        QVERIFY(rig.host->lastArguments(QStringLiteral("start")).value("keep_awake", false));
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its generated .moc has to be included after it.
TOVAR_TEST(AppStateRecoveryTest)
#include "app_state_recovery_test.moc"
