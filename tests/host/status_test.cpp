/*
 * Checks how the host turns three sources into one status: the daemon's connection states, the
 * stored snapshot and the tunnel provider's live reply. Most tests arrange the fakes inside a
 * HostFixture, write a snapshot, ask the manager for its status or fire a status change, and then
 * compare the JSON reply or the snapshot left behind. The snapshot is both input and output, so
 * several tests read it again after the call. Waits run on a manual clock, which lets a test state
 * exactly how many milliseconds passed. The remaining tests cover error texts, the snapshot's file
 * form and fallback identifiers.
 */
#include "host_fixture.h"
#include "host/keychain_store.h"
#include "host/tunnel_error.h"
#include "host/vpn_error_text.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFileInfo>

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {
// The odd 123 milliseconds make a conversion that drops to whole seconds show up as a wrong
// "since".
const QDateTime kConnected = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);

// Fills the fields a test rarely varies with recognisable values: core attached, rx 10, tx 20. A
// reply showing 10 and 20 therefore took its counters from the snapshot, while zeros mean they
// were left out on purpose.
TunnelStatusSnapshot snap(TunnelStatusPhase phase, std::optional<QString> engine, std::optional<QString> message = {},
                          qint64 since = 0) {
    return TunnelStatusSnapshot{phase, message, engine, true, since, 10, 20, "서버", "vless"};
}

// Lets a plain QString column express a missing value, so an absent engine stays distinct from an
// empty one.
std::optional<QString> opt(const QString& s) {
    if (s == QLatin1String("-")) return std::nullopt;
    return s;
}
}  // namespace

// Qt Test runs a slot once for every row of the slot with the same name plus _data. Tests that
// need a host build a new HostFixture inside the slot, so one row's snapshot or connection state
// does not reach the next.
class StatusTest : public TestCase {
    Q_OBJECT
private slots:
    // I = packet tunnel, K = personal IKEv2; "-" = none.
    void decidingStatus_data() {
        // A negative value means that no packet tunnel is saved at all, which differs from a saved
        // one that is down (1).
        QTest::addColumn<int>("I");
        QTest::addColumn<int>("K");
        QTest::addColumn<QString>("engine");
        // Besides real phases this column carries two codes: -2 stores a connecting snapshot
        // without a message, and anything lower stores an error with an empty message.
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("expected");
        const auto idle = int(TunnelStatusPhase::idle);
        // Engine "-" with a real phase writes no snapshot, so this row shows the defaults,
        // including "prx" as the engine.
        QTest::newRow("fresh install") << -1 << 1 << "-" << idle
            << R"({"phase":"idle","message":"","engine":"prx","core_attached":false,"rx":0,"tx":0,"since":0,"server_name":"","protocol":""})";
        QTest::newRow("tunnel connecting")
            << 2 << 1 << "prx" << int(TunnelStatusPhase::connecting)
            << R"({"phase":"connecting","message":"m","engine":"prx","core_attached":false,"rx":0,"tx":0,"since":0,"server_name":"서버","protocol":"vless"})";
        // Raw status 4 is reported as connecting. The absent message is replaced by the standard
        // text, and the snapshot's 10 and 20 are not shown before the connection is up.
        QTest::newRow("tunnel reasserting, no message")
            << 4 << 1 << "wide" << -2
            << R"({"phase":"connecting","message":"연결 중…","engine":"wide","core_attached":false,"rx":0,"tx":0,"since":0,"server_name":"서버","protocol":"vless"})";
        // The stored message "m" and the server name are both dropped from the reply here,
        // although the snapshot has them.
        QTest::newRow("disconnecting")
            << 5 << 1 << "prx" << int(TunnelStatusPhase::disconnecting)
            << R"({"phase":"disconnecting","message":"","engine":"prx","core_attached":false,"rx":0,"tx":0,"since":0,"server_name":"","protocol":""})";
        // The tunnel is saved but down (1) and the personal connection is starting (2), so the
        // active one decides and also supplies the missing engine name.
        QTest::newRow("ikev2 active, stale tunnel config, no engine")
            << 1 << 2 << "-" << -2
            << R"({"phase":"connecting","message":"연결 중…","engine":"ikev2-system","core_attached":false,"rx":0,"tx":0,"since":0,"server_name":"서버","protocol":"vless"})";
        QTest::newRow("ikev2 engine but ikev2 down: tunnel decides")
            << 2 << 1 << "ikev2-system" << -2
            << R"({"phase":"connecting","message":"연결 중…","engine":"ikev2-system","core_attached":false,"rx":0,"tx":0,"since":0,"server_name":"서버","protocol":"vless"})";
        // The live state 3 overrides the stored connecting phase. The counters and message come
        // from the snapshot, but "since" comes from the connection date, as the stored value is 0.
        QTest::newRow("ikev2 connected")
            << -1 << 3 << "ikev2-system" << int(TunnelStatusPhase::connecting)
            << R"({"phase":"connected","message":"m","engine":"ikev2-system","core_attached":true,"rx":10,"tx":20,"since":1700000000123,"server_name":"서버","protocol":"vless"})";
        // Subtracting 100 pushes the value below -2, which selects the branch that stores an error
        // with an empty message. The reply must then carry the general error text instead of a
        // blank one.
        QTest::newRow("stored error, empty message")
            << 1 << 1 << "prx" << int(TunnelStatusPhase::error) - 100
            << R"({"phase":"error","message":"VPN 오류가 발생했습니다.","engine":"prx","core_attached":false,"rx":0,"tx":0,"since":0,"server_name":"","protocol":""})";
        // The stored phase is preparing and neither connection is active (1 and 0), so the reply
        // is idle and without server details.
        QTest::newRow("preparing counts as idle")
            << 1 << 0 << "wide" << int(TunnelStatusPhase::preparing)
            << R"({"phase":"idle","message":"","engine":"wide","core_attached":false,"rx":0,"tx":0,"since":0,"server_name":"","protocol":""})";
    }
    void decidingStatus() {
        QFETCH(int, I);
        QFETCH(int, K);
        QFETCH(QString, engine);
        QFETCH(int, phase);
        QFETCH(QString, expected);
        HostFixture f;
        if (I >= 0) {
            auto t = f.savedTunnel();
            t->status = I;
            t->connectedDate = kConnected;
        }
        // The personal connection always exists in the fake, so unlike the tunnel it has no "not
        // saved" case.
        f.daemon.personal->status = K;
        f.daemon.personal->connectedDate = kConnected;
        f.refresh();
        // This branch comes before the engine check because "-" is valid here: it stores a
        // snapshot whose engine is absent.
        if (phase == -2) {
            f.setSnapshot(snap(TunnelStatusPhase::connecting, opt(engine)));
        } else if (phase < -2) {
            // QString() gives a message that is present but empty. Leaving the argument out would
            // store no message, which is a different case.
            f.setSnapshot(snap(TunnelStatusPhase::error, opt(engine), QString()));
        } else if (engine != "-") {
            f.setSnapshot(snap(TunnelStatusPhase(phase), opt(engine), "m"));
        }
        QCOMPARE(dumpJsonQ(f.status()), expected);
    }

    void liveReply_data() {
        QTest::addColumn<QString>("answer");
        // False makes the provider stay silent, so the answer column is not used in that row.
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("expected");
        // The phase expected in the snapshot after the call. Every row starts from connecting, so
        // any other value was written by status().
        QTest::addColumn<int>("storedPhase");
        // Counters may arrive as text: "1024" becomes 1024. A "since" of 0 counts as unset and
        // gives way to the connection date, and the stored message "m" is not carried into the
        // live answer.
        QTest::newRow("texts and numbers")
            << R"({"phase":"connected","rx":"1024","tx":2048,"since":0})" << true
            << R"({"phase":"connected","message":"","engine":"prx","core_attached":true,"rx":1024,"tx":2048,"since":1700000000123,"server_name":"서버","protocol":"vless"})"
            << int(TunnelStatusPhase::connected);
        QTest::newRow("only core_attached false")
            << R"({"core_attached":false})" << true
            << R"({"phase":"connected","message":"","engine":"prx","core_attached":false,"rx":0,"tx":0,"since":1700000000123,"server_name":"서버","protocol":"vless"})"
            << int(TunnelStatusPhase::connected);
        // The unknown phase "up" is read as connected, 1.0e3 becomes 1000, a negative count passes
        // through and texts are trimmed. The reply brings its own "since", and here the snapshot
        // stays at connecting, unlike the connected rows that have to find one.
        QTest::newRow("full answer")
            << R"({"phase":"up","message":"  ok ","engine":"sing-box","core_attached":true,"rx":1.0e3,"tx":"-5","since":"1700000009000","server_name":" 도쿄 ","protocol":" hysteria2 "})"
            << true
            << R"({"phase":"connected","message":"ok","engine":"sing-box","core_attached":true,"rx":1000,"tx":-5,"since":1700000009000,"server_name":"도쿄","protocol":"hysteria2"})"
            << int(TunnelStatusPhase::connecting);
        QTest::newRow("running core's control interface")
            << R"({"phase":"connected","core_attached":true,"control_port":41234,"control_secret":"00ff00ff00ff00ff00ff00ff00ff00ff"})"
            << true
            << R"({"phase":"connected","message":"","engine":"prx","core_attached":true,"rx":0,"tx":0,"since":1700000000123,"server_name":"서버","protocol":"vless","control_port":41234,"control_secret":"00ff00ff00ff00ff00ff00ff00ff00ff"})"
            << int(TunnelStatusPhase::connected);
        // The port is stricter than the counters: "41234" as text is refused, and the secret is
        // dropped together with it.
        QTest::newRow("control port not a port")
            << R"({"phase":"connected","core_attached":true,"control_port":"41234","control_secret":"00ff"})" << true
            << R"({"phase":"connected","message":"","engine":"prx","core_attached":true,"rx":0,"tx":0,"since":1700000000123,"server_name":"서버","protocol":"vless"})"
            << int(TunnelStatusPhase::connected);
        // A blank server name falls back to the stored one. "since" stays 0 even though the
        // connection has a date, because the live phase is not connected.
        QTest::newRow("connecting")
            << R"({"phase":"connecting","server_name":"  "})" << true
            << R"({"phase":"connecting","message":"연결 중…","engine":"prx","core_attached":false,"rx":0,"tx":0,"since":0,"server_name":"서버","protocol":"vless"})"
            << int(TunnelStatusPhase::connecting);
        QTest::newRow("error without message")
            << R"({"phase":"error"})" << true
            << R"({"phase":"error","message":"VPN 오류가 발생했습니다.","engine":"prx","core_attached":false,"rx":0,"tx":0,"since":0,"server_name":"서버","protocol":"vless"})"
            << int(TunnelStatusPhase::error);
        // Valid JSON of the wrong kind is treated like no answer: message and counters come from
        // the snapshot, as in the silent row below.
        QTest::newRow("not an object")
            << R"([1,2])" << true
            << R"({"phase":"connected","message":"m","engine":"prx","core_attached":true,"rx":10,"tx":20,"since":1700000000123,"server_name":"서버","protocol":"vless"})"
            << int(TunnelStatusPhase::connected);
        QTest::newRow("silent provider")
            << "" << false
            << R"({"phase":"connected","message":"m","engine":"prx","core_attached":true,"rx":10,"tx":20,"since":1700000000123,"server_name":"서버","protocol":"vless"})"
            << int(TunnelStatusPhase::connected);
    }
    void liveReply() {
        QFETCH(QString, answer);
        QFETCH(bool, answers);
        QFETCH(QString, expected);
        QFETCH(int, storedPhase);
        HostFixture f;
        auto t = f.savedTunnel();
        // The connection must be up for the provider to be asked; the reply then refines what the
        // raw state says.
        t->status = 3;
        t->connectedDate = kConnected;
        t->providerAnswer = answer.toUtf8();
        t->answersMessages = answers;
        f.setSnapshot(snap(TunnelStatusPhase::connecting, "prx", "m"));
        // Uses run() instead of the fixture's status() because the time that passed is checked as
        // well.
        auto r = f.run(f.manager.status());
        QCOMPARE(dumpJsonQ(*r->value), expected);
        QCOMPARE(t->messages, QList<QByteArray>{"status"});
        // A silent provider costs exactly 1500 ms of manual time, and an answering one costs none.
        QCOMPARE(r->advanced.count(), answers ? 0 : 1500);
        QCOMPARE(int(f.snapshot().phase), storedPhase);
        if (storedPhase == int(TunnelStatusPhase::error)) {
            // once the tunnel is down the stored error keeps being reported
            t->setStatus(1);
            QCOMPARE(f.status()["message"], "VPN 오류가 발생했습니다.");
        }
    }

    void sinceMillis_data() {
        QTest::addColumn<bool>("date");
        QTest::addColumn<qint64>("storedSince");
        QTest::addColumn<int>("storedPhase");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<bool>("writes");
        // Taken from a separate clock, so the "now" row relies on every new ManualClock starting
        // at the same instant and on the fixture's clock not having moved.
        const qint64 now = ManualClock().now().toMSecsSinceEpoch();
        QTest::newRow("connected date wins") << true << qint64(5) << int(TunnelStatusPhase::connected) << qint64(1700000000123) << true;
        // The value 5 is kept, but the phase changes from connecting to connected, and that alone
        // makes the file differ.
        QTest::newRow("stored since") << false << qint64(5) << int(TunnelStatusPhase::connecting) << qint64(5) << true;
        // Phase and time already match, so the file must stay byte for byte the same.
        QTest::newRow("already stored") << false << qint64(5) << int(TunnelStatusPhase::connected) << qint64(5) << false;
        // A stored 0 means unset, so the current time is used and written down for later calls.
        QTest::newRow("now") << false << qint64(0) << int(TunnelStatusPhase::connected) << now << true;
    }
    void sinceMillis() {
        QFETCH(bool, date);
        QFETCH(qint64, storedSince);
        QFETCH(int, storedPhase);
        QFETCH(qint64, expected);
        QFETCH(bool, writes);
        HostFixture f;
        DaemonConfig c(true);
        if (date) c.connectedDate = kConnected;
        auto s = snap(TunnelStatusPhase(storedPhase), "prx", "m", storedSince);
        f.setSnapshot(s);
        // Read after setSnapshot(), so a difference later can come only from sinceMillis().
        const QByteArray before = f.snapshotFile();
        QCOMPARE(f.manager.sinceMillis(s, &c, "prx"), expected);
        QCOMPARE(f.snapshotFile() != before, writes);
        QCOMPARE(f.snapshot().since, expected);
        QCOMPARE(f.snapshot().phase, TunnelStatusPhase::connected);
        // Writing the phase and time must leave the other fields alone; rx stands for them here.
        QCOMPARE(f.snapshot().rx, qint64(10));
    }

    void disconnectReason_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("underlying");
        QTest::addColumn<QString>("expected");
        // Code 8 has one text for IKEv2 and another for the other engines, so this row and the
        // next differ only in the engine.
        QTest::newRow("auth, ikev2") << "ikev2-system" << "NEVPNConnectionErrorDomain" << 8 << "" << ""
                                     << "아이디 또는 비밀번호가 서버에서 거부되었습니다. 계정을 확인한 뒤 다시 연결해 주세요.";
        QTest::newRow("auth, wide") << "wide" << "NEVPNConnectionErrorDomain" << 8 << "" << ""
                                    << "VPN 서버가 인증을 거부했습니다. 다른 서버를 선택하거나 다시 로그인해 주세요.";
        // Code 99 has no text of its own and the description is generic, so the underlying error
        // is used, with its surrounding spaces removed.
        QTest::newRow("generic with specific underlying")
            << "prx" << "NEVPNConnectionErrorDomain" << 99 << "The operation couldn\u2019t be completed." << " 터널 장치 없음 "
            << "터널 장치 없음";
        // With nothing specific in either place, the description is shown as it stands, not the
        // underlying text.
        QTest::newRow("both generic, errorText decides")
            << "prx" << "NEVPNConnectionErrorDomain" << 99 << "VPN connection failed" << "The operation couldn't be completed."
            << "VPN connection failed";
        // Code 3 has a text among the connection errors, but the domain is a different one, so the
        // description wins over that text.
        QTest::newRow("specific description") << "prx" << "Other" << 3 << " 코어 없음 " << "" << "코어 없음";
    }
    void disconnectReason() {
        QFETCH(QString, engine);
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, description);
        QFETCH(QString, underlying);
        QFETCH(QString, expected);
        HostFixture f;
        auto t = f.savedTunnel();
        // A reference is needed here: lastError has to be set on the fake's own configuration, and
        // a copy would never reach the manager.
        auto& c = engine == "ikev2-system" ? *f.daemon.personal : *t;
        c.lastError = DaemonError(domain, code, description, underlying.isEmpty() ? std::nullopt : std::optional(underlying));
        f.refresh();
        // The snapshot still claims a connection, so status() has a loss to explain. The reason it
        // finds goes into both the reply and the snapshot.
        f.setSnapshot(snap(TunnelStatusPhase::connected, engine, "m", 9));
        const Json s = f.status();
        QCOMPARE(s["phase"], "error");
        QCOMPARE(fromStd(s["message"].get<std::string>()), expected);
        QCOMPARE(f.snapshot().phase, TunnelStatusPhase::error);
        QCOMPARE(f.snapshot().message, std::optional(expected));
        // Finding the reason through status() clears the stored server name, whereas the observer
        // path below keeps it.
        QCOMPARE(f.snapshot().serverName, std::nullopt);
    }

    void downWithoutReasonIsIdle() {
        HostFixture f;
        auto t = f.savedTunnel();
        // No reason ever arrives, so status() waits out its 1500 ms and reports idle without an
        // error.
        t->answersLastError = false;
        f.setSnapshot(snap(TunnelStatusPhase::connected, "prx", "m", 9));
        auto r = f.run(f.manager.status());
        QCOMPARE((*r->value)["phase"], "idle");
        QCOMPARE(r->advanced.count(), 1500);
        QCOMPARE(f.snapshot().phase, TunnelStatusPhase::connected);  // nothing written
    }

    void unreadableSuiteAndFailedLoad() {
        HostFixture f(QStringLiteral("/dev/null/config"));  // a folder that cannot be made
        // The tunnel list fails to load while the personal connection is up, so the status has to
        // come from the latter alone.
        f.daemon.failing.emplace("configs.list tunnel", DaemonError(kConfigErrorDomain, 5, "rw"));
        f.daemon.personal->status = 3;
        f.refresh();
        f.setSnapshot(snap(TunnelStatusPhase::error, "prx", "m"));  // ignored
        const Json s = f.status();
        QCOMPARE(s["phase"], "connected");
        QCOMPARE(s["engine"], "ikev2-system");
        // Neither a connection date nor a readable snapshot exists, so the time falls back to the
        // clock; only its presence is checked.
        QVERIFY(s["since"].get<qint64>() > 0);
    }

    void observer() {
        HostFixture f;
        f.refresh();
        auto t = f.savedTunnel();
        t->status = 3;
        // Loading comes before observing so that the manager holds this tunnel; events for
        // configurations it does not hold are ignored, as the end of this test shows.
        f.run(f.manager.loadPacketTunnel(true));
        f.manager.startObserving();
        f.manager.startObserving();  // once only
        auto& k = *f.daemon.personal;
        // The stored engine decides whose events count. With "ikev2-system" here, the personal
        // connection may change the snapshot and the packet tunnel may not.
        f.setSnapshot(snap(TunnelStatusPhase::connecting, "ikev2-system", "IKEv2 협상 중…"));
        k.connectedDate = kConnected;
        k.setStatus(3);
        QCOMPARE(f.snapshot().phase, TunnelStatusPhase::connected);
        QCOMPARE(f.snapshot().since, qint64(1700000000123));

        // a packet-tunnel notification does not touch an IKEv2 snapshot
        t->lastError = DaemonError(kSessionErrorDomain, 16, "");
        t->setStatus(1);
        // Lets queued work finish first; otherwise an unchanged phase could just mean that the
        // handler had not run yet.
        ManualClock::drain();
        QCOMPARE(f.snapshot().phase, TunnelStatusPhase::connected);

        // The reason is set before the state changes because the handler asks for it in response
        // to the change.
        k.lastError = DaemonError(kSessionErrorDomain, 15, "");
        k.setStatus(1);
        ManualClock::drain();
        QCOMPARE(f.snapshot().phase, TunnelStatusPhase::error);
        QCOMPARE(f.snapshot().message, std::optional<QString>("VPN 서버와 보안 협상에 실패했습니다. 다른 서버를 선택해 주세요."));
        // The server name survives the error while "since" returns to 0.
        QCOMPARE(f.snapshot().serverName, std::optional<QString>("서버"));
        QCOMPARE(f.snapshot().since, qint64(0));

        // disconnecting → idle, engine kept
        t->setStatus(3);
        f.setSnapshot(snap(TunnelStatusPhase::disconnecting, "prx", "m", 5));
        t->setStatus(1);
        TunnelStatusSnapshot idle;
        idle.engine = "prx";
        // Compares the whole snapshot: apart from the engine, every field must be back at its
        // default, including the counters.
        QCOMPARE(f.snapshot(), idle);

        // a connected packet tunnel changes nothing here
        f.setSnapshot(snap(TunnelStatusPhase::connecting, "prx", "m"));
        // Unlike the personal connection above, the packet tunnel reaching 3 does not move the
        // snapshot from connecting to connected.
        t->setStatus(3);
        QCOMPARE(f.snapshot().phase, TunnelStatusPhase::connecting);

        // an event for a configuration the host does not hold changes nothing
        auto stranger = f.daemon.addSaved("com.other.tunnel");
        stranger->setStatus(1);
        ManualClock::drain();
        QCOMPARE(f.snapshot().phase, TunnelStatusPhase::connecting);
    }

    // A drop without a reason is not recorded at once. The observer waits 1500 ms and then looks
    // at the connection again, so a quick reconnect leaves the snapshot untouched.
    void observerGivesUpWhenTheTunnelCameBack() {
        HostFixture f;
        auto t = f.savedTunnel();
        t->status = 3;
        f.run(f.manager.loadPacketTunnel(true));
        f.manager.startObserving();
        t->answersLastError = false;
        f.setSnapshot(snap(TunnelStatusPhase::connected, "wide", "m", 7));
        t->setStatus(1);
        // The tunnel is on its way up again before the wait ends, which is what makes the observer
        // give up.
        t->setStatus(2);
        // Advancing the clock ends the wait, and drain() then lets the resumed handler finish
        // before the snapshot is read.
        f.clock.advance(1500ms);
        ManualClock::drain();
        QCOMPARE(f.snapshot().phase, TunnelStatusPhase::connected);
        // without a reason and still down: idle, texts kept
        t->setStatus(1);
        f.clock.advance(1500ms);
        ManualClock::drain();
        QCOMPARE(f.snapshot().phase, TunnelStatusPhase::idle);
        // The message is cleared while the engine is kept, so the next reply can still name the
        // engine.
        QCOMPARE(f.snapshot().message, std::nullopt);
        QCOMPARE(f.snapshot().engine, std::optional<QString>("wide"));
    }

    void connectionErrorTexts_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("prx");
        QTest::addColumn<QString>("ikev2");
        // "=" marks rows where IKEv2 shares the other engines' text. Only codes 8, 12 and 14 have
        // two texts.
        const QString same = "=";
        QTest::newRow("1") << 1 << "시스템이 절전 상태여서 VPN 연결이 끊겼습니다. 다시 연결해 주세요." << same;
        QTest::newRow("2") << 2 << "인터넷 연결이 없어 VPN을 연결하지 못했습니다. 네트워크를 확인해 주세요." << same;
        QTest::newRow("3") << 3 << "네트워크가 바뀌어 VPN 연결이 끊겼습니다. 다시 연결해 주세요." << same;
        QTest::newRow("4") << 4 << "VPN 설정이 올바르지 않습니다. 앱을 다시 실행한 뒤 연결해 주세요." << same;
        QTest::newRow("5") << 5 << "VPN 서버 주소를 찾지 못했습니다. 인터넷 연결을 확인해 주세요." << same;
        QTest::newRow("6") << 6 << "VPN 서버가 응답하지 않습니다. 잠시 후 다시 연결하거나 다른 서버를 선택해 주세요." << same;
        QTest::newRow("7") << 7 << "VPN 서버가 응답하지 않습니다. 잠시 후 다시 연결하거나 다른 서버를 선택해 주세요." << same;
        QTest::newRow("8") << 8 << "VPN 서버가 인증을 거부했습니다. 다른 서버를 선택하거나 다시 로그인해 주세요."
                           << "아이디 또는 비밀번호가 서버에서 거부되었습니다. 계정을 확인한 뒤 다시 연결해 주세요.";
        for (int c : {9, 10, 11})
            QTest::addRow("%d", c) << c << "이 기기의 VPN 인증서에 문제가 있습니다. 앱을 다시 설치한 뒤 연결해 주세요." << same;
        QTest::newRow("12") << 12
                            << "VPN 엔진이 시작되자마자 종료되었습니다. 잠시 후 다시 연결하고, 같으면 Miranto를 다시 설치해 주세요."
                            << "VPN 서버가 응답하지 않아 연결하지 못했습니다. 잠시 후 다시 연결하거나 다른 서버를 선택해 주세요.";
        QTest::newRow("13") << 13 << "저장된 VPN 설정을 찾지 못했습니다. 앱을 다시 실행한 뒤 연결해 주세요." << same;
        QTest::newRow("14") << 14
                            << "VPN 서비스를 찾지 못했거나 사용할 수 없습니다. Miranto를 다시 설치한 뒤 연결해 주세요."
                            << "IKEv2 연결 설정을 사용할 수 없습니다. 앱을 다시 실행한 뒤 연결해 주세요.";
        QTest::newRow("15") << 15 << "VPN 서버와 보안 협상에 실패했습니다. 다른 서버를 선택해 주세요." << same;
        QTest::newRow("16") << 16 << "VPN 서버가 연결을 끊었습니다. 잠시 후 다시 연결해 주세요." << same;
        for (int c : {17, 18, 19})
            QTest::addRow("%d", c) << c << "VPN 서버 인증서를 확인하지 못했습니다. 다른 서버를 선택해 주세요." << same;
        // Codes 0 and 20 lie just outside the known range of 1 to 19 and give no text, shown as
        // "-".
        QTest::newRow("0") << 0 << "-" << "-";
        QTest::newRow("20") << 20 << "-" << "-";
    }
    void connectionErrorTexts() {
        QFETCH(int, code);
        QFETCH(QString, prx);
        QFETCH(QString, ikev2);
        if (ikev2 == "=") ikev2 = prx;
        // The last argument is the application name, which some of the texts contain.
        QCOMPARE(connectionErrorText(code, false, "Miranto").value_or("-"), prx);
        QCOMPARE(connectionErrorText(code, true, "Miranto").value_or("-"), ikev2);
    }

    void errorTexts_data() {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("1") << "NEVPNErrorDomain" << 1 << "VPN 연결 권한이 허용되지 않았습니다.";
        QTest::newRow("2") << "NEVPNErrorDomain" << 2 << "이 VPN 설정이 꺼져 있습니다. 앱을 다시 실행한 뒤 연결해 주세요.";
        QTest::newRow("3") << "NEVPNErrorDomain" << 3 << "VPN 설정을 저장하지 못했습니다. 잠시 후 다시 시도해 주세요.";
        QTest::newRow("4") << "NEVPNErrorDomain" << 4 << "VPN 설정을 다시 불러오지 못했습니다. 앱을 다시 실행해 주세요.";
        QTest::newRow("5") << "NEVPNErrorDomain" << 5 << "VPN 설정을 저장하지 못했습니다. 잠시 후 다시 시도해 주세요.";
        // Code 6 has no text of its own, so the description is passed on.
        QTest::newRow("6 uses the description") << "NEVPNErrorDomain" << 6 << "설명";
        // Code 1 has a text in the first row's domain, but errorText() does not apply it to this
        // one.
        QTest::newRow("other domain") << "NEVPNConnectionErrorDomain" << 1 << "설명";
    }
    void errorTexts() {
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, expected);
        // Every row supplies a description, so rows 1 to 5 also prove that a known code takes
        // precedence over it.
        QCOMPARE(errorText(std::make_exception_ptr(DaemonError(domain, code, "설명"))), expected);
    }

    void errorTextOfOwnFailures() {
        QCOMPARE(errorText(std::make_exception_ptr(TunnelError("그대로"))), QStringLiteral("그대로"));
        // A failure raised by the host already carries its final wording, so neither function
        // rewrites it.
        QCOMPARE(disconnectMessage(std::make_exception_ptr(TunnelError("그대로")), "prx", "x"), QStringLiteral("그대로"));
        QCOMPARE(errorText(std::make_exception_ptr(KeychainStore::Failure(-25300))),
                 QStringLiteral("키체인 작업을 완료하지 못했습니다. (오류 -25300)"));
    }

    void genericTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("generic");
        // An empty text counts as generic, so callers need no separate check before looking for a
        // better one.
        QTest::newRow("empty") << "" << true;
        // The curly apostrophe must match just like the plain one in the next row, which also
        // shows that case is ignored and that a fragment is enough.
        QTest::newRow("typographic") << "The operation couldn\u2019t be completed. (NEVPN error 1.)" << true;
        QTest::newRow("ascii") << "COULDN'T BE COMPLETED" << true;
        QTest::newRow("session") << "VPN Session Failed" << true;
        QTest::newRow("korean") << "VPN 연결이 실패했습니다" << true;
        QTest::newRow("korean session") << "vpn 세션이 실패했습니다" << true;
        QTest::newRow("specific") << "서버 인증서가 만료되었습니다" << false;
    }
    void genericTexts() {
        QFETCH(QString, text);
        QFETCH(bool, generic);
        QCOMPARE(isGenericText(text), generic);
    }

    void snapshotPersistentForm() {
        HostFixture f;
        const QString path = f.manager.snapshotPath();
        QVERIFY(path.endsWith(QStringLiteral("/config/group.example.defaults.json")));
        // Nothing has been stored yet, so the folder may not exist, and opening the seed file
        // would fail without it.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile seed(path);
        QVERIFY(seed.open(QIODevice::WriteOnly));
        // A bad field falls back on its own without spoiling the rest: the unknown phase gives
        // idle, 1.5 gives 0, and the text "8" gives 0 here although a live reply may send numbers
        // as text. The valid 7 and "s" survive.
        seed.write(R"({"phase":"bogus","message":"","engine":5,"coreAttached":"yes","since":1.5,"rx":7,"tx":"8","serverName":"s"})");
        // Closing writes out the buffered bytes, so the snapshot read below sees the complete
        // file.
        seed.close();
        auto s = f.snapshot();
        QCOMPARE(s.phase, TunnelStatusPhase::idle);
        QCOMPARE(s.message, std::nullopt);
        QCOMPARE(s.engine, std::nullopt);
        QVERIFY(!s.coreAttached);
        QCOMPARE(s.since, qint64(0));
        QCOMPARE(s.rx, qint64(7));
        QCOMPARE(s.tx, qint64(0));
        QCOMPARE(s.serverName, std::optional<QString>("s"));
        // Absent texts are written as empty strings and read back as absent, as the seeded message
        // showed, so the two forms agree.
        f.setSnapshot(TunnelStatusSnapshot{TunnelStatusPhase::disconnecting, {}, "wide", true, 1, 2, 3, {}, "openvpn"});
        QCOMPARE(dumpJsonQ(parseJson(f.snapshotFile())),
                 R"({"phase":"disconnecting","message":"","engine":"wide","coreAttached":true,"since":1,"rx":2,"tx":3,"serverName":"","protocol":"openvpn"})");
        // The seed file was created with default permissions, so this checks that storing a
        // snapshot leaves a file that group and others cannot read.
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    void identifiersFallBack() {
        // The managers receive plain pointers to these two, which are declared first so that they
        // outlive them.
        FakeDaemon daemon;
        ManualClock clock;
        HostTunnelManager bare(&daemon, &clock, HostIdentity{.bundleIdentifier = "com.example.app"});
        QCOMPARE(bare.tunnelBundleIdentifier(), QStringLiteral("com.example.app.PacketTunnel"));
        QCOMPARE(bare.displayName(), QStringLiteral("VPN"));
        // A tunnel identifier of only spaces counts as missing, and the group loses its padding.
        // With no bundle identifier given either, the derived name must still have something
        // before ".PacketTunnel".
        HostTunnelManager padded(&daemon, &clock,
                                 HostIdentity{.tunnelBundleIdentifier = "  ", .appGroupIdentifier = " g ", .displayName = "Name"});
        QCOMPARE(padded.displayName(), QStringLiteral("Name"));
        QCOMPARE(padded.appGroupIdentifier(), QStringLiteral("g"));
        QVERIFY(padded.tunnelBundleIdentifier().endsWith(".PacketTunnel"));
        QVERIFY(padded.tunnelBundleIdentifier() != QStringLiteral(".PacketTunnel"));
    }
};

// The class is declared in a source file, so the moc output has to be included below it for
// Q_OBJECT to link.
TOVAR_TEST(StatusTest)
#include "status_test.moc"
