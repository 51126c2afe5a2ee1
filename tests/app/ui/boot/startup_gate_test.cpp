/*
 * Checks how a start-up failure is kept in StartupGate and turned into words. fail() stores an
 * error with its trace, from which come a short summary for the screen and a longer detail for
 * copying; attach() hands over the controller and clears the failure. StartupError::from() makes
 * such an error out of a caught exception.
 */
#include "app_gate.h"
#include "support/test_registry.h"
#include "ui/boot/startup_texts.h"

#include <QSignalSpy>

#include <stdexcept>

using namespace tovar;

namespace tovar::testing_errors {
// Sits in a nested namespace so that there is a qualifier to cut off when its type name is read.
struct StoreTimeoutError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace tovar::testing_errors

namespace {
// Lines are numbered from 1, as in "#1 frame1". traceOf(12) is thus the first twelve lines of
// traceOf(40), which lets the tests write the expected cut with the same helper.
QString traceOf(int lines, bool trailingNewline = false) {
    QStringList out;
    for (int i = 1; i <= lines; ++i) out << QStringLiteral("#%1 frame%1").arg(i);
    return out.join(QLatin1Char('\n')) + (trailingNewline ? QStringLiteral("\n") : QString());
}
}  // namespace

class StartupGateTest : public test::TestCase {
    Q_OBJECT
private slots:
    // The limit is twelve lines: twelve pass whole, and of thirteen the last is dropped. The blank
    // line between error and trace appears only if there is a trace.
    void detailCutsTheTrace_data() {
        QTest::addColumn<QString>("trace");
        QTest::addColumn<QString>("detail");
        const QString err = QStringLiteral("TimeoutException: 저장 공간을 열지 못했습니다");
        QTest::newRow("no trace") << QString() << err;
        QTest::newRow("short trace") << traceOf(3) << err + "\n\n" + traceOf(3);
        QTest::newRow("exactly twelve") << traceOf(12) << err + "\n\n" + traceOf(12);
        QTest::newRow("thirteen lines") << traceOf(13) << err + "\n\n" + traceOf(12);
        QTest::newRow("forty lines") << traceOf(40) << err + "\n\n" + traceOf(12);
        QTest::newRow("trailing newline kept within twelve") << traceOf(2, true) << err + "\n\n" + traceOf(2, true);
    }
    void detailCutsTheTrace() {
        QFETCH(QString, trace);
        QFETCH(QString, detail);
        QCOMPARE(startupErrorDetail(QStringLiteral("TimeoutException: 저장 공간을 열지 못했습니다"), trace), detail);
    }

    // The screen's words: the error's own text, never its type or trace.
    void summaryIsTheErrorsOwnWords_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("summary");
        QTest::newRow("words") << "저장 공간을 25초 안에 열지 못했습니다" << "저장 공간을 25초 안에 열지 못했습니다";
        QTest::newRow("no words") << "" << "원인을 알 수 없는 오류입니다.";
    }
    void summaryIsTheErrorsOwnWords() {
        QFETCH(QString, message);
        QFETCH(QString, summary);
        StartupGate gate;
        QVERIFY(gate.summary().isEmpty());
        gate.fail({QStringLiteral("StoreOpenTimeout"), message}, traceOf(20));
        QCOMPARE(gate.summary(), summary);
        // The detail keeps the type even when the message is empty; it then starts with
        // "StoreOpenTimeout: " followed directly by the blank line.
        QVERIFY(gate.detail().startsWith(QStringLiteral("StoreOpenTimeout: ") + message + QStringLiteral("\n\n#1 ")));
    }

    void attachClearsFailureAndFailKeepsController() {
        StartupGate gate;
        QSignalSpy changed(&gate, &StartupGate::changed);
        QVERIFY(!gate.state());
        QVERIFY(!gate.hasError());

        gate.fail({QStringLiteral("PreferenceStoreException"), QStringLiteral("store unavailable")}, traceOf(20));
        QCOMPARE(changed.count(), 1);
        QVERIFY(gate.hasError());
        QCOMPARE(gate.errorText(), QStringLiteral("PreferenceStoreException: store unavailable"));
        QCOMPARE(gate.detail(), QStringLiteral("PreferenceStoreException: store unavailable\n\n") + traceOf(12));

        QObject controller;
        gate.attach(&controller);
        // Storing the controller and clearing the failure count as one change, so listeners are
        // told once.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(gate.state(), &controller);
        QVERIFY(!gate.hasError());
        QVERIFY(gate.trace().isEmpty());
        QVERIFY(gate.detail().isEmpty());

        // A failure after the start leaves the controller in place, so state and error can both be
        // set.
        gate.fail({QStringLiteral("Error"), QStringLiteral("later")});
        QCOMPARE(gate.state(), &controller);
        QCOMPARE(changed.count(), 3);
    }

    void errorTypeNamesAreUnqualified() {
        const auto e1 = StartupError::from(std::make_exception_ptr(std::runtime_error("boom")));
        QCOMPARE(e1.text(), QStringLiteral("runtime_error: boom"));
        const auto e2 = StartupError::from(
            std::make_exception_ptr(testing_errors::StoreTimeoutError("저장 공간이 25초 안에 열리지 않았습니다")));
        QCOMPARE(e2.typeName, QStringLiteral("StoreTimeoutError"));
        QCOMPARE(e2.message, QStringLiteral("저장 공간이 25초 안에 열리지 않았습니다"));
        // An int has no what() to take a message from, so just the type name is checked.
        const auto e3 = StartupError::from(std::make_exception_ptr(42));
        QCOMPARE(e3.typeName, QStringLiteral("int"));
    }

    void buttonLabels() {
        QCOMPARE(BootTexts::startupRetryLabel(false), QStringLiteral("다시 시도"));
        QCOMPARE(BootTexts::startupRetryLabel(true), QStringLiteral("다시 여는 중…"));
        QCOMPARE(BootTexts::bootRetryLabel(false), QStringLiteral("다시 시도"));
        QCOMPARE(BootTexts::bootRetryLabel(true), QStringLiteral("다시 시작하는 중…"));
    }
};

TOVAR_TEST(StartupGateTest)
#include "startup_gate_test.moc"
