/*
 * Starts a second operation while another is still under way, or delays, drops or fails an answer,
 * and checks that the shown state ends up matching the tunnel. Much of the overlap is made by
 * holding host replies on the rig's manual clock: a test waits until the call has reached the
 * host, acts, and then advances the clock to release the answer. Service delays and failing
 * preference writes create other cases. Counters are read before the critical step, so that later
 * differences belong to it, and several tests also look for leftovers such as a running heartbeat,
 * ticker or watchdog.
 */
#include "state_rig.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

// Overlapping operations: what is shown must stay what the tunnel is.
class AppStateOverlapTest : public TestCase {
    Q_OBJECT

    static void hostStops(StateRig& rig) {
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
    }

    // A WIDE tunnel the host reports up, dialled and connected.
    static bool wideConnected(StateRig& rig) {
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connected"), {}, QStringLiteral("wide")));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected"), {}, QStringLiteral("wide")));
        hostStops(rig);
        if (!pending(rig.state->selectServer(rig.server(QStringLiteral("wide-kr-01")))).wait()) return false;
        auto run = pending(rig.state->connect());
        return rig.drive(run) && rig.state->status().phase == TunnelPhase::connected;
    }

    static QString serverIdOfLastStart(const StateRig& rig) {
        // Reads the id from the start arguments, so it is what the host was really told to dial.
        // If they hold no server object, or no id in it, the result is an empty string.
        const Json args = rig.host->lastArguments(QStringLiteral("start"));
        return QString::fromStdString(args.value("server", Json()).value("server_id", std::string()));
    }

private slots:
    void stopDuringPermissionStartsNothing() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        // The permission step answers yes, but only after the user has pressed stop.
        rig.host->on(QStringLiteral("prepare"), ScriptedHost::after(5s, ScriptedHost::value(true)));
        // A start would succeed if it were sent, so the zero count at the end shows that the dial
        // itself held it back.
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connected"), {}, QStringLiteral("prx")));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("disconnected")));
        hostStops(rig);
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("hk-01-vl")))).wait());
        auto dial = pending(rig.state->toggleConnection());
        QTRY_VERIFY(rig.host->count(QStringLiteral("prepare")) >= 2);  // the early one and the dial's own
        QVERIFY(rig.state->status().isMoving());
        auto stop = pending(rig.state->toggleConnection());
        QVERIFY(rig.drive(stop));
        QCOMPARE(rig.state->noticeText(), QStringLiteral("연결을 중지했습니다."));
        // By now the 5 s permission answer is due, and the stop has already finished. The dial
        // must notice that it was cancelled before it goes on to start.
        rig.clock->advance(5s);
        QVERIFY(rig.drive(dial));
        rig.settle();
        QCOMPARE(rig.host->count(QStringLiteral("start")), 0);
        QCOMPARE(rig.state->status().phase, TunnelPhase::idle);
        QVERIFY(!rig.state->tickerRunning());
        QVERIFY(!rig.state->heartbeatRunning());
        QVERIFY(!rig.state->connectInFlight());
    }

    void takenOverDialStartsNothingWhenPermissionAnswersLate() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        // The first dial's permission step answers just after the second connect took over.
        const Ms late = Ms(15s) + 500ms;
        // Replies are handed out in order. The early request and the first dial's own one get an
        // answer after 15.5 s; the third, from the second dial, is answered at once. The second
        // dial takes over at 15 s, so the old answer comes 0.5 s into its run.
        rig.host->on(QStringLiteral("prepare"),
                     QList<ScriptedHost::Reply>{ScriptedHost::after(late, ScriptedHost::value(true)),
                                                ScriptedHost::after(late, ScriptedHost::value(true)),
                                                ScriptedHost::value(true)});
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("연결됨")));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("연결됨")));
        hostStops(rig);
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("hk-01-vl")))).wait());
        auto first = pending(rig.state->connect());
        QTRY_VERIFY(rig.host->heldCount() >= 2);
        auto second = pending(rig.state->connect());
        second.wait(100);
        // The second dial's registration is slow, so the late answer lands while it registers.
        rig.demo.addFault(Json{{"method", "POST"}, {"path", "/sessions/connect"}, {"delay_ms", 800}, {"times", 1}});
        // Taken before the clock moves: a higher count then shows that the second dial has taken
        // over and is registering, which is the moment the late answer must hit.
        const int registrations = rig.demo.requests(QStringLiteral("POST /sessions/connect"));
        rig.clock->advance(15s);  // the second one takes over
        QTRY_VERIFY(rig.demo.requests(QStringLiteral("POST /sessions/connect")) > registrations);
        rig.clock->advance(500ms);  // the first dial's permission answers now
        // Gives the first dial time to act on its permission. The second is still held by the 800
        // ms registration, so a start seen here would come from the first one.
        first.wait(300);
        QCOMPARE(rig.host->count(QStringLiteral("start")), 0);
        QVERIFY(rig.drive(second));
        QVERIFY(rig.drive(first));
        rig.settle();
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        QCOMPARE(rig.host->count(QStringLiteral("start")), 1);
        // One start and no stop: the replaced dial neither started a tunnel of its own nor tore
        // down the one that replaced it.
        QCOMPARE(rig.host->count(QStringLiteral("stop")), 0);
    }

    void lateTunnelOfCancelledDialIsStopped() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        // The host is still bringing the tunnel up when the user stops; it reports it up afterwards.
        rig.host->on(QStringLiteral("start"),
                     ScriptedHost::after(3s, ScriptedHost::status(QStringLiteral("connected"), {}, QStringLiteral("prx"))));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("disconnected")));
        hostStops(rig);
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("hk-01-vl")))).wait());
        auto dial = pending(rig.state->connect());
        // The cancel has to come after start reached the host; cancelled earlier, the dial would
        // send no start and there would be no late tunnel.
        QTRY_COMPARE(rig.host->count(QStringLiteral("start")), 1);
        auto cancel = pending(rig.state->cancelConnect());
        QVERIFY(cancel.wait());
        // Counted after the cancel has ended, because the cancel may send stops of its own. The
        // one extra stop then belongs to the tunnel reported up 3 s later.
        const int stops = rig.host->count(QStringLiteral("stop"));
        rig.clock->advance(3s);
        QVERIFY(rig.drive(dial));
        QTRY_COMPARE(rig.host->count(QStringLiteral("stop")), stops + 1);
        rig.settle();
        QCOMPARE(rig.state->status().phase, TunnelPhase::idle);
        QCOMPARE(rig.state->noticeText(), QStringLiteral("연결을 중지했습니다."));
        QVERIFY(!rig.state->tickerRunning());
        QVERIFY(!rig.state->heartbeatRunning());
    }

    void stopDuringSwitchWaitEndsTheSwitch_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancel") << true;
        QTest::newRow("disconnect") << false;
    }
    void stopDuringSwitchWaitEndsTheSwitch() {
        QFETCH(bool, cancel);
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        // A dial stuck on the permission step (given up after 20 s).
        rig.host->on(QStringLiteral("prepare"), ScriptedHost::silent());
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connected"), {}, QStringLiteral("wide")));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected"), {}, QStringLiteral("wide")));
        hostStops(rig);
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("hk-01-vl")))).wait());
        auto stuck = pending(rig.state->connect());
        QTRY_VERIFY(rig.host->heldCount() >= 2);
        // Requests made from here on are answered at once, while the stuck dial's stay silent. If
        // the switch went on to dial, permission would not hold it back, so the zero starts below
        // mean that it ended.
        rig.host->on(QStringLiteral("prepare"), ScriptedHost::value(true));

        // A double-click on another row: the switch stops the stuck dial and waits for it to end.
        auto switching = pending(rig.state->connectTo(rig.server(QStringLiteral("wide-kr-01"))));
        // The notice shows that the switch has stopped the old dial; the checks after it confirm
        // that the switch is still waiting, which is the window the user's stop must fall in.
        QTRY_COMPARE(rig.state->noticeText(), QStringLiteral("연결을 중지했습니다."));
        switching.wait(100);
        QVERIFY(!switching.done());
        QVERIFY(rig.state->connectInFlight());
        const int registrations = rig.demo.requests(QStringLiteral("POST /sessions/connect"));

        auto stop = cancel ? pending(rig.state->cancelConnect()) : pending(rig.state->disconnect());
        QVERIFY(stop.wait());
        QVERIFY(rig.drive(switching));
        QVERIFY(rig.drive(stuck));
        // Runs past the 20 s permission limit, so a dial that was merely dormant would show itself
        // before the counts are compared.
        rig.clock->advance(30s);
        rig.settle();
        QCOMPARE(rig.demo.requests(QStringLiteral("POST /sessions/connect")), registrations);
        QCOMPARE(rig.host->count(QStringLiteral("start")), 0);
        QCOMPARE(rig.state->status().phase, TunnelPhase::idle);
        QVERIFY(!rig.state->heartbeatRunning());
        QVERIFY(!rig.state->connectInFlight());
    }

    void automaticPickIsWhatIsShownAndDialled() {
        StateRig rig;
        QVERIFY(rig.startService());
        // The session and the preferences are written before build() and boot(), since the state
        // under test has to restore them at start-up.
        rig.storeSession();
        // Automatic assignment; the earlier choice is a Singapore row, which the filter hides.
        rig.prefs->data[QStringLiteral("tovar.kesto.assign_mode")] = std::string("auto");
        rig.prefs->data[QStringLiteral("tovar.kesto.selected_server_id")] = std::string("sg-01-hy2");
        rig.prefs->data[QStringLiteral("tovar.kesto.region_filter")] = std::string("hongkong");
        rig.build();
        QVERIFY(rig.boot());
        QTRY_VERIFY(!rig.state->refreshingServers());
        QTRY_VERIFY(rig.state->servers().size() >= 14);
        QCOMPARE(rig.state->regionFilter(), RegionFilter::hongkong);
        // The restored choice is still the hidden Singapore row, so showing its name while
        // dialling another server would be caught below.
        QCOMPARE(rig.state->selectedServer().value_or(VpnServer()).id, QStringLiteral("sg-01-hy2"));
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connected"), {}, QStringLiteral("prx")));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected"), {}, QStringLiteral("prx")));
        hostStops(rig);

        QStringList preparing, bar;
        // Serves as the connection's context. It is declared after the lists and the rig, so it is
        // destroyed first and the lambda can no longer run once its captured lists are gone.
        QObject watching;
        connect(rig.state.get(), &AppState::changed, &watching, [&] {
            const QString m = rig.state->status().message.value_or(QString());
            // The signal can fire repeatedly with the same text, so distinct values are collected.
            // If the stale Singapore name were shown first and the picked server after it, the
            // list would hold two entries and fail the comparison.
            if (m.endsWith(QStringLiteral(" 연결 준비 중…")) && !preparing.contains(m)) preparing << m;
            if (rig.state->status().isMoving() && !bar.contains(rig.state->dialTargetLabel()))
                bar << rig.state->dialTargetLabel();
        });
        auto run = pending(rig.state->connect());
        QVERIFY(rig.drive(run));
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        QCOMPARE(rig.host->count(QStringLiteral("start")), 1);
        const QString dialled = serverIdOfLastStart(rig);
        const QString name = rig.server(dialled).name;
        QVERIFY2(dialled.startsWith(QStringLiteral("hk-")), qPrintable(dialled));
        QCOMPARE(preparing, QStringList{name + QStringLiteral(" 연결 준비 중…")});
        QCOMPARE(bar, QStringList{name + QStringLiteral(" · 자동 선택")});
        QCOMPARE(rig.state->selectedServer()->id, dialled);
    }

    // "서버 자동" while connected is for the next dial: the working tunnel stays.
    void automaticAssignmentLeavesTheTunnelAlone() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        QVERIFY(wideConnected(rig));
        const QString sid = rig.state->registeredSessionId().value_or(QString());
        // Drops the calls of the first connect, so zero starts and stops below speak for the mode
        // change alone.
        rig.host->clearCalls();
        auto mode = pending(rig.state->setAssignMode(ServerAssignMode::auto_));
        QVERIFY(rig.drive(mode));
        rig.settle();
        QCOMPARE(rig.state->assignMode(), ServerAssignMode::auto_);
        QCOMPARE(rig.prefs->getString(QStringLiteral("tovar.kesto.assign_mode")), std::optional<QString>(QStringLiteral("auto")));
        QCOMPARE(rig.host->count(QStringLiteral("stop")), 0);
        QCOMPARE(rig.host->count(QStringLiteral("start")), 0);
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        QCOMPARE(rig.state->selectedServer()->id, QStringLiteral("wide-kr-01"));
        QCOMPARE(rig.state->registeredSessionId().value_or(QString()), sid);
    }

    // A stats poll of the old tunnel answered after the redial is up says nothing about the new one.
    void aLatePollOfTheOldTunnelChangesNothing() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        QVERIFY(wideConnected(rig));
        const auto up = ScriptedHost::status(QStringLiteral("connected"), {}, QStringLiteral("wide"));
        const VpnServer wide = rig.server(QStringLiteral("wide-kr-01"));
        // The next poll is answered 3 s late, with the old tunnel's end.
        rig.host->on(QStringLiteral("status"),
                     QList<ScriptedHost::Reply>{ScriptedHost::after(3s, ScriptedHost::status(QStringLiteral("error"),
                                                                                             QStringLiteral("VPN 서버와 연결이 끊어졌습니다."),
                                                                                             QStringLiteral("wide"))),
                                                up});
        // Moves the clock in 250 ms steps, 10 s at most (40 steps), and stops at the first new
        // poll. A large jump could carry the clock past the 3 s delay and release the answer that
        // has to stay held.
        const int polls = rig.host->count(QStringLiteral("status"));
        for (int i = 0; i < 40 && rig.host->count(QStringLiteral("status")) == polls; ++i) rig.clock->advance(250ms);
        QCOMPARE(rig.host->heldCount(), 1);
        auto redial = pending(rig.state->connectTo(wide));
        QVERIFY(rig.drive(redial, 10ms, 250));
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        // The old poll is still open after the redial, so its error will reach a state that
        // already runs the new tunnel.
        QCOMPARE(rig.host->heldCount(), 1);
        // Read after the redial, so it names the new session; the last check uses it to show that
        // the old tunnel's error did not close that session.
        const QString sid = rig.state->registeredSessionId().value_or(QString());
        QVERIFY(!sid.isEmpty());
        rig.clock->advance(3s);
        QTRY_COMPARE(rig.host->heldCount(), 0);
        rig.clock->advance(4s);  // the new tunnel's own polls
        rig.settle();
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        QVERIFY(rig.state->heartbeatRunning());
        QCOMPARE(rig.state->registeredSessionId().value_or(QString()), sid);
        QCOMPARE(rig.demo.requests(QStringLiteral("POST /sessions/") + sid + QStringLiteral("/disconnect")), 0);
    }

    void logoutEndsTheDialInFlight() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connected"), {}, QStringLiteral("wide")));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected"), {}, QStringLiteral("wide")));
        hostStops(rig);
        rig.demo.addFault(Json{{"method", "POST"}, {"path", "/sessions/connect"}, {"delay_ms", 800}, {"times", 1}});
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("wide-kr-01")))).wait());
        auto dial = pending(rig.state->connect());
        // The dial has to be under way, and not yet at start, when the logout comes; the 800 ms
        // delay on registration keeps that gap open.
        QTRY_VERIFY(rig.state->status().message.value_or(QString()).contains(QStringLiteral("연결 정보 확인 중")));
        auto out = pending(rig.state->logout());
        QVERIFY(rig.drive(out));
        QVERIFY(!rig.state->signedIn());
        QVERIFY(rig.drive(dial));
        rig.settle();
        QCOMPARE(rig.host->count(QStringLiteral("start")), 0);
        QVERIFY(!rig.state->status().isUp());
        QVERIFY(!rig.state->status().isMoving());
        QVERIFY(!rig.state->signedIn());
        QVERIFY(!rig.state->heartbeatRunning());
        QVERIFY(!rig.state->tickerRunning());
        QVERIFY(!rig.state->watchdogArmed());
        QVERIFY(!rig.state->connectInFlight());
    }

    // A host that stops answering (its daemon died) no longer vouches for the tunnel it reported up.
    void silentHostEndsAnUpTunnel() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        QVERIFY(wideConnected(rig));
        const QString sid = rig.state->registeredSessionId().value_or(QString());
        QVERIFY(!sid.isEmpty());

        rig.host->on(QStringLiteral("status"), ScriptedHost::silent());
        const int polls = rig.host->count(QStringLiteral("status"));
        for (int i = 0; i < 40 && rig.host->count(QStringLiteral("status")) == polls; ++i) rig.clock->advance(250ms);
        QCOMPARE(rig.host->count(QStringLiteral("status")), polls + 1);
        rig.clock->advance(4s);  // the first poll goes unanswered: the tunnel stays up
        // Lets the event loop run for 50 ms of real time, so a wrong reaction to the first missed
        // poll can appear before the phase is checked.
        QTest::qWait(50);
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        // Up to 80 steps of 250 ms give the state 20 s on the rig's clock to notice. Events are
        // processed after each step so that results queued by it are handled before the next one.
        for (int i = 0; i < 80 && rig.state->status().phase != TunnelPhase::error; ++i) {
            rig.clock->advance(250ms);
            QCoreApplication::processEvents();
        }
        QCOMPARE(rig.state->status().phase, TunnelPhase::error);
        // At least two unanswered polls are required, so one lost answer does not end a working
        // tunnel.
        QVERIFY(rig.host->count(QStringLiteral("status")) >= polls + 2);
        QCOMPARE(rig.state->statusLine(), QStringLiteral("VPN 확장과 연결이 끊어졌습니다. 다시 연결해 주세요."));
        QVERIFY(!rig.state->heartbeatRunning());
        QTRY_COMPARE(rig.demo.requests(QStringLiteral("POST /sessions/") + sid + QStringLiteral("/disconnect")), 1);
    }

    // The tunnel is up when the selection cannot be stored: the connect still finishes its path.
    void storeFailureAfterConnectFinishesThePath() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connected"), {}, QStringLiteral("wide")));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected"), {}, QStringLiteral("wide")));
        hostStops(rig);
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("wide-kr-01")))).wait());
        rig.settle();  // the start-up's own writes are done
        // Writes fail from here on, after the selection and the start-up writes went through, so
        // the failure falls inside connect.
        rig.prefs->failWrites = true;
        auto run = pending(rig.state->connect());
        QVERIFY(rig.drive(run));
        // drive() reports that the run ended, even with an error; the failure is a separate check.
        QVERIFY(run.failed());  // the store failure reaches the caller
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        QVERIFY(rig.state->tickerRunning());
        QVERIFY(rig.state->heartbeatRunning());
        // A failed write must not skip the closing steps: a watchdog still armed or an in-flight
        // flag still set would make a finished dial look as if it were running.
        QVERIFY(!rig.state->watchdogArmed());
        QVERIFY(!rig.state->connectInFlight());
        rig.prefs->failWrites = false;
    }
};

TOVAR_TEST(AppStateOverlapTest)
#include "app_state_overlap_test.moc"
