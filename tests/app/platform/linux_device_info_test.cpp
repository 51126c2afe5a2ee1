/*
 * Checks how the computer name and the model are read on Linux from two small files whose paths go
 * into the constructor. Each test writes one of them into a temporary directory and points the
 * other path at a file that does not exist, so parsing and absence are tested together. The
 * asynchronous answer is taken through runSync, so a test reads like plain synchronous code.
 */
#include "core/async.h"
#include "platform/qt_plugins.h"
#include "support/test_registry.h"

#include <QFile>
#include <QTemporaryDir>

using namespace tovar;

class LinuxDeviceInfoTest : public test::TestCase {
    Q_OBJECT
private slots:
    void computerNameFromMachineInfo_data() {
        QTest::addColumn<QByteArray>("machineInfo");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare") << QByteArray("PRETTY_HOSTNAME=Studio\n") << QStringLiteral("Studio");
        QTest::newRow("double-quoted") << QByteArray("CHASSIS=laptop\nPRETTY_HOSTNAME=\"김철수의 노트북\"\n")
                                       << QStringLiteral("김철수의 노트북");
        // The file text has no closing newline here, so the last line must be read without one.
        QTest::newRow("escaped quote") << QByteArray("PRETTY_HOSTNAME=\"My \\\"Lab\\\" PC\"") << QStringLiteral("My \"Lab\" PC");
        QTest::newRow("escaped backslash") << QByteArray("PRETTY_HOSTNAME=\"A\\\\B\"") << QStringLiteral("A\\B");
        // A backslash inside single quotes is an ordinary character and stays, while the
        // double-quoted row above turns two into one.
        QTest::newRow("single-quoted is literal") << QByteArray("PRETTY_HOSTNAME='a\\b'") << QStringLiteral("a\\b");
        QTest::newRow("crlf") << QByteArray("PRETTY_HOSTNAME=\"Desk\"\r\n") << QStringLiteral("Desk");
        QTest::newRow("other keys only") << QByteArray("ICON_NAME=computer\nDEPLOYMENT=dev\n") << QString();
        QTest::newRow("similar key") << QByteArray("XPRETTY_HOSTNAME=no\n") << QString();
        // The byte 0xFF cannot occur in UTF-8; it must become one replacement character and not
        // cost the whole name.
        QTest::newRow("non-utf8") << QByteArray("PRETTY_HOSTNAME=ab\xff\n") << QStringLiteral("ab\uFFFD");
    }
    void computerNameFromMachineInfo() {
        QFETCH(QByteArray, machineInfo);
        QFETCH(QString, expected);
        QTemporaryDir tmp;
        QFile f(tmp.filePath(QStringLiteral("machine-info")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(machineInfo);
        f.close();
        LinuxDeviceInfo info(f.fileName(), tmp.filePath(QStringLiteral("absent")));
        const ComputerInfo ci = runSync(info.computerInfo());
        QCOMPARE(ci.computerName, expected);
        QCOMPARE(ci.model, QString());
    }

    void modelFromDmiAndMissingFiles() {
        QTemporaryDir tmp;
        QFile dmi(tmp.filePath(QStringLiteral("product_name")));
        QVERIFY(dmi.open(QIODevice::WriteOnly));
        // The two trailing blanks and the newline must be trimmed from the model.
        dmi.write("ThinkStation P3  \n");
        dmi.close();
        LinuxDeviceInfo info(tmp.filePath(QStringLiteral("no-machine-info")), dmi.fileName());
        const ComputerInfo ci = runSync(info.computerInfo());
        QCOMPARE(ci.computerName, QString());
        QCOMPARE(ci.model, QStringLiteral("ThinkStation P3"));
        QVERIFY(!info.localHostName().isEmpty());
    }
};

TOVAR_TEST(LinuxDeviceInfoTest)
#include "linux_device_info_test.moc"
