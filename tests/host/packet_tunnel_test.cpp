/*
 * Exercises the packet tunnel side of the manager: building the provider configuration, saving and
 * starting it, choosing a saved one, checking daemon access and stopping. Each test sets the fake
 * daemon's answers first, runs a manager task, then compares the daemon's calls, the stored
 * configuration and the status snapshot. Most tests let the fixture run the task to its end; those
 * that look at a state in between launch it and drain the loop without moving the clock. Since
 * time is manual, waits are checked to the millisecond.
 */
#include "host_fixture.h"
#include "host/tunnel_error.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {
// Only has to be non-blank; its remote address is not expected to show up in the saved
// configuration.
const char* kWideProfile = "client\nremote 10.0.0.1 1194\n";
}  // namespace

class PacketTunnelTest : public TestCase {
    Q_OBJECT
private slots:
    // Expected maps are compared as text, so the order of the keys and the way numbers are written
    // count as well as the values.
    void providerConfiguration_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("expected");  // the map, or the error text
        QTest::newRow("prx defaults")
            << "prx" << R"({"server":{}})" << "{}"
            << R"({"server_name":"","protocol":"prx","config":"{}","clash_port":19090,"session_id":"","device_id":"","split_mode":"all","packages":[],"bypass_domains":[],"connection_mode":"udp"})";
        // The port arrives as 19091.0 and must leave as the integer 19091. Unlike the other
        // arguments, keep_awake is not passed on to the provider.
        QTest::newRow("prx given")
            << "prx"
            << R"({"clash_port":19091.0,"session_id":"s","device_id":"d","split_mode":"bypass","packages":["a","b"],"bypass_domains":["x.kr"],"connection_mode":"tcp","keep_awake":true})"
            << "{}"
            << R"({"server_name":"","protocol":"prx","config":"{}","clash_port":19091,"session_id":"s","device_id":"d","split_mode":"bypass","packages":["a","b"],"bypass_domains":["x.kr"],"connection_mode":"tcp"})";
        // A value of the wrong type gives the default, not an error. A list with one bad entry is
        // dropped whole: ["a",1] becomes [], not ["a"].
        QTest::newRow("prx wrong types fall back")
            << "prx" << R"({"clash_port":"19091","packages":["a",1],"bypass_domains":"x","split_mode":null})" << "{}"
            << R"({"server_name":"","protocol":"prx","config":"{}","clash_port":19090,"session_id":"","device_id":"","split_mode":"all","packages":[],"bypass_domains":[],"connection_mode":"udp"})";
        // The profile in the server map wins over the config argument, so "P" is used and "C"
        // ignored. Credentials keep their spaces, and clash_port does not appear in the wide map.
        QTest::newRow("wide from server map")
            << "wide"
            << R"({"split_mode":"bypass","clash_port":0,"server":{"server_name":"서울 1","ovpn_profile":"P","ovpn_username":" u ","ovpn_password":" p "}})"
            << "C" << R"({"server_name":"서울 1","protocol":"openvpn","config":"P","ovpn_username":" u ","ovpn_password":" p ","split_mode":"bypass","processes":[]})";
        // Without ovpn_profile the config text is taken as it is, newline included. Missing ovpn_
        // credentials are filled from the xauth_ ones, and the mixed process list falls back to
        // [].
        QTest::newRow("wide profile from config, xauth fallback")
            << "wide" << R"({"server":{"xauth_username":"xu","xauth_password":"xp"},"processes":["a",1]})" << "C\n"
            << R"({"server_name":"","protocol":"openvpn","config":"C\n","ovpn_username":"xu","ovpn_password":"xp","split_mode":"all","processes":[]})";
        QTest::newRow("wide with chosen apps")
            << "wide" << R"({"split_mode":"exclude","processes":["curl"],"server":{"ovpn_profile":"P","ovpn_username":"u","ovpn_password":"p"}})"
            << "" << R"({"server_name":"","protocol":"openvpn","config":"P","ovpn_username":"u","ovpn_password":"p","split_mode":"exclude","processes":["curl"]})";
        // A profile made of blanks counts as none, and the empty config offers no replacement.
        QTest::newRow("wide without profile") << "wide" << R"({"server":{"ovpn_profile":"  \n","ovpn_username":"u","ovpn_password":"p"}})"
                                              << "" << "WIDE 프로파일(.ovpn)을 받지 못했습니다. 다시 연결해 주세요.";
        // The xauth_ fallback is for a missing key only. An ovpn_username that is present but
        // empty stays empty, so "x" is not used and the start fails.
        QTest::newRow("wide empty user does not fall back")
            << "wide" << R"({"server":{"ovpn_profile":"P","ovpn_username":"","xauth_username":"x","ovpn_password":"p"}})" << ""
            << "WIDE 접속 정보(아이디/비밀번호)를 받지 못했습니다. 다시 연결해 주세요.";
        QTest::newRow("wide without password")
            << "wide" << R"({"server":{"ovpn_profile":"P","ovpn_username":"u"}})" << ""
            << "WIDE 접속 정보(아이디/비밀번호)를 받지 못했습니다. 다시 연결해 주세요.";
    }
    void providerConfiguration() {
        QFETCH(QString, kind);
        QFETCH(QString, args);
        QFETCH(QString, config);
        QFETCH(QString, expected);
        HostFixture f;
        const Json a = parseJson(args);
        // The server map is also passed on its own; rows without one get an empty object.
        const Json s = a.contains("server") ? a["server"] : Json::object();
        QString got;
        // The call is synchronous and reports bad input by throwing, so one expected column can
        // hold either the map or the message. An exception of another type is not caught here and
        // fails the test.
        try {
            got = dumpJsonQ(f.manager.providerConfiguration(kind, a, s, config));
        } catch (const TunnelError& e) {
            got = e.message;
        }
        QCOMPARE(got, expected);
    }

    // Starts with nothing saved, so the save has to create the single tunnel found afterwards. The
    // protocol name "vless" is kept as given, while the engine in the snapshot is "prx".
    void startSavesTheProtocolAndSnapshot() {
        HostFixture f;
        auto r = f.run(f.manager.start(
            Json{{"config", "{\"x\":1}"}, {"server", {{"server_name", "도쿄"}, {"protocol", "vless"}, {"server_address", "1.2.3.4"}}}},
            "{\"x\":1}"));
        QVERIFY(!r->error);
        QCOMPARE(f.daemon.tunnels.size(), size_t(1));
        auto m = f.daemon.tunnels.back();
        const Json proto = m->protocol();
        QCOMPARE(proto["provider_bundle_identifier"], "com.example.app.tunnel");
        QCOMPARE(proto["server_address"], "1.2.3.4");
        QCOMPARE(proto["disconnect_on_sleep"], false);
        QCOMPARE(proto["provider_configuration"]["protocol"], "vless");
        QCOMPARE(m->config["description"], "Miranto");
        QCOMPARE(m->config["enabled"], true);
        // asked for access, saved once, read back once, started once
        QCOMPARE(f.daemon.calls, (QStringList{"hello", "configs.list tunnel", "configs.save tunnel", "configs.list tunnel",
                                              "connection.status", "connection.start"}));
        QCOMPARE(m->startCalls, 1);
        const auto s = f.snapshot();
        QCOMPARE(s.phase, TunnelStatusPhase::connecting);
        QCOMPARE(s.message, std::optional<QString>("연결 중…"));
        QCOMPARE(s.engine, std::optional<QString>("prx"));
        QCOMPARE(s.serverName, std::optional<QString>("도쿄"));
        QCOMPARE(s.protocolName, std::optional<QString>("vless"));
        QCOMPARE((*r->value)["phase"], "connecting");
        QCOMPARE((*r->value)["server_name"], "도쿄");
    }

    // The profile names a remote host, but the saved address is not taken from it; without
    // server_address the placeholder goes in. The protocol argument "openvpn" selects the wide
    // path, which has its own connecting message.
    void startWithoutAddressUsesPlaceholder() {
        HostFixture f;
        f.run(f.manager.start(Json{{"protocol", "openvpn"},
                                   {"server", {{"ovpn_profile", kWideProfile}, {"ovpn_username", "u"}, {"ovpn_password", "p"}}}},
                              ""));
        QCOMPARE(f.daemon.tunnels.back()->protocol()["server_address"], "tovar");
        QCOMPARE(f.snapshot().message, std::optional<QString>("WIDE 연결 중…"));
        QCOMPARE(f.snapshot().protocolName, std::optional<QString>("openvpn"));
        // the daemon hands the password back to nobody; the host keeps what it sent
        QCOMPARE(f.daemon.tunnels.back()->providerConfiguration()["ovpn_password"], "p");
        QCOMPARE(f.manager.packetTunnel->protocol["provider_configuration"]["ovpn_password"], "p");
    }

    // The provider configuration must be built before anything is saved, so a missing profile
    // leaves neither a tunnel nor a snapshot behind.
    void wideWithoutProfileSavesNothing() {
        HostFixture f;
        auto r = f.run(f.manager.start(Json{{"protocol", "openvpn"}, {"server", Json::object()}}, ""));
        QCOMPARE(errorOf(r->error), QStringLiteral("WIDE 프로파일(.ovpn)을 받지 못했습니다. 다시 연결해 주세요."));
        QCOMPARE(f.daemon.count("configs.save tunnel"), 0);
        QVERIFY(f.daemon.tunnels.empty());
        QVERIFY(f.snapshotFile().isEmpty());
    }

    void refusedStartLeavesAnErrorSnapshot() {
        HostFixture f;
        auto saved = f.savedTunnel();
        saved->startError = DaemonError(kConfigErrorDomain, 1, "denied");
        auto r = f.run(f.manager.start(Json{{"config", "{}"}, {"server", {{"server_name", "A"}}}}, "{}"));
        QCOMPARE(errorOf(r->error), QStringLiteral("VPN 연결 권한이 허용되지 않았습니다."));
        // The cached tunnel is dropped after a refused start, so a later load cannot hand it out
        // again.
        QVERIFY(!f.manager.packetTunnel);
        const auto s = f.snapshot();
        QCOMPARE(s.phase, TunnelStatusPhase::error);
        QCOMPARE(s.message, std::optional<QString>("VPN 연결 권한이 허용되지 않았습니다."));
        QCOMPARE(s.engine, std::optional<QString>("prx"));
        QCOMPARE(s.serverName, std::nullopt);
        // status keeps reporting it while the tunnel is down
        QCOMPARE(f.status()["message"], "VPN 연결 권한이 허용되지 않았습니다.");
    }

    // Differs from a refused start: when the save fails, the earlier snapshot stays untouched and
    // the tunnel is never started.
    void saveFailureLeavesTheSnapshot() {
        HostFixture f;
        auto saved = f.savedTunnel();
        f.daemon.failing.emplace("configs.save tunnel", DaemonError(kConfigErrorDomain, 5, "rw"));
        f.setSnapshot(TunnelStatusSnapshot{TunnelStatusPhase::idle, "keep", {}, false, 0, 0, 0, {}, {}});
        auto r = f.run(f.manager.start(Json{{"config", "{}"}}, "{}"));
        QCOMPARE(errorOf(r->error), QStringLiteral("VPN 설정을 저장하지 못했습니다. 잠시 후 다시 시도해 주세요."));
        QCOMPARE(f.snapshot().message, std::optional<QString>("keep"));
        QCOMPARE(saved->startCalls, 0);
    }

    // Two saved tunnels match and one belongs to another provider. The first match is expected,
    // not the first entry and not the last match.
    void loadPicksTheMatchingConfiguration() {
        HostFixture f;
        f.daemon.addSaved("com.other.tunnel");
        auto mine = f.savedTunnel();
        f.savedTunnel();
        auto r = f.run(f.manager.loadPacketTunnel(true));
        QCOMPARE((*r->value)->id, mine->id);
        // cached without reload
        f.daemon.tunnels.clear();
        auto again = f.run(f.manager.loadPacketTunnel(false));
        QCOMPARE(again->value->get(), r->value->get());
        QCOMPARE(f.daemon.count("configs.list tunnel"), 1);
        // reload with none matching makes a new, unsaved one
        f.daemon.addSaved("com.other.tunnel");
        auto fresh = f.run(f.manager.loadPacketTunnel(true));
        QVERIFY(fresh->value->get() != r->value->get());
        QVERIFY((*fresh->value)->id.isEmpty());
        QVERIFY((*fresh->value)->protocol.is_null());
        QCOMPARE(f.daemon.count("configs.save tunnel"), 0);
    }

    // An enabled configuration needs no save. Once it is disabled, prepare tries to save it, and
    // code 2 turns into the message that the configuration is off. The failed save still counts as
    // a call.
    void prepareEnablesOnlyWhenNeeded() {
        HostFixture f;
        auto saved = f.savedTunnel();
        QVERIFY(!f.run(f.manager.prepare())->error);
        QCOMPARE(f.daemon.count("configs.save tunnel"), 0);
        saved->config["enabled"] = false;
        f.daemon.failing.emplace("configs.save tunnel", DaemonError(kConfigErrorDomain, 2, "off"));
        auto r = f.run(f.manager.prepare());
        QCOMPARE(errorOf(r->error), QStringLiteral("이 VPN 설정이 꺼져 있습니다. 앱을 다시 실행한 뒤 연결해 주세요."));
        QCOMPARE(f.daemon.count("configs.save tunnel"), 1);
    }

    // Refusal, an unreachable daemon and silence lead to the same message; they differ only in the
    // wait. Just the silent daemon costs time, 30000 ms of it.
    void daemonAccess_data() {
        QTest::addColumn<int>("hello");
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("waitedMs");
        const QString approval =
            "VPN 서비스를 사용할 수 없습니다. 이 사용자가 miranto 그룹에 없다면 터미널에서 sudo adduser $USER miranto 를 실행한 뒤 "
            "로그아웃했다가 다시 로그인해 주세요. 그래도 같으면 Miranto를 다시 설치해 주세요.";
        QTest::newRow("welcome") << int(FakeDaemon::Hello::Welcome) << false << "" << 0;
        QTest::newRow("user refused") << int(FakeDaemon::Hello::Refuse) << false << approval << 0;
        QTest::newRow("daemon unreachable") << int(FakeDaemon::Hello::Welcome) << true << approval << 0;
        QTest::newRow("no answer in 30 s") << int(FakeDaemon::Hello::Silent) << false << approval << 30000;
    }
    void daemonAccess() {
        QFETCH(int, hello);
        QFETCH(bool, unreachable);
        QFETCH(QString, error);
        QFETCH(int, waitedMs);
        HostFixture f;
        f.daemon.hello = FakeDaemon::Hello(hello);
        if (unreachable) f.daemon.failing.emplace("hello", DaemonError("MirantoTunnelErrorDomain", 2, "unreachable"));
        auto r = f.run(f.manager.ensureDaemonAccess());
        // Settling can also end with the task still hanging, when no timer is due, so completion
        // is checked before the error is trusted.
        QVERIFY(r->done);
        QCOMPARE(errorOf(r->error), error);
        QCOMPARE(r->advanced.count(), qint64(waitedMs));
        // The checking flag has to be cleared on failure and timeout too, or later calls would go
        // on skipping the check.
        QVERIFY(!f.manager.checkingAccess());
    }

    // While one access check is pending, a second prepare goes ahead without waiting and without
    // sending another hello. The first one still fails once its 30 s are over.
    void prepareDuringAccessCheckDoesNotWait() {
        HostFixture f;
        f.daemon.hello = FakeDaemon::Hello::Silent;
        f.savedTunnel();
        // Launched without settling, because settling would move the clock on to the timeout and
        // the pending state would be missed.
        auto first = launch(f.manager.prepare());
        ManualClock::drain();
        QVERIFY(!first->done);
        auto second = launch(f.manager.prepare());
        ManualClock::drain();
        QVERIFY(second->done);
        QVERIFY(!second->error);
        QCOMPARE(f.daemon.count("hello"), 1);
        f.clock.advance(30s);
        ManualClock::drain();
        QVERIFY(first->done);
        QVERIFY(first->error);
        // the next call asks again
        f.daemon.hello = FakeDaemon::Hello::Welcome;
        QVERIFY(!f.run(f.manager.prepare())->error);
        QCOMPARE(f.daemon.count("hello"), 2);
    }

    // Stop waits 100 ms even when nothing runs, and gives up after 2000 ms if the tunnel stays up.
    void stopWaitsForBothTunnels_data() {
        QTest::addColumn<bool>("tunnelUp");
        QTest::addColumn<bool>("goesDown");
        QTest::addColumn<int>("waitedMs");
        QTest::newRow("nothing runs") << false << true << 100;
        QTest::newRow("tunnel goes down") << true << true << 100;
        QTest::newRow("tunnel never goes down") << true << false << 2000;
    }
    void stopWaitsForBothTunnels() {
        QFETCH(bool, tunnelUp);
        QFETCH(bool, goesDown);
        QFETCH(int, waitedMs);
        HostFixture f;
        auto saved = f.savedTunnel();
        if (tunnelUp) saved->status = 3;
        // With no status to leave behind, the fake takes the stop call but stays at 3, connected.
        if (!goesDown) saved->statusAfterStop.reset();
        // Loaded beforehand so that the manager already holds this tunnel when stop begins.
        f.run(f.manager.loadPacketTunnel(true));
        f.setSnapshot(TunnelStatusSnapshot{TunnelStatusPhase::connected, "m", "wide", true, 5, 6, 7, "n", "openvpn"});
        auto r = f.run(f.manager.stop());
        QCOMPARE(r->advanced.count(), qint64(waitedMs));
        // The stop request goes only to a tunnel that is up; the IKEv2 profile is down in these
        // rows and gets none.
        QCOMPARE(saved->stopCalls, tunnelUp ? 1 : 0);
        QCOMPARE(f.daemon.personal->stopCalls, 0);
        if (goesDown) QCOMPARE(f.snapshot(), TunnelStatusSnapshot{});
        // The answer reflects the real state: a tunnel still up after the wait is reported as
        // connected, not as idle.
        QCOMPARE((*r->value)["phase"], tunnelUp && !goesDown ? "connected" : "idle");
    }

    void stopMarksDisconnectingFirstAndStopsIkev2() {
        HostFixture f;
        f.daemon.personal->status = 3;
        // Lets the manager learn that the IKEv2 profile is connected; the status was set straight
        // on the fake, without an event.
        f.refresh();
        f.setSnapshot(TunnelStatusSnapshot{TunnelStatusPhase::connected, "m", "ikev2-system", false, 5, 6, 7, "n", {}});
        auto r = launch(f.manager.stop());
        // Runs what is ready without moving the clock, so the checks below see the state before
        // the wait ends: already disconnecting, the server name kept, and the stop request sent.
        ManualClock::drain();
        QCOMPARE(f.snapshot().phase, TunnelStatusPhase::disconnecting);
        QCOMPARE(f.snapshot().serverName, std::optional<QString>("n"));
        QCOMPARE(f.daemon.personal->stopCalls, 1);
        // Now time moves until the task ends, and the snapshot goes from disconnecting to its
        // default, empty state.
        settle(f.clock, *r);
        QVERIFY(r->done);
        QCOMPARE(f.snapshot(), TunnelStatusSnapshot{});
    }
};

TOVAR_TEST(PacketTunnelTest)
#include "packet_tunnel_test.moc"
