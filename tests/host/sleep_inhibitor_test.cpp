/*
 * Checks when the sleep lock is taken and let go as tunnel calls pass through withSleepGuard. A
 * fake bus answers requests with the reading end of a real pipe and keeps the writing end, so a
 * test can see whether the descriptor was truly closed and not just what held() claims. Scripted
 * steps set the phase the fake host replies with, send a call through the guard and note the
 * lock's state. Two further tests use the inhibitor directly, for a late answer and for a machine
 * without a system bus.
 */
#include "host/sleep_inhibitor.h"
#include "support/test_registry.h"

#include <QtTest/QtTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace tovar;
using namespace tovar::test;

namespace {

// Whether the lock handed out with this writing end is still held open by someone.
bool stillHeld(int writeEnd) {
    // A pipe whose reading end is closed reports POLLERR on the writing end, even unasked; while
    // it is open, the empty pipe is writable. The timeout 0 makes this a look without waiting.
    pollfd p{writeEnd, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && !(p.revents & POLLERR);
}

// Hands out a real descriptor per request, at once or when the test says.
class FakeInhibitorBus final : public InhibitorBus {
public:
    void inhibit(QString what, QString who, QString why, QString mode, std::function<void(int)> done) override {
        requests << (what + QLatin1Char('|') + mode);
        (void)who;
        (void)why;
        if (deferred) {
            // Kept for the test to call later, as a slow bus would answer.
            waiting.push_back(std::move(done));
            return;
        }
        done(handOut());
    }
    int handOut() {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return -1;
        given << p[1];  // kept here: it tells whether the other end was closed
        // The reading end now belongs to whoever asked; this class never closes it.
        return p[0];
    }
    ~FakeInhibitorBus() {
        for (int fd : given) ::close(fd);
    }
    QStringList requests;
    QList<int> given;
    bool deferred = false;
    std::vector<std::function<void(int)>> waiting;
};

}  // namespace

class SleepInhibitorTest : public TestCase {
    Q_OBJECT

    // Runs one step through the guard ("method:setting:phase" or "method:phase"); "held" or "free" afterwards.
    static QString step(MethodCallHandler& guard, SleepInhibitor& inhibitor, const QString& what) {
        // "start:on:connecting" splits into method, setting and phase; "status:connected" has no
        // setting, so p.at(1) is read as one just for keepAwake and the start methods.
        const QStringList p = what.split(QLatin1Char(':'));
        QString method = p.at(0) == "ikev2" ? QStringLiteral("startIkev2") : p.at(0);
        Json args = Json::object();
        if (method == "keepAwake") args["on"] = p.at(1) == "on";
        if (method.startsWith("start")) args["keep_awake"] = p.at(1) == "on";
        bool answered = false;
        // The reply has to come during the call itself, because answered is read right after it.
        guard(MethodCall{method, args}, MethodResult([&](MethodResult::Reply) { answered = true; }));
        if (!answered) return QStringLiteral("unanswered");
        return inhibitor.held() ? QStringLiteral("held") : QStringLiteral("free");
    }

private slots:
    // Both lists run in step: expected holds the lock's state after the step at the same place.
    void heldWhileWantedAndATunnelRuns_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("released at disconnect") << QStringList{"start:on:connecting", "status:connected", "stop:idle"}
                                                << QStringList{"held", "held", "free"};
        QTest::newRow("released on error") << QStringList{"start:on:connected", "status:error"} << QStringList{"held", "free"};
        QTest::newRow("released when turned off, taken again when on")
            << QStringList{"start:on:connected", "keepAwake:off", "status:connected", "keepAwake:on"}
            << QStringList{"held", "free", "free", "held"};
        QTest::newRow("never without the setting") << QStringList{"start:off:connected", "status:connected"}
                                                   << QStringList{"free", "free"};
        QTest::newRow("a refused start") << QStringList{"start:on:!"} << QStringList{"free"};
        QTest::newRow("IKEv2 as well") << QStringList{"ikev2:on:connecting", "status:connected", "stop:idle"}
                                       << QStringList{"held", "held", "free"};
        // The daemon gone: the host answers every call with an error.
        QTest::newRow("released when the host answers a poll with an error")
            << QStringList{"start:on:connected", "status:connected", "status:!", "status:!"}
            << QStringList{"held", "held", "free", "free"};
        QTest::newRow("released when a stop fails") << QStringList{"start:on:connected", "stop:!"} << QStringList{"held", "free"};
        QTest::newRow("taken again when the host answers again")
            << QStringList{"start:on:connected", "status:!", "status:connected"} << QStringList{"held", "free", "held"};
        QTest::newRow("a redial holds again") << QStringList{"start:on:connected", "stop:idle", "start:on:connected"}
                                              << QStringList{"held", "free", "held"};
    }
    void heldWhileWantedAndATunnelRuns() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        auto bus = std::make_shared<FakeInhibitorBus>();
        auto inhibitor = std::make_shared<SleepInhibitor>(bus);
        QStringList passed;
        QString nextPhase;
        // The host behind the guard: answers every tunnel call with the phase the step names.
        MethodCallHandler guard = withSleepGuard(
            [&](MethodCall c, MethodResult r) {
                passed << c.method;
                // A step ending in "!" plays a host that cannot be reached; the reply is then an
                // error and carries no phase.
                if (nextPhase == "!") {
                    r.error(QStringLiteral("host_lost"), QStringLiteral("VPN 확장과 연결이 끊어졌습니다. 다시 연결해 주세요."));
                    return;
                }
                Json map = Json::object();
                map["phase"] = nextPhase.toStdString();
                r.success(map);
            },
            inhibitor);
        QStringList got;
        for (const QString& s : steps) {
            // The last field is the phase. For "keepAwake:off" that gives "off", which goes
            // nowhere because the guard answers that call without asking the host.
            nextPhase = s.section(QLatin1Char(':'), -1);
            got << step(guard, *inhibitor, s);
        }
        QCOMPARE(got, expected);
        QVERIFY(!passed.contains("keepAwake"));  // answered by the guard itself
        // One lock covers both sleep and idle, and "block" holds them off rather than delaying
        // them.
        for (const QString& r : bus->requests) QCOMPARE(r, QStringLiteral("sleep:idle|block"));
        // Every lock let go is really closed; at most the one held is open.
        int open = 0;
        // A redial leaves two pipes in given: the first must be closed and the second open, which
        // makes 1.
        for (int fd : bus->given) open += stillHeld(fd) ? 1 : 0;
        QCOMPARE(open, inhibitor->held() ? 1 : 0);
        guard = nullptr;  // holds the inhibitor too
        // With its last owner gone the inhibitor is destroyed, which must close a lock it still
        // held.
        inhibitor.reset();
        for (int fd : bus->given) QVERIFY(!stillHeld(fd));
    }

    void aLockThatComesAfterTheTunnelEndedIsClosed() {
        auto bus = std::make_shared<FakeInhibitorBus>();
        bus->deferred = true;
        SleepInhibitor inhibitor(bus);
        inhibitor.setWanted(true);
        inhibitor.setPhase(QStringLiteral("connecting"));
        inhibitor.setPhase(QStringLiteral("connected"));
        QCOMPARE(bus->requests.size(), 1);  // one request in flight, not one per status
        inhibitor.setPhase(QStringLiteral("idle"));
        // The answer arrives after the phase went idle: the inhibitor must close the descriptor it
        // no longer wants, not keep it.
        bus->waiting.front()(bus->handOut());
        QVERIFY(!inhibitor.held());
        QVERIFY(!stillHeld(bus->given.last()));
    }

    // Uses the real logind bus class. Where a system bus exists the lock could really be granted
    // and held() would be true, so the test is skipped there.
    void noBusMeansNoLockAndNoFuss() {
        // This machine's tests run without a system bus: the request quietly gives nothing.
        if (qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS") || QFile::exists("/run/dbus/system_bus_socket"))
            QSKIP("a system bus is there");
        SleepInhibitor inhibitor(std::make_shared<LogindInhibitorBus>());
        inhibitor.setWanted(true);
        inhibitor.setPhase(QStringLiteral("connected"));
        QVERIFY(!inhibitor.held());
    }
};

TOVAR_TEST(SleepInhibitorTest)
#include "sleep_inhibitor_test.moc"
