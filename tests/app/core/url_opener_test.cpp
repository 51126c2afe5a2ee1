/*
 * Checks which texts UrlOpener::open accepts as web links and how it answers when the launch goes
 * wrong. The launcher is passed in as a fake that records URLs, so the tests can see what would
 * have been opened, and runSync drives the coroutine to its bool result. A refused link, a failing
 * or throwing launcher and a null launcher are all expected to end as false, not as an exception.
 */
#include "core/async.h"
#include "core/url_opener.h"
#include "support/fake_plugins.h"
#include "support/test_registry.h"

#include <stdexcept>

using namespace tovar;

namespace {
class ThrowingLauncher final : public UrlLauncher {
public:
    QCoro::Task<bool> launch(QUrl) override {
        // The co_return below is never reached, but it makes launch a coroutine, so the exception
        // is held in the task and comes out where the task is awaited.
        throw std::runtime_error("no opener");
        co_return true;
    }
};
}  // namespace

class UrlOpenerTest : public test::TestCase {
    Q_OBJECT
private slots:
    void checksLinkBeforeLaunching_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("launches");
        QTest::addColumn<QString>("launched");
        QTest::newRow("https") << "https://example.com" << true << "https://example.com";
        QTest::newRow("http with path, padded") << "  http://example.com/a?b=1\n" << true << "http://example.com/a?b=1";
        // QUrl lower-cases the scheme while parsing, so HTTPS comes out as https.
        QTest::newRow("upper-case scheme") << "HTTPS://example.com/x" << true << "https://example.com/x";
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("blank") << "   " << false << "";
        QTest::newRow("mail link") << "mailto:help@example.com" << false << "";
        QTest::newRow("file transfer") << "ftp://example.com/file" << false << "";
        QTest::newRow("local file") << "file:///etc/passwd" << false << "";
        QTest::newRow("script") << "javascript:alert(1)" << false << "";
        QTest::newRow("custom scheme") << "kakaotalk://plusfriend/home" << false << "";
        QTest::newRow("no scheme") << "example.com" << false << "";
        QTest::newRow("no host") << "https:///path" << false << "";
        QTest::newRow("scheme only") << "https:" << false << "";
        QTest::newRow("bad host") << "https://exa mple.com/" << false << "";
    }
    void checksLinkBeforeLaunching() {
        QFETCH(QString, text);
        QFETCH(bool, launches);
        QFETCH(QString, launched);
        auto launcher = std::make_shared<test::FakeUrlLauncher>();
        QCOMPARE(runSync(UrlOpener::open(text, launcher)), launches);
        if (launches) {
            QCOMPARE(launcher->launched.size(), 1);
            QCOMPARE(launcher->launched.first().toString(), launched);
        } else {
            // A false result could also come from the launcher, so the empty list is what proves
            // the link was refused beforehand.
            QVERIFY(launcher->launched.isEmpty());
        }
    }

    void launcherFailureIsFalse() {
        auto launcher = std::make_shared<test::FakeUrlLauncher>();
        launcher->answer = false;
        QCOMPARE(runSync(UrlOpener::open(QStringLiteral("https://example.com"), launcher)), false);
        QCOMPARE(launcher->launched.size(), 1);
    }

    void launcherExceptionIsFalse() {
        // Must be registered before the call. Qt Test also fails the test if this warning never
        // appears, so the line checks the logging too.
        QTest::ignoreMessage(QtWarningMsg, "UrlOpener: no opener");
        QCOMPARE(runSync(UrlOpener::open(QStringLiteral("https://example.com"), std::make_shared<ThrowingLauncher>())),
                 false);
    }

    void missingLauncherIsFalse() {
        QCOMPARE(runSync(UrlOpener::open(QStringLiteral("https://example.com"), nullptr)), false);
    }
};

TOVAR_TEST(UrlOpenerTest)
#include "url_opener_test.moc"
