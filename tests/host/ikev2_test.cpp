/*
 * Drives the manager's IKEv2 start against an in-memory daemon and checks what each outcome leaves
 * behind. A server map goes into startIkev2, secrets become keychain items, a profile pointing at
 * them is saved and started, and a status snapshot is written. Each test builds its own
 * HostFixture, so no items, calls or snapshot carry over, and runs the task on the manual clock.
 * Failures are matched by exact message and by which later steps did not happen.
 */
#include "host_fixture.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace tovar::test;

namespace {
// Expected when neither a usable shared key nor a full user and password pair is given; the two
// rows using it reach it in different ways.
const QString kCredText = "IKEv2 접속 정보(아이디/비밀번호)를 받지 못했습니다. 다른 서버를 선택하거나 다시 로그인해 주세요.";
}

class Ikev2Test : public TestCase {
    Q_OBJECT
private slots:
    void profileFromServerMap_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("psk");
        QTest::addColumn<bool>("xauth");
        QTest::addColumn<QString>("localId");
        QTest::newRow("psk only") << R"({"server_address":" 10.0.0.1 ","preshared_key":" k "})" << "" << 2 << true << false << "";
        QTest::newRow("psk and credentials")
            << R"({"server_address":"10.0.0.1","preshared_key":"k","xauth_username":"u","xauth_password":"p"})" << "" << 2
            << true << true << "";
        // With no shared key the method is 0 and the user name, trimmed to "alice", becomes the
        // local identifier. The password keeps its spaces, since they may be part of it.
        QTest::newRow("credentials only")
            << R"({"server_address":"10.0.0.1","xauth_username":" alice ","xauth_password":" pw "})" << "" << 0 << false
            << true << "alice";
        // Three spaces trim to nothing, so this key counts as absent and the credentials are asked
        // for instead.
        QTest::newRow("psk of spaces, no user") << R"({"server_address":"10.0.0.1","preshared_key":"   "})" << kCredText << 0
                                                << false << false << "";
        QTest::newRow("user without password")
            << R"({"server_address":"10.0.0.1","xauth_username":"u","xauth_password":null})" << kCredText << 0 << false
            << false << "";
        // A blank address fails with its own message even though the key would be enough.
        QTest::newRow("no address") << R"({"server_address":"  ","preshared_key":"k"})"
                                    << "IKEv2 접속 주소를 받지 못했습니다. 다른 서버를 선택해 주세요." << 0 << false << false << "";
    }
    void profileFromServerMap() {
        QFETCH(QString, server);
        QFETCH(QString, error);
        QFETCH(int, method);
        QFETCH(bool, psk);
        QFETCH(bool, xauth);
        QFETCH(QString, localId);
        HostFixture f;
        auto r = f.run(f.manager.startIkev2(parseJson(server)));
        QCOMPARE(errorOf(r->error), error);
        auto& pm = *f.daemon.personal;
        // Bad input must be rejected before the first side effect: no keychain item, no saved
        // profile, no snapshot. The remaining columns of such rows are placeholders that go
        // unchecked.
        if (!error.isEmpty()) {
            QVERIFY(f.daemon.items.empty());
            QCOMPARE(f.daemon.count("configs.save personal"), 0);
            QVERIFY(f.snapshotFile().isEmpty());
            return;
        }
        const Json p = pm.protocol();
        QVERIFY(p.is_object());
        QCOMPARE(p["server_address"], "10.0.0.1");
        QCOMPARE(p["remote_identifier"], "10.0.0.1");
        QCOMPARE(p["auth_method"], method);
        // An unused secret is saved as an empty string, not left out; get would throw on a null.
        QCOMPARE(!p["shared_secret_ref"].get<std::string>().empty(), psk);
        QCOMPARE(p["use_extended_auth"], xauth);
        QCOMPARE(!p["password_ref"].get<std::string>().empty(), xauth);
        QCOMPARE(p["local_identifier"], toStd(localId));
        QCOMPARE(p["dpd_rate"], 2);
        QCOMPARE(p["disconnect_on_sleep"], false);
        const Json sa = {{"encryption", 4}, {"integrity", 3}, {"dh_group", 14}};
        QCOMPARE(p["ike"], sa);
        QCOMPARE(p["child"], sa);
        QCOMPARE(pm.config["description"], "Miranto");
        QCOMPARE(pm.config["enabled"], true);
        // These counts are exact, so an extra list or a second save fails the test too.
        QCOMPARE(f.daemon.count("configs.list personal"), 2);
        QCOMPARE(f.daemon.count("configs.save personal"), 1);
        QCOMPARE(pm.startCalls, 1);
        if (psk) QCOMPARE(f.daemon.secretOf("psk-10.0.0.1"), QByteArray("k"));
        // Only the row with method 0 has " pw " as its password; the row with both kinds of secret
        // uses "p".
        if (xauth && method == 0) QCOMPARE(f.daemon.secretOf("pw-10.0.0.1"), QByteArray(" pw "));
        for (const auto& i : f.daemon.items)
            QCOMPARE(i.service, HostTunnelManager::ikev2KeychainService());
        const auto s = f.snapshot();
        QCOMPARE(s.phase, TunnelStatusPhase::connecting);
        QCOMPARE(s.message, std::optional<QString>("IKEv2 협상 중…"));
        QCOMPARE(s.engine, std::optional<QString>("ikev2-system"));
        QCOMPARE((*r->value)["engine"], "ikev2-system");
        QCOMPARE((*r->value)["server_name"], "");
    }

    // Accounts are named after the address, so a second start to the same server must replace its
    // items. Only the password differs, and reading back "p2" shows that the old item was not
    // simply kept.
    void startingTwiceKeepsOneItemPerAccount() {
        HostFixture f;
        const Json s = {{"server_address", "10.0.0.9"}, {"preshared_key", "a"}, {"xauth_username", "u"},
                        {"xauth_password", "p1"}, {"server_name", "서울"}};
        f.run(f.manager.startIkev2(s));
        Json s2 = s;
        s2["xauth_password"] = "p2";
        auto r = f.run(f.manager.startIkev2(s2));
        QCOMPARE(f.daemon.itemCount("psk-10.0.0.9"), 1);
        QCOMPARE(f.daemon.itemCount("pw-10.0.0.9"), 1);
        QCOMPARE(f.daemon.secretOf("pw-10.0.0.9"), QByteArray("p2"));
        QCOMPARE((*r->value)["server_name"], "서울");
    }

    // A copyStatus of 0 leaves the fake's optional unset. In the last row the lookup succeeds but
    // brings no data, which must still fail, with a status that none of the row's settings
    // supplies.
    void keychainFailures_data() {
        QTest::addColumn<int>("addStatus");
        QTest::addColumn<int>("copyStatus");
        QTest::addColumn<bool>("noData");
        QTest::addColumn<int>("status");
        QTest::newRow("add refused") << -25293 << 0 << false << -25293;
        QTest::newRow("lookup refused") << 0 << -25300 << false << -25300;
        QTest::newRow("lookup without data") << 0 << 0 << true << -67671;
    }
    void keychainFailures() {
        QFETCH(int, addStatus);
        QFETCH(int, copyStatus);
        QFETCH(bool, noData);
        QFETCH(int, status);
        HostFixture f;
        f.daemon.addStatus = addStatus;
        if (copyStatus) f.daemon.copyStatus = copyStatus;
        f.daemon.copyWithoutData = noData;
        auto r = f.run(f.manager.startIkev2(Json{{"server_address", "10.0.0.1"}, {"preshared_key", "k"}}));
        QCOMPARE(errorOf(r->error), QStringLiteral("키체인 작업을 완료하지 못했습니다. (오류 %1)").arg(status));
        // A profile must not be saved when the secret it refers to could not be stored or read
        // back.
        QCOMPARE(f.daemon.count("configs.save personal"), 0);
    }

    // Here the profile is saved but the start is refused. The snapshot turns to error and keeps
    // the engine, while the server name "n" that was passed in is gone.
    void refusedStartLeavesErrorSnapshot() {
        HostFixture f;
        f.daemon.personal->startError = DaemonError(kConfigErrorDomain, 4, "stale");
        auto r = f.run(f.manager.startIkev2(Json{{"server_address", "10.0.0.1"}, {"preshared_key", "k"}, {"server_name", "n"}}));
        QCOMPARE(errorOf(r->error), QStringLiteral("VPN 설정을 다시 불러오지 못했습니다. 앱을 다시 실행해 주세요."));
        const auto s = f.snapshot();
        QCOMPARE(s.phase, TunnelStatusPhase::error);
        QCOMPARE(s.engine, std::optional<QString>("ikev2-system"));
        QCOMPARE(s.serverName, std::nullopt);
    }

    void preferenceFailureFails() {
        HostFixture f;
        // The key names method and kind, so only listing the personal profile fails. The user sees
        // the save message even so, and nothing is started.
        f.daemon.failing.emplace("configs.list personal", DaemonError(kConfigErrorDomain, 5, "rw"));
        auto r = f.run(f.manager.startIkev2(Json{{"server_address", "10.0.0.1"}, {"preshared_key", "k"}}));
        QCOMPARE(errorOf(r->error), QStringLiteral("VPN 설정을 저장하지 못했습니다. 잠시 후 다시 시도해 주세요."));
        QCOMPARE(f.daemon.personal->startCalls, 0);
    }
};

TOVAR_TEST(Ikev2Test)
#include "ikev2_test.moc"
