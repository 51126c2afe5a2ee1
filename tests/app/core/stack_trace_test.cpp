/*
 * Checks how stack frames become readable text. Table rows feed raw frame strings to
 * describeTraceFrame and compare the result exactly; a live call to currentStackTrace then checks
 * the running program's own trace. Qt Test pairs a _data slot with the slot of the same name and
 * runs that one once per row.
 */
#include "core/stack_trace.h"
#include "support/test_registry.h"

#include <QCoreApplication>

using namespace tovar;

class StackTraceTest : public test::TestCase {
    Q_OBJECT
private slots:
    void framesReadWithoutFoldersOrMangling_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("shown");
        // The folder part is 145 characters long, so a long path is shown to be dropped like a
        // short one.
        const QString deep = QStringLiteral("/home/user/") + QString(120, QLatin1Char('d')) + QStringLiteral("/build/src/app");
        QTest::newRow("mangled member in a deep folder")
            << deep + QStringLiteral("/libApp.so(_ZN5tovar11StartupHost4openEv+0x1c) [0x7f12]")
            << QStringLiteral("tovar::StartupHost::open() · libApp.so+0x1c");
        QTest::newRow("plain C symbol")
            << QStringLiteral("/lib/x86_64-linux-gnu/libc.so.6(__libc_start_main+0x85) [0x7f00]")
            << QStringLiteral("__libc_start_main · libc.so.6+0x85");
        // Without a symbol the bracketed address stays in the text, while the rows with a symbol
        // drop it.
        QTest::newRow("no symbol: file and offset")
            << deep + QStringLiteral("/MIRANTO(+0x2f1a) [0x55aa]") << QStringLiteral("MIRANTO+0x2f1a [0x55aa]");
        QTest::newRow("a name that does not demangle stays")
            << QStringLiteral("/opt/x/libq.so(_Zbroken+0x1) [0x1]") << QStringLiteral("_Zbroken · libq.so+0x1");
        QTest::newRow("unknown form: folders dropped")
            << QStringLiteral("frame in /very/long/build/path/file.cpp:12") << QStringLiteral("frame in file.cpp:12");
    }
    void framesReadWithoutFoldersOrMangling() {
        QFETCH(QString, raw);
        QFETCH(QString, shown);
        QCOMPARE(describeTraceFrame(raw), shown);
    }

    void liveTraceNamesNoBuildFolder() {
        const QString trace = currentStackTrace();
        QVERIFY(trace.startsWith(QStringLiteral("#0 ")));
        const QString folder = QCoreApplication::applicationDirPath();
        QVERIFY2(!trace.contains(folder), qPrintable(trace));
        // _ZN opens a mangled nested name, so finding it means a frame was not demangled.
        QVERIFY2(!trace.contains(QStringLiteral("_ZN")), qPrintable(trace));
    }
};

TOVAR_TEST(StackTraceTest)
#include "stack_trace_test.moc"
