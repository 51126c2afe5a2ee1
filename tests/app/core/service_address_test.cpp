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
};

TOVAR_TEST(ServiceAddressTest)
#include "service_address_test.moc"
