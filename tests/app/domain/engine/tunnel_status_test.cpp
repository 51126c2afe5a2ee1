/*
 * Checks the tunnel status value: copying it with selected changes, its idle defaults, and the
 * rule that decides whether the bypass is active. The tests build plain values and compare fields,
 * with no event loop or shared state, so their order does not matter.
 */
#include "domain/engine/tunnel_status.h"
#include "support/test_registry.h"

using namespace tovar;

class TunnelStatusTest : public test::TestCase {
    Q_OBJECT
private slots:
    // Each field set here differs from its idle default (verified is false, since idle has true),
    // so a field lost in the copy would show. In the change set nullopt means "keep", which is why
    // copyWith cannot clear message or engine.
    void copyWithNeverClears() {
        TunnelStatus s;
        s.phase = TunnelPhase::connected;
        s.message = QStringLiteral("연결됨");
        s.coreAttached = true;
        s.since = QDateTime(QDate(2025, 3, 1), QTime(9, 30));
        s.rxBytes = 10;
        s.txBytes = 20;
        s.engine = QStringLiteral("prx");
        s.verified = false;

        QCOMPARE(s.copyWith({}), s);
        QCOMPARE(s.copyWith({.message = std::nullopt, .engine = std::nullopt}), s);

        const TunnelStatus moved = s.copyWith({.phase = TunnelPhase::disconnecting});
        QCOMPARE(moved.phase, TunnelPhase::disconnecting);
        QCOMPARE(moved.message, s.message);
        QCOMPARE(moved.since, s.since);
        QCOMPARE(moved.engine, s.engine);
        QVERIFY(!moved.verified);
        QVERIFY(moved.coreAttached);
        QCOMPARE(moved.rxBytes, 10);
        QCOMPARE(moved.txBytes, 20);

        const TunnelStatus changed = s.copyWith({.message = QStringLiteral("새 메시지"), .verified = true});
        QCOMPARE(changed.message, std::optional<QString>(QStringLiteral("새 메시지")));
        QVERIFY(changed.verified);
    }

    void idleConstantHoldsDefaults() {
        const TunnelStatus idle = TunnelStatus::idle();
        QCOMPARE(idle.phase, TunnelPhase::idle);
        QVERIFY(!idle.message && !idle.since && !idle.engine);
        QVERIFY(!idle.coreAttached);
        QCOMPARE(idle.rxBytes, 0);
        QCOMPARE(idle.txBytes, 0);
        QVERIFY(idle.verified);
    }

    void bypassActive_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("active");
        QTest::newRow("no engine") << "<none>" << true;
        QTest::newRow("prx") << "prx" << true;
        QTest::newRow("wide") << "wide" << true;
        QTest::newRow("userspace ikev2") << "ikev2-userspace" << true;
        QTest::newRow("system ikev2") << "ikev2-system" << false;
        QTest::newRow("other case is another engine") << "IKEv2-system" << true;
    }
    void bypassActive() {
        QFETCH(QString, engine);
        QFETCH(bool, active);
        TunnelStatus s;
        s.phase = TunnelPhase::connected;
        if (engine != "<none>") s.engine = engine;
        QCOMPARE(s.bypassActive(), active);
    }
};

TOVAR_TEST(TunnelStatusTest)
#include "tunnel_status_test.moc"
