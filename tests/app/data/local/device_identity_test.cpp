/*
 * Checks that DeviceIdentity::deviceName takes the first of computer name, model and host name
 * that is not blank, and "Linux" when none is left. The answer is cached beyond a single call and
 * object, so tests reset the cache before they run and once more at the end, or one test's name
 * would leak into the next.
 */
#include "core/async.h"
#include "data/local/device_identity.h"
#include "support/fake_plugins.h"
#include "support/test_registry.h"

using namespace tovar;

class DeviceIdentityTest : public test::TestCase {
    Q_OBJECT
private slots:
    void init() {
        // This init replaces the base one, so that has to be called by hand. Qt Test runs it
        // before each data row as well.
        test::TestCase::init();
        DeviceIdentity::resetCache();
    }
    void cleanupTestCase() { DeviceIdentity::resetCache(); }

    void nameFromThePlatform_data() {
        QTest::addColumn<QString>("computerName");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("computer name trimmed") << " 김철수의 노트북 " << "Model X" << false << "host" << "김철수의 노트북";
        QTest::newRow("blank name gives model") << "  " << "ThinkPad X1" << false << "host" << "ThinkPad X1";
        QTest::newRow("blank name and model") << "" << " " << false << "host-1" << "host-1";
        // When the query throws, computer name and model are both out of reach, so the choice goes
        // straight to the host name.
        QTest::newRow("platform fails") << "ignored" << "ignored" << true << "host-2" << "host-2";
        QTest::newRow("nothing at all") << "" << "" << true << " " << "Linux";
    }
    void nameFromThePlatform() {
        QFETCH(QString, computerName);
        QFETCH(QString, model);
        QFETCH(bool, throws);
        QFETCH(QString, hostName);
        QFETCH(QString, expected);
        auto info = std::make_shared<test::FakeDeviceInfo>();
        info->info = {computerName, model};
        info->throws = throws;
        info->hostName = hostName;
        QCOMPARE(runSync(DeviceIdentity::deviceName(info)), expected);
    }

    void askedOncePerRun() {
        auto info = std::make_shared<test::FakeDeviceInfo>();
        QCOMPARE(runSync(DeviceIdentity::deviceName(info)), QStringLiteral("테스트 맥북"));
        // Changing the source shows which answer came from the cache: the old name stays, and the
        // query count remains 1 until the reset.
        info->info.computerName = QStringLiteral("바뀐 이름");
        QCOMPARE(runSync(DeviceIdentity::deviceName(info)), QStringLiteral("테스트 맥북"));
        QCOMPARE(info->queries, 1);
        DeviceIdentity::resetCache();
        QCOMPARE(runSync(DeviceIdentity::deviceName(info)), QStringLiteral("바뀐 이름"));
        QCOMPARE(info->queries, 2);
    }
};

TOVAR_TEST(DeviceIdentityTest)
#include "device_identity_test.moc"
