/*
 * Checks that secrets can be written, read and removed through the desktop's secret service, and
 * that calls raise an exception when there is none. Three cases require a running service and the
 * last requires its absence, so a single environment does not suit them all; a macro at the start
 * of each states the need. Every store asks for a unique service name to keep its entries apart,
 * and the cases remove what they wrote.
 */
#include "core/async.h"
#include "core/clock.h"
#include "platform/keychain_secure_store.h"
#include "support/secret_service_env.h"
#include "support/test_registry.h"

#include <QElapsedTimer>

using namespace tovar;

namespace {
QString sample(int n) {
    QString s;
    // Cycles through 100 Hangul syllables. Each takes three bytes in UTF-8, so the 5000 characters
    // of the long row become 15000 bytes.
    for (int i = 0; i < n; ++i) s += QChar(u'가' + i % 100);
    return s;
}

// The exception text of a failing call, or none when it did not raise.
template <typename T>
std::optional<QString> failureOf(QCoro::Task<T>&& t) {
    // The task is moved in because running it uses it up. Only SecureStoreException is turned into
    // a result; any other exception escapes and fails the test. An empty message still counts as a
    // failure, distinct from none.
    try {
        runSync(std::move(t));
    } catch (const SecureStoreException& e) {
        return QString::fromUtf8(e.what());
    }
    return std::nullopt;
}
}  // namespace

class KeychainSecureStoreTest : public test::TestCase {
    Q_OBJECT
private slots:
    void valuesRoundTrip_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("ascii") << QStringLiteral("p@ss w0rd!");
        QTest::newRow("korean") << QStringLiteral("비밀번호123");
        // Quotes, a backslash and line breaks would suffer from careless quoting, and the emoji
        // takes two UTF-16 units.
        QTest::newRow("emoji and quotes") << QStringLiteral("\"'\\😀\n\t");
        QTest::newRow("long") << sample(5000);
    }
    void valuesRoundTrip() {
        TOVAR_REQUIRE_SECRET_SERVICE();
        QFETCH(QString, value);
        KeychainSecureStore store(test::uniqueKeychainService(QStringLiteral("roundtrip")), std::make_shared<SystemClock>());
        const QString key = QStringLiteral("tovar.kesto.auto_login.pass");
        runSync(store.write(key, value));
        QCOMPARE(runSync(store.read(key)), std::optional<QString>(value));
        runSync(store.remove(key));
    }

    void overwriteRemoveAndMissingEntries() {
        TOVAR_REQUIRE_SECRET_SERVICE();
        KeychainSecureStore store(test::uniqueKeychainService(QStringLiteral("entries")), std::make_shared<SystemClock>());
        const QString key = QStringLiteral("k");
        // A missing entry reads as none and does not raise.
        QCOMPARE(runSync(store.read(key)), std::optional<QString>());
        runSync(store.remove(key));  // deleting what is not there is no error
        runSync(store.write(key, QStringLiteral("one")));
        // The second write must replace the first; a duplicate left beside it could surface in the
        // read after the removal.
        runSync(store.write(key, QStringLiteral("two")));
        QCOMPARE(runSync(store.read(key)), std::optional<QString>(QStringLiteral("two")));
        runSync(store.remove(key));
        QCOMPARE(runSync(store.read(key)), std::optional<QString>());
    }

    void servicesAndKeysAreSeparate() {
        TOVAR_REQUIRE_SECRET_SERVICE();
        auto clock = std::make_shared<SystemClock>();
        // The stores share a clock but not a service name, so user written through a must stay
        // unknown to b. Removing user later must leave pass, which shows that removal covers one
        // key and not the whole service.
        KeychainSecureStore a(test::uniqueKeychainService(QStringLiteral("a")), clock);
        KeychainSecureStore b(test::uniqueKeychainService(QStringLiteral("b")), clock);
        runSync(a.write(QStringLiteral("user"), QStringLiteral("kim")));
        runSync(a.write(QStringLiteral("pass"), QStringLiteral("secret")));
        QCOMPARE(runSync(b.read(QStringLiteral("user"))), std::optional<QString>());
        QCOMPARE(runSync(a.read(QStringLiteral("user"))), std::optional<QString>(QStringLiteral("kim")));
        runSync(a.remove(QStringLiteral("user")));
        QCOMPARE(runSync(a.read(QStringLiteral("pass"))), std::optional<QString>(QStringLiteral("secret")));
        runSync(a.remove(QStringLiteral("pass")));
    }

    void everyCallRaisesWithoutSecretService() {
        TOVAR_REQUIRE_NO_SECRET_SERVICE();
        KeychainSecureStore store(test::uniqueKeychainService(QStringLiteral("none")), std::make_shared<SystemClock>());
        QElapsedTimer took;
        // One timer spans the three calls, so the limit of 9000 ms applies to their sum.
        took.start();
        const auto r = failureOf(store.read(QStringLiteral("k")));
        const auto w = failureOf(store.write(QStringLiteral("k"), QStringLiteral("v")));
        const auto d = failureOf(store.remove(QStringLiteral("k")));
        QVERIFY2(r && !r->isEmpty(), "read did not raise");
        QVERIFY2(w && !w->isEmpty(), "write did not raise");
        QVERIFY2(d && !d->isEmpty(), "delete did not raise");
        // A missing bus answers at once; only a silent service waits for the time-out.
        QVERIFY2(took.elapsed() < 9000, qPrintable(QStringLiteral("took %1 ms").arg(took.elapsed())));
    }
};

TOVAR_TEST(KeychainSecureStoreTest)
#include "keychain_secure_store_test.moc"
