/*
 * Measures connection times against real loopback sockets while a hand-moved clock supplies the
 * time, so exact millisecond values can be compared. A listener with a full queue keeps handshakes
 * open for as long as a test wants, an ordinary listening server accepts at once, and a port just
 * closed refuses. Socket events arrive in real time and time-outs in clock time, so the tests
 * alternate between advancing the clock and turning the event loop.
 */
#include "core/async.h"
#include "services/latency_probe.h"
#include "support/test_registry.h"

#include <QTcpServer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tovar;
using namespace std::chrono_literals;

namespace {

// A loopback listener whose accept queue is full: further handshakes never
// complete (the kernel drops their SYNs) until accept() makes room.
class StalledListener {
public:
    // Binds to port 0, lets the system choose, and reads the choice back with getsockname. Any
    // failing step leaves ok_ false, which the tests check before they use the port.
    StalledListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // With a backlog of 0 Linux still queues one finished connection, and filler_ is there to
        // take that single place.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 0) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ok_ = filler_ >= 0 && ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~StalledListener() {
        // A descriptor that was never opened is still -1 and is skipped, so this also serves a
        // constructor that stopped half-way.
        for (int fd : {accepted_, filler_, fd_})
            if (fd >= 0) ::close(fd);
    }
    bool ok() const { return ok_; }
    quint16 port() const { return port_; }
    // Frees the queue slot: the next retransmitted SYN is answered.
    void acceptOne() { accepted_ = ::accept(fd_, nullptr, nullptr); }

private:
    int fd_ = -1, filler_ = -1, accepted_ = -1;
    quint16 port_ = 0;
    bool ok_ = false;
};

VpnServer server(QString id, ServerProtocol p, quint16 port, std::optional<qint64> previous = std::nullopt) {
    VpnServer s;
    s.id = std::move(id);
    s.protocol = p;
    s.address = QStringLiteral("127.0.0.1");
    s.port = port;
    s.latencyMs = previous;
    return s;
}

// Lets the system pick a free port and gives it up again, so a connect to the returned number
// finds no listener and is refused.
quint16 closedPort() {
    QTcpServer s;
    s.listen(QHostAddress(QHostAddress::LocalHost), 0);
    const quint16 p = s.serverPort();
    s.close();
    return p;
}

// An empty value means the task is still running. When T is itself an optional, the inner one
// tells whether a latency was found, so finished without a latency differs from not finished.
template <typename T>
struct Result {
    std::optional<T> value;
};
// Owns the task by value for as long as it waits; the Result behind out must outlive it.
template <typename T>
QCoro::Task<> into(QCoro::Task<T> t, Result<T>* out) {
    out->value = co_await std::move(t);
}

}  // namespace

class LatencyProbeTest : public test::TestCase {
    Q_OBJECT
private slots:
    void acceptingListenerGivesTheClockTime() {
        StalledListener l;
        QVERIFY(l.ok());
        auto clock = std::make_shared<ManualClock>();
        LatencyProbe probe(clock);
        Result<std::optional<qint64>> r;
        into(probe.measure(server("1", ServerProtocol::vless, l.port())), &r);
        // Lets the probe start its connect before the clock moves, so the 700 ms count as part of
        // the measurement.
        ManualClock::drain();
        clock->advance(700ms);
        QVERIFY(!r.value);
        l.acceptOne();
        // The kernel resends the SYN in real time, after a second or more, hence the long limit.
        // The manual clock stands still meanwhile, so the answer remains exactly 700.
        QTRY_VERIFY_WITH_TIMEOUT(r.value.has_value(), 8000);
        QCOMPARE(*r.value, std::optional<qint64>(700));
        // The time-out timer must go once the connection has won.
        QCOMPARE(clock->pendingTimers(), 0);
    }

    void failuresGiveNone_data() {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        const int refused = closedPort();
        QTest::newRow("refused") << int(ServerProtocol::vless) << "127.0.0.1" << refused;
        QTest::newRow("hysteria2 is never probed") << int(ServerProtocol::hysteria2) << "127.0.0.1" << refused;
        QTest::newRow("no address") << int(ServerProtocol::ikev2) << "" << refused;
        QTest::newRow("no port") << int(ServerProtocol::openvpn) << "127.0.0.1" << 0;
    }
    void failuresGiveNone() {
        QFETCH(int, protocol);
        QFETCH(QString, address);
        QFETCH(int, port);
        auto clock = std::make_shared<ManualClock>();
        VpnServer s = server("1", ServerProtocol(protocol), quint16(port));
        s.address = address;
        Result<std::optional<qint64>> r;
        into(LatencyProbe(clock).measure(s), &r);
        QTRY_VERIFY_WITH_TIMEOUT(r.value.has_value(), 8000);
        // The outer optional is set and the inner one empty: the probe finished and reports no
        // latency.
        QCOMPARE(*r.value, std::optional<qint64>());
    }

    void handshakeThatNeverCompletesTimesOutAt1500ms() {
        StalledListener l;
        QVERIFY(l.ok());
        auto clock = std::make_shared<ManualClock>();
        Result<std::optional<qint64>> r;
        into(LatencyProbe(clock).measure(server("1", ServerProtocol::vless, l.port())), &r);
        ManualClock::drain();
        clock->advance(1499ms);
        ManualClock::drain();
        // One millisecond before the limit the probe must still be waiting; the next step reaches
        // 1500.
        QVERIFY(!r.value);
        clock->advance(1ms);
        QTRY_VERIFY(r.value.has_value());
        QCOMPARE(*r.value, std::optional<qint64>());
    }

    // A busy event loop can see the handshake and the time-out in one pass;
    // the wait must resume once, not once per source.
    void handshakeAndTimeOutInOnePassResumeOnce() {
        QTcpServer open;
        QVERIFY(open.listen(QHostAddress(QHostAddress::LocalHost), 0));
        auto clock = std::make_shared<SystemClock>();
        LatencyProbe probe(clock);
        // Sized in advance because the coroutines keep pointers to the elements; a list that grew
        // could move them.
        QList<Result<std::optional<qint64>>> results(6);
        for (int i = 0; i < 6; ++i) into(probe.measure(server(QString::number(i), ServerProtocol::vless, open.serverPort())), &results[i]);
        // Blocks the loop past the time-out, as a long model rebuild did.
        QThread::msleep(static_cast<unsigned long>(LatencyProbe::kConnectTimeout.count() + 200));
        // Several turns of the loop, so that socket events, timers and the resumed coroutines all
        // get their chance.
        for (int i = 0; i < 6; ++i) ManualClock::drain();
        for (const auto& r : results) QVERIFY(r.value.has_value());
    }

    void measuresInBatchesOfSixAndKeepsPreviousValues() {
        StalledListener l;
        QVERIFY(l.ok());
        QTcpServer open;
        QVERIFY(open.listen(QHostAddress(QHostAddress::LocalHost), 0));
        auto clock = std::make_shared<ManualClock>();
        QList<VpnServer> rows;
        // Thirteen rows make batches of 6, 6 and 1. Rows 0 to 11 point at the stalled listener
        // except where replaced below; row 3 carries an earlier value of 80.
        for (int i = 0; i < 13; ++i)
            rows << server(QString::number(i), ServerProtocol::vless, l.port(), i == 3 ? std::optional<qint64>(80) : std::nullopt);
        rows[12] = server("12", ServerProtocol::vless, open.serverPort(), 999);
        rows[7] = server("7", ServerProtocol::hysteria2, open.serverPort(), 44);

        Result<QList<VpnServer>> r;
        into(LatencyProbe(clock).measureAll(rows), &r);
        ManualClock::drain();
        QCOMPARE(clock->pendingTimers(), 6);  // first batch: rows 0-5 pending
        clock->advance(1500ms);
        ManualClock::drain();
        QCOMPARE(clock->pendingTimers(), 5);  // rows 6-11, the Hysteria2 row needs no timer
        QVERIFY(!r.value);
        clock->advance(1500ms);
        // The last batch (row 12) connects at once.
        QTRY_VERIFY(r.value.has_value());
        const QList<VpnServer>& out = *r.value;
        QCOMPARE(out.size(), 13);
        for (int i = 0; i < 13; ++i) QCOMPARE(out[i].id, QString::number(i));
        // A time-out leaves the earlier value alone, so row 3 keeps 80 while row 0, which had
        // none, stays empty. Row 7 is not probed and keeps 44.
        QCOMPARE(out[3].latencyMs, std::optional<qint64>(80));
        QCOMPARE(out[0].latencyMs, std::optional<qint64>());
        QCOMPARE(out[7].latencyMs, std::optional<qint64>(44));
        // The fresh result replaces the earlier 999.
        QCOMPARE(out[12].latencyMs, std::optional<qint64>(0));  // loopback in no clock time
        QCOMPARE(clock->pendingTimers(), 0);
    }
};

TOVAR_TEST(LatencyProbeTest)
#include "latency_probe_test.moc"
