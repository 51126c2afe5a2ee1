/*
 * Runs coroutines through startDetached on a hand-moved clock and checks what becomes of a normal
 * end and of an exception thrown after a suspension.
 */
#include "core/async.h"
#include "core/clock.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace std::chrono_literals;

namespace {
QCoro::Task<int> failLater(ManualClock& clock) {
    co_await clock.sleep(1s);
    throw std::runtime_error("lost?");
}
QCoro::Task<> mark(ManualClock& clock, bool& done) {
    co_await clock.sleep(1s);
    done = true;
}
}  // namespace

class AsyncTest : public test::TestCase {
    Q_OBJECT
private slots:
    void detachedTaskRunsToTheEnd() {
        ManualClock clock;
        bool done = false;
        startDetached(mark(clock, done), "mark");
        QVERIFY(!done);
        clock.advance(1s);
        QVERIFY(done);
    }

    void detachedFailureIsLoggedNotLost() {
        ManualClock clock;
        startDetached(failLater(clock), "refresh");
        // Registered before the advance because the exception is thrown inside that call; Qt Test
        // fails the test if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg, "refresh: lost?");
        clock.advance(1s);
    }
};

TOVAR_TEST(AsyncTest)
#include "async_test.moc"
