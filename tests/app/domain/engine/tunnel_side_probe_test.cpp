/*
 * Exercises two network probes against an in-process control stub: one asks the proxy core over
 * loopback HTTP for a delay, a name lookup or its version, the other fetches a page over the
 * device's own network. A typical test starts a stub, scripts its behaviour, launches the probe's
 * coroutine and spins the event loop until a result arrives, then checks that result and often the
 * request the stub recorded. Time-out tests advance a ManualClock by hand. The first probe's port
 * and secret are static, so they have to be set before a call and reset afterwards.
 */
#include "build_settings.h"
#include "core/async.h"
#include "domain/engine/tunnel_side_probe.h"
#include "domain/split_tunnel/sing_box_config.h"
#include "support/control_stub.h"
#include "support/fake_plugins.h"
#include "support/test_registry.h"

#include <QNetworkAccessManager>
#include <QTcpServer>

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {
// Each call of the returned factory makes a new manager, and the lambda keeps no pointer to it, so
// ownership passes to whoever calls it.
NetworkFactory qtNetwork() {
    return [] { return new QNetworkAccessManager; };
}

template <typename T>
struct Result {
    // Stays empty until the coroutine has finished, which lets a test tell a pending call from one
    // that came back with false or a failure.
    std::optional<T> value;
};
// Bridges a coroutine to plain test code. QCoro tasks start at once, so the call runs up to its
// first suspension and the caller may drop the returned task. The result is written through a raw
// pointer, so out has to stay alive until its value is set; t is taken by value because the
// coroutine frame must own it while suspended.
template <typename T>
QCoro::Task<> into(QCoro::Task<T> t, Result<T>* out) {
    out->value = co_await std::move(t);
}

const QString kSecret = QStringLiteral("00112233445566778899aabbccddeeff");

// A stub on an OS-picked port that the probe is pointed at, with the secret of "the last document".
struct Rig {
    // Declared ahead of probe because members are initialised in declaration order and the probe
    // is built with this clock.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ControlStub stub;
    TunnelSideProbe probe{clock, qtNetwork()};
    // Returns false when the stub cannot listen, leaving the active port and secret as they were.
    // Otherwise both sides get the same secret. The name has two records so that a test can see
    // that resolve reports the first of them.
    bool start() {
        if (!stub.start()) return false;
        stub.setSecret(kSecret);
        stub.setRecords(QStringLiteral("www.google.com"), QStringLiteral("A"),
                        {{60, QStringLiteral("142.250.1.1"), 1}, {60, QStringLiteral("142.250.1.2"), 1}});
        TunnelSideProbe::setActivePort(stub.port());
        TunnelSideProbe::setActiveSecret(kSecret);
        return true;
    }
    TunnelProbeResult checkProxy(Ms timeout = 4s) { return wait(probe.checkProxy(timeout)); }
    TunnelProbeResult resolve(const QString& name) { return wait(probe.resolve(name)); }
    // Spins the event loop so that network replies can be delivered while the test waits. The 5000
    // ms are real time, not ManualClock time; when they run out the caller gets a
    // default-constructed T, which for bool is false.
    template <typename T>
    T wait(QCoro::Task<T> t) {
        Result<T> r;
        into(std::move(t), &r);
        if (!QTest::qWaitFor([&] { return r.value.has_value(); }, 5000)) return T{};
        return *r.value;
    }
};

QByteArray hundredChars() { return QByteArray(100, 'x'); }
}  // namespace

class TunnelSideProbeTest : public test::TestCase {
    Q_OBJECT
private slots:
    // Qt Test runs this after each test function and each data row. Without the reset, the stale
    // secret of one row or the port of a stub that has gone would carry over into the next test.
    void cleanup() {
        TunnelSideProbe::setActivePort(19090);
        TunnelSideProbe::setActiveSecret(QString());
    }

    void delayThroughTheProxy() {
        Rig rig;
        QVERIFY(rig.start());
        rig.stub.delayMs = 87;
        const TunnelProbeResult r = rig.checkProxy();
        QCOMPARE(r, (TunnelProbeResult{true, 87, QString()}));
        QCOMPARE(r.toString(), QStringLiteral("정상 (87ms)"));
        // The last recorded request shows what was really sent: the 4 s default of Rig::checkProxy
        // goes out as 4000 milliseconds, and the test address is compared decoded because a URL
        // inside a query value may be percent-escaped.
        const auto& req = rig.stub.requests.last();
        QCOMPARE(req.path, QStringLiteral("/proxies/proxy/delay"));
        QCOMPARE(req.query.queryItemValue(QStringLiteral("timeout")), QStringLiteral("4000"));
        QCOMPARE(req.query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded), QString::fromUtf8(settings::kTestUrl204));
        QCOMPARE(req.headers.value("authorization"), QByteArray("Bearer ") + kSecret.toUtf8());
        QCOMPARE(req.headers.value("host"), QByteArray("127.0.0.1:") + QByteArray::number(rig.stub.port()));
    }

    // A delay that no qint64 can hold is an unreadable answer, not a conversion out of range.
    void delayAnswers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("delay");  // -1: unreadable
        QTest::newRow("whole") << QByteArray("{\"delay\":42}") << qint64(42);
        // The fraction is cut off, not rounded: 12.7 gives 12, not 13.
        QTest::newRow("fraction") << QByteArray("{\"delay\":12.7}") << qint64(12);
        // 1e300 lies far above the qint64 ceiling of about 9.2e18, and in C++ casting such a
        // double is undefined behaviour, so the range has to be tested before the cast.
        QTest::newRow("huge float") << QByteArray("{\"delay\":1e300}") << qint64(-1);
        QTest::newRow("huge negative float") << QByteArray("{\"delay\":-1e300}") << qint64(-1);
        QTest::newRow("text") << QByteArray("{\"delay\":\"5\"}") << qint64(-1);
        QTest::newRow("deep") << QByteArray(2000, '[') << qint64(-1);
    }
    void delayAnswers() {
        QFETCH(QByteArray, body);
        QFETCH(qint64, delay);
        // An empty optional becomes -1, the table's marker for an unreadable body.
        QCOMPARE(TunnelSideProbe::delayIn(body).value_or(-1), delay);
    }

    // A failed status reads as the status, a separator and the trimmed message of the body. A
    // plain text body is cut to 60 characters plus an ellipsis, so 100 x's end as 60, and a body
    // of nothing but white space drops the separator too. A 200 whose body yields no delay is
    // reported as unreadable instead.
    void delayFailures_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("detail");
        QTest::newRow("core deadline") << "timeout" << "응답 504 · Timeout";
        QTest::newRow("core error") << "error" << "응답 503 · An error occurred in the delay test";
        QTest::newRow("stale secret") << "secret" << "응답 401 · Unauthorized";
        QTest::newRow("message of a JSON body") << "json500" << "응답 500 · timeout";
        QTest::newRow("long text body is cut") << "text500" << QStringLiteral("응답 500 · ") + QString(60, 'x') + QStringLiteral("…");
        QTest::newRow("empty body") << "empty502" << "응답 502";
        QTest::newRow("answer without a delay") << "nodelay" << "응답 해석 실패";
        QTest::newRow("answer that is not JSON") << "garbage" << "응답 해석 실패";
    }
    void delayFailures() {
        QFETCH(QString, setup);
        QFETCH(QString, detail);
        Rig rig;
        QVERIFY(rig.start());
        const QString path = QStringLiteral("/proxies/proxy/delay");
        if (setup == QLatin1String("timeout")) rig.stub.delayOutcome = ControlStub::DelayOutcome::timeout;
        if (setup == QLatin1String("error")) rig.stub.delayOutcome = ControlStub::DelayOutcome::error;
        // Changes the probe's side alone. The stub still expects kSecret, hence the 401.
        if (setup == QLatin1String("secret")) TunnelSideProbe::setActiveSecret(QStringLiteral("stale"));
        if (setup == QLatin1String("json500")) rig.stub.setOverride(path, 500, "{\"message\":\" timeout \"}\n");
        if (setup == QLatin1String("text500")) rig.stub.setOverride(path, 500, hundredChars(), "text/plain");
        if (setup == QLatin1String("empty502")) rig.stub.setOverride(path, 502, "  \n");
        // The delay is a JSON string here, and it must not be converted to the number 87.
        if (setup == QLatin1String("nodelay")) rig.stub.setOverride(path, 200, "{\"delay\":\"87\"}\n");
        if (setup == QLatin1String("garbage")) rig.stub.setOverride(path, 200, "<html>", "text/html");
        const TunnelProbeResult r = rig.checkProxy();
        QVERIFY(!r.ok);
        QCOMPARE(r.detail, detail);
        QCOMPARE(r.toString(), detail);
    }

    // With no HTTP answer there is no status to show, so the delay and the lookup report the same
    // fixed text, while isReachable reduces the failure to false.
    void refusingCoreAnswersNothing() {
        Rig rig;
        QVERIFY(rig.start());
        rig.stub.setMode(ControlStub::Mode::refuse);
        QCOMPARE(rig.checkProxy().detail, QStringLiteral("코어 응답 없음"));
        QCOMPARE(rig.resolve(QStringLiteral("www.google.com")).detail, QStringLiteral("코어 응답 없음"));
        QCOMPARE(rig.wait(rig.probe.isReachable()), false);
    }

    // The limits follow from each call's own time-out plus the extra second: the default delay
    // check allows 4 s and so ends at 5000 ms, an explicit 1 s ends at 2000, a lookup ends at 6000
    // and the version request at 2000.
    void stallingCoreTimesOutOnTheClock_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("limitMs");
        // The answer's head is waited for the time-out plus one second.
        QTest::newRow("delay, default time-out") << "delay" << 5000;
        QTest::newRow("delay, 1 s time-out") << "delay1s" << 2000;
        QTest::newRow("dns") << "dns" << 6000;
        QTest::newRow("version") << "version" << 2000;
    }
    void stallingCoreTimesOutOnTheClock() {
        QFETCH(QString, call);
        QFETCH(int, limitMs);
        Rig rig;
        QVERIFY(rig.start());
        rig.stub.setMode(ControlStub::Mode::stall);
        Result<TunnelProbeResult> r;
        Result<bool> reachable;
        if (call == QLatin1String("delay")) into(rig.probe.checkProxy(), &r);
        if (call == QLatin1String("delay1s")) into(rig.probe.checkProxy(1s), &r);
        if (call == QLatin1String("dns")) into(rig.probe.resolve(QStringLiteral("www.google.com")), &r);
        if (call == QLatin1String("version")) into(rig.probe.isReachable(), &reachable);
        // The request must have reached the stub before the clock moves; otherwise the advance
        // could come before the probe is waiting for the answer, and the limit would be measured
        // from the wrong moment.
        QTRY_COMPARE(rig.stub.requests.size(), 1);
        rig.clock->advance(Ms(limitMs - 1));
        ManualClock::drain();
        // Both are optionals, so this asks whether an answer exists at all, not whether reachable
        // holds false. One millisecond before the limit the call must still be pending.
        QVERIFY(!r.value && !reachable.value);
        rig.clock->advance(1ms);
        if (call == QLatin1String("version")) {
            QTRY_VERIFY(reachable.value.has_value());
            QCOMPARE(*reachable.value, false);
        } else {
            QTRY_VERIFY(r.value.has_value());
            QCOMPARE(r.value->detail, QStringLiteral("시간 초과"));
        }
        // A finished call has to take its timer with it; one left behind would still be counted
        // here.
        QCOMPARE(rig.clock->pendingTimers(), 0);
    }

    // An empty override leaves the stub's own records in charge. Entries that are not objects or
    // have no usable data are passed over until one has an address, so [1, "a", {data}] still
    // succeeds. Valid JSON of the wrong shape counts as no answer, while text that cannot be
    // parsed gets its own message.
    void resolvesThroughTheCore_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("override");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("detail");
        QTest::newRow("first address") << "www.google.com" << QByteArray() << true << "142.250.1.1";
        QTest::newRow("NXDOMAIN") << "nope.example" << QByteArray() << false << "응답 없음";
        QTest::newRow("transport error") << "broken.example" << QByteArray() << false << "응답 500 · dial udp: i/o timeout";
        QTest::newRow("answers without data") << "x" << QByteArray(R"({"Answer":[{"TTL":1},null,{"data":null}],"Status":0})")
                                              << false << "응답 없음";
        QTest::newRow("non-object answers skipped") << "x" << QByteArray(R"({"Answer":[1,"a",{"data":"10.0.0.9"}]})")
                                                    << true << "10.0.0.9";
        QTest::newRow("body not an object") << "x" << QByteArray("[]") << false << "응답 없음";
        QTest::newRow("body not JSON") << "x" << QByteArray("{oops") << false << "응답 해석 실패";
    }
    void resolvesThroughTheCore() {
        QFETCH(QString, name);
        QFETCH(QByteArray, override);
        QFETCH(bool, ok);
        QFETCH(QString, detail);
        Rig rig;
        QVERIFY(rig.start());
        rig.stub.setTransportError(QStringLiteral("broken.example"), QStringLiteral("dial udp: i/o timeout"));
        if (!override.isEmpty()) rig.stub.setOverride(QStringLiteral("/dns/query"), 200, override);
        const TunnelProbeResult r = rig.resolve(name);
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.detail, detail);
        QCOMPARE(r.toString(), ok ? QStringLiteral("정상") : detail);
        const auto& q = rig.stub.requests.last().query;
        QCOMPARE(q.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded), name);
        QCOMPARE(q.queryItemValue(QStringLiteral("type")), QStringLiteral("A"));
    }

    void queryValuesReachTheCoreUnchanged() {
        Rig rig;
        QVERIFY(rig.start());
        // Sent unescaped, the & would end the name at a+b and add a second type item, and
        // allQueryItemValues would list AAAA beside A.
        const QString odd = QStringLiteral("a+b&type=AAAA.example");
        rig.resolve(odd);
        const auto& q = rig.stub.requests.last().query;
        QCOMPARE(q.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded), odd);
        QCOMPARE(q.allQueryItemValues(QStringLiteral("type")), QStringList{"A"});
    }

    void reachableOnlyWithA200() {
        Rig rig;
        QVERIFY(rig.start());
        QCOMPARE(rig.wait(rig.probe.isReachable()), true);
        // The core still answers after this, but with a status other than 200, and that must count
        // as unreachable.
        TunnelSideProbe::setActiveSecret(QString());
        QCOMPARE(rig.wait(rig.probe.isReachable()), false);  // 401
    }

    // Nothing here calls setActivePort: reserving a port through the config builder is what points
    // the probe at it, so the stub has to listen on exactly that port.
    void probeFollowsTheReservedPort() {
        const int port = runSync(SingBoxConfigBuilder::reserveClashPort());
        ControlStub stub;
        // Another process can grab the port between the reservation and this call, which says
        // nothing about the probe, so the test is skipped and not failed.
        if (!stub.start(quint16(port))) QSKIP("the reserved port was taken in between");
        auto clock = std::make_shared<ManualClock>();
        TunnelSideProbe probe(clock, qtNetwork());
        Result<bool> r;
        into(probe.isReachable(), &r);
        QTRY_VERIFY(r.value.has_value());
        QVERIFY(*r.value);
        QCOMPARE(probe.uri(QStringLiteral("/version")).toString(),
                 QStringLiteral("http://127.0.0.1:%1/version").arg(port));
    }
};

// Covers the probe that resolves a host name itself and then requests a page from the address
// found. FakeResolver maps the name to loopback, where the stub plays the portal, so no real
// network is involved.
class PlatformTunnelProbeTest : public test::TestCase {
    Q_OBJECT
private slots:
    // A status of 0 is this table's marker for a portal that refuses connections. Both 200 and 302
    // count as reachable, 500 does not.
    void devicesOwnNetwork_data() {
        QTest::addColumn<bool>("resolves");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("expected");
        QTest::newRow("page served") << true << 200 << true;
        QTest::newRow("portal redirect counts as reachable") << true << 302 << true;
        QTest::newRow("server error") << true << 500 << false;
        QTest::newRow("host does not resolve") << false << 200 << false;
        QTest::newRow("nothing listens") << true << 0 << false;
    }
    void devicesOwnNetwork() {
        QFETCH(bool, resolves);
        QFETCH(int, status);
        QFETCH(bool, expected);
        ControlStub portal;
        QVERIFY(portal.start());
        portal.setOverride(QStringLiteral("/hotspot-detect.html"), status, "<HTML>Success</HTML>", "text/html");
        if (status == 0) portal.setMode(ControlStub::Mode::refuse);
        auto resolver = std::make_shared<FakeResolver>();
        if (resolves) resolver->answers.insert(QStringLiteral("captive.test"), {QHostAddress(QHostAddress::LocalHost)});
        auto clock = std::make_shared<ManualClock>();
        PlatformTunnelProbe probe(clock, resolver, qtNetwork(), QStringLiteral("captive.test"), portal.port());
        Result<bool> r;
        into(probe.run(), &r);
        QTRY_VERIFY(r.value.has_value());
        QCOMPARE(*r.value, expected);
        // The name is looked up exactly once, also when the lookup or the request then fails.
        QCOMPARE(resolver->lookups, QStringList{"captive.test"});
        // The request goes to the resolved address but must still name the host. Rows without a
        // lookup result or a listener are left out, since last() on an empty list is not allowed.
        if (status > 0 && resolves)
            QCOMPARE(portal.requests.last().headers.value("host"),
                     QByteArray("captive.test:") + QByteArray::number(portal.port()));
    }

    void stalledPortalTimesOut() {
        ControlStub portal;
        QVERIFY(portal.start());
        portal.setMode(ControlStub::Mode::stall);
        auto resolver = std::make_shared<FakeResolver>();
        resolver->answers.insert(QStringLiteral("captive.test"), {QHostAddress(QHostAddress::LocalHost)});
        auto clock = std::make_shared<ManualClock>();
        PlatformTunnelProbe probe(clock, resolver, qtNetwork(), QStringLiteral("captive.test"), portal.port());
        Result<bool> r;
        into(probe.run(), &r);
        QTRY_COMPARE(portal.requests.size(), 1);
        // The limit is 6000 ms: still pending at 5999, finished with false one millisecond later.
        clock->advance(5999ms);
        ManualClock::drain();
        QVERIFY(!r.value);
        clock->advance(1ms);
        QTRY_VERIFY(r.value.has_value());
        QCOMPARE(*r.value, false);
    }
};

// Classes with Q_OBJECT in a .cpp need the .moc include at the end of the file; it must stay below
// them because the generated code uses their definitions.
TOVAR_TEST(TunnelSideProbeTest)
TOVAR_TEST(PlatformTunnelProbeTest)
#include "tunnel_side_probe_test.moc"
