/*
 * Runs the app state against a demo service and a scripted host, covering the device list, ending
 * sessions, split-tunnel choices and the app list. Each case builds its own StateRig, so nothing
 * carries over between them. Cases that need a tunnel start with signedInAndConnected(), while the
 * idle ones only build and boot. Asynchronous calls are wrapped in pending() and waited for before
 * state, storage or host call counts are read.
 */
#include "state_rig.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

class AppStateAccountTest : public TestCase {
    Q_OBJECT

    static bool signedInAndConnected(StateRig& rig) {
        // Both replies are set before sign-in because isUp() is read straight after it, with no
        // connect step in between.
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected")));
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        return rig.signedInWithCatalogue() && rig.state->status().isUp();
    }

private slots:
    void thisDeviceIsListedFirstWhileUp() {
        StateRig rig;
        QVERIFY(signedInAndConnected(rig));
        QVERIFY(pending(rig.state->loadActiveDevices()).wait());
        QVERIFY(!rig.state->loadingSessions());
        QVERIFY(!rig.state->activeSessions().isEmpty());
        const SessionInfo& own = rig.state->activeSessions().first();
        QVERIFY(own.isCurrent);
        QCOMPARE(own.deviceId, rig.state->deviceId());
        QVERIFY(rig.state->isThisDevice(own));
        // Only the start of the label is compared, so the text after the count is left open.
        QVERIFY(rig.state->deviceUsageLabel().startsWith(QStringLiteral("동시접속 1")));
    }

    void failedListKeepsTheOldOne() {
        StateRig rig;
        QVERIFY(signedInAndConnected(rig));
        QVERIFY(pending(rig.state->loadActiveDevices()).wait());
        // Plain auto makes a copy here, so the reload below cannot alter the value it is compared
        // with.
        const auto before = rig.state->activeSessions();
        rig.demo.addFault(Json{{"method", "GET"}, {"path", "/sessions/active"}, {"status", 503}, {"body", {{"detail", "점검 중"}}}});
        // The wait succeeds despite the 503: the load still finishes, and the failure shows only
        // in the notice, with the service's detail in brackets.
        QVERIFY(pending(rig.state->loadActiveDevices()).wait());
        QCOMPARE(rig.state->activeSessions().size(), before.size());
        QCOMPARE(rig.state->noticeText(), QStringLiteral("기기 목록을 불러오지 못했습니다. (점검 중)"));
    }

    void endingThisDeviceWithoutIdDisconnectsLocally() {
        StateRig rig;
        QVERIFY(signedInAndConnected(rig));
        QVERIFY(pending(rig.state->loadActiveDevices()).wait());
        // Works on a copy, so clearing the id leaves the state's own row alone. The device id
        // stays and still marks the row as this device, which is why a local stop can replace the
        // request that would need a session id.
        SessionInfo own = rig.state->activeSessions().first();
        own.id.clear();
        auto run = pending(rig.state->forceDisconnectDevice(own));
        QVERIFY(run.wait());
        QCOMPARE(run.value(), std::optional<QString>());
        QCOMPARE(rig.host->count(QStringLiteral("stop")), 1);
        for (const auto& s : rig.state->activeSessions()) QVERIFY(!rig.state->isThisDevice(s));
    }

    // Without a session id a foreign device cannot be named to the service, and a local stop would
    // hit the wrong tunnel. The call therefore returns a message and the host sees no stop.
    void otherDeviceWithoutIdCannotBeEnded() {
        StateRig rig;
        QVERIFY(signedInAndConnected(rig));
        SessionInfo other;
        other.deviceId = QStringLiteral("someone-else");
        auto run = pending(rig.state->forceDisconnectDevice(other));
        QVERIFY(run.wait());
        QCOMPARE(run.value(), std::optional<QString>(QStringLiteral(
                                  "이 기기의 세션 ID를 받지 못해 종료할 수 없습니다. 새로고침 후 다시 시도해 주세요.")));
        QCOMPARE(rig.host->count(QStringLiteral("stop")), 0);
    }

    void endingAnotherDeviceRemovesItsRow() {
        StateRig rig;
        QVERIFY(signedInAndConnected(rig));
        SessionInfo other;
        other.id = QStringLiteral("sess-other");
        other.deviceId = QStringLiteral("someone-else");
        // The row is put straight into the state, so the service has never heard of sess-other.
        rig.state->setActiveSessionsForTest({other});
        auto run = pending(rig.state->forceDisconnectDevice(other));
        QVERIFY(run.wait());
        QCOMPARE(run.value(), std::optional<QString>());
        QVERIFY(rig.state->activeSessions().isEmpty());
        // Unknown to the service: it answers 404 on both bases, which still counts as ended.
        QVERIFY(rig.demo.requests(QStringLiteral("POST /sessions/sess-other/disconnect")) >= 1);
        QCOMPARE(rig.host->count(QStringLiteral("stop")), 0);  // the tunnel of this device stays
    }

    void splitChangeWhileConnectedAsksForReconnect() {
        StateRig rig;
        QVERIFY(signedInAndConnected(rig));
        // Baseline: the reconnect prefix is absent before the change, so its presence below comes
        // from the new selection.
        QVERIFY(!rig.state->kestoPassSummary().startsWith(QStringLiteral("재연결 필요 · ")));
        QVERIFY(pending(rig.state->setModeSelection(SplitTunnelMode::allowOnly, {}, {QStringLiteral("a"), QStringLiteral("b")}))
                    .wait());
        // The summary joins the reconnect prefix, the mode and the app count; a and b give 2.
        QCOMPARE(rig.state->kestoPassSummary(), QStringLiteral("재연결 필요 · 선택 앱만 VPN · 2개 앱"));
        QCOMPARE(rig.storage->splitTunnel().mode, SplitTunnelMode::allowOnly);
        // Back to "all" keeps the remembered selection.
        QVERIFY(pending(rig.state->setModeSelection(SplitTunnelMode::all, {})).wait());
        // Selections are remembered under the mode's name, apart from the active process list,
        // which is empty in "all" mode.
        QCOMPARE(rig.state->splitTunnel().storedSelections.value(QStringLiteral("allowOnly")).processes,
                 (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QVERIFY(rig.state->splitTunnel().processes.isEmpty());
    }

    void splitChangeWhileIdleNeedsNoReconnect() {
        StateRig rig;
        rig.build();
        QVERIFY(rig.boot());
        // No tunnel is up here, so the new mode applies without the reconnect prefix; the single
        // entry gives a count of 1.
        QVERIFY(pending(rig.state->setModeSelection(SplitTunnelMode::exclude, {}, {QStringLiteral("a")})).wait());
        QCOMPARE(rig.state->kestoPassSummary(), QStringLiteral("VPN 제외 앱 1개 · 직접 연결"));
    }

    void appCatalogueIsEmptyHere() {
        StateRig rig;
        rig.build();
        QVERIFY(rig.boot());
        QVERIFY(pending(rig.state->loadApps()).wait());
        QVERIFY(rig.state->installedApps().isEmpty());
        QVERIFY(!rig.state->loadingApps());
        // An empty app list is a normal result, not a failure, so no notice may appear.
        QVERIFY(rig.state->noticeText().isEmpty());
    }
};

TOVAR_TEST(AppStateAccountTest)
#include "app_state_account_test.moc"
