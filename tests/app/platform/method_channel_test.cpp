/*
 * Exercises a request and reply channel between a caller and a handler that share a messenger and
 * a channel name. The caller side is a coroutine that turns each ending, a value or one of two
 * exceptions, into a plain Outcome the tests can poll. Since the handler runs from the event loop,
 * a test first starts the call, then lets the loop turn, and only then compares.
 */
#include "core/clock.h"
#include "platform/method_channel.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace std::chrono_literals;

namespace {
struct Outcome {
    bool done = false;
    Json value;
    QString error;
};

// Runs one call to its end and stores what came of it. The channel, method and arguments are taken
// by value because the coroutine outlives the statement that starts it; out is only a pointer, so
// the Outcome must live until done is set.
QCoro::Task<> call(MethodChannel ch, QString method, Json args, Outcome* out) {
    try {
        out->value = co_await ch.invokeMethod(method, args);
    } catch (const PlatformException& e) {
        // Code and message are joined into one text, so a single comparison covers both:
        // bad_config becomes platform:bad_config: followed by the message.
        out->error = QStringLiteral("platform:") + e.code + QLatin1Char(':') + e.message;
    } catch (const MissingPluginException&) {
        out->error = QStringLiteral("missing");
    }
    // Set last and on every handled path, so a test that sees done can read value and error.
    out->done = true;
}
}  // namespace

class MethodChannelTest : public test::TestCase {
    Q_OBJECT
private slots:
    void repliesTravelThroughTheLoop() {
        BinaryMessenger messenger;
        MethodChannel host(QStringLiteral("tovar/vpn"), &messenger);
        Json seen;
        host.setMethodCallHandler([&](MethodCall c, MethodResult r) {
            seen = Json{{"method", c.method.toStdString()}, {"args", c.arguments}};
            r.success(Json{{"ok", true}});
        });
        Outcome out;
        // A second channel object with the same name and messenger reaches the handler set on
        // host; the two need not be the same object.
        call(MethodChannel(QStringLiteral("tovar/vpn"), &messenger), "status", Json{{"a", 1}}, &out);
        QVERIFY(!out.done);          // never re-entrant: the handler has not run yet
        QVERIFY(seen.is_null());
        QTRY_VERIFY(out.done);
        QCOMPARE(seen["method"].get<std::string>(), std::string("status"));
        QCOMPARE(seen["args"]["a"].get<int>(), 1);
        QVERIFY(out.value["ok"].get<bool>());
    }

    void errorAndNotImplementedReplies_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("error") << "error" << "platform:bad_config:설정 오류";
        QTest::newRow("not implemented") << "notimpl" << "missing";
        // An exception leaving the handler must reach the caller as a platform error with the code
        // error and the text of what().
        QTest::newRow("handler throws") << "throw" << "platform:error:broken";
    }
    void errorAndNotImplementedReplies() {
        QFETCH(QString, mode);
        QFETCH(QString, expected);
        BinaryMessenger messenger;
        MethodChannel ch(QStringLiteral("tovar/vpn"), &messenger);
        ch.setMethodCallHandler([mode](MethodCall, MethodResult r) {
            if (mode == "error") r.error(QStringLiteral("bad_config"), QStringLiteral("설정 오류"));
            else if (mode == "notimpl") r.notImplemented();
            else throw std::runtime_error("broken");
        });
        Outcome out;
        call(ch, "start", nullptr, &out);
        QTRY_VERIFY(out.done);
        QCOMPARE(out.error, expected);
    }

    void noHandlerIsMissingPlugin() {
        BinaryMessenger messenger;
        Outcome out;
        call(MethodChannel(QStringLiteral("tovar/system"), &messenger), "noteStartup", nullptr, &out);
        QTRY_VERIFY(out.done);
        QCOMPARE(out.error, QStringLiteral("missing"));
    }

    void onlyTheFirstReplyCounts() {
        BinaryMessenger messenger;
        MethodChannel ch(QStringLiteral("tovar/vpn"), &messenger);
        ch.setMethodCallHandler([](MethodCall, MethodResult r) {
            r.success(1);
            // The expected warning has to be announced before the second reply triggers it; Qt
            // Test also fails the test if it never comes.
            QTest::ignoreMessage(QtWarningMsg, "method call answered more than once; extra reply dropped");
            r.error(QStringLiteral("late"), QStringLiteral("late"));
        });
        Outcome out;
        call(ch, "x", nullptr, &out);
        QTRY_VERIFY(out.done);
        QCOMPARE(out.value.get<int>(), 1);
        QVERIFY(out.error.isEmpty());
    }

    void droppedResultAnswersWithError() {
        BinaryMessenger messenger;
        MethodChannel ch(QStringLiteral("tovar/vpn"), &messenger);
        // The handler returns without keeping the result, so its last copy goes away unanswered.
        // The caller must still be released, here with no_reply, or it would wait forever.
        ch.setMethodCallHandler([](MethodCall, MethodResult) {});
        QTest::ignoreMessage(QtWarningMsg, "method call dropped without a reply");
        Outcome out;
        call(ch, "x", nullptr, &out);
        QTRY_VERIFY(out.done);
        QCOMPARE(out.error, QStringLiteral("platform:no_reply:no reply"));
    }

    void lateReplyAfterTimeoutIsDropped() {
        BinaryMessenger messenger;
        ManualClock clock;
        MethodChannel ch(QStringLiteral("tovar/vpn"), &messenger);
        // Holds a copy of the result beyond the handler, which keeps the call open until the test
        // chooses to answer.
        std::optional<MethodResult> held;
        ch.setMethodCallHandler([&](MethodCall, MethodResult r) { held = r; });
        // The outer optional tells whether the wait has ended, the inner one whether it ended with
        // a reply: after the time-out got is set but holds nothing.
        std::optional<std::optional<Json>> got;
        // Everything is passed as a parameter and nothing captured, since captures live in the
        // lambda object, which is gone once this statement ends.
        auto t = [](MethodChannel c, ManualClock& clk, auto& out) -> QCoro::Task<> {
            out = co_await clk.withTimeout(c.invokeMethod("status"), 4s);
        }(ch, clock, got);
        // The clock may move only after the handler has the call, so that the time-out hits a
        // request already under way.
        QTRY_VERIFY(held.has_value());
        clock.advance(4s);
        QVERIFY(got.has_value());
        QVERIFY(!got->has_value());
        held->success(Json{{"phase", "connected"}});
        ManualClock::drain();
        QVERIFY(!got->has_value());
        held.reset();
    }
};

TOVAR_TEST(MethodChannelTest)
#include "method_channel_test.moc"
