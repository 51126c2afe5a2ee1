/*
 * Drives HostTunnelEngine's connect against a scripted host on a hand-moved clock, and checks the
 * status it ends with, the host calls it made and the exact millisecond it finished. A table row
 * names a server and the host's replies; serverNamed, scripted and statusReplies turn those words
 * into objects, connectTo starts the connect without waiting, and driveUntilDone moves the clock
 * until it ends. Three paths are covered: PRX and WIDE go through "prepare" and then "start",
 * IKEv2 goes straight to "startIkev2", and all three may then poll "status". The host's replies
 * must be set before connectTo, and the start time read just before it, or the counts and times no
 * longer match the tables.
 */
#include "domain/engine/tunnel_side_probe.h"
#include "engine_rig.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {
// These texts are compared with the engine's messages character for character, so a wording change
// in the engine has to be made here too. PRX and IKEv2 time-outs share kServiceSilent, while WIDE
// has a text of its own.
const QString kNoBridge = QStringLiteral("이 기기에는 VPN 브리지가 없습니다.");
const QString kDenied = QStringLiteral("VPN 연결 권한이 허용되지 않았습니다.");
const QString kServiceSilent = QStringLiteral("VPN 확장이 응답하지 않습니다. 잠시 후 다시 시도해 주세요.");
const QString kWideSilent = QStringLiteral("WIDE 확장이 응답하지 않습니다. 잠시 후 다시 시도해 주세요.");
const QString kIkev2Connected = QStringLiteral(
    "시스템 IKEv2로 연결했습니다. 이 연결에서는 AI 우회가 적용되지 않습니다. AI 우회가 필요하면 PRX·WIDE를 선택해 주세요.");

// Makes every path available, so that a refusal in a test comes from the server's data and not
// from the host. A WIDE test needs it, because wideAvailable() is false until the engine is
// initialized; PRX and IKEv2 tests can go without.
const Json kCapabilities = parseJson(std::string(
    R"({"ikev2":true,"ikev2_userspace":false,"ikev2_reason":"","wide":true,"prx":true})"));

// Each name with a suffix is a complete server with one thing spoiled or swapped, so a refusal can
// be traced to that field. The names are also the values of the "server" columns below. An unknown
// name aborts the whole run through qFatal, so a typing error in a row can't pass as some other
// server.
VpnServer serverNamed(const QString& name) {
    if (name == "vless") return vlessServer();
    if (name == "hysteria2") return hysteriaServer();
    if (name == "wide") return wideServer();
    if (name == "ikev2") return ikev2Server();
    if (name == "unknown") {
        VpnServer s = vlessServer();
        s.protocol = ServerProtocol::unknown;
        return s;
    }
    // Three spaces rather than no value: the engine has to treat a blank UUID as absent. The
    // Hysteria2 variant below covers the other case, a field with no value at all.
    if (name == "vless-no-uuid") {
        VpnServer s = vlessServer();
        s.clientUuid = QStringLiteral("   ");
        return s;
    }
    // Hysteria2 carries its password in clientUuid, which is why clearing that field leads to the
    // refusal about the HY2 authentication value.
    if (name == "hysteria2-no-uuid") {
        VpnServer s = hysteriaServer();
        s.clientUuid.reset();
        return s;
    }
    if (name == "wide-blank-profile") {
        VpnServer s = wideServer();
        s.ovpnProfile = QStringLiteral(" \n\t ");
        return s;
    }
    if (name == "wide-no-profile") {
        VpnServer s = wideServer();
        s.ovpnProfile.reset();
        return s;
    }
    if (name == "wide-no-password") {
        VpnServer s = wideServer();
        s.ovpnPassword.reset();
        return s;
    }
    // A user name that is given but blank must not fall back to the xauth one, so this server is
    // refused for lack of credentials. Only an ovpnUsername with no value falls back, as in
    // "wide-xauth-only".
    if (name == "wide-blank-user") {
        VpnServer s = wideServer();
        s.ovpnUsername = QStringLiteral("  ");
        s.xauthUsername = QStringLiteral("ignored-because-ovpn-user-is-given");
        return s;
    }
    // Differs from "wide-no-password" only in the xauth password, and that one field turns a
    // refusal into a connect. It holds as long as wideServer() itself brings no usable xauth
    // password.
    if (name == "wide-xauth-password") {
        VpnServer s = wideServer();
        s.ovpnPassword.reset();
        s.xauthPassword = QStringLiteral("xauth-pass");
        return s;
    }
    if (name == "wide-xauth-only") {
        VpnServer s = wideServer();
        s.ovpnUsername.reset();
        s.ovpnPassword.reset();
        s.xauthUsername = QStringLiteral("x-user");
        s.xauthPassword = QStringLiteral("x-pass");
        return s;
    }
    // Clearing the password alone is enough for the engine to refuse with its text about absent
    // IKEv2 details, before the host is called.
    if (name == "ikev2-no-details") {
        VpnServer s = ikev2Server();
        s.xauthPassword.reset();
        return s;
    }
    qFatal("no server fixture %s", qPrintable(name));
}

// Returns the keys in the order the map iterates them. The lists it is compared with are not
// alphabetical, so the checks depend on Json keeping insertion order, and they fail when an
// argument is added, dropped or moved.
QStringList keysOf(const Json& map) {
    QStringList keys;
    for (const auto& [k, v] : map.items()) keys << fromStd(k);
    return keys;
}

// Turns a table word into a host reply. The special words are tested first, and whatever is left
// is parsed as JSON, so "true", "null" and a whole status object all work. For "error:" the text
// after the six-character prefix is kept with its spaces, which lets rows check trimming: "error:
// " gives a message of two spaces. "late" answers after 25 s, beyond the 20 s that the engine
// waits for "prepare".
ScriptedHost::Reply scripted(const QString& kind) {
    if (kind == "timeout") return ScriptedHost::silent();
    if (kind == "late") return ScriptedHost::after(25s, ScriptedHost::value(true));
    if (kind == "notimpl") return ScriptedHost::notImplemented();
    if (kind.startsWith("error:")) return ScriptedHost::error(QStringLiteral("failed"), kind.mid(6));
    return ScriptedHost::value(parseJson(kind));
}

// Gives each phase a message of its own and the engine name "prx". The host hands the replies out
// one per "status" call and repeats the last one, so a single entry is enough for an endless
// "still connecting".
QList<ScriptedHost::Reply> statusReplies(const QStringList& phases) {
    QList<ScriptedHost::Reply> out;
    for (const auto& p : phases) out << ScriptedHost::status(p, QStringLiteral("상태 ") + p, QStringLiteral("prx"));
    return out;
}

// Starts the connect and returns at once; the result and the time it came are read from the
// Pending after the clock has been driven. The fixed "device-1" and "session-1" are what the WIDE
// argument test expects to find in the call.
Pending<TunnelStatus> connectTo(EngineRig& rig, const VpnServer& server,
                                SplitTunnelConfig split = SplitTunnelConfig()) {
    return launch(rig.clock, rig.engine->connect(QStringLiteral("udp"), QStringLiteral("device-1"), server,
                                                 QStringLiteral("session-1"), split));
}
}  // namespace

// A slot ending in _data fills the table for the slot of the same name, which Qt Test then runs
// once per row. The class has no fields and every test builds its own EngineRig, so no engine or
// host state passes from one row to the next.
class EngineConnectTest : public test::TestCase {
    Q_OBJECT
private slots:
    // Checks that fail before the host is asked anything.
    void refusedWithoutAnyCall_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<TunnelPhase>("phase");
        QTest::addColumn<QString>("message");

        // The column holds text, so the shared capabilities are written out here and parsed again
        // in the test. Rows about a spoiled server use the full set; rows about an unavailable
        // engine give a smaller one.
        const QString all = QString::fromStdString(dumpJson(kCapabilities));
        const QString wideNoCreds = QStringLiteral("WIDE 접속 정보(아이디/비밀번호)를 받지 못했습니다. 다시 연결해 주세요.");
        const QString wideNoProfile = QStringLiteral("WIDE 프로파일(.ovpn)을 받지 못했습니다. 다시 연결해 주세요.");
        QTest::newRow("unknown protocol") << "unknown" << all << TunnelPhase::unsupported
                                          << "알 수 없는 프로토콜입니다.";
        // The "wide" key is left out rather than set to false: a capability that the host doesn't
        // mention counts as unavailable.
        QTest::newRow("wide engine unavailable")
            << "wide" << R"({"ikev2":true})" << TunnelPhase::unsupported
            << "이 기기에서는 WIDE(OpenVPN) 연결을 쓸 수 없습니다. PRX 또는 IKEv2로 연결해 주세요.";
        QTest::newRow("wide profile blank") << "wide-blank-profile" << all << TunnelPhase::unsupported << wideNoProfile;
        QTest::newRow("wide profile missing") << "wide-no-profile" << all << TunnelPhase::unsupported << wideNoProfile;
        QTest::newRow("wide password missing") << "wide-no-password" << all << TunnelPhase::unsupported << wideNoCreds;
        QTest::newRow("wide user blank") << "wide-blank-user" << all << TunnelPhase::unsupported << wideNoCreds;
        QTest::newRow("ikev2 without details")
            << "ikev2-no-details" << all << TunnelPhase::unsupported
            << "IKEv2 접속 정보를 받지 못했습니다. 다른 서버를 선택해 주세요.";
        // The host's own reason is shown in place of the built-in text, with the spaces around it
        // trimmed. The next row has no reason and gets the built-in text.
        QTest::newRow("ikev2 unavailable, host reason")
            << "ikev2" << R"({"ikev2":false,"ikev2_reason":"  이 기기에서는 IKEv2 연결을 설정할 수 없습니다. "})"
            << TunnelPhase::unsupported << "이 기기에서는 IKEv2 연결을 설정할 수 없습니다.";
        QTest::newRow("ikev2 unavailable, no reason")
            << "ikev2" << R"({"ikev2":false})" << TunnelPhase::unsupported
            << "이 기기에서는 IKEv2를 사용할 수 없습니다. PRX로 연결해 주세요.";
        QTest::newRow("vless without uuid") << "vless-no-uuid" << all << TunnelPhase::unsupported
                                            << "VLESS UUID가 없습니다.";
        QTest::newRow("hysteria2 without password") << "hysteria2-no-uuid" << all << TunnelPhase::unsupported
                                                    << "HY2 인증 값이 없습니다.";
    }
    void refusedWithoutAnyCall() {
        QFETCH(QString, server);
        QFETCH(QString, capabilities);
        QFETCH(TunnelPhase, phase);
        QFETCH(QString, message);

        EngineRig rig;
        rig.initializeWith(ScriptedHost::value(parseJson(capabilities)));
        // Read after the initialization, so that only the connect's own step is counted. Even a
        // refused connect raises the generation by exactly one.
        const qint64 generation = rig.engine->generation();
        auto p = connectTo(rig, serverNamed(server));
        rig.driveUntilDone(p);
        QVERIFY(p.done());
        QCOMPARE(p.value().phase, phase);
        QCOMPARE(p.value().message, std::optional<QString>(message));
        QCOMPARE(rig.engine->lastStatus(), p.value());
        QCOMPARE(rig.engine->generation(), generation + 1);
        // An empty list shows that the refusal came before "prepare", so the user is not asked for
        // permission for a connect that can't work. It also relies on initializeWith leaving no
        // recorded call behind.
        QVERIFY(rig.host->calls().isEmpty());
    }

    // Every way "prepare" and the start call can fail, per path, and when the failure shows.
    void hostFailures_data() {
        // One row is one failure on one path. "earlierPrepareError" is the text of a failed
        // prepareForConnect made before the connect, empty for none. "start" serves both "start"
        // and "startIkev2", and "at" is the number of milliseconds from the call of connect to its
        // end.
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("earlierPrepareError");
        QTest::addColumn<QString>("prepare");
        QTest::addColumn<QString>("start");
        QTest::addColumn<TunnelPhase>("phase");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<qint64>("at");

        const QString ok = "true";
        // A start reply that would succeed. In rows where "prepare" fails, an engine that went on
        // regardless would end as connected, so the row would fail on the phase as well as on the
        // call list.
        const QString running = R"({"phase":"connected","engine":"prx"})";
        const QStringList prepared{"prepare"};
        const QStringList started{"prepare", "start"};
        const QString prxFallback = QStringLiteral("VPN 연결 권한을 허용하지 못했습니다. 잠시 후 다시 시도해 주세요.");

        // An answer of false or null is a refusal by the user or system and gives kDenied. It is
        // kept apart from an error reply, which brings its own text.
        QTest::newRow("prx: prepare false") << "vless" << "" << "false" << running << TunnelPhase::error << kDenied
                                            << prepared << 0LL;
        QTest::newRow("prx: prepare null") << "vless" << "" << "null" << running << TunnelPhase::error << kDenied
                                           << prepared << 0LL;
        // The text of the current error wins over the earlier one and is trimmed. The two rows
        // after it walk down the order of choice: a blank text falls back to the earlier error,
        // and with no earlier error the fixed text is used.
        QTest::newRow("prx: prepare error text")
            << "hysteria2" << "이전 오류" << "error:  시스템 확장을 승인해 주세요. " << running << TunnelPhase::error
            << "시스템 확장을 승인해 주세요." << prepared << 0LL;
        QTest::newRow("prx: prepare error, earlier text")
            << "vless" << "이전 오류" << "error: " << running << TunnelPhase::error << "이전 오류" << prepared << 0LL;
        QTest::newRow("prx: prepare error, no text")
            << "vless" << "" << "error:" << running << TunnelPhase::error << prxFallback << prepared << 0LL;
        QTest::newRow("prx: prepare time-out")
            << "vless" << "" << "timeout" << running << TunnelPhase::error << kServiceSilent << prepared << 20000LL;
        // The answer comes at 25 s, but the connect has already ended at 20 s, with the same
        // result as if the host had stayed silent.
        QTest::newRow("prx: prepare late")
            << "vless" << "" << "late" << running << TunnelPhase::error << kServiceSilent << prepared << 20000LL;
        QTest::newRow("prx: prepare not implemented")
            << "vless" << "" << "notimpl" << running << TunnelPhase::unsupported << kNoBridge << prepared << 0LL;
        // The start call has a shorter limit than "prepare", 12 s against 20 s. "prepare" answers
        // at once here, so the total is 12000 ms.
        QTest::newRow("prx: start time-out")
            << "vless" << "" << ok << "timeout" << TunnelPhase::error << kServiceSilent << started << 12000LL;
        QTest::newRow("prx: start error text")
            << "vless" << "" << ok << "error:sing-box 설정이 비어 있습니다." << TunnelPhase::error
            << "sing-box 설정이 비어 있습니다." << started << 0LL;
        QTest::newRow("prx: start error, no text")
            << "vless" << "" << ok << "error:  " << TunnelPhase::error << "VPN을 시작하지 못했습니다." << started << 0LL;
        QTest::newRow("prx: start not implemented")
            << "vless" << "" << ok << "notimpl" << TunnelPhase::unsupported << kNoBridge << started << 0LL;
        // Here the call itself succeeds, but the status in its answer is an error with an empty
        // message, so the engine supplies a general text. The other start failures are errors of
        // the call.
        QTest::newRow("prx: start reports error")
            << "vless" << "" << ok << R"({"phase":"error","message":"","engine":"prx"})" << TunnelPhase::error
            << "VPN 오류가 발생했습니다." << started << 0LL;

        QTest::newRow("wide: prepare false") << "wide" << "" << "false" << running << TunnelPhase::error << kDenied
                                             << prepared << 0LL;
        QTest::newRow("wide: prepare error, earlier text")
            << "wide" << "이전 오류" << "error:" << running << TunnelPhase::error << "이전 오류" << prepared << 0LL;
        // The WIDE path ends its fallback text after the first sentence, while PRX adds a request
        // to try again. The two are separate strings, so prxFallback can't be reused here.
        QTest::newRow("wide: prepare error, no text")
            << "wide" << "" << "error:" << running << TunnelPhase::error << "VPN 연결 권한을 허용하지 못했습니다."
            << prepared << 0LL;
        QTest::newRow("wide: prepare time-out")
            << "wide" << "" << "timeout" << running << TunnelPhase::error << kWideSilent << prepared << 20000LL;
        QTest::newRow("wide: prepare not implemented")
            << "wide" << "" << "notimpl" << running << TunnelPhase::unsupported << kNoBridge << prepared << 0LL;
        QTest::newRow("wide: start time-out")
            << "wide" << "" << ok << "timeout" << TunnelPhase::error << kWideSilent << started << 12000LL;
        QTest::newRow("wide: start error text")
            << "wide" << "" << ok << "error:OpenVPN 인증에 실패했습니다." << TunnelPhase::error
            << "OpenVPN 인증에 실패했습니다." << started << 0LL;
        QTest::newRow("wide: start error, no text")
            << "wide" << "" << ok << "error:" << TunnelPhase::error << "WIDE를 시작하지 못했습니다." << started << 0LL;
        QTest::newRow("wide: start not implemented")
            << "wide" << "" << ok << "notimpl" << TunnelPhase::unsupported << kNoBridge << started << 0LL;

        // The IKEv2 path never asks for "prepare".
        const QStringList ike{"startIkev2"};
        // "false" in the "prepare" column would end the connect with kDenied if this path ever
        // asked for permission. The expected call list, with "startIkev2" alone, checks the same
        // thing directly.
        QTest::newRow("ikev2: time-out")
            << "ikev2" << "" << "false" << "timeout" << TunnelPhase::error << kServiceSilent << ike << 12000LL;
        QTest::newRow("ikev2: error text") << "ikev2" << "" << "false" << "error:서버 정보가 없습니다."
                                           << TunnelPhase::error << "서버 정보가 없습니다." << ike << 0LL;
        QTest::newRow("ikev2: error, no text") << "ikev2" << "" << "false" << "error:" << TunnelPhase::error
                                               << "IKEv2를 시작하지 못했습니다." << ike << 0LL;
        QTest::newRow("ikev2: not implemented")
            << "ikev2" << "" << "false" << "notimpl" << TunnelPhase::unsupported << kNoBridge << ike << 0LL;
    }
    void hostFailures() {
        QFETCH(QString, server);
        QFETCH(QString, earlierPrepareError);
        QFETCH(QString, prepare);
        QFETCH(QString, start);
        QFETCH(TunnelPhase, phase);
        QFETCH(QString, message);
        QFETCH(QStringList, calls);
        QFETCH(qint64, at);

        EngineRig rig;
        rig.initializeWith(ScriptedHost::value(kCapabilities));
        // Leaves the engine with a stored prepare error, as a failed attempt before the connect
        // would. The calls are cleared afterwards, because the list compared below must hold only
        // what connect itself asked.
        if (!earlierPrepareError.isEmpty()) {
            rig.host->on(QStringLiteral("prepare"), ScriptedHost::error(QStringLiteral("prepare_failed"), earlierPrepareError));
            rig.run(rig.engine->prepareForConnect());
            rig.host->clearCalls();
        }
        // Replaces the failing "prepare" reply set above with the one the row asks for. The same
        // start reply is installed under both names, and the expected call list tells which of
        // them the path used.
        rig.host->on(QStringLiteral("prepare"), scripted(prepare));
        rig.host->on(QStringLiteral("start"), scripted(start));
        rig.host->on(QStringLiteral("startIkev2"), scripted(start));
        // Answers "connected" to a poll, so a path that went on to wait after a failure would show
        // up as a wrong phase and an extra "status" call.
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected")));

        // Taken after the set-up steps, so any clock time they used is not counted in "at".
        const Ms started = rig.clock.elapsed();
        auto p = connectTo(rig, serverNamed(server));
        rig.driveUntilDone(p);
        QVERIFY(p.done());
        QVERIFY2(p.s->error.isEmpty(), qPrintable(p.s->error));
        QCOMPARE(p.value().phase, phase);
        QCOMPARE(p.value().message, std::optional<QString>(message));
        QCOMPARE(rig.host->methods(), calls);
        QCOMPARE((p.at() - started).count(), at);
        QCOMPARE(rig.engine->lastStatus(), p.value());
        QVERIFY(!rig.engine->prepareError());  // a connect's own "prepare" always clears it
        // A late answer to a call that timed out changes nothing.
        rig.clock.advance(60s);
        // The 60 s advance goes well past the 25 s of the "late" row. Its answer arrives after the
        // connect has failed, and must not turn the stored status into anything else.
        QCOMPARE(rig.engine->lastStatus(), p.value());
    }

    // One server per kind of first call: VLESS would begin with "prepare", IKEv2 with
    // "startIkev2". Both must end with kNoBridge, the same text as a "not implemented" reply, and
    // IKEv2 must not be turned away earlier as unavailable on this device.
    void noHandlerOnConnect_data() {
        QTest::addColumn<QString>("server");
        QTest::newRow("vless") << "vless";
        QTest::newRow("ikev2") << "ikev2";
    }
    void noHandlerOnConnect() {
        QFETCH(QString, server);
        EngineRig rig(false);
        rig.run(rig.engine->initialize());
        auto p = connectTo(rig, serverNamed(server));
        rig.driveUntilDone(p);
        QVERIFY(p.done());
        QCOMPARE(p.value().phase, TunnelPhase::unsupported);
        QCOMPARE(p.value().message, std::optional<QString>(kNoBridge));
        QCOMPARE(rig.engine->lastStatus(), p.value());
    }

    // How long each path polls "status" after its start reply, counted on the manual clock.
    void settleWaits_data() {
        // Polls are 250 ms apart, so each time is the number of polls times 250. A path that stays
        // "connecting" gives up after 12 polls for PRX (3000 ms), 40 for IKEv2 (10000 ms) and 60
        // for WIDE (15000 ms). A start reply of "idle" adds a grace of 20 polls, in which "idle"
        // doesn't yet count as the end.
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("startPhase");
        QTest::addColumn<QStringList>("polls");  // phases answered in turn; the last repeats
        QTest::addColumn<int>("statusCalls");
        QTest::addColumn<TunnelPhase>("phase");
        QTest::addColumn<qint64>("at");

        QTest::newRow("prx idle start, idle polls: grace")
            << "vless" << "idle" << QStringList{"idle"} << 20 << TunnelPhase::idle << 5000LL;
        // The grace depends on the start reply and not on the polls. After an idle start PRX runs
        // for 20 polls, 20 × 250 = 5000 ms, even when each answer is "connecting"; after a
        // connecting start it stops at 12.
        QTest::newRow("prx idle start, still connecting")
            << "vless" << "idle" << QStringList{"connecting"} << 20 << TunnelPhase::connecting << 5000LL;
        QTest::newRow("prx connecting start, still connecting")
            << "vless" << "connecting" << QStringList{"connecting"} << 12 << TunnelPhase::connecting << 3000LL;
        QTest::newRow("prx preparing start, still preparing")
            << "vless" << "preparing" << QStringList{"preparing"} << 12 << TunnelPhase::preparing << 3000LL;
        // Without an idle start there is no grace: the first "idle" after "connecting" means that
        // the tunnel has gone down, and the wait ends at 250 ms.
        QTest::newRow("prx connecting start, idle poll ends at once")
            << "vless" << "connecting" << QStringList{"idle"} << 1 << TunnelPhase::idle << 250LL;
        QTest::newRow("prx idle start, comes up on poll 3")
            << "vless" << "idle" << QStringList{"idle", "connecting", "connected"} << 3 << TunnelPhase::connected
            << 750LL;
        // The grace covers "idle" alone. The error on the second poll ends the wait at 2 × 250 =
        // 500 ms.
        QTest::newRow("prx idle start, error during grace")
            << "vless" << "idle" << QStringList{"idle", "error"} << 2 << TunnelPhase::error << 500LL;
        // The poll column contradicts the start reply on purpose: a single needless poll would
        // change the phase to "idle". The error row below does the same with "connected".
        QTest::newRow("prx connected start needs no poll")
            << "vless" << "connected" << QStringList{"idle"} << 0 << TunnelPhase::connected << 0LL;
        QTest::newRow("prx error start needs no poll")
            << "hysteria2" << "error" << QStringList{"connected"} << 0 << TunnelPhase::error << 0LL;
        QTest::newRow("wide connecting start, still connecting")
            << "wide" << "connecting" << QStringList{"connecting"} << 60 << TunnelPhase::connecting << 15000LL;
        QTest::newRow("wide idle start, still connecting")
            << "wide" << "idle" << QStringList{"connecting"} << 60 << TunnelPhase::connecting << 15000LL;
        // Twenty idle answers fall within the grace and the 21st ends the wait, so 21 × 250 = 5250
        // ms. PRX has no 21st poll, because its whole wait stops at 20, which is why the same
        // replies end there at 5000 ms.
        QTest::newRow("wide idle start, idle after grace")
            << "wide" << "idle" << QStringList{"idle"} << 21 << TunnelPhase::idle << 5250LL;
        QTest::newRow("ikev2 connecting start, still connecting")
            << "ikev2" << "connecting" << QStringList{"connecting"} << 40 << TunnelPhase::connecting << 10000LL;
        QTest::newRow("ikev2 idle start, comes up")
            << "ikev2" << "idle" << QStringList{"idle", "idle", "connected"} << 3 << TunnelPhase::connected << 750LL;
    }
    void settleWaits() {
        QFETCH(QString, server);
        QFETCH(QString, startPhase);
        QFETCH(QStringList, polls);
        QFETCH(int, statusCalls);
        QFETCH(TunnelPhase, phase);
        QFETCH(qint64, at);

        EngineRig rig;
        rig.initializeWith(ScriptedHost::value(kCapabilities));
        rig.host->on(QStringLiteral("prepare"), ScriptedHost::value(true));
        // Both start calls get the same phase but different engine names, so a row needs only its
        // server name to choose the path.
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(startPhase, {}, QStringLiteral("prx")));
        rig.host->on(QStringLiteral("startIkev2"), ScriptedHost::status(startPhase, {}, QStringLiteral("ikev2-system")));
        rig.host->on(QStringLiteral("status"), statusReplies(polls));

        const Ms started = rig.clock.elapsed();
        auto p = connectTo(rig, serverNamed(server));
        rig.driveUntilDone(p);
        QVERIFY(p.done());
        QCOMPARE(p.value().phase, phase);
        QCOMPARE(rig.host->count(QStringLiteral("status")), statusCalls);
        QCOMPARE((p.at() - started).count(), at);
        QCOMPARE(rig.engine->lastStatus(), p.value());
        // Polls are 250 ms apart.
        Ms previous = started;
        // Checks the spacing and not just the total. The first poll is measured from the start of
        // the connect, which works because "prepare" and the start call answer without using clock
        // time. For rows with no polls the loop compares nothing.
        for (const auto& c : rig.host->calls()) {
            if (c.method != QLatin1String("status")) continue;
            QCOMPARE((c.at - previous).count(), 250LL);
            previous = c.at;
        }
    }

    // A host that reports a status change ends the wait at once; an event that
    // finds the tunnel still coming up costs no poll of the count.
    void statusEventEndsSettleWait_data() {
        QTest::addColumn<QStringList>("polls");
        QTest::addColumn<int>("statusCalls");
        QTest::addColumn<qint64>("at");
        // The event comes at 40 ms and makes the engine ask "status" at once; "connected" then
        // ends the wait there, without holding on until the poll at 250 ms. In the second row that
        // early question gets "connecting", and the regular poll still comes at 250 ms and not at
        // 40 + 250 = 290 ms.
        QTest::newRow("up when told") << QStringList{"connected"} << 1 << 40LL;
        QTest::newRow("still connecting when told") << QStringList{"connecting", "connected"} << 2 << 250LL;
    }
    void statusEventEndsSettleWait() {
        QFETCH(QStringList, polls);
        QFETCH(int, statusCalls);
        QFETCH(qint64, at);
        EngineRig rig;
        rig.initializeWith(ScriptedHost::value(kCapabilities));
        rig.host->on(QStringLiteral("prepare"), ScriptedHost::value(true));
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connecting")));
        rig.host->on(QStringLiteral("status"), statusReplies(polls));

        const Ms started = rig.clock.elapsed();
        auto p = connectTo(rig, vlessServer());
        // Lets the connect get through "prepare" and "start" and into its wait before time moves.
        // Otherwise the 40 ms might pass, and the event be sent, before anything is waiting for
        // it.
        ManualClock::drain();
        rig.clock.advance(40ms);
        QVERIFY(!p.done());
        // The event has no arguments, so it says only that something changed. The engine must ask
        // "status" to learn the new phase, which is the one call counted in the first row.
        rig.messenger.send(QString::fromLatin1(HostTunnelEngine::kStatusEventsChannel),
                           MethodCall{QStringLiteral("statusChanged"), nullptr}, [](MethodResult::Reply) {});
        ManualClock::drain();
        rig.driveUntilDone(p);
        QVERIFY(p.done());
        QCOMPARE(p.value().phase, TunnelPhase::connected);
        QCOMPARE((p.at() - started).count(), at);
        QCOMPARE(rig.host->count(QStringLiteral("status")), statusCalls);
    }

    // A disconnect during a settle wait ends it at the next poll, without asking "status" again.
    void disconnectEndsSettleWait_data() {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<TunnelPhase>("phase");
        // The connect returns whatever the engine's status is when its wait ends. If "stop" has
        // been answered that is "idle"; if the host is still silent, the engine is at
        // "disconnecting" and the connect reports that.
        QTest::newRow("stop answered") << R"({"phase":"idle"})" << TunnelPhase::idle;
        QTest::newRow("stop still running") << "timeout" << TunnelPhase::disconnecting;
    }
    void disconnectEndsSettleWait() {
        QFETCH(QString, stop);
        QFETCH(TunnelPhase, phase);

        EngineRig rig;
        rig.host->on(QStringLiteral("prepare"), ScriptedHost::value(true));
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connecting")));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connecting")));
        rig.host->on(QStringLiteral("stop"), scripted(stop));

        // The timeline is: start at 0, first poll at 250 ms, disconnect at 350 ms, next poll due
        // at 500 ms. The engine is not initialized, which is enough for a VLESS server.
        auto p = connectTo(rig, vlessServer());
        ManualClock::drain();
        QCOMPARE(rig.engine->lastStatus().phase, TunnelPhase::connecting);
        rig.clock.advance(250ms);
        rig.clock.advance(100ms);
        QCOMPARE(rig.host->count(QStringLiteral("status")), 1);

        auto d = launch(rig.clock, rig.engine->disconnect());
        ManualClock::drain();
        // Disconnect doesn't wake the older wait. That wait notices only when its 250 ms step runs
        // out, here after the remaining 150 ms.
        QVERIFY(!p.done());
        rig.clock.advance(150ms);  // the next poll
        QVERIFY(p.done());
        QCOMPARE(p.value().phase, phase);
        QCOMPARE(rig.host->count(QStringLiteral("status")), 1);
        rig.driveUntilDone(d);
        QVERIFY(d.done());
        // Holds for both rows: even when the host never answers "stop", disconnect comes to an end
        // and leaves the engine idle.
        QCOMPARE(d.value(), TunnelStatus::idle());
        QCOMPARE(rig.engine->lastStatus(), TunnelStatus::idle());
    }

    // A newer connect also ends the older one's wait.
    void newerConnectEndsSettleWait() {
        EngineRig rig;
        rig.initializeWith(ScriptedHost::value(kCapabilities));
        rig.host->on(QStringLiteral("prepare"), ScriptedHost::value(true));
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connecting")));
        // The one-second delay keeps the second connect unfinished at 250 ms, when the first one
        // wakes. The engine's status at that moment is therefore still the IKEv2 negotiation text.
        rig.host->on(QStringLiteral("startIkev2"), ScriptedHost::after(1s, ScriptedHost::status(QStringLiteral("connected"))));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connecting")));

        auto first = connectTo(rig, vlessServer());
        ManualClock::drain();
        auto second = connectTo(rig, ikev2Server());
        ManualClock::drain();
        rig.clock.advance(250ms);
        QVERIFY(first.done());
        QCOMPARE(first.value().phase, TunnelPhase::connecting);
        // The older connect returns the engine's current status, which by now belongs to the newer
        // connect, and not the last one of its own. It must also leave without a "status" call,
        // since the answer would describe the other tunnel.
        QCOMPARE(first.value().message, std::optional<QString>(QStringLiteral("IKEv2 협상 중…")));
        QCOMPARE(rig.host->count(QStringLiteral("status")), 0);
        rig.driveUntilDone(second);
        QCOMPARE(second.value().phase, TunnelPhase::connected);
        QCOMPARE(second.value().engine, std::optional<QString>(QStringLiteral("ikev2-system")));
    }

    void prxArgumentMap() {
        EngineRig rig;
        rig.host->on(QStringLiteral("prepare"), ScriptedHost::value(true));
        rig.host->on(QStringLiteral("start"),
                     ScriptedHost::value(ScriptedHost::statusMap(QStringLiteral("connected"), {}, QStringLiteral("prx"),
                                                                 true, 0, 0, 1740800000000)));
        QStringList seenPhases;
        // Records the engine's published phase at the moment of each host call. This shows that
        // "preparing" is set before "prepare" is sent and "connecting" before "start", which the
        // final status couldn't tell.
        rig.host->onCall = [&](const ScriptedHost::Call&) { seenPhases << name(rig.engine->lastStatus().phase); };

        SplitTunnelConfig split;
        split.mode = SplitTunnelMode::exclude;
        split.packages = QStringList{"com.tencent.mm", "com.taobao.taobao"};
        split.processes = QStringList{"WeChat"};
        split.bypassDomains = QStringList{"example.cn", "qq.com"};
        const VpnServer server = vlessServer();
        auto p = launch(rig.clock, rig.engine->connect(QStringLiteral("tcp"), QStringLiteral("device-9"), server,
                                                       QStringLiteral("session-9"), split));
        rig.driveUntilDone(p);
        QVERIFY(p.done());
        QCOMPARE(p.value().phase, TunnelPhase::connected);
        QVERIFY(p.value().coreAttached);
        QCOMPARE(p.value().engine, std::optional<QString>(QStringLiteral("prx")));
        QVERIFY(p.value().bypassActive());
        QCOMPARE(rig.host->methods(), (QStringList{"prepare", "start"}));
        QCOMPARE(seenPhases, (QStringList{"preparing", "connecting"}));
        QCOMPARE(rig.host->calls().at(0).arguments, Json(nullptr));

        const Json args = rig.host->lastArguments(QStringLiteral("start"));
        // Order counts as well as content. There is no "processes" key here, although the split
        // above names WeChat; WIDE and IKEv2 do send one.
        QCOMPARE(keysOf(args), (QStringList{"server", "split_mode", "packages", "session_id", "device_id",
                                            "connection_mode", "bypass_domains", "config", "clash_port",
                                            "keep_awake"}));
        QVERIFY(args["server"] == server.toEngineJson());
        QVERIFY(args["split_mode"] == "exclude");
        QVERIFY(args["packages"] == Json::array({"com.tencent.mm", "com.taobao.taobao"}));
        QVERIFY(args["session_id"] == "session-9");
        QVERIFY(args["device_id"] == "device-9");
        QVERIFY(args["connection_mode"] == "tcp");
        QVERIFY(args["bypass_domains"] == Json::array({"example.cn", "qq.com"}));
        // The type is checked first because get<int>() would also convert a floating-point number
        // without complaint.
        QVERIFY(args["clash_port"].is_number_integer());
        QCOMPARE(args["clash_port"].get<int>(), TunnelSideProbe::activePort());
        QVERIFY(args["keep_awake"] == false);

        // The document travels as compact JSON text, built for the reserved port.
        QVERIFY(args["config"].is_string());
        const std::string text = args["config"].get<std::string>();
        const Json doc = parseJson(text);
        QVERIFY(doc.is_object());
        // Parsing the text and dumping it without indentation must give back the same characters,
        // which proves that it was sent compact and with its keys in order. The next check ties
        // the port inside the document to "clash_port"; if they differed, the controller would
        // listen on a port other than the one announced.
        QCOMPARE(QString::fromStdString(doc.dump()), QString::fromStdString(text));
        QCOMPARE(QString::fromStdString(doc["experimental"]["clash_api"]["external_controller"].get<std::string>()),
                 QStringLiteral("127.0.0.1:%1").arg(args["clash_port"].get<int>()));
        QCOMPARE(rig.host->count(QStringLiteral("status")), 0);
    }

    void perAppModeWithoutAppsIsSentAsAll_data() {
        QTest::addColumn<SplitTunnelMode>("mode");
        QTest::addColumn<QStringList>("packages");
        QTest::addColumn<QStringList>("processes");
        QTest::addColumn<QString>("sentMode");
        // WIDE: the daemon applies processes only, so mobile ids alone are `all` there.
        QTest::addColumn<QString>("wideMode");
        QTest::newRow("allowOnly, nothing chosen") << SplitTunnelMode::allowOnly << QStringList{} << QStringList{}
                                                   << "all" << "all";
        QTest::newRow("exclude, nothing chosen") << SplitTunnelMode::exclude << QStringList{} << QStringList{} << "all"
                                                 << "all";
        // The same name twice, once with spaces around it, must go out as a single trimmed
        // "WeChat". One process is enough to keep the mode "exclude" on both paths.
        QTest::newRow("exclude, processes only") << SplitTunnelMode::exclude << QStringList{}
                                                 << QStringList{"WeChat", " WeChat "} << "exclude" << "exclude";
        // The two paths part here: PRX keeps "allowOnly" for the mobile app, while WIDE is sent
        // "all". The package list itself still goes out on both.
        QTest::newRow("allowOnly, one mobile app") << SplitTunnelMode::allowOnly << QStringList{"com.tencent.mm"}
                                                   << QStringList{} << "allowOnly" << "all";
        QTest::newRow("all stays all") << SplitTunnelMode::all << QStringList{} << QStringList{"x"} << "all" << "all";
    }
    void perAppModeWithoutAppsIsSentAsAll() {
        QFETCH(SplitTunnelMode, mode);
        QFETCH(QStringList, packages);
        QFETCH(QStringList, processes);
        QFETCH(QString, sentMode);
        QFETCH(QString, wideMode);

        SplitTunnelConfig split;
        split.mode = mode;
        split.packages = packages;
        split.processes = processes;
        split.bypassDomains = QStringList{"example.cn"};
        // An unrelated stored choice, there to show that changing the effective mode leaves the
        // saved selections and the bypass domains untouched.
        split.storedSelections.insert(QStringLiteral("exclude"), SplitSelection{QStringList{"com.a"}, {}});

        const SplitTunnelConfig effective = HostTunnelEngine::effectiveSplit(split);
        QCOMPARE(name(effective.mode), sentMode);
        QCOMPARE(effective.bypassDomains, split.bypassDomains);
        QCOMPARE(effective.storedSelections, split.storedSelections);

        EngineRig rig;
        rig.initializeWith(ScriptedHost::value(kCapabilities));
        rig.host->on(QStringLiteral("prepare"), ScriptedHost::value(true));
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connected")));
        // Both connects run on one engine, the second while the first tunnel is up. lastArguments
        // then has to give the newest "start" call, so the arguments are read inside the loop.
        for (const QString& server : {QStringLiteral("hysteria2"), QStringLiteral("wide")}) {
            auto p = connectTo(rig, serverNamed(server), split);
            rig.driveUntilDone(p);
            QVERIFY(p.done());
            const Json args = rig.host->lastArguments(QStringLiteral("start"));
            const bool wide = server == QLatin1String("wide");
            QCOMPARE(QString::fromStdString(args["split_mode"].get<std::string>()), wide ? wideMode : sentMode);
            // The expected lists are fixed to the one package and the one process used in the
            // table. A row with another app needs these two checks changed as well. For WIDE,
            // "all" means an empty process list even when the split holds a process, as in the
            // last row.
            QVERIFY(args["packages"] == Json(packages.isEmpty() ? Json::array() : Json::array({"com.tencent.mm"})));
            if (wide)
                QVERIFY(args["processes"] == Json(wideMode == "all" ? Json::array() : Json::array({"WeChat"})));
            QVERIFY(args["bypass_domains"] == Json::array({"example.cn"}));
        }
    }

    void wideArgumentMapAndResult_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("hostMessage");
        QTest::addColumn<QString>("message");
        // With a blank host message the connected status shows the server's name. The xauth rows
        // expect the same result, which shows that those credentials are accepted in place of the
        // WIDE ones.
        QTest::newRow("own credentials, name as message") << "wide" << "" << "도쿄 WIDE";
        QTest::newRow("xauth password only") << "wide-xauth-password" << "" << "도쿄 WIDE";
        QTest::newRow("xauth credentials") << "wide-xauth-only" << "" << "도쿄 WIDE";
        QTest::newRow("host message kept") << "wide" << "  OpenVPN 연결됨 " << "OpenVPN 연결됨";
    }
    void wideArgumentMapAndResult() {
        QFETCH(QString, server);
        QFETCH(QString, hostMessage);
        QFETCH(QString, message);

        EngineRig rig;
        rig.initializeWith(ScriptedHost::value(kCapabilities));
        rig.host->on(QStringLiteral("prepare"), ScriptedHost::value(true));
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connecting"), {}, QStringLiteral("wide")));
        rig.host->on(QStringLiteral("status"),
                     {ScriptedHost::status(QStringLiteral("connecting")),
                      ScriptedHost::status(QStringLiteral("connected"), hostMessage, QStringLiteral("openvpn"))});
        QStringList seenPhases;
        rig.host->onCall = [&](const ScriptedHost::Call& c) {
            // Polls are left out because the host is asked "status" twice here, which would add
            // entries to the two phases being checked.
            if (c.method != QLatin1String("status")) seenPhases << name(rig.engine->lastStatus().phase);
        };

        const VpnServer s = serverNamed(server);
        auto p = connectTo(rig, s);
        rig.driveUntilDone(p);
        QVERIFY(p.done());
        QCOMPARE(p.value().phase, TunnelPhase::connected);
        // The last poll names its engine "openvpn", yet the result must say "wide": this path puts
        // its own name over the host's.
        QCOMPARE(p.value().engine, std::optional<QString>(QStringLiteral("wide")));
        QCOMPARE(p.value().message, std::optional<QString>(message));
        QCOMPARE(rig.engine->lastStatus(), p.value());
        QCOMPARE(rig.host->methods(), (QStringList{"prepare", "start", "status", "status"}));
        QCOMPARE(seenPhases, (QStringList{"preparing", "connecting"}));

        const Json args = rig.host->lastArguments(QStringLiteral("start"));
        QCOMPARE(keysOf(args), (QStringList{"server", "protocol", "config", "split_mode", "packages", "processes",
                                            "session_id", "device_id", "bypass_domains", "clash_port", "keep_awake"}));
        QVERIFY(args["server"] == s.toEngineJson());
        QVERIFY(args["protocol"] == "openvpn");
        // WIDE sends the server's profile as plain text under "config", where PRX sends a JSON
        // document that it builds.
        QVERIFY(args["config"] == "client\nremote 192.0.2.20 1194");
        QVERIFY(args["split_mode"] == "all");
        QVERIFY(args["packages"] == Json::array());
        QVERIFY(args["session_id"] == "session-1");
        QVERIFY(args["device_id"] == "device-1");
        QVERIFY(args["bypass_domains"] == Json::array());
        // The comparison with 0 below would also accept 0.0, so the integer type has to be checked
        // on its own.
        QVERIFY(args["clash_port"].is_number_integer());
        QVERIFY(args["clash_port"] == 0);
    }

    void ikev2ArgumentMapAndResult_data() {
        QTest::addColumn<QString>("startPhase");
        QTest::addColumn<QString>("polls");
        QTest::addColumn<TunnelPhase>("phase");
        // True where the engine must replace the host's message and engine name with its own: for
        // a connected tunnel, and also for one still connecting when the wait runs out. An error
        // or idle result keeps what the host said.
        QTest::addColumn<bool>("marked");
        QTest::newRow("connected") << "connected" << "connected" << TunnelPhase::connected << true;
        QTest::newRow("still connecting") << "connecting" << "connecting" << TunnelPhase::connecting << true;
        QTest::newRow("host error kept") << "connecting" << "error" << TunnelPhase::error << false;
        QTest::newRow("idle after grace kept") << "idle" << "idle" << TunnelPhase::idle << false;
    }
    void ikev2ArgumentMapAndResult() {
        QFETCH(QString, startPhase);
        QFETCH(QString, polls);
        QFETCH(TunnelPhase, phase);
        QFETCH(bool, marked);

        EngineRig rig;
        rig.host->on(QStringLiteral("startIkev2"),
                     ScriptedHost::status(startPhase, QStringLiteral("호스트 메시지"), QStringLiteral("ikev2-system")));
        // Polls answer with the engine name "prx" and another message, so the "still connecting"
        // row fails if a polled status is passed on without the IKEv2 name and text.
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(polls, QStringLiteral("상태"), QStringLiteral("prx")));
        QString phaseAtStart;
        rig.host->onCall = [&](const ScriptedHost::Call& c) {
            // A failing QCOMPARE inside the lambda leaves only the lambda, and the test goes on.
            // The phase is therefore stored first and compared again outside, where an empty
            // string would also reveal that "startIkev2" was never called.
            if (c.method == QLatin1String("startIkev2")) {
                phaseAtStart = name(rig.engine->lastStatus().phase);
                QCOMPARE(rig.engine->lastStatus().message, std::optional<QString>(QStringLiteral("IKEv2 협상 중…")));
            }
        };

        const VpnServer server = ikev2Server();
        auto p = connectTo(rig, server);
        rig.driveUntilDone(p);
        QVERIFY(p.done());
        QCOMPARE(p.value().phase, phase);
        QCOMPARE(phaseAtStart, QStringLiteral("connecting"));
        QCOMPARE(rig.host->count(QStringLiteral("prepare")), 0);
        const Json args = rig.host->lastArguments(QStringLiteral("startIkev2"));
        QCOMPARE(keysOf(args), (QStringList{"server", "keep_awake", "split_mode", "processes"}));
        QVERIFY(args["server"] == server.toEngineJson());
        QVERIFY(args["keep_awake"] == false);
        QVERIFY(args["split_mode"] == "all");  // no desktop app chosen
        QVERIFY(args["processes"] == Json::array());
        if (marked) {
            QCOMPARE(p.value().engine, std::optional<QString>(QStringLiteral("ikev2-system")));
            QCOMPARE(p.value().message, std::optional<QString>(kIkev2Connected));
            // Must be false even when connected, in line with the message, which says that the AI
            // bypass doesn't apply on this connection.
            QVERIFY(!p.value().bypassActive());
        } else {
            QVERIFY(p.value().message != std::optional<QString>(kIkev2Connected));
        }
        QCOMPARE(rig.engine->lastStatus(), p.value());
    }

    // States what holds before initialize(). Other tests build on it: IKEv2 counts as available
    // and WIDE does not, so IKEv2 and PRX tests may skip the initialization while WIDE tests may
    // not.
    void factoryStartsWithInitialValues() {
        EngineRig rig;
        const HostTunnelEngine& e = *rig.engine;
        QVERIFY(!e.keepAwake());
        QVERIFY(!e.initialized());
        QCOMPARE(e.lastStatus(), TunnelStatus::idle());
        QCOMPARE(e.generation(), 0);
        QVERIFY(e.ikev2Available());
        QVERIFY(!e.ikev2Reason());
        QVERIFY(!e.wideAvailable());
        QVERIFY(!e.prepareError());
    }
};


// The class uses Q_OBJECT inside a .cpp file, so the generated moc code has to be included here,
// after the class is complete; without it the slots would have no meta-object code to link to.
TOVAR_TEST(EngineConnectTest)
#include "engine_connect_test.moc"
