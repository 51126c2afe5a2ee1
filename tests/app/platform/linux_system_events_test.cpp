/*
 * Tests the network watcher against whatever interfaces the machine running the test has, so the
 * expectations are computed from the live system and not written down. One test ties the online
 * state to the fingerprint and checks for silence, the other looks at what the fingerprint is made
 * of.
 */
#include "platform/linux_system_events.h"
#include "support/test_registry.h"

#include <QNetworkInterface>
#include <QtTest/QtTest>

using namespace tovar;

class LinuxSystemEventsTest : public test::TestCase {
    Q_OBJECT
private slots:
    // Here, as in CI, there is no system bus and no NetworkManager: the watcher is made without a word.
    void startsQuietlyAndKnowsTheNetwork() {
        auto clock = std::make_shared<ManualClock>(QDateTime::currentDateTime());
        LinuxSystemEvents events(clock);
        QSignalSpy changes(&events, &SystemEvents::networkChanged);
        // An empty fingerprint means offline, so this holds on a machine with or without a
        // network.
        QCOMPARE(events.online(), !LinuxSystemEvents::currentFingerprint().isEmpty());
        clock->advance(std::chrono::seconds(2));
        QCOMPARE(changes.count(), 0);  // nothing changed, nothing said
    }

    void theFingerprintLeavesOutLoopbackAndTunnels() {
        QStringList skipped;
        for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
            if (i.flags().testFlag(QNetworkInterface::IsLoopBack) || i.flags().testFlag(QNetworkInterface::IsPointToPoint))
                skipped << i.name();
        const QString f = LinuxSystemEvents::currentFingerprint();
        // The interface name is the text of a part up to its first blank.
        for (const QString& part : f.split(QLatin1Char(','), Qt::SkipEmptyParts))
            QVERIFY2(!skipped.contains(part.section(QLatin1Char(' '), 0, 0)), qPrintable(f));
        QVERIFY(!f.contains(QStringLiteral("127.0.0.1")));
    }
};

TOVAR_TEST(LinuxSystemEventsTest)
#include "linux_system_events_test.moc"
