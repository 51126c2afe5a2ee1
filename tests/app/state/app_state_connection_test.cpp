/*
 * Puts an AppState through dialling, cancelling, takeover and hang-up, between a scripted VPN host
 * and a demo service, on a clock the tests move by hand. Apart from the stage-text table, each
 * test builds its own StateRig, scripts the host's replies ahead of the calls that meet them, and
 * starts connect() or toggleConnection() as a pending task. drive(), wait() or clock steps then
 * bring the task to its end. The outcome is read from the state's phase and texts and from the
 * number of requests that the service and the host have counted.
 */
#include "state_rig.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

class AppStateConnectionTest : public TestCase {
    Q_OBJECT


private slots:
    void wideConnectRegistersHeartbeatsAndReleasesOnce() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        // Both calls need a script: "start" answers the dial itself, "status" answers the polls
        // that follow it. The third argument is the engine name that must come back as
        // status().engine.
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("WIDE 연결됨"),
                                                                   QStringLiteral("wide")));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("WIDE 연결됨"),
                                                                    QStringLiteral("wide")));
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        const VpnServer wide = rig.server(QStringLiteral("wide-kr-01"));
        QVERIFY(pending(rig.state->selectServer(wide)).wait());
        // The same call dials when idle and hangs up when connected, so the second toggle further
        // down ends this tunnel.
        auto run = pending(rig.state->toggleConnection());
        QVERIFY(rig.drive(run));
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        QVERIFY(rig.state->lastErrorText().isEmpty());
        QCOMPARE(rig.demo.requests(QStringLiteral("POST /sessions/connect")), 1);
        QVERIFY(rig.state->registeredSessionId().has_value());
        const QString sid = *rig.state->registeredSessionId();
        // The grant's session id is heartbeated.
        QCOMPARE(rig.state->status().engine, std::optional<QString>(QStringLiteral("wide")));
        QCOMPARE(rig.host->lastArguments(QStringLiteral("start")).value("server", Json()).value("server_id", std::string()),
                 std::string("wide-kr-01"));
        // Once the tunnel is up, the heartbeat and the ticker take over from the watchdog, which
        // guards the dial alone. A dial that stays at connecting keeps it armed, as
        // watchdogEndsAHungDialAtSixtySeconds shows.
        QVERIFY(rig.state->heartbeatRunning());
        QVERIFY(rig.state->tickerRunning());
        QVERIFY(!rig.state->watchdogArmed());
        // Beats may already have gone out while the dial was driven, so the count is taken first;
        // one interval on the clock must then add exactly one.
        const int beats = rig.demo.requests(QStringLiteral("POST /sessions/") + sid + QStringLiteral("/heartbeat"));
        rig.clock->advance(rig.state->heartbeatInterval());
        QTRY_COMPARE(rig.demo.requests(QStringLiteral("POST /sessions/") + sid + QStringLiteral("/heartbeat")), beats + 1);
        // Disconnect unregisters exactly that session, once.
        auto stop = pending(rig.state->toggleConnection());
        QVERIFY(rig.drive(stop));
        QCOMPARE(rig.state->status().phase, TunnelPhase::idle);
        // The path uses the copy in sid, because registeredSessionId() is empty again after the
        // hang-up.
        QCOMPARE(rig.demo.requests(QStringLiteral("POST /sessions/") + sid + QStringLiteral("/disconnect")), 1);
        QVERIFY(!rig.state->heartbeatRunning());
        QVERIFY(!rig.state->tickerRunning());
        QVERIFY(!rig.state->registeredSessionId());
    }

    // The daemon's status of a WIDE tunnel carries no words: the stats polls keep what the dial showed.
    void aSilentHostKeepsTheDialsWordsWhileUp() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        // The empty second argument is the wording. The values after the engine are core attached,
        // bytes received and bytes sent.
        const Json up = ScriptedHost::statusMap(QStringLiteral("connected"), {}, QStringLiteral("wide"), true, 10, 20);
        rig.host->on(QStringLiteral("start"), ScriptedHost::value(up));
        rig.host->on(QStringLiteral("status"), ScriptedHost::value(up));
        const VpnServer wide = rig.server(QStringLiteral("wide-kr-01"));
        QVERIFY(pending(rig.state->selectServer(wide)).wait());
        auto run = pending(rig.state->toggleConnection());
        QVERIFY(rig.drive(run));
        // With no words from the host, the line falls back to the name of the dialled server.
        QCOMPARE(rig.state->statusLine(), wide.name);
        const int polls = rig.host->count(QStringLiteral("status"));
        rig.clock->advance(3s);
        QTRY_VERIFY(rig.host->count(QStringLiteral("status")) > polls);
        // The count above rises when a poll reaches the host, before its answer has necessarily
        // been handled. These 20 ms of real time let the answer arrive; otherwise the next check
        // could pass before the poll had any chance to change the line.
        QTest::qWait(20);
        QCOMPARE(rig.state->statusLine(), wide.name);
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
    }

    void pressingWhilePreparingCancels() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        // A start without an answer holds the dial in its moving phase, which leaves the second
        // toggle something to cancel.
        rig.host->on(QStringLiteral("start"), ScriptedHost::silent());
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("wide-kr-01")))).wait());
        auto dial = pending(rig.state->toggleConnection());
        // The second toggle must meet a dial that has already reached the host, so the test waits
        // for the call first.
        QTRY_VERIFY(rig.host->count(QStringLiteral("start")) == 1);
        QVERIFY(rig.state->status().isMoving());
        auto cancel = pending(rig.state->toggleConnection());
        QVERIFY(rig.drive(cancel));
        QCOMPARE(rig.state->noticeText(), QStringLiteral("연결을 중지했습니다."));
        QCOMPARE(rig.host->count(QStringLiteral("start")), 1);  // no second dial
        QVERIFY(!rig.state->status().isUp());
        // The cancelled dial's own task has to end as well, and its late end must not bring the
        // tunnel back up.
        QVERIFY(rig.drive(dial));
        QVERIFY(!rig.state->status().isUp());
    }

    void cancelDuringRegistrationStartsNoEngine() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        // Holds one answer to the registration back for 800 ms. That is the window in which the
        // cancel below falls.
        rig.demo.addFault(Json{{"method", "POST"}, {"path", "/sessions/connect"}, {"delay_ms", 800}, {"times", 1}});
        // The host reports a tunnel up anyway when asked later.
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("wide-kr-01")))).wait());
        auto dial = pending(rig.state->connect());
        // This text marks the registration stage. Cancelling before it shows would test an earlier
        // point of the dial.
        QTRY_VERIFY(rig.state->status().message.value_or(QString()).contains(QStringLiteral("연결 정보 확인 중")));
        auto cancel = pending(rig.state->cancelConnect());
        QVERIFY(cancel.wait());
        QCOMPARE(rig.state->noticeText(), QStringLiteral("연결을 중지했습니다."));
        // The cancel may have sent stops of its own, so the later check counts from here.
        const int stopsAfterCancel = rig.host->count(QStringLiteral("stop"));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected")));
        QVERIFY(dial.wait(5000));
        QCOMPARE(rig.host->count(QStringLiteral("start")), 0);
        // A look back at the host is due 700 ms after the cancel. At 699 ms the number of stops is
        // unchanged; the next millisecond brings exactly one more, since the host now says
        // connected although no start was sent.
        rig.clock->advance(699ms);
        QCOMPARE(rig.host->count(QStringLiteral("stop")), stopsAfterCancel);
        rig.clock->advance(1ms);
        QTRY_COMPARE(rig.host->count(QStringLiteral("stop")), stopsAfterCancel + 1);
        QTRY_COMPARE(rig.state->status().phase, TunnelPhase::idle);
    }

    void secondConnectWaitsThenTakesOver() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        // The first dial hangs on the host's permission prompt (given up after 20 s).
        rig.host->on(QStringLiteral("prepare"), ScriptedHost::silent());
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("hk-01-vl")))).wait());
        auto first = pending(rig.state->connect());
        QTRY_VERIFY(rig.host->heldCount() >= 2);  // the early prepare and the dial's own
        QVERIFY(rig.state->connectInFlight());
        // Kept to work out when the first dial's 20 s run out, whatever time the steps in between
        // use up.
        const Ms firstAt = rig.clock->elapsed();

        // The new replies serve later calls. The first dial's prepare stays held, which is what
        // lets it time out further down.
        rig.host->on(QStringLiteral("prepare"), ScriptedHost::value(true));
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("연결됨")));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("연결됨")));
        const int registrations = rig.demo.requests(QStringLiteral("POST /sessions/connect"));
        auto second = pending(rig.state->connect());
        // Runs the event loop so that the second connect is already waiting when the clock moves;
        // a wait begun after the step would end too late. The result is ignored, as the task is
        // not expected to finish here.
        second.wait(100);
        rig.clock->advance(Ms(15s) - 1ms);
        second.wait(100);
        QVERIFY(!second.done());
        // While it waits, the second connect must neither register a session nor start an engine.
        QCOMPARE(rig.demo.requests(QStringLiteral("POST /sessions/connect")), registrations);
        QCOMPARE(rig.host->count(QStringLiteral("start")), 0);
        rig.clock->advance(1ms);  // 15 s: the second one takes over
        QVERIFY(rig.drive(second));
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        QCOMPARE(rig.host->count(QStringLiteral("start")), 1);
        const QString sid = rig.state->registeredSessionId().value_or(QString());
        QVERIFY(!sid.isEmpty());

        // The first dial's prepare times out now; its late result must change nothing.
        const Ms toTimeout = firstAt + Ms(20s) - rig.clock->elapsed();
        // If just the 15 s have passed, 5 s remain. Driving the second dial may have used up more,
        // even all of it, hence the test for a positive rest.
        if (toTimeout > Ms(0)) rig.clock->advance(toTimeout);
        QVERIFY(rig.drive(first));
        rig.settle();
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        QVERIFY(rig.state->lastErrorText().isEmpty());
        QCOMPARE(rig.state->registeredSessionId().value_or(QString()), sid);
        // A failed dial that cleaned up after itself here would take down the session and the
        // tunnel of the second one.
        QCOMPARE(rig.demo.requests(QStringLiteral("POST /sessions/") + sid + QStringLiteral("/disconnect")), 0);
        QCOMPARE(rig.host->count(QStringLiteral("stop")), 0);
        QVERIFY(rig.state->heartbeatRunning());
        QVERIFY(!rig.state->connectInFlight());
    }

    void customServerNeedsNoService() {
        StateRig rig;
        QVERIFY(rig.startService());
        rig.storeSession();
        // Stored before build() and boot(), so that start-up finds the entry and rig.server() can
        // return it by its id.
        rig.prefs->data[QStringLiteral("tovar.kesto.custom_servers")] = dumpJson(Json::array(
            {Json{{"id", "mine"}, {"name", "내 서버"}, {"protocol", "openvpn"}, {"ovpn_profile", "client\nremote 127.0.0.1 1194\n"},
                  {"ovpn_username", "u"}, {"ovpn_password", "p"}}}));
        rig.build();
        QVERIFY(rig.boot());
        // Waiting out the refresh keeps its requests apart from the selection and the count taken
        // below.
        QTRY_VERIFY(!rig.state->refreshingServers());
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connected")));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected")));
        const int before = rig.demo.requests(QStringLiteral("POST /sessions/connect"));
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("mine")))).wait());
        auto run = pending(rig.state->connect());
        QVERIFY(rig.drive(run));
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        QCOMPARE(rig.demo.requests(QStringLiteral("POST /sessions/connect")), before);
        QVERIFY(rig.state->heartbeatRunning());  // on the local session id
    }

    void automaticPrxDialsUdpThenTcpAndLearns() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        rig.host->on(QStringLiteral("prepare"), ScriptedHost::value(true));
        // The list is used up in order: the first start fails, the second one connects.
        rig.host->on(QStringLiteral("start"),
                     QList<ScriptedHost::Reply>{ScriptedHost::error(QStringLiteral("start_failed"), QStringLiteral("UDP 차단")),
                                                ScriptedHost::status(QStringLiteral("connected"))});
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected")));
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        const VpnServer udp = rig.server(QStringLiteral("hk-01-hy2"));
        const auto order = rig.state->dialOrder(udp);
        QCOMPARE(order.size(), 2);
        QCOMPARE(order[0].id, QStringLiteral("hk-01-hy2"));
        QCOMPARE(order[1].id, QStringLiteral("hk-01-vl"));
        QVERIFY(pending(rig.state->selectServer(udp)).wait());
        auto run = pending(rig.state->connect());
        QVERIFY(rig.drive(run));
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        // The selection follows the row that connected, not the one the user picked.
        QCOMPARE(rig.state->selectedServer()->id, QStringLiteral("hk-01-vl"));
        // Asked for the same UDP row as before, so the changed order can come only from what the
        // dial learnt.
        const auto next = rig.state->dialOrder(udp);
        QCOMPARE(next[0].id, QStringLiteral("hk-01-vl"));  // TCP rescued it: TCP first from now on
    }

    void watchdogEndsAHungDialAtSixtySeconds() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        // The host accepts the start, but the tunnel never gets past connecting.
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connecting")));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connecting")));
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("wide-kr-01")))).wait());
        // Read before connect(), because driving the dial moves the clock. If that took 2 s, 58 s
        // are left: the test steps to 59.999 s, finds no timeout text, then adds the last
        // millisecond.
        const Ms armedAt = rig.clock->elapsed();  // the watchdog is armed as the dial starts
        auto run = pending(rig.state->connect());
        QVERIFY(rig.drive(run));  // the dial ends with the tunnel still coming up
        QCOMPARE(rig.state->status().phase, TunnelPhase::connecting);
        QVERIFY(rig.state->watchdogArmed());
        const QString hung = QStringLiteral("연결이 응답하지 않아 중단했습니다. 다른 서버를 선택하거나 다시 연결해 주세요.");
        const Ms left = armedAt + Ms(60s) - rig.clock->elapsed();
        rig.clock->advance(left - 1ms);
        QVERIFY(rig.state->lastErrorText() != hung);
        rig.clock->advance(1ms);
        QTRY_COMPARE(rig.state->lastErrorText(), hung);
        QVERIFY(rig.host->count(QStringLiteral("stop")) >= 1);
        QVERIFY(!rig.state->watchdogArmed());
    }

    void noTargetSaysSo() {
        StateRig rig;
        // No service is started and no row selected, so the connect ends with the message alone,
        // without any clock step.
        rig.build();
        QVERIFY(rig.boot());
        auto run = pending(rig.state->connect());
        QVERIFY(run.wait());
        QCOMPARE(rig.state->lastErrorText(), QStringLiteral("접속할 서버를 선택해 주세요."));
    }

    void dialStageTexts_data() {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("text");
        // The protocol travels through the table as an int and is cast back in the test. The label
        // starts with the name passed in, here "A".
        QTest::newRow("ikev2") << int(ServerProtocol::ikev2) << "A 프로파일 준비 · 로그인 중…";
        QTest::newRow("openvpn") << int(ServerProtocol::openvpn) << "A WIDE 협상 중…";
        QTest::newRow("vless") << int(ServerProtocol::vless) << "A 터널 협상 중…";
    }
    void dialStageTexts() {
        QFETCH(int, protocol);
        QFETCH(QString, text);
        QCOMPARE(AppState::dialStageLabel(ServerProtocol(protocol), QStringLiteral("A")), text);
    }
};

// The class has Q_OBJECT inside a .cpp, so moc's output must be included after the class; without
// it the slots have no meta-object to be run through.
TOVAR_TEST(AppStateConnectionTest)
#include "app_state_connection_test.moc"
