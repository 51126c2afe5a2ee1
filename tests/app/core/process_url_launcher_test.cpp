/*
 * Launches real child processes from generated shell scripts and checks the boolean that comes
 * back for exit codes, a signal, a hang and a missing program. The child runs in real time while
 * the launcher's time limit runs on a ManualClock, so the tests poll for the first and advance the
 * clock for the second. The script leaves its pid and arguments in files that the tests read back.
 */
#include "core/clock.h"
#include "platform/qt_plugins.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <cerrno>

using namespace tovar;
using namespace std::chrono_literals;

namespace {

// Shared by test and coroutine, so a launch that ends after a failed check has left the test still
// writes to live memory. A false value means a failed launch only once done is set.
struct Outcome {
    bool done = false;
    bool value = false;
};

// Takes its arguments by value so that the coroutine frame owns them while suspended; a reference
// to the caller's temporary QUrl would dangle.
QCoro::Task<> launchInto(std::shared_ptr<ProcessUrlLauncher> launcher, QUrl url, std::shared_ptr<Outcome> out) {
    out->value = co_await launcher->launch(url);
    out->done = true;
}

// A stand-in opener that records its pid and arguments, then ends as told.
class FakeOpener {
public:
    explicit FakeOpener(const QString& name, const QString& ending) {
        const QString dir = test::scratchDir() + QStringLiteral("/opener-") + name;
        QDir().mkpath(dir);
        script = dir + QStringLiteral("/open.sh");
        pidFile = dir + QStringLiteral("/pid");
        countFile = dir + QStringLiteral("/count");
        argFile = dir + QStringLiteral("/arg");
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write opener script");
        // The pid is written last, so once it can be read the other two files are complete. printf
        // '%s' adds no newline, which lets the tests compare contents exactly.
        f.write(QStringLiteral("#!/bin/sh\n"
                               "printf '%s' \"$#\" > '%1'\n"
                               "printf '%s' \"$1\" > '%2'\n"
                               "printf '%s' \"$$\" > '%3'\n"
                               "%4\n")
                    .arg(countFile, argFile, pidFile, ending)
                    .toUtf8());
        // Closing flushes the script and gives up the write handle before the launch; Linux can
        // refuse to execute a file that is still open for writing.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    static QString read(const QString& path) {
        QFile f(path);
        // A file that does not exist yet reads as empty, so callers can poll until the opener has
        // written it.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString script, pidFile, countFile, argFile;
};

}  // namespace

class ProcessUrlLauncherTest : public test::TestCase {
    Q_OBJECT
private slots:
    void exitCodeDecides_data() {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("expected");
        QTest::newRow("exit 0") << "exit 0" << true;
        QTest::newRow("exit 3") << "exit 3" << false;
        // $$ is the shell's own pid, so the script dies by signal and never returns an exit code.
        QTest::newRow("killed by a signal") << "kill -9 $$" << false;
    }
    void exitCodeDecides() {
        QFETCH(QString, ending);
        QFETCH(bool, expected);
        // The row's tag names the scratch folder, for example "exit_0", so rows don't read each
        // other's files.
        FakeOpener opener(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')),
                          ending);
        auto clock = std::make_shared<ManualClock>();
        auto launcher = std::make_shared<ProcessUrlLauncher>(clock, opener.script);
        auto out = std::make_shared<Outcome>();
        launchInto(launcher, QUrl(QStringLiteral("https://example.com/")), out);
        QTRY_VERIFY_WITH_TIMEOUT(out->done, 10000);
        QCOMPARE(out->value, expected);
        QCOMPARE(clock->pendingTimers(), 0);
    }

    void urlArrivesAsOneArgument() {
        FakeOpener opener(QStringLiteral("argv"), QStringLiteral("exit 0"));
        // A shell would split this at the space and act on the quotes, semicolon, backquotes, pipe
        // and $(...).
        const QUrl url(QStringLiteral("https://example.com/a b?q=\"x\";echo 'hi'&y=`id`|z$(id)"));
        QVERIFY(url.isValid());
        auto launcher = std::make_shared<ProcessUrlLauncher>(std::make_shared<ManualClock>(), opener.script);
        auto out = std::make_shared<Outcome>();
        launchInto(launcher, url, out);
        QTRY_VERIFY_WITH_TIMEOUT(out->done, 10000);
        QVERIFY(out->value);
        QCOMPARE(FakeOpener::read(opener.countFile), QStringLiteral("1"));
        QCOMPARE(FakeOpener::read(opener.argFile), url.toString(QUrl::FullyEncoded));
        // The semicolon survives URL encoding, so at least one character special to a shell did
        // reach the opener.
        QVERIFY(FakeOpener::read(opener.argFile).contains(QLatin1Char(';')));
    }

    void hangingOpenerTimesOutAfterSixSeconds() {
        // exec puts sleep in the shell's place under the same pid, so the recorded pid is that of
        // the process that hangs.
        FakeOpener opener(QStringLiteral("hang"), QStringLiteral("exec sleep 600"));
        auto clock = std::make_shared<ManualClock>();
        auto launcher = std::make_shared<ProcessUrlLauncher>(clock, opener.script);
        auto out = std::make_shared<Outcome>();
        launchInto(launcher, QUrl(QStringLiteral("https://example.com/")), out);
        // Waits for the pid before moving the clock; otherwise the time-out could kill the script
        // before it had written one.
        QTRY_VERIFY_WITH_TIMEOUT(!FakeOpener::read(opener.pidFile).isEmpty(), 10000);
        const pid_t pid = FakeOpener::read(opener.pidFile).toInt();
        QVERIFY(pid > 0);

        clock->advance(5999ms);
        QVERIFY(!out->done);
        clock->advance(1ms);
        QTRY_VERIFY(out->done);
        QCOMPARE(out->value, false);
        // The opener was killed and reaped, not left behind.
        QCOMPARE(::kill(pid, 0), -1);
        // Signal 0 only looks the process up. A killed but unreaped child would still be found, so
        // ESRCH shows that it was reaped too.
        QCOMPARE(errno, ESRCH);
    }

    void missingProgramIsFalse() {
        auto clock = std::make_shared<ManualClock>();
        auto launcher = std::make_shared<ProcessUrlLauncher>(clock, test::scratchDir() + QStringLiteral("/no-such-opener"));
        auto out = std::make_shared<Outcome>();
        launchInto(launcher, QUrl(QStringLiteral("https://example.com/")), out);
        // The clock is never advanced here, so the false must come from the failed start and not
        // from the time limit.
        QTRY_VERIFY_WITH_TIMEOUT(out->done, 10000);
        QCOMPARE(out->value, false);
    }
};

TOVAR_TEST(ProcessUrlLauncherTest)
#include "process_url_launcher_test.moc"
