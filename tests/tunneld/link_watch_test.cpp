#include "support/test_registry.h"
#include "tunneld/link_watch.h"

#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QtTest/QtTest>

#include <sched.h>
#include <unistd.h>

using namespace tovar::tunneld;

// The watch in a network namespace of its own (one thread's), so the links made here are nobody else's.
class LinkWatchTest : public tovar::test::TestCase {
    Q_OBJECT

    struct Seen {
        bool ok = false;
        bool entered = false;
        int before = -1;  // words heard before anything changed
        bool changed = false;
    };

    static Seen watchWhile(const QStringList& ipArgs, int waitMs = 5000) {
        Seen seen;
        QThread* t = QThread::create([&seen, ipArgs, waitMs] {
            if (::unshare(CLONE_NEWNET) != 0) return;
            seen.entered = true;
            LinkWatch watch;
            seen.ok = watch.ok();
            QSignalSpy spy(&watch, &LinkWatch::changed);
            QTest::qWait(50);
            seen.before = int(spy.count());
            // Run from this thread, the command lives in its namespace.
            QProcess ip;
            ip.setStandardOutputFile(QProcess::nullDevice());
            ip.start(QStringLiteral("ip"), ipArgs);
            ip.waitForFinished(10000);
            seen.changed = spy.count() > 0 || spy.wait(waitMs);
        });
        t->start();
        t->wait();
        delete t;
        return seen;
    }

private slots:
    void initTestCase() {
        if (::geteuid() != 0) QSKIP("needs root for a network namespace of its own");
    }

    void aLinkThatComesUpIsHeard_data() {
        QTest::addColumn<QStringList>("ipArgs");
        QTest::newRow("loopback up") << QStringList{"link", "set", "lo", "up"};
        QTest::newRow("a new link") << QStringList{"link", "add", "lw-a", "type", "veth", "peer", "name", "lw-b"};
    }
    void aLinkThatComesUpIsHeard() {
        QFETCH(QStringList, ipArgs);
        const Seen s = watchWhile(ipArgs);
        if (!s.entered) QSKIP("no network namespace here");
        QVERIFY(s.ok);
        QCOMPARE(s.before, 0);
        QVERIFY(s.changed);
    }

    void nothingChangingIsSilent() {
        // A watch that cannot drain the kernel's words would fire on and on.
        const Seen s = watchWhile({"link", "show"}, 300);
        if (!s.entered) QSKIP("no network namespace here");
        QVERIFY(s.ok);
        QCOMPARE(s.before, 0);
        QVERIFY(!s.changed);
    }
};

TOVAR_TEST(LinkWatchTest)
#include "link_watch_test.moc"
