#include "core/service_address.h"
#include "support/test_registry.h"

using namespace tovar;

class ServiceAddressTest : public test::TestCase {
    Q_OBJECT
private slots:
    void demoPortsMoveOnlyLoopbackBases_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("ports");
        QTest::addColumn<QString>("expected");
        const QString primary = QStringLiteral("http://127.0.0.1:47801");
        QTest::newRow("unset") << primary << QString() << primary;
        QTest::newRow("primary") << primary << QStringLiteral("40001,40002") << QStringLiteral("http://127.0.0.1:40001");
        QTest::newRow("secondary") << QStringLiteral("http://127.0.0.1:47802") << QStringLiteral("40001,40002")
                                   << QStringLiteral("http://127.0.0.1:40002");
        QTest::newRow("update path kept") << QStringLiteral("http://127.0.0.1:47802/updates")
                                          << QStringLiteral("40001,40002") << QStringLiteral("http://127.0.0.1:40002/updates");
        QTest::newRow("ipv6 loopback") << QStringLiteral("http://[::1]:47801") << QStringLiteral("40001,40002")
                                       << QStringLiteral("http://[::1]:40001");
        // A package built with the real service must never be sent anywhere by an environment variable.
        QTest::newRow("remote host") << QStringLiteral("https://api.example.net:47801") << QStringLiteral("40001,40002")
                                     << QStringLiteral("https://api.example.net:47801");
        QTest::newRow("host name") << QStringLiteral("http://localhost:47801") << QStringLiteral("40001,40002")
                                   << QStringLiteral("http://localhost:47801");
        QTest::newRow("other port") << QStringLiteral("http://127.0.0.1:8080") << QStringLiteral("40001,40002")
                                    << QStringLiteral("http://127.0.0.1:8080");
        QTest::newRow("one port") << primary << QStringLiteral("40001") << primary;
        QTest::newRow("three ports") << primary << QStringLiteral("40001,40002,40003") << primary;
        QTest::newRow("signed") << primary << QStringLiteral("+40001,40002") << primary;
        QTest::newRow("blank") << primary << QStringLiteral(" 40001,40002") << primary;
        QTest::newRow("zero") << primary << QStringLiteral("0,40002") << primary;
        QTest::newRow("too large") << primary << QStringLiteral("65536,40002") << primary;
        QTest::newRow("a host in it") << primary << QStringLiteral("evil.example:1,2") << primary;
    }
    void demoPortsMoveOnlyLoopbackBases() {
        QFETCH(QString, base);
        QFETCH(QString, ports);
        QFETCH(QString, expected);
        QCOMPARE(withDemoPorts(base, ports, 47801, 47802), expected);
    }

    void demoHostReplacesOnlyALoopbackHost_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("demoBuild");
        QTest::addColumn<QString>("ports");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected");
        const QString primary = QStringLiteral("http://127.0.0.1:47801");
        const QString ports = QStringLiteral("40001,40002");
        QTest::newRow("name") << primary << true << ports << QStringLiteral("Api.Miranto.test")
                              << QStringLiteral("http://api.miranto.test:40001");
        QTest::newRow("name, ports unset") << primary << true << QString() << QStringLiteral("api.miranto.test")
                                           << QStringLiteral("http://api.miranto.test:47801");
        QTest::newRow("update base keeps its path")
            << QStringLiteral("http://127.0.0.1:47802/updates") << true << ports << QStringLiteral("api.miranto.test")
            << QStringLiteral("http://api.miranto.test:40002/updates");
        QTest::newRow("ipv4 literal") << primary << true << ports << QStringLiteral("198.51.100.66")
                                      << QStringLiteral("http://198.51.100.66:40001");
        QTest::newRow("ipv6 literal") << primary << true << ports << QStringLiteral("fd35::1")
                                      << QStringLiteral("http://[fd35::1]:40001");
        QTest::newRow("unset") << primary << true << ports << QString() << QStringLiteral("http://127.0.0.1:40001");
        // A package never moves, whatever its environment says.
        QTest::newRow("package") << primary << false << ports << QStringLiteral("api.miranto.test") << primary;
        QTest::newRow("remote base") << QStringLiteral("https://api.example.net:47801") << true << ports
                                     << QStringLiteral("api.miranto.test") << QStringLiteral("https://api.example.net:47801");
        // Anything that is not a plain name or address could carry a port, credentials, a path or another host.
        const QString moved = QStringLiteral("http://127.0.0.1:40001");
        for (const char* junk : {"evil.example:1", "user@evil.example", "evil.example/x", "a..b", ".evil", "-a.b", "a-.b",
                                 "evil example", "evil.example?x", "[::1]", "fe80::1%eth0", "ünï.test", "a_b.test"})
            QTest::newRow(junk) << primary << true << ports << QString::fromUtf8(junk) << moved;
        QTest::newRow("long label") << primary << true << ports << QString(64, QLatin1Char('a')) << moved;
        QTest::newRow("long name") << primary << true << ports << (QString(60, QLatin1Char('a')) + QLatin1Char('.')).repeated(5)
                                   << moved;
    }
    void demoHostReplacesOnlyALoopbackHost() {
        QFETCH(QString, base);
        QFETCH(bool, demoBuild);
        QFETCH(QString, ports);
        QFETCH(QString, host);
        QFETCH(QString, expected);
        QCOMPARE(demoServiceAddress(base, demoBuild, ports, host, 47801, 47802), expected);
    }
};

TOVAR_TEST(ServiceAddressTest)
#include "service_address_test.moc"
