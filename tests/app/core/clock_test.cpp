/*
 * Drives timer callbacks and coroutines on ManualClock, which the tests move with advance(), so
 * due times can be checked to the millisecond without waiting. Two small coroutines, one ending in
 * a value and one in an exception, serve as the work put under withTimeout. The last two tests use
 * SystemClock instead and block on real time through runSync.
 */
#include "core/async.h"
#include "core/clock.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace std::chrono_literals;

namespace {
QCoro::Task<int> valueAfter(Clock& clock, Ms d, int v) {
    co_await clock.sleep(d);
    co_return v;
}
QCoro::Task<int> throwAfter(Clock& clock, Ms d) {
    co_await clock.sleep(d);
    throw std::runtime_error("boom");
}
}  // namespace

class ClockTest : public test::TestCase {
    Q_OBJECT
private slots:
    void timersFireInDueOrder() {
        ManualClock clock;
        QStringList fired;
        clock.singleShot(300ms, [&] { fired << "c300"; });
        clock.singleShot(100ms, [&] { fired << "a100"; });
        clock.singleShot(100ms, [&] { fired << "b100"; });  // same time: order of scheduling
        // Due between the other timers, so the 1000 ms advance would add "never" to the list if
        // cancel() had no effect.
        auto cancelled = clock.singleShot(200ms, [&] { fired << "never"; });
        cancelled.cancel();
        clock.advance(99ms);
        QVERIFY(fired.isEmpty());
        clock.advance(1ms);
        QCOMPARE(fired, (QStringList{"a100", "b100"}));
        clock.advance(1000ms);
        QCOMPARE(fired, (QStringList{"a100", "b100", "c300"}));
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void callbackSeesItsDueTime() {
        ManualClock clock;
        Ms seen{-1};
        clock.singleShot(60s, [&] { seen = clock.elapsed(); });
        clock.advance(10min);
        // One advance covers 600 s, yet the callback reads 60 s: the clock halts at the due time
        // on its way instead of jumping to the end first.
        QCOMPARE(seen, Ms(60s));
        QCOMPARE(clock.elapsed(), Ms(10min));
        QCOMPARE(clock.now(), ManualClock().now().addSecs(600));
    }

    void timerScheduledByTimerFiresInSameAdvance() {
        ManualClock clock;
        QList<qint64> at;
        clock.singleShot(10ms, [&] {
            at << clock.elapsed().count();
            clock.singleShot(10ms, [&] { at << clock.elapsed().count(); });
        });
        clock.advance(25ms);
        // The inner timer counts from 10 ms, when its parent fired, not from the 25 ms target, so
        // it is due at 20 and still falls within this advance.
        QCOMPARE(at, (QList<qint64>{10, 20}));
    }

    void periodicRepeatsUntilCancelled() {
        ManualClock clock;
        QList<qint64> ticks;
        TimerHandle h = clock.periodic(1s, [&] { ticks << clock.elapsed().count(); });
        clock.advance(3500ms);
        QCOMPARE(ticks, (QList<qint64>{1000, 2000, 3000}));
        h.cancel();
        QVERIFY(!h.isActive());
        clock.advance(5s);
        QCOMPARE(ticks.size(), 3);
    }

    void sleepResumesAtItsTime() {
        ManualClock clock;
        bool done = false;
        // The lambda captures nothing because the closure object dies at the end of this
        // statement, while the coroutine goes on. Its reference parameters point at locals
        // declared before the task, which outlive it.
        auto task = [](ManualClock& c, bool& d) -> QCoro::Task<> {
            co_await c.sleep(250ms);
            d = true;
        }(clock, done);
        clock.advance(249ms);
        QVERIFY(!done);
        clock.advance(1ms);
        QVERIFY(done);
    }

    void withTimeoutGivesValueInTime() {
        ManualClock clock;
        // The outer optional tells whether the coroutine has finished; the inner one is
        // withTimeout's answer, empty on a time-out.
        std::optional<std::optional<int>> result;
        auto t = [](ManualClock& c, auto& out) -> QCoro::Task<> {
            out = co_await c.withTimeout(valueAfter(c, 100ms, 7), 4s);
        }(clock, result);
        clock.advance(100ms);
        QVERIFY(result.has_value());
        QCOMPARE(result->value_or(-1), 7);
        QCOMPARE(clock.pendingTimers(), 0);  // the time-out timer is gone
    }

    void withTimeoutDropsLateResult() {
        ManualClock clock;
        std::optional<std::optional<int>> result;
        auto t = [](ManualClock& c, auto& out) -> QCoro::Task<> {
            out = co_await c.withTimeout(valueAfter(c, 10s, 7), 4s);
        }(clock, result);
        clock.advance(3999ms);
        QVERIFY(!result.has_value());
        clock.advance(1ms);
        QVERIFY(result.has_value());
        QVERIFY(!result->has_value());
        // Moves the clock from 4 s to 14 s, past the 10 s at which valueAfter would give its 7.
        clock.advance(10s);  // the late value must not resurface or crash
        QVERIFY(!result->has_value());
    }

    void withTimeoutPassesExceptionThrough() {
        ManualClock clock;
        QString caught;
        auto t = [](ManualClock& c, QString& out) -> QCoro::Task<> {
            try {
                co_await c.withTimeout(throwAfter(c, 1s), 4s);
            } catch (const std::runtime_error& e) {
                out = QString::fromUtf8(e.what());
            }
        }(clock, caught);
        clock.advance(1s);
        QCOMPARE(caught, QStringLiteral("boom"));
    }

    void withTimeoutOfVoidTask() {
        ManualClock clock;
        // A void task has no value to return, so withTimeout gives a bool: 1 s of sleep fits the 2
        // s limit and gives true, 3 s does not and gives false.
        std::optional<bool> fast, slow;
        auto t1 = [](ManualClock& c, auto& out) -> QCoro::Task<> {
            out = co_await c.withTimeout(c.sleep(1s), 2s);
        }(clock, fast);
        auto t2 = [](ManualClock& c, auto& out) -> QCoro::Task<> {
            out = co_await c.withTimeout(c.sleep(3s), 2s);
        }(clock, slow);
        clock.advance(5s);
        QCOMPARE(fast, std::optional<bool>(true));
        QCOMPARE(slow, std::optional<bool>(false));
    }

    void systemClockSleeps() {
        SystemClock clock;
        const auto before = clock.elapsed();
        runSync(clock.sleep(30ms));
        // One millisecond of slack keeps timer rounding from failing the test.
        QVERIFY(clock.elapsed() - before >= 29ms);
    }

    void runSyncRethrows() {
        SystemClock clock;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runSync(throwAfter(clock, 1ms)));
    }
};

TOVAR_TEST(ClockTest)
#include "clock_test.moc"
