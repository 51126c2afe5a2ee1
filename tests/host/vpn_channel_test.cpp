/*
 * Sends method calls with JSON arguments to HostTunnelManager and SystemChannel and checks the
 * kind, code, message and value of each reply. A test first sets up the fake daemon, then uses
 * call(), which hands back a Reply that the result callback fills in. Answers due before the
 * handler returns are read straight away; for the others settle() has to run on the fixture's
 * clock first. Calls recorded by the daemon and the snapshot file then show whether a request went
 * further than the argument check.
 */
#include "host_fixture.h"
#include "host/system_channel.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {
// What the callback saw. kind stays empty until a reply arrives, so a comparison made too early
// fails instead of passing on a default.
struct Reply {
    bool done = false;
    Ms advanced{0};
    QString kind;  // success, error, notimpl
    QString code;
    QString message;
    Json value;
};

// The callback shares ownership of the Reply, so an answer may arrive long after this function has
// returned. The caller must look at done before it trusts the other fields.
std::shared_ptr<Reply> call(HostTunnelManager& m, const QString& method, Json args) {
    auto out = std::make_shared<Reply>();
    MethodResult result([out](MethodResult::Reply r) {
        out->done = true;
        out->kind = r.kind == MethodResult::Reply::Success ? "success"
                    : r.kind == MethodResult::Reply::Error ? "error"
                                                           : "notimpl";
        out->code = r.code;
        out->message = r.message;
        out->value = r.value;
    });
    m.handleMethodCall(MethodCall{method, std::move(args)}, result);
    return out;
}

// Notes each URL before reporting success, so a test can tell a launch from a mere true in the
// reply.
class FakeLauncher : public UrlLauncher {
public:
    // Takes the URL by value: a coroutine keeps its own copy of it, where a reference could dangle
    // once the caller moves on.
    QCoro::Task<bool> launch(QUrl url) override {
        opened.append(url);
        co_return true;
    }
    QList<QUrl> opened;
};
}  // namespace

// Tests that need a daemon build their own HostFixture, so faults and tunnels set up in one cannot
// leak into the next.
class VpnChannelTest : public TestCase {
    Q_OBJECT
private slots:
    // args holds JSON text, which lets one column carry null, lists and maps alike. Each row is a
    // request that has to be turned down on its arguments alone.
    void quickChecksAnswerAtOnce_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        const QString cfg = "sing-box 설정이 비어 있습니다.";
        const QString srv = "서버 정보가 없습니다.";
        QTest::newRow("start without arguments") << "start" << "null" << "bad_config" << cfg;
        QTest::newRow("start with a list") << "start" << "[1,2]" << "bad_config" << cfg;
        // The protocol is read from the top level only. Inside the server map it does not select
        // the wide engine, so the empty config is still an error.
        QTest::newRow("protocol only in the server map")
            << "start" << R"({"config":"","server":{"protocol":"openvpn"}})" << "bad_config" << cfg;
        // A number is not converted to text: 5 counts as no config at all.
        QTest::newRow("config not a text") << "start" << R"({"config":5,"protocol":"vless"})" << "bad_config" << cfg;
        // The server has to be a map; a bare address gets the same answer as a missing server.
        QTest::newRow("startIkev2 server is text") << "startIkev2" << R"({"server":"1.2.3.4"})" << "bad_server" << srv;
        QTest::newRow("startIkev2 server is null") << "startIkev2" << R"({"server":null})" << "bad_server" << srv;
        QTest::newRow("startIkev2 without args") << "startIkev2" << "null" << "bad_server" << srv;
    }
    void quickChecksAnswerAtOnce() {
        QFETCH(QString, method);
        QFETCH(QString, args);
        QFETCH(QString, code);
        QFETCH(QString, message);
        HostFixture f;
        auto r = call(f.manager, method, parseJson(args));
        QVERIFY(r->done);  // before the handler returned
        QCOMPARE(r->kind, QStringLiteral("error"));
        QCOMPARE(r->code, code);
        QCOMPARE(r->message, message);
        // A refused request leaves no trace: nothing is asked of the daemon and no snapshot is
        // written.
        QVERIFY(f.daemon.calls.isEmpty());
        QVERIFY(f.snapshotFile().isEmpty());
    }

    // The protocol is trimmed and compared without regard to case, so "  OpenVPN \n" selects the
    // wide engine. That engine takes its profile from the server map, which is why the absent
    // config is no error here.
    void wideInCapitalsPassesTheQuickCheck() {
        HostFixture f;
        Json server = {{"ovpn_profile", "client\nremote 10.0.0.1\n"}, {"ovpn_username", "u"}, {"ovpn_password", "p"},
                       {"server_name", nullptr}};
        auto r = call(f.manager, "start", Json{{"protocol", "  OpenVPN \n"}, {"server", server}});
        // Still open means the argument check let it through; a refusal would already have been
        // delivered.
        QVERIFY(!r->done);
        settle(f.clock, *r);
        QCOMPARE(r->kind, QStringLiteral("success"));
        QCOMPARE(r->value["phase"], "connecting");
        QCOMPARE(r->value["engine"], "wide");
        // The profile must reach the tunnel unchanged, final newline included.
        const Json pc = f.daemon.tunnels.back()->providerConfiguration();
        QCOMPARE(pc["config"], "client\nremote 10.0.0.1\n");
        QCOMPARE(pc["server_name"], "");  // null counts as missing
    }

    void startFailureIsAnErrorReply() {
        HostFixture f;
        // Set before the first call and left in place, so the start and prepare below meet the
        // same refusal, each with its own error code.
        f.daemon.hello = FakeDaemon::Hello::Refuse;
        auto r = call(f.manager, "start", Json{{"config", "{}"}});
        settle(f.clock, *r);
        QCOMPARE(r->kind, QStringLiteral("error"));
        QCOMPARE(r->code, QStringLiteral("start_failed"));
        QCOMPARE(r->message, f.manager.approvalMessage());

        auto p = call(f.manager, "prepare", nullptr);
        settle(f.clock, *p);
        QCOMPARE(p->code, QStringLiteral("prepare_failed"));

        // A blank address is still inside a map, so it gets past the bad_server check and fails
        // later as ikev2_failed with its own message.
        auto k = call(f.manager, "startIkev2", Json{{"server", {{"server_address", " "}}}});
        settle(f.clock, *k);
        QCOMPARE(k->code, QStringLiteral("ikev2_failed"));
        QCOMPARE(k->message, QStringLiteral("IKEv2 접속 주소를 받지 못했습니다. 다른 서버를 선택해 주세요."));
    }

    void capabilitiesAndUnknownMethods() {
        HostFixture f;
        auto a = call(f.manager, "capabilities", nullptr);
        // Arguments are ignored: the answer has to equal the one given for null.
        auto b = call(f.manager, "capabilities", Json{{"x", 1}});
        QVERIFY(a->done && b->done);
        QCOMPARE(a->value, b->value);
        // Compared as text, so key order counts as well as the values.
        QCOMPARE(dumpJson(a->value),
                 std::string(R"({"ikev2":true,"ikev2_userspace":false,"ikev2_reason":"IKEv2는 VPN 서비스의 IKEv2 클라이언트로 연결합니다. AI 우회는 PRX 연결에서만 적용됩니다.","wide":true,"prx":true})"));
        // "Status" is in the list because method names are case-sensitive; "status" in small
        // letters is a real method.
        for (const char* m : {"ikev2Failure", "wideProfileCheck", "wideDiagnostics", "Status", "noteStartup"}) {
            auto r = call(f.manager, m, Json{{"profile", "x"}});
            QVERIFY(r->done);
            QCOMPARE(r->kind, QStringLiteral("notimpl"));
        }
        QVERIFY(f.snapshotFile().isEmpty());
        QVERIFY(f.daemon.calls.isEmpty());
    }

    void statusAndStopAlwaysAnswerAMap() {
        HostFixture f;
        auto s = call(f.manager, "status", nullptr);
        settle(f.clock, *s);
        QCOMPARE(s->kind, QStringLiteral("success"));
        QCOMPARE(dumpJson(s->value),
                 std::string(R"({"phase":"idle","message":"","engine":"prx","core_attached":false,"rx":0,"tx":0,"since":0,"server_name":"","protocol":""})"));
        // Planted only after the status reply, so stop alone runs into it. Stop must still answer
        // with an idle map instead of passing the error on.
        f.daemon.failing.emplace("configs.list tunnel", DaemonError(kConfigErrorDomain, 5, "x"));
        auto t = call(f.manager, "stop", nullptr);
        settle(f.clock, *t);
        QCOMPARE(t->kind, QStringLiteral("success"));
        QCOMPARE(t->value["phase"], "idle");
    }

    void lostDaemonIsAskedAgain() {
        HostFixture f;
        auto t = f.savedTunnel();
        // In these tests status 3 is reported as "connected" and 1 as "idle". refresh() follows so
        // that the manager learns of the saved tunnel before it is asked.
        t->status = 3;
        f.refresh();
        auto up = call(f.manager, "status", nullptr);
        settle(f.clock, *up);
        QCOMPARE(up->value["phase"], "connected");
        // the daemon went away; what it held before says nothing
        emit f.daemon.lost();
        // With the daemon lost, the earlier "connected" must not be repeated. The reply is
        // service_lost and carries the daemon's own error text.
        f.daemon.failing.emplace("configs.list tunnel", DaemonError("MirantoTunnelErrorDomain", 2, "닿지 않음"));
        auto gone = call(f.manager, "status", nullptr);
        settle(f.clock, *gone);
        QCOMPARE(gone->kind, QStringLiteral("error"));
        QCOMPARE(gone->code, QStringLiteral("service_lost"));
        QCOMPARE(gone->message, QStringLiteral("닿지 않음"));
        // back, restarted without the tunnel: the next status reads it again
        f.daemon.failing.clear();
        t->status = 1;
        auto back = call(f.manager, "status", nullptr);
        settle(f.clock, *back);
        QCOMPARE(back->kind, QStringLiteral("success"));
        QCOMPARE(back->value["phase"], "idle");
        emit f.daemon.reconnected();
        // Emptied after the reconnect so that only calls made by the next status are counted; that
        // one must be answered without listing the tunnels again.
        f.daemon.calls.clear();
        auto cached = call(f.manager, "status", nullptr);
        settle(f.clock, *cached);
        QCOMPARE(cached->value["phase"], "idle");
        QVERIFY(!f.daemon.calls.contains("configs.list tunnel"));
    }

    void tunnelDnsAsksTheRunningSession() {
        HostFixture f;
        auto t = f.savedTunnel();
        t->status = 3;
        // The two sessions give different addresses, so the reply itself shows which one was
        // asked.
        t->dnsAnswer = QByteArray(R"({"servers":["10.8.0.1"]})");
        f.daemon.personal->dnsAnswer = QByteArray(R"({"servers":["10.9.0.1"]})");
        f.refresh();
        auto tunnel = call(f.manager, "tunnelDns", nullptr);
        settle(f.clock, *tunnel);
        QCOMPARE(dumpJson(tunnel->value), std::string(R"({"servers":["10.8.0.1"]})"));
        // an IKEv2 session answers for itself
        t->setStatus(1);
        f.daemon.personal->setStatus(3);
        auto ikev2 = call(f.manager, "tunnelDns", nullptr);
        settle(f.clock, *ikev2);
        QCOMPARE(dumpJson(ikev2->value), std::string(R"({"servers":["10.9.0.1"]})"));
        // nothing up, or an answer that is no map: null
        f.daemon.personal->dnsAnswer = QByteArray("[1]");
        auto none = call(f.manager, "tunnelDns", nullptr);
        settle(f.clock, *none);
        QCOMPARE(none->kind, QStringLiteral("success"));
        // A list is valid JSON but no map, so the result is a success holding null, not an error.
        QVERIFY(none->value.is_null());
        // One message in total: the two later calls never reached the stopped tunnel.
        QCOMPARE(t->messages, QList<QByteArray>{"dns"});
    }

    // The none column stands for a missing value, which a QString column cannot express; input is
    // then ignored.
    void normaliseProtocol_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("none");
        QTest::addColumn<QString>("kind");
        QTest::newRow("openvpn") << "openvpn" << false << "wide";
        QTest::newRow("OVPN padded") << " OVPN\t" << false << "wide";
        QTest::newRow("wide") << "Wide" << false << "wide";
        QTest::newRow("vless") << "vless" << false << "prx";
        QTest::newRow("empty") << "" << false << "prx";
        QTest::newRow("none") << "" << true << "prx";
        // Only the ends are trimmed. The inner space stays, the name matches nothing, and the
        // result falls back to prx.
        QTest::newRow("open vpn with space") << "open vpn" << false << "prx";
    }
    void normaliseProtocol() {
        QFETCH(QString, input);
        QFETCH(bool, none);
        QFETCH(QString, kind);
        QCOMPARE(HostTunnelManager::normaliseProtocol(none ? std::nullopt : std::optional(input)), kind);
    }

    void openUrl_data() {
        QTest::addColumn<QString>("args");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << R"({"url":" https://example.com/a?b=1 "})" << true;
        QTest::newRow("HTTP capitals") << R"({"url":"HTTP://example.com"})" << true;
        QTest::newRow("ftp") << R"({"url":"ftp://example.com"})" << false;
        QTest::newRow("file") << R"({"url":"file:///etc/passwd"})" << false;
        // Needs its own raw-string delimiter, because the text contains )" and a plain R"( would
        // end there.
        QTest::newRow("javascript") << R"x({"url":"javascript:alert(1)"})x" << false;
        QTest::newRow("no scheme") << R"({"url":"example.com"})" << false;
        QTest::newRow("not a text") << R"({"url":5})" << false;
        QTest::newRow("missing") << "null" << false;
    }
    void openUrl() {
        QFETCH(QString, args);
        QFETCH(bool, opened);
        FakeLauncher launcher;
        SystemChannel ch(&launcher);
        Reply out;
        MethodResult result([&out](MethodResult::Reply r) {
            out.done = true;
            out.value = r.value;
        });
        ch.handleMethodCall(MethodCall{"openUrl", parseJson(args)}, result);
        // Runs the event loop until the answer is in, since launching is a coroutine and may
        // finish after the handler returns.
        QTRY_VERIFY(out.done);
        QCOMPARE(out.value.get<bool>(), opened);
        // A refused URL must not reach the launcher at all; the false in the reply would not prove
        // that.
        QCOMPARE(launcher.opened.size(), opened ? 1 : 0);
    }

    void systemChannelFixedAnswers() {
        // No launcher is needed, as none of these methods opens a URL. The answers are read right
        // after the loop with no event loop in between, so they have to be immediate.
        SystemChannel ch(nullptr);
        QMap<QString, QString> got;
        for (const char* m : {"setKeepScreenOn", "isIgnoringBatteryOptimizations", "requestIgnoreBatteryOptimizations",
                              "noteStartup", "bootLog", "other"}) {
            MethodResult result([&got, m](MethodResult::Reply r) {
                // A method that never replied would leave an empty text in the map and fail its
                // comparison below.
                got[m] = r.kind == MethodResult::Reply::NotImplemented ? "notimpl" : QString::fromStdString(dumpJson(r.value));
            });
            ch.handleMethodCall(MethodCall{m, Json{{"message", "x"}}}, result);
        }
        // "null" is a success without a value, which is different from notimpl.
        QCOMPARE(got["setKeepScreenOn"], "null");
        QCOMPARE(got["isIgnoringBatteryOptimizations"], "true");
        QCOMPARE(got["requestIgnoreBatteryOptimizations"], "false");
        QCOMPARE(got["noteStartup"], "notimpl");
        QCOMPARE(got["bootLog"], "notimpl");
        QCOMPARE(got["other"], "notimpl");
    }
};

// The moc output has to be included below because the Q_OBJECT class is defined in a .cpp file.
TOVAR_TEST(VpnChannelTest)
#include "vpn_channel_test.moc"
