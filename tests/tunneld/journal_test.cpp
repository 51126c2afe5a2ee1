/*
 * Checks the text that reaches the daemon's journal: how foreign text is cleaned, the exact lines
 * for a tunnel's start and failure, and two filters over engine output. The journal lines are
 * caught by a Qt message handler that appends to a list shared across the file, so the test clears
 * the list first and puts the old handler back before comparing. The other tests call one function
 * per table row.
 */
#include "support/test_registry.h"
#include "tunneld/engines/openvpn_engine.h"
#include "tunneld/engines/strongswan_engine.h"
#include "tunneld/journal.h"

#include <QtTest/QtTest>

using namespace tovar;
using namespace tovar::tunneld;

namespace {
// At file level because a Qt message handler is a plain function pointer and can carry no state of
// its own.
QStringList captured;
void capture(QtMsgType, const QMessageLogContext&, const QString& msg) { captured << msg; }
}  // namespace

class JournalTest : public test::TestCase {
    Q_OBJECT
private slots:
    void clean_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "도쿄 IKEv2" << "도쿄 IKEv2";
        QTest::newRow("a forged line") << "a\ntunnel 1234: connected" << "a tunnel 1234: connected";
        // Each control character becomes one space, hence two in a row here; the printable rest of
        // the escape sequence stays.
        QTest::newRow("carriage return and escape") << "a\r\x1b[2Kb" << "a  [2Kb";
        QTest::newRow("line separator") << QString("a") + QChar(0x2028) + "b" << "a b";
        // Text of 130 characters is cut to 120 and gets an ellipsis, 121 in all.
        QTest::newRow("too long") << QString(130, 'x') << QString(120, 'x') + "…";
    }
    void clean() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(journal::clean(text), expected);
    }

    void aClientsTextStaysOnItsLine() {
        captured.clear();
        const auto old = qInstallMessageHandler(capture);
        journal::tunnelStarting("0123456789abcdef", 1000, "WIDE", "서울\nDNS: 6.6.6.6 through resolved");
        journal::tunnelFailed("0123456789abcdef", "서버가 응답하지 않습니다.", 6, {"first", "second\nthird"});
        // Restored before the comparison, since a failing QCOMPARE returns at once and would leave
        // the handler installed.
        qInstallMessageHandler(old);
        // The id is cut to its first eight characters, the code stands in brackets, and each
        // engine line gets its own entry with its inner newline turned into a space.
        QCOMPARE(captured, QStringList({"tunnel 01234567: starting WIDE to \"서울 DNS: 6.6.6.6 through resolved\" for uid 1000",
                                        "tunnel 01234567: failed (6): 서버가 응답하지 않습니다.",
                                        "tunnel 01234567: engine: first", "tunnel 01234567: engine: second third"}));
    }

    void charonWithoutSockets_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("noSocket");
        QTest::newRow("none at all") << "00[NET] could not create any sockets" << true;
        QTest::newRow("receiving") << "02[NET] no socket implementation registered, receiving failed" << true;
        // Losing one address family leaves the other in use, so this must not count as having no
        // socket.
        QTest::newRow("one family only") << "00[NET] could not open IPv6 socket, IPv6 disabled" << false;
        QTest::newRow("bind of one") << "00[NET] unable to bind socket: Address already in use" << false;
        QTest::newRow("routing rule") << "00[KNL] unable to create IPv4 routing table rule" << false;
    }
    void charonWithoutSockets() {
        QFETCH(QString, line);
        QFETCH(bool, noSocket);
        QCOMPARE(StrongSwanEngine::hasNoSocket(line), noSocket);
    }

    void openVpnLinesKept_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("kept");
        // The time and flags up to the second comma are stripped, and the message is kept as it
        // stands.
        QTest::newRow("a failure") << ">LOG:1700000000,N,TLS Error: TLS key negotiation failed to occur within 60 seconds"
                                   << "TLS Error: TLS key negotiation failed to occur within 60 seconds";
        QTest::newRow("pushed options") << ">LOG:1700000000,,PUSH: Received control message: 'PUSH_REPLY,auth-token SESS_ID_x'"
                                        << "";
        QTest::newRow("a token") << ">LOG:1700000000,,auth-token received, expires in 3600 s" << "";
        QTest::newRow("a password prompt") << ">LOG:1700000000,,Enter Auth Password:" << "";
        QTest::newRow("empty") << ">LOG:1700000000,," << "";
    }
    void openVpnLinesKept() {
        QFETCH(QString, line);
        QFETCH(QString, kept);
        // value_or() makes "dropped" and "kept but empty" look alike here; both match an empty
        // expectation.
        QCOMPARE(OpenVpnEngine::keptLogLine(line).value_or(QString()), kept);
    }
};

TOVAR_TEST(JournalTest)
#include "journal_test.moc"
