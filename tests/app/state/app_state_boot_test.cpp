/*
 * Boots an AppState from different starting points, such as an empty store, a saved session, a
 * tunnel already up or a store that refuses writes, and checks what is restored, which timers run
 * and what is sent. Stored values and host answers must be in place before boot(), because that is
 * when they are read. Boot ends before the background loading does, so values from the service are
 * awaited with the QTRY macros. Timer tests move the rig's clock by hand up to just before a limit
 * and then over it.
 */
#include "state_rig.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

class AppStateBootTest : public TestCase {
    Q_OBJECT
private slots:
    void firstRunStaysOffline() {
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        rig.build();
        // The spy needs the built state but must be attached before boot, or the signals sent
        // during boot are missed.
        QSignalSpy changed(rig.state.get(), &AppState::changed);
        // The state counts as booting as soon as it is built, before bootstrap has been called.
        QVERIFY(rig.state->booting());
        QVERIFY(rig.boot());
        QVERIFY(!rig.state->signedIn());
        QVERIFY(!rig.state->bootError());
        QVERIFY(rig.state->deviceId().has_value());
        // The id must be in the preferences as well as in memory, or the next start would make a
        // new one.
        QCOMPARE(rig.prefs->value(QStringLiteral("device_id_v1_kesto"))->get<std::string>(),
                 rig.state->deviceId()->toStdString());
        QCOMPARE(rig.state->appVersion(), QStringLiteral("1.4.2 (142)"));
        // Without a session, boot must not contact the service, although it is running and could
        // answer.
        QVERIFY(rig.demo.stats()["requests"].empty());
        QVERIFY(changed.count() >= 1);
    }

    void freshInstallSeedsTheBypassApps() {
        StateRig rig;
        rig.build();
        QVERIFY(rig.boot());
        const auto& split = rig.state->splitTunnel();
        QCOMPARE(split.mode, SplitTunnelMode::exclude);
        QCOMPARE(split.packages.size(), 40);
        QVERIFY(split.processes.isEmpty());
        // The seeded list is also filed under the name of its mode, next to being the active
        // selection.
        QCOMPARE(split.storedSelections.value(QStringLiteral("exclude")).packages, split.packages);
        QVERIFY(rig.storage->splitSeeded());
        // The mobile ids choose no desktop app: the summary says so instead of promising 40 direct apps.
        QCOMPARE(rig.state->kestoPassSummary(), QStringLiteral("선택 앱 VPN 제외 · 선택 없음"));
    }

    void earlierChoiceIsNotReseeded() {
        StateRig rig;
        SplitTunnelConfig mine;
        mine.mode = SplitTunnelMode::allowOnly;
        mine.packages = {QStringLiteral("com.example.a")};
        // Written straight into the store before build, as if an earlier run had saved it.
        rig.prefs->data[QStringLiteral("tovar.kesto.split_tunnel")] = dumpJson(mine.toJson());
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.state->splitTunnel().mode, SplitTunnelMode::allowOnly);
        QCOMPARE(rig.state->splitTunnel().packages, QStringList{QStringLiteral("com.example.a")});
        // The seeded mark is set although nothing was seeded, so the user's choice counts as
        // settled.
        QVERIFY(rig.storage->splitSeeded());
    }

    void missingPackageInfoGivesDefaultVersion() {
        StateRig rig;
        rig.package->throws = true;
        rig.build();
        QVERIFY(rig.boot());
        // A failure to read the package is not a boot failure: the version falls back to a fixed
        // text.
        QCOMPARE(rig.state->appVersion(), QStringLiteral("1.0.0"));
    }

    void tunnelFoundUpRunsOnlyTheTicker() {
        StateRig rig;
        // The start time lies 5 s in the past, so the tunnel is older than this state.
        rig.host->on(QStringLiteral("status"),
                     ScriptedHost::value(ScriptedHost::statusMap(QStringLiteral("connected"), QStringLiteral("연결됨"),
                                                                 QStringLiteral("wide"), false, 10, 20,
                                                                 QDateTime::currentMSecsSinceEpoch() - 5000)));
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        QVERIFY(rig.state->tickerRunning());
        // A connected tunnel is not waiting for anything, so no watchdog. The heartbeat stays off
        // too, and no session id is registered for a tunnel that this state did not start.
        QVERIFY(!rig.state->watchdogArmed());
        QVERIFY(!rig.state->heartbeatRunning());
        QVERIFY(!rig.state->registeredSessionId());
    }

    void tunnelFoundConnectingArmsTheWatchdog() {
        StateRig rig;
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connecting")));
        // The watchdog ends by calling stop, so that answer has to be scripted as well.
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        rig.build();
        QVERIFY(rig.boot());
        QVERIFY(rig.state->watchdogArmed());
        QVERIFY(rig.state->tickerRunning());
        // The limit is 60 s: at 59 s the tunnel is still moving and no stop was sent, and one more
        // second triggers it.
        rig.clock->advance(59s);
        QTRY_VERIFY(rig.state->status().isMoving());
        QCOMPARE(rig.host->count(QStringLiteral("stop")), 0);
        rig.clock->advance(1s);
        QTRY_COMPARE(rig.state->lastErrorText(),
                     QStringLiteral("연결이 응답하지 않아 중단했습니다. 다른 서버를 선택하거나 다시 연결해 주세요."));
        // Exactly one stop: neither the ticker nor the watchdog may repeat it.
        QCOMPARE(rig.host->count(QStringLiteral("stop")), 1);
        QVERIFY(!rig.state->watchdogArmed());
    }

    void bootFailureIsReportedWithItsType() {
        StateRig rig;
        rig.prefs->failWrites = true;  // the device id cannot be stored
        rig.build();
        // boot() succeeds even here. The failure is caught and shown through bootError, with the
        // exception's type before its message.
        QVERIFY(rig.boot());
        QVERIFY(rig.state->bootError().has_value());
        QCOMPARE(*rig.state->bootError(), QStringLiteral("tovar::PreferenceStoreException: write refused"));
        QVERIFY(!rig.state->booting());
        // A retry shows the splash first, then boots again.
        rig.prefs->failWrites = false;
        auto retry = pending(rig.state->retryBootstrap());
        // Checked before waiting: retryBootstrap has to set booting and clear the old error before
        // it first gives up control.
        QVERIFY(rig.state->booting());
        QVERIFY(!rig.state->bootError());
        QVERIFY(retry.wait());
        QVERIFY(!rig.state->bootError());
    }

    void signedInStartRestoresAndRefreshes() {
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        // Stores a session with 3000 s left. It takes one real login, which the request counts
        // below include.
        rig.storeSession(3000);
        VpnServer cached;
        cached.id = QStringLiteral("cached-1");
        cached.name = QStringLiteral("캐시 서버");
        cached.protocol = ServerProtocol::openvpn;
        // One cached row, well below the 14 expected later, so the size check can pass only with
        // the service's list.
        rig.prefs->data[QStringLiteral("tovar.kesto.servers_cache")] = dumpJson(Json::array({cached.toListJson()}));
        rig.build();
        QVERIFY(rig.boot());
        QVERIFY(rig.state->signedIn());
        QCOMPARE(*rig.state->signedInUser(), rig.demo.username());
        QVERIFY(rig.state->hasSavedCredentials());
        QTRY_VERIFY(rig.state->servers().size() >= 14);
        QVERIFY(rig.state->account().has_value());
        QTRY_VERIFY(rig.state->support().has_value());
        QTRY_VERIFY(rig.state->bypassLists().has_value());
        // The stored token is used as it is; restoring a session costs no further login.
        QCOMPARE(rig.demo.requests(QStringLiteral("POST /auth/login")), 1);  // only the rig's own sign-in
        // A token 3000 s from expiry: the first renewal 2700 s later.
        QVERIFY(rig.state->renewalArmed());
        // 3000 - 300 = 2700, so 2699 s must send nothing and the next second must send the login
        // that renews the token.
        rig.clock->advance(2699s);
        QCOMPARE(rig.demo.requests(QStringLiteral("POST /auth/login")), 1);
        rig.clock->advance(1s);
        QTRY_COMPARE(rig.demo.requests(QStringLiteral("POST /auth/login")), 2);
        // Then every 120 s.
        QTRY_VERIFY(rig.state->renewalArmed());
        rig.clock->advance(120s);
        QTRY_COMPARE(rig.demo.requests(QStringLiteral("POST /auth/login")), 3);
    }

    // A signed-in start leaves the secure store alone; the auto-login state
    // is read from it the first time it is asked for, and then shows what is there.
    void savedLoginIsReadWhenFirstAsked_data() {
        QTest::addColumn<bool>("inSecureStore");
        QTest::addColumn<bool>("secureFails");
        QTest::addColumn<QString>("label");
        QTest::newRow("in the secure store") << true << false << QStringLiteral("켜짐 · 보안 저장소");
        QTest::newRow("nowhere") << false << false << QStringLiteral("꺼짐 (로그아웃 상태)");
        // A store that cannot be read gives the same label as an empty one, not an error.
        QTest::newRow("secure store fails, nothing kept") << false << true << QStringLiteral("꺼짐 (로그아웃 상태)");
    }
    void savedLoginIsReadWhenFirstAsked() {
        QFETCH(bool, inSecureStore);
        QFETCH(bool, secureFails);
        QFETCH(QString, label);
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        rig.storeSession(3000);
        // Clears what the rig's sign-in may have left, so that the row alone decides what the
        // store holds.
        rig.secure->items.clear();
        if (inSecureStore) {
            rig.secure->items.insert(QStringLiteral("tovar.kesto.auto_login.user"), rig.demo.username());
            rig.secure->items.insert(QStringLiteral("tovar.kesto.auto_login.pass"), rig.demo.password());
        }
        rig.secure->failing = secureFails;
        rig.build();
        QVERIFY(rig.boot());
        QVERIFY(rig.state->signedIn());
        // Must come before any question about the saved login, since asking starts the read.
        QCOMPARE(rig.secure->reads, 0);
        // The result is dropped on purpose: this call only starts the read, and the right label
        // can be had once it has finished.
        rig.state->autoLoginLabel();
        QTRY_VERIFY(rig.secure->reads > 0);
        QTRY_COMPARE(rig.state->autoLoginLabel(), label);
        QCOMPARE(rig.state->hasSavedCredentials(), inSecureStore);
        // Lets work still under way finish before the rig is destroyed.
        rig.settle();
    }

    void bypassListsMergeWithoutDuplicates() {
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        rig.storeSession();
        // The demo service lists naver.com, kakao.com, daum.net, coupang.com, baemin.com.
        rig.prefs->data[QStringLiteral("tovar.kesto.bypass_domains")] = Json::array({"local.example", "kakao.com"});
        rig.build();
        QVERIFY(rig.boot());
        QTRY_COMPARE(rig.state->splitTunnel().bypassDomains,
                     (QStringList{"local.example", "kakao.com", "naver.com", "daum.net", "coupang.com", "baemin.com"}));
        // The merged list is written back, so it is there on the next start even without the
        // service.
        QCOMPARE(rig.storage->bypassDomains(), rig.state->splitTunnel().bypassDomains);
        QCOMPARE(rig.prefs->value(QStringLiteral("tovar.kesto.bypass_packages"))->size(), 3u);
    }
};

TOVAR_TEST(AppStateBootTest)
#include "app_state_boot_test.moc"
