/*
 * Checks a DNS probe in three layers: which reported addresses it would ask, the bytes of its
 * query and the test for a matching reply, and then the whole exchange over a loopback socket. The
 * first two layers are pure functions fed from data tables, so they need no network. The last one
 * joins them with a manual clock, so a two-second time-out is checked to the millisecond without
 * waiting for it.
 */
#include "domain/engine/tunnel_resolver_probe.h"
#include "support/loopback_resolver.h"
#include "support/pending_task.h"
#include "support/test_registry.h"

#include <QtTest/QtTest>

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

class TunnelResolverProbeTest : public TestCase {
    Q_OBJECT

private slots:
    // What a host's report may name, and what of it is ever sent a datagram.
    void onlyPlainFarAddressesAreAsked_data() {
        QTest::addColumn<QStringList>("reported");
        QTest::addColumn<QStringList>("asked");
        QTest::newRow("IPv4 and IPv6, in order") << QStringList{"10.8.0.1", "fd00::53"} << QStringList{"10.8.0.1", "fd00::53"};
        // Both entries become the same IPv4 address, and it is asked once. Duplicates are
        // therefore judged after the mapping, not on the reported text.
        QTest::newRow("an IPv4-mapped address is its IPv4") << QStringList{"::ffff:10.8.0.1", "10.8.0.1"}
                                                             << QStringList{"10.8.0.1"};
        QTest::newRow("names, ports and scopes are no addresses")
            << QStringList{"resolver.corp.test", "10.8.0.1:53", "fe80::1%eth0", "[fd00::1]", " 10.8.0.2", ""}
            << QStringList{};
        // Covers the whole 0.x.x.x block as well as multicast, broadcast and link-local addresses
        // in both families.
        QTest::newRow("nowhere to send to")
            << QStringList{"0.0.0.0", "0.1.2.3", "::", "224.0.0.251", "ff02::fb", "255.255.255.255", "169.254.1.1", "fe80::1"}
            << QStringList{};
        QTest::newRow("the machine itself is no tunnel resolver") << QStringList{"127.0.0.53", "::1"} << QStringList{};
        QTest::newRow("three at most") << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}
                                       << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    }
    void onlyPlainFarAddressesAreAsked() {
        QFETCH(QStringList, reported);
        QFETCH(QStringList, asked);
        const TunnelResolverProbe probe(std::make_shared<ManualClock>());
        QStringList got;
        for (const QHostAddress& a : probe.usable(reported)) got << a.toString();
        QCOMPARE(got, asked);
    }

    void aQueryIsAHostNameOrTheRoot_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("question");
        // \x45 and \x63 are the letters E and c. Written plainly, they would be read as further
        // hex digits of the length byte before them. The explicit length 21 keeps the zero bytes:
        // 4 + 8 + 4 for the labels, 1 for the root, 4 for type and class. The capital E shows that
        // case is kept.
        QTest::newRow("a host name") << "www.Example.com." << QByteArray("\x03www\x07\x45xample\x03\x63om\x00\x00\x01\x00\x01", 21);
        // A lone zero byte is the root name, and type 2 asks for its NS records instead of an A
        // record.
        QTest::newRow("no name") << "" << QByteArray("\x00\x00\x02\x00\x01", 5);
        QTest::newRow("not a host name") << "a..b" << QByteArray("\x00\x00\x02\x00\x01", 5);
        // A DNS label holds at most 63 bytes, so 64 is the first length to fall back to the root.
        QTest::newRow("a label too long") << QString(64, 'a') + ".test" << QByteArray("\x00\x00\x02\x00\x01", 5);
    }
    void aQueryIsAHostNameOrTheRoot() {
        QFETCH(QString, name);
        QFETCH(QByteArray, question);
        const QByteArray q = TunnelResolverProbe::query(0xbeef, name);
        QCOMPARE(q.left(12), QByteArray("\xbe\xef\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12));
        QCOMPARE(q.mid(12), question);
    }

    // A reply counts only as the answer to this very query, whatever its result code.
    void whatCountsAsAnAnswer_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("counts");
        const QByteArray q = TunnelResolverProbe::query(0x1234, QStringLiteral("a.test"));
        // Turns the query into a reply by setting the top bit of byte 2, then overwrites one byte.
        // A case that replaces byte 2 must carry that bit itself, as 0x90 does. The header takes
        // bytes 0 to 11 and byte 12 is a label length, so byte 13 is the "a" of a.test.
        const auto with = [&q](int at, char c) {
            QByteArray r = q;
            r[2] = char(uchar(r[2]) | 0x80);
            if (at >= 0) r[at] = c;
            return r;
        };
        QTest::newRow("the response") << with(-1, 0) << true;
        QTest::newRow("no such name") << with(3, char(0x83)) << true;
        QTest::newRow("the name in other case") << with(13, 'A') << true;
        QTest::newRow("our own query back") << q << false;
        QTest::newRow("another id") << with(1, 0x35) << false;
        QTest::newRow("another name") << with(13, 'b') << false;
        QTest::newRow("another opcode") << with(2, char(0x90)) << false;
        // Result code 5 with no question section: the id alone ties it to the query, and that is
        // enough for an error.
        QTest::newRow("a bare refusal") << QByteArray("\x12\x34\x81\x05\x00\x00\x00\x00\x00\x00\x00\x00", 12) << true;
        QTest::newRow("a bare success says nothing") << QByteArray("\x12\x34\x81\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12)
                                                     << false;
        // Fifteen bytes are the header plus three, so the question breaks off inside the name.
        QTest::newRow("cut short") << with(-1, 0).left(15) << false;
        QTest::newRow("a header's worth of nothing") << QByteArray(5, '\0') << false;
    }
    void whatCountsAsAnAnswer() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, counts);
        const QByteArray q = TunnelResolverProbe::query(0x1234, QStringLiteral("a.test"));
        QCOMPARE(TunnelResolverProbe::answersQuery(reply, q), counts);
    }

    // Over a real socket: an answer ends the wait at once; silence lasts exactly the time-out.
    void theWaitEndsOnTheAnswerOrTheClock() {
        auto clock = std::make_shared<ManualClock>();
        LoopbackResolver resolver;
        QVERIFY(resolver.ok());
        const TunnelResolverProbe probe(clock, resolver.port(), true);
        const QList<QHostAddress> at{QHostAddress::LocalHost};

        auto answered = pending(probe.answers(at, QStringLiteral("a.test"), 2s));
        QVERIFY(answered.wait());
        QCOMPARE(answered.value(), true);
        QCOMPARE(resolver.queries, 1);

        resolver.reply = LoopbackResolver::Reply::silent;
        auto silent = pending(probe.answers(at, QStringLiteral("a.test"), 2s));
        // The second query must have arrived before the clock moves, so that the wait is known to
        // be under way. Its arrival needs the event loop, hence the retrying compare.
        QTRY_COMPARE(resolver.queries, 2);
        clock->advance(1999ms);
        // These 50 ms are real time: they let the event loop run, so a time-out that fired too
        // early would show.
        QVERIFY(!silent.wait(50));
        clock->advance(1ms);
        QVERIFY(silent.wait());
        QCOMPARE(silent.value(), false);
    }
};

TOVAR_TEST(TunnelResolverProbeTest)
#include "tunnel_resolver_probe_test.moc"
