/*
 * Checks what runDiagnostics() leaves behind: the entries of title, detail and ok flag in
 * diagnostics(), and the text that diagnosticsReport() builds from them. A test scripts the host,
 * the resolver or a stub of the core's control port, boots the controller, runs one pass and
 * compares single entries word for word. Tunnels are mostly not dialled but reported by the host,
 * so start-up finds them already up. The port and secret of TunnelSideProbe are static and outlive
 * a test, so tests that set them depend on their being put back.
 */
#include "core/formatters.h"
#include "domain/engine/tunnel_side_probe.h"
#include "state/diagnostic_entry.h"
#include "state_rig.h"
#include "support/control_stub.h"
#include "support/test_registry.h"

#include <stdexcept>

namespace tovar {
// Readable failures for QCOMPARE (found by argument-dependent lookup).
char* toString(const DiagnosticEntry& e) {
    // QCOMPARE takes over the returned buffer and frees it with delete[], so it has to come from
    // QTest::toString and not from a temporary's data.
    return QTest::toString(QStringLiteral("%1 | %2 | %3").arg(e.title, e.detail, e.ok ? "ok" : "not ok"));
}
// Lookup by argument reaches this overload too, because the namespaces of a template's arguments
// count: std::optional of a tovar type also searches tovar.
char* toString(const std::optional<DiagnosticEntry>& e) { return e ? toString(*e) : QTest::toString("none"); }
}  // namespace tovar

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

// The device DNS check asks this host first. The fallback host is asked after a failure or after 6
// s without an answer, but not after an empty answer.
const QString kDnsHost = QStringLiteral("www.google.com");
const QString kFallbackHost = QStringLiteral("www.baidu.com");
// Contains letters, so that its upper-case form in the journal differs from the one in the grant.
const QString kNodeUuid = QStringLiteral("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d");

// A resolver whose answer per host is scripted: addresses (possibly none), a
// failure, or an answer that comes only after a delay on the clock.
class ScriptedResolver final : public Resolver {
public:
    // Shares the rig's clock, so a scripted delay passes when the test advances that clock and not
    // in real time.
    explicit ScriptedResolver(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
    // The host is taken by value: a coroutine keeps its own copy across the sleep, where a
    // reference could outlive the caller's string.
    QCoro::Task<QList<QHostAddress>> lookup(QString host) override {
        // Noted before any failure or delay, so a test can wait for the entry and know that the
        // lookup is under way.
        lookups << host;
        // Thrown inside a coroutine, the error reaches the caller when it awaits the task. A host
        // listed as failing fails at once, even if it has a delay or addresses as well.
        if (failing.contains(host)) throw std::runtime_error("resolver failed");
        if (delays.contains(host)) co_await clock_->sleep(delays.value(host));
        // A host with no entry gives an empty list, the same as one scripted with no addresses.
        co_return QList<QHostAddress>(answers.value(host));
    }
    QHash<QString, QList<QHostAddress>> answers;
    // Time on the rig's clock before the answer; a value beyond the caller's limit plays a
    // resolver that stays silent.
    QHash<QString, Ms> delays;
    QSet<QString> failing;
    QStringList lookups;

private:
    std::shared_ptr<Clock> clock_;
};

// The rig's controller again, over another resolver.
void useResolver(StateRig& rig, std::shared_ptr<Resolver> resolver) {
    // The old controller goes first, so that two of them do not work on the same api, engine and
    // storage. Pointers and signal spies on the old rig.state are dead after this call. The new
    // controller is not booted here, and it holds the address of rig.messenger, so the rig must
    // outlive it.
    rig.state.reset();
    AppState::Platform p;
    p.clock = rig.clock;
    p.secureStore = rig.secure;
    p.preferences = rig.opener;
    p.deviceInfo = rig.device;
    p.packageInfo = rig.package;
    p.messenger = &rig.messenger;
    p.resolver = std::move(resolver);
    rig.state = std::make_unique<AppState>(rig.api, rig.engine, rig.storage, p);
}

// Runs one pass and returns its entries, or an empty list if the pass fails or takes over 20 s of
// real time; a caller then fails on the entry it looks for. The clock is not moved, so a pass that
// waits for it has to be started and stepped by hand, as deviceDns does.
QList<DiagnosticEntry> runChecks(StateRig& rig) {
    auto run = pending(rig.state->runDiagnostics());
    if (!run.wait(20000) || run.failed()) return {};
    return rig.state->diagnostics();
}

// Returns the first entry with this title. No value means that the pass made no such entry, which
// several tests demand for checks that do not apply.
std::optional<DiagnosticEntry> entry(const QList<DiagnosticEntry>& list, const QString& title) {
    for (const auto& e : list)
        if (e.title == title) return e;
    return std::nullopt;
}

// Keeps the order of the list, so one comparison covers order, gaps and extra entries.
QStringList titles(const QList<DiagnosticEntry>& list) {
    QStringList out;
    for (const auto& e : list) out << e.title;
    return out;
}

// A tunnel that an earlier run left up, as the host reports it.
void tunnelFoundUp(StateRig& rig, const QString& engine, bool coreAttached, qint64 rx = 0, qint64 tx = 0) {
    // Has to run before boot(), since start-up is what reads this status. The last value is the
    // wall clock in milliseconds since the epoch, not the rig's clock.
    rig.host->on(QStringLiteral("status"),
                 ScriptedHost::value(ScriptedHost::statusMap(QStringLiteral("connected"), QStringLiteral("연결됨"), engine,
                                                             coreAttached, rx, tx, QDateTime::currentMSecsSinceEpoch())));
}

// A row that is in no catalogue, with just enough set to be selected. It lets a test choose the
// protocol, and thereby the checks that run, without a service.
VpnServer row(ServerProtocol protocol, std::optional<QString> profile = std::nullopt) {
    VpnServer s;
    s.id = QStringLiteral("row-1");
    s.name = QStringLiteral("서울 99");
    s.protocol = protocol;
    s.ovpnProfile = profile;
    return s;
}

// Waits for the selection to be done but does not report a failure; the entries compared
// afterwards would show it.
void select(StateRig& rig, const VpnServer& s) {
    auto run = pending(rig.state->selectServer(s));
    run.wait();
}

}  // namespace

class AppStateDiagnosticsTest : public TestCase {
    Q_OBJECT
private slots:
    // Qt Test calls this after every test function and data row. tunnelCoreAsked points the static
    // port at a stub that is gone when the test ends, so the port is set back for the next one.
    void cleanup() { TunnelSideProbe::setActivePort(19090); }

    void signedOutAndDisconnected() {
        StateRig rig;
        QVERIFY2(rig.startService(), qPrintable(rig.error()));
        // Answers without a delay on the clock, hence the 0ms in the expected detail.
        rig.resolver->answers.insert(kDnsHost, {QHostAddress(QStringLiteral("203.0.113.7"))});
        rig.build();
        QVERIFY(rig.boot());
        // Attached after boot(), so that start-up's own signals stay out of the count below.
        QSignalSpy changed(rig.state.get(), &AppState::changed);

        auto run = pending(rig.state->runDiagnostics());
        // The pass has begun as soon as the call returns, before any waiting, so the flag can be
        // checked here.
        QVERIFY(rig.state->diagnosing());
        QVERIFY(rig.state->diagnostics().isEmpty());  // results appear only when the pass is done
        QVERIFY(run.wait(20000));
        QVERIFY(!rig.state->diagnosing());
        // One signal as the pass begins and one as it ends; the entries arrive together, not one
        // signal each.
        QCOMPARE(changed.count(), 2);
        const auto list = rig.state->diagnostics();
        // With no tunnel up there is no entry for the tunnel's DNS, and with nothing selected none
        // for the WIDE profile or the IKEv2 engine.
        QCOMPARE(titles(list), (QStringList{"브랜드", "API 베이스", "로그인", "터널", "PRX 연결 방식", "서버 목록", "케스토패스 목록",
                                            "터널 인터넷", "기기 인터넷(VPN 밖)", "기기 DNS(VPN 밖)", "요청 로그", "시작 기록"}));
        // The flag tells whether something is wrong, not whether it was tested. Being signed out
        // or having no tunnel to probe is ok, while the missing tunnel itself and the HTTP 401
        // answers are not.
        const QList<DiagnosticEntry> expected{
            {"브랜드", "MIRANTO (kesto)", true},
            {"API 베이스", rig.api->baseUrl(), true},
            {"로그인", "미로그인", true},
            {"터널", "연결 안 됨", false},
            {"PRX 연결 방식", "자동 (UDP 먼저 시도 후 안 되면 TCP 전환)", true},
            {"서버 목록", "HTTP 401", false},
            {"케스토패스 목록", "HTTP 401", false},
            {"터널 인터넷", "연결 전입니다 · 연결하면 코어에 직접 물어 확인합니다", true},
            {"기기 인터넷(VPN 밖)", "실패 · 기기 네트워크 자체가 막혀 있습니다.", false},
            {"기기 DNS(VPN 밖)", "www.google.com → 203.0.113.7 (0ms)", true},
            // Signed out, the probes never leave the client, so nothing is logged.
            {"요청 로그", "-", true},
            {"시작 기록", "이 플랫폼에서는 제공하지 않습니다", true},
        };
        // value(i) yields an empty entry past the end, so a list that is too short fails the
        // comparison instead of tripping an assertion.
        for (int i = 0; i < expected.size(); ++i) QCOMPARE(list.value(i), expected[i]);
        QVERIFY(rig.api->requestLog().isEmpty());

        const QString report = rig.state->diagnosticsReport();
        const QStringList lines = report.split(QLatin1Char('\n'));
        QCOMPARE(lines.mid(0, 6), (QStringList{"[MIRANTO] 앱 체크 결과", "앱 버전: 1.4.2 (142)",
                                               "기기 ID: " + *rig.state->deviceId(), "계정: -", "서버: - (-)",
                                               "PRX 연결 방식: 자동 (UDP 먼저 시도 후 안 되면 TCP 전환)"}));
        QCOMPARE(lines.value(6), QStringLiteral("O 브랜드: MIRANTO (kesto)"));
        QCOMPARE(lines.value(9), QStringLiteral("X 터널: 연결 안 됨"));
        QCOMPARE(lines.value(17), QStringLiteral("O 시작 기록: 이 플랫폼에서는 제공하지 않습니다"));
        QVERIFY(report.endsWith(QStringLiteral("이 플랫폼에서는 제공하지 않습니다\n")));
        // The journal section has a heading of its own and is left out altogether when there is no
        // journal.
        QVERIFY(!report.contains(QStringLiteral("[기기 시작·크래시 기록]")));
    }

    void lastConnectionResultWhenSomethingFailed() {
        StateRig rig;
        rig.build();
        QVERIFY(rig.boot());
        auto connect = pending(rig.state->connect());  // nothing selected
        QVERIFY(connect.wait());
        // This entry appears when an earlier connect left an error text. tunnelUpWithoutCore
        // checks the opposite case, where it must be absent.
        const auto e = entry(runChecks(rig), QStringLiteral("마지막 연결 결과"));
        QVERIFY(e);
        QCOMPARE(*e, (DiagnosticEntry{"마지막 연결 결과", "접속할 서버를 선택해 주세요.", false}));
    }

    void deviceDns_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("ok");
        // The 35 ms are measured on the rig's clock, which makes the number exact. The rows in
        // which the fallback answers show no time.
        QTest::newRow("answer, timed") << "slow-answer" << "www.google.com → 203.0.113.7 (35ms)" << true;
        // An empty list counts as an answer: the check fails right there and does not go on to the
        // fallback host.
        QTest::newRow("empty answer") << "empty" << "응답 없음" << false;
        QTest::newRow("failure, fallback answers") << "fail" << "www.google.com 실패 · www.baidu.com → 198.51.100.9" << true;
        QTest::newRow("no answer in 6 s, fallback answers")
            << "hang" << "www.google.com 실패 · www.baidu.com → 198.51.100.9" << true;
        QTest::newRow("both fail") << "both-fail" << "실패 · 기기 리졸버가 응답하지 않습니다" << false;
        QTest::newRow("fallback silent for 4 s") << "both-hang" << "실패 · 기기 리졸버가 응답하지 않습니다" << false;
    }
    void deviceDns() {
        QFETCH(QString, setup);
        QFETCH(QString, detail);
        QFETCH(bool, ok);
        StateRig rig;
        rig.build();
        QVERIFY(rig.boot());
        auto resolver = std::make_shared<ScriptedResolver>(rig.clock);
        // Both hosts answer unless the setup below takes that away, so each row states just its
        // own deviation.
        resolver->answers.insert(kDnsHost, {QHostAddress(QStringLiteral("203.0.113.7"))});
        resolver->answers.insert(kFallbackHost, {QHostAddress(QStringLiteral("198.51.100.9"))});
        if (setup == QLatin1String("slow-answer")) resolver->delays.insert(kDnsHost, 35ms);
        if (setup == QLatin1String("empty")) resolver->answers.insert(kDnsHost, {});
        if (setup == QLatin1String("fail") || setup == QLatin1String("both-fail")) resolver->failing << kDnsHost;
        if (setup == QLatin1String("both-fail")) resolver->failing << kFallbackHost;
        // 60 s lies far beyond the limits of 6 s and 4 s, so these lookups count as silent.
        if (setup == QLatin1String("hang") || setup == QLatin1String("both-hang")) resolver->delays.insert(kDnsHost, 60s);
        if (setup == QLatin1String("both-hang")) resolver->delays.insert(kFallbackHost, 60s);
        useResolver(rig, resolver);

        auto run = pending(rig.state->runDiagnostics());
        // The clock may move only once the lookup is running. A step taken earlier would pass
        // before its delay began, and the lookup would then wait for time that no longer comes.
        QTRY_VERIFY(resolver->lookups.contains(kDnsHost));
        if (setup == QLatin1String("slow-answer")) rig.clock->advance(35ms);
        // Matches "hang" and "both-hang". At 5999 ms the fallback must not have been asked; one
        // more millisecond ends the first lookup's limit and the fallback follows.
        if (setup.endsWith(QLatin1String("hang"))) {
            rig.clock->advance(5999ms);
            QVERIFY(!resolver->lookups.contains(kFallbackHost));
            rig.clock->advance(1ms);
            QTRY_VERIFY(resolver->lookups.contains(kFallbackHost));
        }
        if (setup == QLatin1String("both-hang")) {
            // The fallback has a limit of 4 s, counted from its own start. The pass must still be
            // running at 3999 ms, and the last millisecond lets it end, 10 s after the first
            // lookup.
            rig.clock->advance(3999ms);
            QVERIFY(!run.wait(100));
            rig.clock->advance(1ms);
        }
        QVERIFY(run.wait(20000));
        QCOMPARE(entry(rig.state->diagnostics(), QStringLiteral("기기 DNS(VPN 밖)")),
                 std::optional(DiagnosticEntry{"기기 DNS(VPN 밖)", detail, ok}));
        // Four of the six setups go on to the fallback; an answer, even an empty one, ends the
        // check with the first host.
        QCOMPARE(resolver->lookups.contains(kFallbackHost), setup != QLatin1String("slow-answer") && setup != QLatin1String("empty"));
    }

    void tunnelUpWithoutCore_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("dns");
        // Engine "wide" has its own wording. The other engines in the table share the second text,
        // including prx when its core is not attached.
        const QString wideDns = QStringLiteral("WIDE 엔진 · DNS 는 접속한 OpenVPN 프로필 설정을 그대로 따릅니다(코어 검사 없음)");
        const QString osDns = QStringLiteral("시스템 IKEv2 · DNS 는 OS VPN 설정을 그대로 따릅니다(코어 검사 없음)");
        QTest::newRow("wide") << "wide" << "연결됨 (WIDE(OpenVPN) 엔진)" << "WIDE(OpenVPN) 엔진" << wideDns;
        QTest::newRow("system ikev2") << "ikev2-system" << "연결됨 (시스템 IKEv2 · 우회 미적용)" << "시스템 IKEv2(OS VPN)" << osDns;
        // The engine name alone does not earn the text about applied rules. Without an attached
        // core, prx is reported as an interface only.
        QTest::newRow("prx without its core") << "prx" << "연결됨 (인터페이스만)" << "prx 엔진" << osDns;
        QTest::newRow("userspace ikev2 without core") << "ikev2-userspace" << "연결됨 (인터페이스만)" << "ikev2-userspace 엔진"
                                                      << osDns;
        QTest::newRow("unknown engine") << "other" << "연결됨 (인터페이스만)" << "other 엔진" << osDns;
    }
    void tunnelUpWithoutCore() {
        QFETCH(QString, engine);
        QFETCH(QString, summary);
        QFETCH(QString, name);
        QFETCH(QString, dns);
        StateRig rig;
        // Received and sent bytes differ on purpose of the check: 1536 must appear at the down
        // arrow and 2048 at the up arrow, so mixing them up fails.
        tunnelFoundUp(rig, engine, false, 1536, 2048);
        rig.build();
        QVERIFY(rig.boot());
        const auto list = runChecks(rig);
        QCOMPARE(entry(list, QStringLiteral("터널")), std::optional(DiagnosticEntry{"터널", summary, true}));
        // Put together from the engine's name, the tunnel entry's summary and the traffic.
        // Fmt::bytes formats the expected amounts too, so the number format itself is not pinned
        // here.
        const QString internet = name + QStringLiteral(" 은 PRX(sing-box) 코어를 쓰지 않아 코어 검사를 하지 않습니다 · ") +
                                 summary + QStringLiteral(" · 이 연결로 오간 트래픽 ") + Fmt::bytes(1536) +
                                 QStringLiteral("↓ / ") + Fmt::bytes(2048) + QStringLiteral("↑");
        QCOMPARE(entry(list, QStringLiteral("터널 인터넷")), std::optional(DiagnosticEntry{"터널 인터넷", internet, true}));
        QCOMPARE(entry(list, QStringLiteral("터널 DNS")), std::optional(DiagnosticEntry{"터널 DNS", dns, true}));
        // The test selects no row, so the running engine decides which of these two entries
        // appears: the first for "wide", the second for both names that start with "ikev2".
        QCOMPARE(entry(list, QStringLiteral("WIDE 프로파일")).has_value(), engine == QLatin1String("wide"));
        QCOMPARE(entry(list, QStringLiteral("IKEv2 엔진")).has_value(), engine.startsWith(QLatin1String("ikev2")));
        if (engine == QLatin1String("ikev2-system"))
            QCOMPARE(entry(list, QStringLiteral("IKEv2 엔진"))->ok, false);  // the OS client bypasses the app's rules
        QVERIFY(!entry(list, QStringLiteral("마지막 연결 결과")));
    }

    // The daemon's word on where names go, for engines without a core of their own.
    void tunnelResolverReported_data() {
        QTest::addColumn<QString>("report");  // the host's tunnelDns answer, JSON
        QTest::addColumn<bool>("answers");    // does the system resolver give an address for the test host
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("ok");
        // The servers and in_use are weighed together with the lookup. Servers in use and an
        // address found is ok; servers in use and no address is a failure; servers present but not
        // in use is a leak, which fails although the lookup succeeds.
        QTest::newRow("the tunnel's resolver answers")
            << R"({"servers":["10.8.0.1","10.8.0.2"],"in_use":true})" << true
            << "www.google.com → 203.0.113.7 (터널 리졸버 10.8.0.1, 10.8.0.2)" << true;
        QTest::newRow("the tunnel's resolver is silent")
            << R"({"servers":["10.8.0.1"],"in_use":true})" << false << "실패 · 터널 리졸버(10.8.0.1)가 응답하지 않습니다" << false;
        QTest::newRow("names leak to the system's resolver")
            << R"({"servers":["10.8.0.1"],"in_use":false})" << true
            << "실패 · 이름 조회가 터널 밖 시스템 리졸버로 새고 있습니다 (터널 DNS 10.8.0.1 미적용). VPN 을 다시 연결해 주세요."
            << false;
        // An empty server list is judged before in_use: with nothing to apply, the system's
        // resolver is ok and not a leak.
        QTest::newRow("the tunnel brought no resolver")
            << R"({"servers":[],"in_use":false})" << true << "시스템 리졸버 사용 · 이 VPN 은 DNS 서버를 알려 주지 않았습니다" << true;
        // A null answer carries no report, so the entry falls back to the engine's general wording
        // from tunnelUpWithoutCore.
        QTest::newRow("no report: the OS applies it")
            << "null" << true << "WIDE 엔진 · DNS 는 접속한 OpenVPN 프로필 설정을 그대로 따릅니다(코어 검사 없음)" << true;
    }
    void tunnelResolverReported() {
        QFETCH(QString, report);
        QFETCH(bool, answers);
        QFETCH(QString, detail);
        QFETCH(bool, ok);
        StateRig rig;
        tunnelFoundUp(rig, QStringLiteral("wide"), false);
        // Parsing turns the text null into a JSON null, which is still a reply from the host and
        // differs from a method that is not implemented.
        rig.host->on(QStringLiteral("tunnelDns"), ScriptedHost::value(parseJson(report.toUtf8())));
        rig.build();
        QVERIFY(rig.boot());
        // Without this line the rig's resolver has no address for the host, which is what the row
        // with the silent resolver needs.
        if (answers) rig.resolver->answers.insert(kDnsHost, {QHostAddress(QStringLiteral("203.0.113.7"))});
        QCOMPARE(entry(runChecks(rig), QStringLiteral("터널 DNS")), std::optional(DiagnosticEntry{"터널 DNS", detail, ok}));
    }

    void tunnelCoreAsked_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("internet");
        QTest::addColumn<bool>("internetOk");
        QTest::addColumn<QString>("dns");
        QTest::addColumn<bool>("dnsOk");
        // The two halves enclose the cause in brackets, so the rows below differ in the cause
        // alone.
        const QString fail = QStringLiteral("실패 · 터널이 트래픽을 나르지 못합니다 (");
        const QString again = QStringLiteral("). 다른 연결 방식/서버로 다시 연결해 주세요.");
        QTest::newRow("carries traffic") << "ok" << "정상 · 코어가 프록시를 통해 HTTPS 응답 확인 (123ms)" << true
                                         << "www.google.com → 142.250.1.1 (코어 리졸버)" << true;
        QTest::newRow("core refuses") << "refuse" << fail + "코어 응답 없음" + again << false << "실패 · 코어 응답 없음" << false;
        // The cause joins a readable phrase, the HTTP code and the core's message. The DNS query
        // is a separate request and stays ok here.
        QTest::newRow("core says timeout") << "json500" << fail + "서버 응답이 없습니다 · 응답 500 · timeout" + again << false
                                           << "www.google.com → 142.250.1.1 (코어 리졸버)" << true;
        // The delay request fails with 504 and "deadline", the DNS query with 502 and "connection
        // refused". The internet entry names the DNS cause, the more telling of the two.
        QTest::newRow("dns failure decides the cause")
            << "dns-refused" << fail + "서버 포트가 닫혀 있습니다 · 응답 502 · connection refused" + again << false
            << "실패 · 응답 502 · connection refused" << false;
    }
    void tunnelCoreAsked() {
        QFETCH(QString, setup);
        QFETCH(QString, internet);
        QFETCH(bool, internetOk);
        QFETCH(QString, dns);
        QFETCH(bool, dnsOk);
        ControlStub stub;
        QVERIFY(stub.start());
        stub.setRecords(kDnsHost, QStringLiteral("A"), {{60, QStringLiteral("142.250.1.1"), 1}});
        // The probe finds the core through this static port, so it must be set before the pass
        // runs; the stub has its port after start().
        TunnelSideProbe::setActivePort(stub.port());
        if (setup == QLatin1String("refuse")) stub.setMode(ControlStub::Mode::refuse);
        if (setup == QLatin1String("json500"))
            stub.setOverride(QStringLiteral("/proxies/proxy/delay"), 500, "{\"message\":\"timeout\"}");
        if (setup == QLatin1String("dns-refused")) {
            stub.setOverride(QStringLiteral("/proxies/proxy/delay"), 504, "{\"message\":\"deadline\"}");
            stub.setOverride(QStringLiteral("/dns/query"), 502, "{\"message\":\"connection refused\"}");
        }
        StateRig rig;
        // The engine prx with its core attached is the combination that sends the checks to the
        // control port.
        tunnelFoundUp(rig, QStringLiteral("prx"), true);
        rig.build();
        QVERIFY(rig.boot());
        const auto list = runChecks(rig);
        QCOMPARE(entry(list, QStringLiteral("터널")),
                 std::optional(DiagnosticEntry{"터널", "연결됨 (PRX 엔진 · 규칙 적용)", true}));
        QCOMPARE(entry(list, QStringLiteral("터널 인터넷")), std::optional(DiagnosticEntry{"터널 인터넷", internet, internetOk}));
        QCOMPARE(entry(list, QStringLiteral("터널 DNS")), std::optional(DiagnosticEntry{"터널 DNS", dns, dnsOk}));
        // With refused connections there is no request to look at. In the other setups the delay
        // request comes first, with a timeout of 4000 ms, and the DNS query second.
        if (setup != QLatin1String("refuse")) {
            QCOMPARE(stub.requests.value(0).path, QStringLiteral("/proxies/proxy/delay"));
            QCOMPARE(stub.requests.value(0).query.queryItemValue(QStringLiteral("timeout")), QStringLiteral("4000"));
            QCOMPARE(stub.requests.value(1).query.queryItemValue(QStringLiteral("name")), kDnsHost);
        }
    }

    // A restarted window has lost the secret it drew for the document; the host names the running core's.
    void coreOfAnEarlierRunIsAskedWithItsOwnSecret() {
        const QString secret = QStringLiteral("0123456789abcdef0123456789abcdef");
        ControlStub stub;
        QVERIFY(stub.start());
        stub.setSecret(secret);
        stub.setRecords(kDnsHost, QStringLiteral("A"), {{60, QStringLiteral("142.250.1.1"), 1}});
        // The port is not set to the stub's and the secret is empty, as in a freshly started
        // process. The checks can reach the stub only if the controller takes both values from the
        // host's status.
        TunnelSideProbe::setActivePort(19090);
        TunnelSideProbe::setActiveSecret(QString());
        StateRig rig;
        Json up = ScriptedHost::statusMap(QStringLiteral("connected"), QStringLiteral("연결됨"), QStringLiteral("prx"), true, 0, 0,
                                          QDateTime::currentMSecsSinceEpoch());
        // These two fields come with the status of the running core and have to win over the
        // static values set above.
        up["control_port"] = stub.port();
        up["control_secret"] = secret.toStdString();
        rig.host->on(QStringLiteral("status"), ScriptedHost::value(up));
        rig.build();
        QVERIFY(rig.boot());
        const auto list = runChecks(rig);
        // cleanup() resets the port but not the secret. It is cleared ahead of the checks below,
        // because a failing QVERIFY returns from the function at once.
        TunnelSideProbe::setActiveSecret(QString());
        const auto internet = entry(list, QStringLiteral("터널 인터넷"));
        QVERIFY(internet);
        // Only the start of the text is compared, which leaves the measured milliseconds open.
        QVERIFY2(internet->ok && internet->detail.startsWith(QStringLiteral("정상 · 코어가 프록시를 통해 HTTPS 응답 확인 (")),
                 qPrintable(internet->detail));
        QCOMPARE(entry(list, QStringLiteral("터널 DNS")),
                 std::optional(DiagnosticEntry{"터널 DNS", "www.google.com → 142.250.1.1 (코어 리졸버)", true}));
        QVERIFY(!stub.requests.isEmpty());
    }

    void coreProbeAvailability_data() {
        QTest::addColumn<bool>("up");
        QTest::addColumn<bool>("core");
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("expected");
        QTest::newRow("prx") << true << true << "prx" << true;
        // The engine name is trimmed before it is compared, so blanks around it change nothing.
        QTest::newRow("userspace ikev2, blanks") << true << true << " ikev2-userspace " << true;
        // An empty name does not rule the core out: with the tunnel up and a core attached, the
        // probe is available unless the name is one of the engines below that have no such core.
        QTest::newRow("no engine") << true << true << "" << true;
        QTest::newRow("wide") << true << true << "wide" << false;
        QTest::newRow("system ikev2") << true << true << "ikev2-system" << false;
        QTest::newRow("no core") << true << false << "prx" << false;
        QTest::newRow("down") << false << true << "prx" << false;
    }
    void coreProbeAvailability() {
        QFETCH(bool, up);
        QFETCH(bool, core);
        QFETCH(QString, engine);
        QFETCH(bool, expected);
        QCOMPARE(AppState::coreProbeAvailable(up, core, engine), expected);
    }

    void wideProfile_data() {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("check");  // the host's answer; "notimpl" for none
        QTest::addColumn<QString>("words");  // the host's wideDiagnostics answer
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("ok");
        const QString none = QStringLiteral("없음 · 연결하면 서버에서 새 프로파일(.ovpn)을 받습니다");
        // A profile of blanks counts as no profile. The host's "ok" is scripted all the same and
        // must not turn the entry into a pass.
        QTest::newRow("no profile") << "  " << "ok" << "" << none << false;
        // The host's own words go on a second line of the detail, even when there is no profile to
        // check.
        QTest::newRow("no profile, core words") << "" << "ok" << "openvpn 2.6" << none + "\nopenvpn 2.6" << false;
        // The answer is trimmed before it is shown, and a non-empty answer that reports no error
        // makes the entry ok.
        QTest::newRow("checked") << "client\nremote x" << " 3 directives " << "openvpn 2.6" << "3 directives\nopenvpn 2.6" << true;
        // An answer that begins with "error" is shown as it is but sets the flag to false.
        QTest::newRow("host finds an error") << "client" << "error: no remote" << "" << "error: no remote" << false;
        QTest::newRow("empty answer") << "client" << "" << "" << "확인 불가" << false;
        // The detail carries the channel's message for a method without a handler. The scripted
        // words "x" are not added to it.
        QTest::newRow("not on this host") << "client" << "notimpl" << "x"
                                          << "확인 불가 · No implementation found for method wideProfileCheck on channel tovar/vpn"
                                          << false;
    }
    void wideProfile() {
        QFETCH(QString, profile);
        QFETCH(QString, check);
        QFETCH(QString, words);
        QFETCH(QString, detail);
        QFETCH(bool, ok);
        StateRig rig;
        if (check != QLatin1String("notimpl"))
            rig.host->on(QStringLiteral("wideProfileCheck"), ScriptedHost::value(check.toStdString()));
        rig.host->on(QStringLiteral("wideDiagnostics"), ScriptedHost::value(words.toStdString()));
        rig.build();
        QVERIFY(rig.boot());
        // No tunnel is up in this test; selecting an OpenVPN row is enough to bring the profile
        // check into the pass.
        select(rig, row(ServerProtocol::openvpn, profile));
        const auto list = runChecks(rig);
        QCOMPARE(entry(list, QStringLiteral("WIDE 프로파일")), std::optional(DiagnosticEntry{"WIDE 프로파일", detail, ok}));
        QVERIFY(!entry(list, QStringLiteral("IKEv2 엔진")));
        // The host must receive the trimmed profile and no further arguments, since the whole JSON
        // object is compared. The rows left out are those where no check is asked for or no
        // handler is there to record it.
        if (!profile.trimmed().isEmpty() && check != QLatin1String("notimpl"))
            QCOMPARE(rig.host->lastArguments(QStringLiteral("wideProfileCheck")),
                     (Json{{"profile", profile.trimmed().toStdString()}}));
        // A detail over several lines continues on the report's next lines.
        if (detail.contains(QLatin1Char('\n')))
            QVERIFY(rig.state->diagnosticsReport().contains(QStringLiteral("X WIDE 프로파일: ") + detail + QLatin1Char('\n')) ||
                    rig.state->diagnosticsReport().contains(QStringLiteral("O WIDE 프로파일: ") + detail + QLatin1Char('\n')));
    }

    void ikev2Engines_data() {
        QTest::addColumn<QString>("capabilities");  // JSON answer; "error" or "notimpl"
        QTest::addColumn<QString>("failure");       // answer of ikev2Failure; empty: not implemented
        QTest::addColumn<QString>("detail");
        // ikev2_userspace decides the first part of the detail: false gives none, true gives
        // included, a null answer gives unknown, and an error or a missing method gives not
        // checkable.
        QTest::newRow("this host") << R"({"ikev2":true,"ikev2_userspace":false,"wide":true,"prx":true})" << ""
                                   << "우회 엔진 없음 · 현재 연결 안 됨";
        // The reason, the certificate and the last failure are appended in that order when
        // present, with the failure trimmed first.
        QTest::newRow("everything known")
            << R"({"ikev2_userspace":true,"ikev2_userspace_reason":"내장 엔진","ikev2_cert":"ISRG Root X1"})" << " 협상 실패 "
            << "우회 엔진 포함됨 · 현재 연결 안 됨 · 내장 엔진 · 인증서 ISRG Root X1 · 우회 엔진 실패: 협상 실패";
        QTest::newRow("null answer") << "null" << "" << "우회 엔진 알 수 없음 · 현재 연결 안 됨";
        QTest::newRow("error reply") << "error" << "" << "우회 엔진 확인 불가 · 현재 연결 안 됨";
        // A failure made of blanks counts as none, so nothing is appended.
        QTest::newRow("not implemented") << "notimpl" << "   " << "우회 엔진 확인 불가 · 현재 연결 안 됨";
    }
    void ikev2Engines() {
        QFETCH(QString, capabilities);
        QFETCH(QString, failure);
        QFETCH(QString, detail);
        StateRig rig;
        rig.build();
        QVERIFY(rig.boot());
        // Scripted after start-up: the engine's own capabilities call is not under test.
        if (capabilities == QLatin1String("error"))
            rig.host->on(QStringLiteral("capabilities"), ScriptedHost::error(QStringLiteral("x"), QStringLiteral("거부")));
        else if (capabilities == QLatin1String("notimpl"))
            rig.host->on(QStringLiteral("capabilities"), ScriptedHost::notImplemented());
        else
            rig.host->on(QStringLiteral("capabilities"), ScriptedHost::value(parseJson(capabilities)));
        // An empty column leaves the method without a reply, so that the case of a host that does
        // not know it is covered too.
        if (!failure.isEmpty()) rig.host->on(QStringLiteral("ikev2Failure"), ScriptedHost::value(failure.toStdString()));
        select(rig, row(ServerProtocol::ikev2));
        const auto list = runChecks(rig);
        // The flag is true in every row: with no IKEv2 tunnel up, the entry informs and does not
        // judge.
        QCOMPARE(entry(list, QStringLiteral("IKEv2 엔진")), std::optional(DiagnosticEntry{"IKEv2 엔진", detail, true}));
        QVERIFY(!entry(list, QStringLiteral("WIDE 프로파일")));
    }

    void startupJournal_data() {
        QTest::addColumn<QString>("journal");  // "notimpl" for none
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("ok");
        QStringList ten;
        for (int i = 1; i <= 10; ++i) ten << QStringLiteral("line %1").arg(i);
        QTest::newRow("not on this host") << "notimpl" << "이 플랫폼에서는 제공하지 않습니다" << true;
        QTest::newRow("blank") << " \n " << "기록 없음" << true;
        // The entry shows the last six of the ten lines, 5 to 10, joined with slashes. The journal
        // itself keeps all ten.
        QTest::newRow("ten lines, last six") << ten.join('\n') + "\n"
                                             << "정상 · line 5 / line 6 / line 7 / line 8 / line 9 / line 10" << true;
        // The heading of the crash record turns the flag to false. With three lines in total,
        // nothing is cut.
        QTest::newRow("crash") << "start\n== 마지막 비정상 종료 ==\nsignal 11"
                               << "비정상 종료 기록 있음 · start / == 마지막 비정상 종료 == / signal 11" << false;
    }
    void startupJournal() {
        QFETCH(QString, journal);
        QFETCH(QString, detail);
        QFETCH(bool, ok);
        StateRig rig;
        // A second scripted host on the same messenger, for the system channel. It has to stay in
        // scope while the pass runs, as it answers bootLog.
        ScriptedHost system(&rig.messenger, *rig.clock, QStringLiteral("tovar/system"));
        if (journal != QLatin1String("notimpl")) system.on(QStringLiteral("bootLog"), ScriptedHost::value(journal.toStdString()));
        rig.build();
        QVERIFY(rig.boot());
        const auto list = runChecks(rig);
        // The start-up record is the last entry. On an empty list the index is -1, for which
        // value() gives an empty entry and the comparison fails.
        QCOMPARE(list.value(list.size() - 1), (DiagnosticEntry{"시작 기록", detail, ok}));
        // startupJournal() holds the whole trimmed text, not the six lines of the entry, and the
        // report's last section prints it in full.
        const QString kept = journal == QLatin1String("notimpl") ? QString() : journal.trimmed();
        QCOMPARE(rig.state->startupJournal(), kept);
        const QString report = rig.state->diagnosticsReport();
        if (kept.isEmpty())
            QVERIFY(!report.contains(QStringLiteral("[기기 시작·크래시 기록]")));
        else
            QVERIFY(report.endsWith(QStringLiteral("\n\n[기기 시작·크래시 기록]\n") + kept + QLatin1Char('\n')));
    }

    void journalSurvivesABlankAnswer() {
        StateRig rig;
        ScriptedHost system(&rig.messenger, *rig.clock, QStringLiteral("tovar/system"));
        // One reply for each pass: the first brings a journal, the second is blank. The entry
        // follows the latest answer, while the stored journal keeps the earlier text.
        system.on(QStringLiteral("bootLog"), {ScriptedHost::value("boot ok"), ScriptedHost::value("")});
        rig.build();
        QVERIFY(rig.boot());
        runChecks(rig);
        const auto second = runChecks(rig);
        QCOMPARE(second.value(second.size() - 1).detail, QStringLiteral("기록 없음"));
        QCOMPARE(rig.state->startupJournal(), QStringLiteral("boot ok"));
    }

    void silentHostDoesNotHoldTheCheck() {
        StateRig rig;
        ScriptedHost system(&rig.messenger, *rig.clock, QStringLiteral("tovar/system"));
        system.on(QStringLiteral("bootLog"), ScriptedHost::silent());
        rig.build();
        QVERIFY(rig.boot());
        auto run = pending(rig.state->runDiagnostics());
        // The request must be on its way before the clock moves, or the 6 s would pass before its
        // time limit had begun.
        QTRY_COMPARE(system.count(QStringLiteral("bootLog")), 1);
        rig.clock->advance(6s);
        QVERIFY(run.wait());
        QVERIFY(!rig.state->diagnosing());
        // A host that does not answer in time is reported like one without the method.
        QCOMPARE(rig.state->diagnostics().value(rig.state->diagnostics().size() - 1).detail,
                 QStringLiteral("이 플랫폼에서는 제공하지 않습니다"));
    }

    // A password may be an ordinary word: only where it stands as a value of its own is it masked.
    void passwordMaskedOnlyStandingAlone_data() {
        QTest::addColumn<QString>("password");
        // "http" occurs in the report as "HTTP 200" and "star" as part of "start". Masking every
        // occurrence without regard to case or word limits would damage both.
        QTest::newRow("a word in another case") << "http";
        QTest::newRow("inside a word") << "star";
    }
    void passwordMaskedOnlyStandingAlone() {
        QFETCH(QString, password);
        StateRig rig;
        QVERIFY(rig.startService());
        rig.storeSession();
        // Stored before build(), so that the controller loads the credentials at start-up; the
        // test confirms this with hasSavedCredentials() before it relies on the masking.
        rig.secure->items.insert(QStringLiteral("tovar.kesto.auto_login.pass"), password);
        ScriptedHost system(&rig.messenger, *rig.clock, QStringLiteral("tovar/system"));
        system.on(QStringLiteral("bootLog"),
                  ScriptedHost::value(("start\nunlock " + password + "\nkey=" + password + ";\n").toStdString()));
        rig.build();
        QVERIFY(rig.boot());
        QTRY_VERIFY(!rig.state->refreshingServers());
        QVERIFY(rig.state->hasSavedCredentials());
        runChecks(rig);
        const QString report = rig.state->diagnosticsReport();
        QVERIFY2(report.contains(QStringLiteral("O 서버 목록: HTTP 200\n")), qPrintable(report));
        // "start" keeps its letters even when the password is "star", while the same word standing
        // alone is masked.
        QVERIFY2(report.contains(QStringLiteral("[기기 시작·크래시 기록]\nstart\nunlock ***\nkey=***;")), qPrintable(report));
        // The shortened journal in the entry has to be masked as well as the full one below the
        // heading.
        QVERIFY2(report.contains(QStringLiteral("정상 · start / unlock *** / key=***;")), qPrintable(report));
        rig.settle();
    }

    // A signed-in, connected controller whose grant carried a pre-shared key, a
    // password and a node id; the host and the journal quote them back.
    void reportKeepsSecretsOut() {
        StateRig rig;
        // Has the service put the node id into its IKEv2 grant, so that the connected row carries
        // it as clientUuid.
        QVERIFY2(rig.startService({QStringLiteral("--grant"), QStringLiteral("ikev2.client_uuid=") + kNodeUuid}),
                 qPrintable(rig.error()));
        rig.storeSession();
        rig.host->on(QStringLiteral("prepare"), ScriptedHost::value(true));
        rig.host->on(QStringLiteral("startIkev2"), ScriptedHost::status(QStringLiteral("connected"), {}, QStringLiteral("ikev2-system")));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected"), {}, QStringLiteral("ikev2-system")));
        rig.build();
        QVERIFY(rig.boot());
        QTRY_VERIFY(rig.state->servers().size() >= 14);
        std::optional<VpnServer> ike;
        // The loop goes on after a match, so the last Korean IKEv2 row is taken.
        for (const auto& s : rig.state->servers())
            if (s.protocol == ServerProtocol::ikev2 && s.region == QLatin1String("KR")) ike = s;
        QVERIFY(ike);
        auto connect = pending(rig.state->connectTo(*ike));
        QVERIFY(rig.drive(connect, 250ms, 2000));
        QVERIFY2(rig.state->status().isUp(), qPrintable(rig.state->lastErrorText()));

        // Copied after the connect, because the keys and the password come with the grant; the
        // values checked below are therefore known to have reached the selected row.
        const VpnServer held = *rig.state->selectedServer();
        const QString token = rig.api->token().value_or(QString());
        const QString password = rig.demo.password();
        QCOMPARE(held.presharedKey, std::optional<QString>(QStringLiteral("ike-kr-psk-2025")));
        QCOMPARE(held.xauthPassword, std::optional<QString>(QStringLiteral("ike-kr-pass-2025")));
        QCOMPARE(held.clientUuid, std::optional<QString>(kNodeUuid));
        // contains() is true for an empty string, so the last loop means something only if the
        // token is a real value.
        QVERIFY(token.size() > 8);

        // Set up after the connect, as the journal is to quote a token and keys that exist only by
        // then.
        ScriptedHost system(&rig.messenger, *rig.clock, QStringLiteral("tovar/system"));
        system.on(QStringLiteral("bootLog"),
                  ScriptedHost::value(("start\nauth " + token + " " + password + "\npsk " + *held.presharedKey + "\nnode " +
                                       kNodeUuid.toUpper())
                                          .toStdString()));
        rig.host->on(QStringLiteral("ikev2Failure"), ScriptedHost::value(("xauth " + *held.xauthPassword).toStdString()));
        auto run = pending(rig.state->runDiagnostics());
        QVERIFY(rig.drive(run, 100ms, 2000));

        const QString report = rig.state->diagnosticsReport();
        // Masking must leave the useful facts readable: the sign-in, the account name, the
        // server's name and the HTTP status.
        QVERIFY(report.contains(QStringLiteral("O 로그인: 로그인됨")));
        QVERIFY(report.contains(QStringLiteral("계정: ") + rig.demo.username()));
        QVERIFY(report.contains(QStringLiteral("서버: ") + held.name + QStringLiteral(" (IKEv2)")));
        QVERIFY(report.contains(QStringLiteral("O 서버 목록: HTTP 200")));
        QVERIFY(report.contains(QStringLiteral("우회 엔진 실패: xauth ***")));
        QVERIFY(report.contains(QStringLiteral("[기기 시작·크래시 기록]")));
        // Searches without regard to case, which also catches the upper-case node id from the
        // journal.
        for (const QString& secret : {token, password, *held.presharedKey, *held.xauthPassword, kNodeUuid})
            QVERIFY2(!report.contains(secret, Qt::CaseInsensitive), qPrintable(secret));
        // The entries are shown on their own as well, so they must already be masked before the
        // report is built from them.
        for (const auto& e : rig.state->diagnostics()) QVERIFY(!e.detail.contains(*held.presharedKey));
    }
};

TOVAR_TEST(AppStateDiagnosticsTest)
#include "app_state_diagnostics_test.moc"
