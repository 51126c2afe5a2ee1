/*
 * Runs ApiClient's endpoint calls against a demo service with two base addresses, after init has
 * signed in. The service's stats and last bodies show what was sent, and faults replace its
 * answers where a test needs a special one. The calls treat failure differently: account and
 * disconnectSession absorb the HTTP errors tried here but pass on a lost network, heartbeat
 * answers false for both, probe answers with a number, and connectSession passes a refusal on.
 * Tests that expect an error use launch, which keeps it for inspection.
 */
#include "api_client_test_util.h"
#include "core/async.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace std::chrono_literals;

namespace {
const QString kServersKey = QStringLiteral("GET /servers/available");

VpnServer row(const QString& id, ServerProtocol protocol) {
    VpnServer s;
    s.id = id;
    s.protocol = protocol;
    return s;
}
}  // namespace

class ApiClientEndpointsTest : public test::TestCase {
    Q_OBJECT

    test::DemoServiceFixture fx;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<ApiClient> api;

    // With one base down the client could still get an answer from the other, so a test that needs
    // a network error takes down both.
    void bothBasesDown() {
        fx.setDown(0, true);
        fx.setDown(1, true);
    }
    // Sums the service's counts over all request keys, so a test can show that a call sent nothing
    // at all.
    int totalRequests() const {
        int n = 0;
        for (const auto& [k, v] : fx.stats()["requests"].items()) n += v.get<int>();
        return n;
    }

private slots:
    void initTestCase() { QVERIFY2(fx.start(), qPrintable(fx.error())); }
    void init() {
        test::TestCase::init();
        fx.reset();
        clock = std::make_shared<ManualClock>();
        api = std::make_unique<ApiClient>(clock, nullptr, fx.baseUrl(0), fx.baseUrl(1));
        const AuthSession s = runSync(api->login(test::demoLogin(fx)));
        // login only returns the session, so the token has to be handed over here before the
        // authenticated calls can work.
        api->updateToken(s.accessToken, clock->now().addSecs(s.expiresIn.value_or(3000)));
    }
    void cleanup() { api.reset(); }
    void cleanupTestCase() { fx.stop(); }

    void serversFromTheCatalogue() {
        const QList<VpnServer> servers = runSync(api->fetchServers());
        QVERIFY(servers.size() >= 14);
        QCOMPARE(servers.first().id, QStringLiteral("sg-01-hy2"));
        QStringList ids;
        for (const auto& s : servers) ids << s.id;
        QVERIFY(ids.contains(QStringLiteral("201")));  // a numeric server_id
        QCOMPARE(fx.lastBody(kServersKey), Json());  // a GET carries no body
        const Json stats = fx.stats();
        QVERIFY(stats["requests"].contains(kServersKey.toStdString()));
    }

    void serverListShapes_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("ids");
        // The list may come bare or under a key, and a numeric server_id is read as text: 7
        // becomes "7".
        QTest::newRow("bare array") << QByteArray("[{\"id\":\"a\"},{\"server_id\":7}]") << QStringList{"a", "7"};
        QTest::newRow("items") << QByteArray("{\"items\":[{\"id\":\"b\"}]}") << QStringList{"b"};
        QTest::newRow("available_servers") << QByteArray("{\"available_servers\":[{\"id\":\"c\"}]}") << QStringList{"c"};
        // servers is looked at before items. The next row shows that a null there is passed over
        // and does not end the search.
        QTest::newRow("servers wins") << QByteArray("{\"servers\":[{\"id\":\"s\"}],\"items\":[{\"id\":\"i\"}]}")
                                      << QStringList{"s"};
        QTest::newRow("null servers skipped") << QByteArray("{\"servers\":null,\"items\":[{\"id\":\"i\"}]}")
                                              << QStringList{"i"};
        // Four entries leave one: the first has no id, the second has a blank id and does not fall
        // back to its server_id "y", the third is a bare number, and "z" is usable.
        QTest::newRow("rows without id dropped")
            << QByteArray("{\"servers\":[{\"name\":\"x\"},{\"id\":\"  \",\"server_id\":\"y\"},5,{\"id\":\"z\"}]}")
            << QStringList{"z"};
        QTest::newRow("none of the keys") << QByteArray("{\"rows\":[{\"id\":\"a\"}]}") << QStringList{};
        // A string is not split into ids; it gives an empty list and no error.
        QTest::newRow("not a list") << QByteArray("{\"servers\":\"a,b\"}") << QStringList{};
    }
    void serverListShapes() {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, ids);
        fx.addFault(Json{{"path", "/servers/available"}, {"status", 200}, {"body", parseJson(answer)}});
        QStringList got;
        for (const auto& s : runSync(api->fetchServers())) got << s.id;
        QCOMPARE(got, ids);
    }

    void accountAnswers_data() {
        QTest::addColumn<int>("status");  // 0: no fault
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("present");
        QTest::newRow("seeded account") << 0 << QByteArray() << true;
        QTest::newRow("empty object") << 200 << QByteArray("{}") << false;
        QTest::newRow("empty body") << 200 << QByteArray("\"\"") << false;
        QTest::newRow("404") << 404 << QByteArray("{}") << false;
        QTest::newRow("403") << 403 << QByteArray("{}") << false;
        // The fault names no base, so the second one fails as well and the client has nowhere left
        // to go.
        QTest::newRow("500 on both") << 500 << QByteArray("{}") << false;
    }
    void accountAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, present);
        if (status) fx.addFault(Json{{"path", "/me"}, {"status", status}, {"body", parseJson(body)}});
        const auto account = runSync(api->account());
        QCOMPARE(account.has_value(), present);
        if (present) {
            QCOMPARE(account->maxDevices, std::optional<qint64>(3));
            QVERIFY(account->expiresAt.has_value());
            // No session has been opened since the reset, so the count is zero, but it is present.
            QCOMPARE(account->activeDevices, std::optional<qint64>(0));
        }
    }

    // An HTTP error ends as nullopt in accountAnswers, but a lost network stays an error, so a
    // caller can tell a missing account from an unreachable service.
    void accountWithoutNetworkFails() {
        bothBasesDown();
        auto r = test::launch(api->account());
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 10000);
        QVERIFY(r->error);
        QCOMPARE(r->error->kind, ApiFailureKind::network);
    }

    // Follows one session through its life, where the later steps rely on the earlier ones. The
    // service issues its own id starting with "sess-", different from the "client-session" sent in
    // the body, and the heartbeat and disconnect have to use the granted one.
    void connectListHeartbeatDisconnect() {
        const auto grant = runSync(api->connectSession(QStringLiteral("tcp"), QStringLiteral("device-1"),
                                                       row(QStringLiteral("sg-01-vl"), ServerProtocol::vless),
                                                       QStringLiteral("client-session")));
        QVERIFY(grant.has_value());
        QVERIFY(grant->sessionId.has_value());
        QVERIFY(grant->sessionId->startsWith(QStringLiteral("sess-")));
        QVERIFY(grant->isDialable());
        QCOMPARE(grant->heartbeatInterval(), std::chrono::seconds(30));
        QVERIFY(grant->realityPublicKey.has_value());

        const Json sent = fx.lastBody(QStringLiteral("POST /sessions/connect"));
        QStringList keys;
        for (const auto& [k, v] : sent.items()) keys << fromStd(k);
        // Compared in order, so a reordered body fails here as well as a missing or extra key.
        QCOMPARE(keys, (QStringList{"server_id", "protocol", "device_id", "session_id", "connection_mode"}));
        QCOMPARE(fromStd(sent["protocol"]), QStringLiteral("vless"));
        QCOMPARE(fromStd(sent["session_id"]), QStringLiteral("client-session"));
        QCOMPARE(fromStd(sent["connection_mode"]), QStringLiteral("tcp"));

        const auto sessions = runSync(api->activeSessions());
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(sessions.first().id, *grant->sessionId);
        QVERIFY(sessions.first().isCurrent);
        QCOMPARE(sessions.first().deviceId, std::optional<QString>(QStringLiteral("device-1")));

        QVERIFY(runSync(api->heartbeat(*grant->sessionId)));
        QCOMPARE(fx.stats()["heartbeats"].size(), 1u);

        runSync(api->disconnectSession(*grant->sessionId));
        QVERIFY(runSync(api->activeSessions()).isEmpty());
        // Gone: the service answers 404, which both calls take in their stride.
        runSync(api->disconnectSession(*grant->sessionId));
        QVERIFY(!runSync(api->heartbeat(*grant->sessionId)));
    }

    // The service nests the grant differently from row to row, and the client has to bring the
    // answers into one type that reports itself dialable.
    void grantsOfEveryShape_data() {
        QTest::addColumn<QString>("serverId");
        QTest::addColumn<ServerProtocol>("protocol");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("hasProfile");
        QTest::newRow("hysteria2 under data/connection") << "sg-01-hy2" << ServerProtocol::hysteria2 << "127.0.0.1" << false;
        QTest::newRow("vless under data/config") << "202" << ServerProtocol::vless << "127.0.0.1" << false;
        QTest::newRow("ikev2 section") << "ike-kr-01" << ServerProtocol::ikev2 << "127.0.0.1" << false;
        // This grant has no address of its own and must still count as dialable; it brings a
        // profile with a user name and password instead.
        QTest::newRow("openvpn section") << "wide-kr-01" << ServerProtocol::openvpn << QString() << true;
    }
    void grantsOfEveryShape() {
        QFETCH(QString, serverId);
        QFETCH(ServerProtocol, protocol);
        QFETCH(QString, address);
        QFETCH(bool, hasProfile);
        const auto grant = runSync(api->connectSession(QStringLiteral("udp"), QStringLiteral("device-1"),
                                                       row(serverId, protocol), QStringLiteral("c")));
        QVERIFY(grant.has_value());
        QVERIFY(grant->sessionId && grant->sessionId->startsWith(QStringLiteral("sess-")));
        QVERIFY(grant->isDialable());
        QCOMPARE(grant->address.value_or(QString()), address);
        QCOMPARE(grant->ovpnProfile.has_value(), hasProfile);
        if (hasProfile) {
            QVERIFY(grant->ovpnUsername.has_value());
            QVERIFY(grant->ovpnPassword.has_value());
        }
        // These two fields are checked separately, since isDialable above does not show that they
        // survived parsing.
        if (protocol == ServerProtocol::ikev2) {
            QVERIFY(grant->xauthUsername.has_value());
            QVERIFY(grant->presharedKey.has_value());
        }
    }

    // Covers three ways to end without a grant: an unusable server and a reached device limit are
    // errors, while an empty answer is nullopt.
    void connectRefusalsAndEmptyAnswers() {
        auto unknown = test::launch(api->connectSession(QStringLiteral("tcp"), QStringLiteral("device-1"),
                                                        row(QStringLiteral("wg-us-01"), ServerProtocol::unknown),
                                                        QStringLiteral("c")));
        QTRY_VERIFY_WITH_TIMEOUT(unknown->done, 10000);
        QVERIFY(unknown->error);
        QCOMPARE(unknown->error->kind, ApiFailureKind::badResponse);
        QCOMPARE(unknown->error->message, QStringLiteral("이 서버는 현재 접속할 수 없습니다."));

        // Devices beyond the limit are refused with the service's text.
        for (int i = 0; i < 3; ++i)
            runSync(api->connectSession(QStringLiteral("tcp"), QStringLiteral("other-%1").arg(i),
                                        row(QStringLiteral("sg-01-vl"), ServerProtocol::vless), QStringLiteral("c")));
        // other-0, other-1 and other-2 have filled the limit of three that the seeded account
        // reports as maxDevices, so device-1 would be the fourth.
        auto full = test::launch(api->connectSession(QStringLiteral("tcp"), QStringLiteral("device-1"),
                                                     row(QStringLiteral("sg-01-vl"), ServerProtocol::vless),
                                                     QStringLiteral("c")));
        QTRY_VERIFY_WITH_TIMEOUT(full->done, 10000);
        QVERIFY(full->error);
        QCOMPARE(full->error->kind, ApiFailureKind::forbidden);
        QVERIFY(full->error->message.contains(QStringLiteral("초과")));

        // The limit is still reached at this point, but the fault answers in place of the
        // service's own check. An empty object gives nullopt instead of a grant with nothing in
        // it.
        fx.addFault(Json{{"path", "/sessions/connect"}, {"status", 200}, {"body", Json::object()}});
        QCOMPARE(runSync(api->connectSession(QStringLiteral("tcp"), QStringLiteral("device-1"),
                                             row(QStringLiteral("sg-01-vl"), ServerProtocol::vless), QStringLiteral("c"))),
                 std::nullopt);
    }

    void disconnectFailures() {
        fx.addFault(Json{{"path", "/sessions/*"}, {"status", 500}, {"body", Json::object()}});
        runSync(api->disconnectSession(QStringLiteral("whatever")));  // a status: swallowed
        // Cleared so that the next call meets a lost network and not the leftover 500.
        fx.clearFaults();
        bothBasesDown();
        auto r = test::launch(api->disconnectSession(QStringLiteral("s")));
        QTRY_VERIFY_WITH_TIMEOUT(r->done, 10000);
        QVERIFY(r->error);
        // Without a network the service never heard of the disconnect, so the caller has to learn
        // of it.
        QCOMPARE(r->error->kind, ApiFailureKind::network);
    }

    // The id becomes part of the path, so its slashes have to be escaped. Left raw,
    // /sessions/../../me/disconnect could be resolved to /me/disconnect, which is a different
    // endpoint.
    void sessionIdStaysInsideItsPath() {
        runSync(api->disconnectSession(QStringLiteral("../../me")));
        QVERIFY(runSync(api->heartbeat(QStringLiteral("x/../../me"))) == false);
        const Json requests = fx.stats()["requests"];
        QVERIFY(!requests.contains("POST /me"));
        QVERIFY(!requests.contains("POST /me/disconnect"));
        QVERIFY(!requests.contains("POST /me/heartbeat"));
        int underSessions = 0;
        // Matched by prefix, because the id is part of the key. A 404, unlike a 401, sends the
        // client on to the other base, so two calls make 2 x 2 requests.
        for (const auto& [k, v] : requests.items())
            if (fromStd(k).startsWith(QStringLiteral("POST /sessions/"))) underSessions += v.get<int>();
        QCOMPARE(underSessions, 4);  // both answered 404 on each base
    }

    // A heartbeat turns an error status and a lost network alike into false, where
    // disconnectSession would report the lost network as an error.
    void heartbeatOutcomes() {
        const int before = totalRequests();
        QVERIFY(!runSync(api->heartbeat(QString())));
        // An empty id is turned down before anything is sent, so the total has not moved.
        QCOMPARE(totalRequests(), before);
        fx.addFault(Json{{"path", "/sessions/*"}, {"status", 503}, {"body", Json::object()}});
        QVERIFY(!runSync(api->heartbeat(QStringLiteral("s"))));
        fx.clearFaults();
        bothBasesDown();
        QVERIFY(!runSync(api->heartbeat(QStringLiteral("s"))));
    }

    void bypassListsAndSupport() {
        const BypassLists lists = runSync(api->bypassLists());
        QCOMPARE(lists.domains.size(), 5);
        QCOMPARE(lists.packages,
                 (QStringList{"com.nhn.android.search", "com.kakao.talk", "com.coupang.mobile"}));
        QVERIFY(fx.hadAuth(QStringLiteral("GET /config/bypass-lists")));
        const SupportInfo info = runSync(api->support());
        QCOMPARE(info.title, std::optional<QString>(QStringLiteral("MIRANTO 고객센터")));
        // The client holds a token at this point and still leaves it out, so support information
        // does not depend on being signed in. The bypass lists above do carry it.
        QVERIFY(!fx.hadAuth(QStringLiteral("GET /config/support")));
    }

    // probe folds the outcome into one number: a 204 is reported as 200, the error statuses here
    // come back unchanged, and 0 means that neither base answered.
    void probeStatuses_data() {
        QTest::addColumn<int>("status");  // 0: both bases down
        QTest::addColumn<int>("expected");
        QTest::newRow("200") << 200 << 200;
        QTest::newRow("204 counts as 200") << 204 << 200;
        QTest::newRow("404") << 404 << 404;
        QTest::newRow("403") << 403 << 403;
        QTest::newRow("503 on both") << 503 << 503;
        QTest::newRow("no network") << 0 << 0;
    }
    void probeStatuses() {
        QFETCH(int, status);
        QFETCH(int, expected);
        // Unlike in accountAnswers, where 0 leaves the service alone, 0 takes both bases down
        // here, since no HTTP answer has that status.
        if (status) {
            fx.addFault(Json{{"path", "/config/bypass-lists"}, {"status", status}, {"body", Json::object()}});
        } else {
            bothBasesDown();
        }
        QCOMPARE(runSync(api->probe(QStringLiteral("/config/bypass-lists"))), expected);
    }
};

TOVAR_TEST(ApiClientEndpointsTest)
#include "api_client_endpoints_test.moc"
