/*
 * Pins the exact wording of the labels the app state builds from the account, the sessions, the
 * selected server and the tunnel status. Stored preferences and host replies are put in place
 * before build and boot, so that startup reads them. Account, session and server values go in
 * through the ForTest setters after boot, and the labels are read last.
 */
#include "state_rig.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace tovar::test;

class AppStateLabelsTest : public TestCase {
    Q_OBJECT
private slots:
    // Qt Test pairs this with accountSummary by name and runs that once per row. The column names
    // and types must match the QFETCH calls there.
    void accountSummary_data() {
        QTest::addColumn<QString>("expiry");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("sessions");
        QTest::addColumn<QString>("summary");
        QTest::newRow("expiry, limit, two sessions") << "2025-03-01" << 3 << 2 << "이용 만료: 2025-03-01 · 동시접속 2 / 3대";
        // An expiry that can't be parsed is shown as unconfirmed, not dropped.
        QTest::newRow("unreadable expiry") << "someday" << 3 << 2 << "이용 만료: 만료일 미확인 · 동시접속 2 / 3대";
        // An empty expiry removes its part along with the separator, and a limit of 0 removes the
        // " / 3대" part.
        QTest::newRow("no expiry, no limit") << "" << 0 << 0 << "동시접속 0대";
    }
    void accountSummary() {
        QFETCH(QString, expiry);
        QFETCH(int, limit);
        QFETCH(int, sessions);
        QFETCH(QString, summary);
        StateRig rig;
        // The stored expiry and the account's expiry are the same, so the summary can't depend on
        // which one is used.
        if (!expiry.isEmpty()) rig.prefs->data[QStringLiteral("tovar.kesto.expires_at")] = expiry.toStdString();
        rig.build();
        QVERIFY(rig.boot());
        // Shape the fields through what the service would have said.
        Json account = Json::object();
        // A limit of 0 leaves the field out altogether instead of sending a zero.
        if (limit) account["max_devices"] = limit;
        if (!expiry.isEmpty()) account["expires_at"] = expiry.toStdString();
        rig.state->setAccountForTest(AccountInfo::fromJson(account));
        QList<SessionInfo> list;
        // Ids run s0, s1 and so on, so the sessions stay distinct.
        for (int i = 0; i < sessions; ++i) list << SessionInfo::fromJson(Json{{"session_id", "s" + std::to_string(i)}});
        rig.state->setActiveSessionsForTest(list);
        QCOMPARE(rig.state->accountSummary(), summary);
    }

    void idleLabels() {
        StateRig rig;
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.state->connectionLabel(), QStringLiteral("대기 중"));
        QCOMPARE(rig.state->headerSubtitle(), QStringLiteral("대기 중"));  // no expiry: the connection label alone
        QCOMPARE(rig.state->remainingShortLabel(), QString());
        QCOMPARE(rig.state->autoLoginLabel(), QStringLiteral("꺼짐 (로그아웃 상태)"));
        QCOMPARE(rig.state->username(), QString());
    }

    void expiredAccount() {
        StateRig rig;
        // A stored date alone is enough: no account is set in this case.
        rig.prefs->data[QStringLiteral("tovar.kesto.expires_at")] = "2020-01-01";
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.state->remainingShortLabel(), QStringLiteral("만료됨"));
        QCOMPARE(rig.state->headerSubtitle(), QStringLiteral("만료됨 · 대기 중"));
    }

    void daysLeft() {
        StateRig rig;
        // 47 hours and 60 seconds are 169260 seconds, or about 1.96 days. The expected result is
        // 1, so part days are cut off, not rounded up to 2.
        rig.prefs->data[QStringLiteral("tovar.kesto.expires_at")] =
            rig.clock->now().addSecs(47 * 3600 + 60).toString(Qt::ISODate).toStdString();
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.state->remainingDays(), std::optional<qint64>(1));
        QCOMPARE(rig.state->remainingShortLabel(), QStringLiteral("1일 남음"));
    }

    void connectedLabel() {
        StateRig rig;
        // Nothing calls start here; the connected phase comes from the status reply picked up at
        // startup.
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected")));
        rig.build();
        QVERIFY(rig.boot());
        QCOMPARE(rig.state->connectionLabel(), QStringLiteral("연결됨"));
        VpnServer s;
        s.id = QStringLiteral("x");
        // The surrounding spaces are deliberate input: the label below shows the name trimmed, and
        // the hysteria2 protocol appears as PRX.
        s.name = QStringLiteral(" 서울 01 ");
        s.protocol = ServerProtocol::hysteria2;
        rig.state->setSelectedServerForTest(s);
        QCOMPARE(rig.state->connectionLabel(), QStringLiteral("PRX 연결됨 (서울 01)"));
        // With the tunnel up and no listed session, this device still counts.
        QCOMPARE(rig.state->deviceUsageLabel(), QStringLiteral("동시접속 1대"));
    }
};

TOVAR_TEST(AppStateLabelsTest)
#include "app_state_labels_test.moc"
