/*
 * Checks the connect button of the home screen on three levels: the words and roles
 * ConnectOrbState derives from a phase, the gradient colours OrbSpherePainter picks, and the QML
 * orb itself. The QML tests install a Theme, load the component in a fixture, set properties on
 * its root and then read child items or pixels of a grabbed window. Grabs are compared only after
 * the property that should change them has been set, so the order of set, grab and compare
 * matters. A last test samples the brand logo in the same way.
 */
#include "brand/brands.h"
#include "core/clock.h"
#include "support/qml_fixture.h"
#include "support/test_registry.h"
#include "ui/home/connect_orb_state.h"
#include "ui/home/orb_sphere_painter.h"
#include "ui/theme/theme.h"

#include <QtMath>

#include <cmath>

using namespace tovar;

class OrbTest : public test::TestCase {
    Q_OBJECT
private slots:
    // The themes here are locals of the test functions, so the installed pointer is cleared after
    // each test, passed or failed.
    void cleanup() { Theme::install(nullptr); }

    // The orb names what a press does; the headline names the state.
    void captionForEveryPhase_data() {
        // Verified matters in the connected rows, where it changes headline and role. Blocked
        // changes the headline and icon of error and idle but not of connected, and it turns idle
        // from accent to danger. A disconnecting orb has its own caption, 해제 중, while its
        // accessible name stays the same as when connecting.
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("accessible");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("icon");
        QTest::newRow("connected verified") << "connected" << true << false << "연결 해제" << "연결 성공" << "연결 해제" << "success" << "power";
        QTest::newRow("connected unverified") << "connected" << false << false << "연결 해제" << "연결됨 · 통신 미확인" << "연결 해제" << "danger" << "power";
        QTest::newRow("connected, block on") << "connected" << true << true << "연결 해제" << "연결 성공" << "연결 해제" << "success" << "power";
        QTest::newRow("tunnelReady") << "tunnelReady" << true << false << "연결 해제" << "터널 준비" << "연결 해제" << "success" << "power";
        QTest::newRow("preparing") << "preparing" << true << false << "중지" << "연결 중…" << "연결 중지" << "accent" << "power";
        QTest::newRow("connecting") << "connecting" << true << false << "중지" << "연결 중…" << "연결 중지" << "accent" << "power";
        QTest::newRow("disconnecting") << "disconnecting" << true << false << "해제 중" << "연결 해제 중…" << "연결 중지" << "accent" << "power";
        QTest::newRow("error") << "error" << true << false << "다시 연결" << "연결 실패" << "연결" << "danger" << "alert";
        QTest::newRow("error, blocked") << "error" << true << true << "다시 연결" << "연결 실패 · 인터넷 차단 중" << "연결" << "danger" << "block";
        QTest::newRow("unsupported") << "unsupported" << true << false << "연결" << "지원 안 됨" << "연결" << "danger" << "alert";
        QTest::newRow("idle") << "idle" << true << false << "연결" << "연결 안 됨" << "연결" << "accent" << "power";
        QTest::newRow("idle, blocked") << "idle" << true << true << "연결" << "인터넷 차단 중" << "연결" << "danger" << "block";
        QTest::newRow("unknown name is idle") << "bogus" << true << false << "연결" << "연결 안 됨" << "연결" << "accent" << "power";
    }
    void captionForEveryPhase() {
        QFETCH(QString, phase);
        QFETCH(bool, verified);
        QFETCH(bool, blocked);
        QFETCH(QString, caption);
        QFETCH(QString, headline);
        QFETCH(QString, accessible);
        QFETCH(QString, role);
        QFETCH(QString, icon);
        // A fresh object per row, so no phase or flag carries over from the row before.
        ConnectOrbState s;
        s.setPhaseName(phase);
        s.setVerified(verified);
        s.setBlocked(blocked);
        QCOMPARE(s.caption(), caption);
        QCOMPARE(s.headline(), headline);
        QCOMPARE(s.accessibleName(), accessible);
        QCOMPARE(s.stateRole(), role);
        QCOMPARE(s.iconName(), icon);
        // A screen reader hears the action, then the state.
        QCOMPARE(s.spokenName(), accessible + QStringLiteral(", ") + headline);
    }

    // Idle and failed differ at a glance: the failed ring is broken into
    // pieces and the sphere carries a warning sign, not the power mark.
    void failedOrbLooksApartFromIdle() {
        Theme theme(std::make_shared<ManualClock>());
        Theme::install(&theme);
        test::QmlFixture fx;
        QVERIFY2(fx.load(QUrl(QStringLiteral("qrc:/Tovar/ui/home/ConnectOrb.qml")), QSize(240, 240)),
                 qPrintable(fx.errorText()));
        // The orb does not fill its window, so the window takes the theme's background to give the
        // grabs the right surroundings.
        fx.window()->setColor(theme.background());
        auto* orb = fx.root();
        orb->setProperty("size", 200);
        auto* ring = test::QmlFixture::findItem(orb, QStringLiteral("orbRing"));
        auto* icon = test::QmlFixture::findItem(orb, QStringLiteral("orbIcon"));
        QCOMPARE(icon->property("name").toString(), QStringLiteral("power"));
        QVERIFY(!ring->property("failed").toBool());
        // The idle frame has to be taken before the phase changes, because the same point is
        // compared in both images below.
        const QImage idle = fx.window()->grabWindow();
        fx.grab(QStringLiteral("home-orb-apart-idle"));
        orb->setProperty("phase", QStringLiteral("error"));
        QCOMPARE(icon->property("name").toString(), QStringLiteral("alert"));
        QVERIFY(ring->property("failed").toBool());
        const QImage failed = fx.window()->grabWindow();
        fx.grab(QStringLiteral("home-orb-apart-failed"));
        // The first gap of the broken ring, on the stroke's middle.
        const QPointF c = ring->mapToScene(QPointF(ring->width() / 2, ring->height() / 2));
        // The stroke's middle runs 5 inside the ring's edge, so the sample radius is half the
        // width less 5.
        const qreal r = ring->width() / 2 - 5;
        // The arc spans 259.2 degrees. Five gaps of 14 take 70 of them, which leaves 189.2 for six
        // pieces of about 31.53 each.
        const qreal piece = (259.2 - 5 * 14.0) / 6;
        // The arc starts at 140.4 degrees. One piece and half a gap further is 140.4 + 31.53 + 7,
        // about 178.9, the middle of the first gap. Since y grows downward, angles run clockwise
        // from the right, so this point is at the far left of the ring.
        const qreal gapAt = qDegreesToRadians(140.4 + piece + 7);
        const QPoint p = (c + QPointF(r * std::cos(gapAt), r * std::sin(gapAt))).toPoint();
        // Scene coordinates are logical pixels while the grabbed image is in device pixels, so on
        // a scaled display the point has to be multiplied up.
        const qreal dpr = fx.window()->devicePixelRatio();
        const QColor inIdle = idle.pixelColor(p * dpr);
        const QColor inFailed = failed.pixelColor(p * dpr);
        // Idle paints the accent arc there; failed leaves the dim track.
        QVERIFY2(inIdle.red() > inFailed.red() + 60,
                 qPrintable(QStringLiteral("%1 vs %2").arg(inIdle.name(), inFailed.name())));
        QVERIFY(fx.errors().isEmpty());
    }

    // The sphere's face carries light text off the accent and danger colours
    // only where they are deep enough; the up face follows the theme.
    void sphereLooks() {
        // The last argument is the colour of the current state: success when up, danger when
        // failed, accent when idle. The two flags in front select the up look and the failed look,
        // and the fifth argument, dark or white here, decides which up face is used.
        const QColor accent(0xE2, 0x3A, 0x3A), danger(0xE8, 0x5D, 0x5D), dark(0x12, 0x18, 0x26), success(0x2E, 0xBD, 0x85);
        const auto up = OrbSpherePainter::lookFor(true, false, accent, danger, dark, success);
        QCOMPARE(up.stops[0], QColor(0x16, 0x24, 0x1F));
        QCOMPARE(up.stops[2], QColor(0x07, 0x0C, 0x0B));
        const auto upLight = OrbSpherePainter::lookFor(true, false, accent, danger, Qt::white, success);
        QCOMPARE(upLight.stops[0], QColor(Qt::white));
        QVERIFY(contrastRatio(QColor(0x14, 0x1A, 0x26), upLight.stops[1]) > 15);
        const auto failed = OrbSpherePainter::lookFor(false, true, accent, danger, dark, danger);
        QVERIFY(failed.stops[0] != danger);  // white does not read on the dark theme's danger
        // Danger has equal green and blue, so its hue is 0. The darker shade must keep that hue
        // and not drift to another red.
        QCOMPARE(failed.stops[0].hslHue(), danger.hslHue());
        // White on the raw danger colour reaches a contrast of only about 3.4 by the usual
        // luminance formula, so the first stop must be darkened to reach 4.5.
        QVERIFY(contrastRatio(Qt::white, failed.stops[0]) >= 4.5);
        // The last stop is built from the first stop after its adjustment, not from the raw danger
        // colour; idle below does the same with 0.32.
        QCOMPARE(failed.stops[2], blendOver(Qt::black, 0.45, failed.stops[0]));
        const auto idle = OrbSpherePainter::lookFor(false, false, accent, danger, dark, accent);
        // The accent gives about 4.3 against white, just short of 4.5, so it is deepened as well.
        QVERIFY(contrastRatio(Qt::white, idle.stops[0]) >= 4.5);
        QCOMPARE(idle.stops[2], blendOver(Qt::black, 0.32, idle.stops[0]));
        // This red already gives about 7.7 against white, so the first stop must equal it exactly.
        const QColor deep(0xA0, 0x20, 0x20);  // already deep enough: kept as it is
        QCOMPARE(OrbSpherePainter::lookFor(false, false, deep, danger, dark, deep).stops[0], deep);
    }

    void animationRunsOnlyWhileMoving() {
        auto clock = std::make_shared<ManualClock>();
        Theme theme(clock);
        Theme::install(&theme);
        test::QmlFixture fx;
        QVERIFY2(fx.load(QUrl(QStringLiteral("qrc:/Tovar/ui/home/ConnectOrb.qml")), QSize(300, 300)),
                 qPrintable(fx.errorText()));
        fx.window()->setColor(theme.background());
        auto* orb = fx.root();
        orb->setProperty("size", 200);
        auto* ring = test::QmlFixture::findItem(orb, QStringLiteral("orbRing"));
        QVERIFY(ring);
        QVERIFY(!orb->property("spinning").toBool());
        fx.grab(QStringLiteral("home-orb-idle"));

        // The order enters and leaves motion more than once, so a flag that stays on after its
        // phase would show up at connected, error or idle.
        const struct {
            const char* phase;
            bool moving;
        } steps[] = {{"preparing", true}, {"connecting", true}, {"connected", false}, {"disconnecting", true},
                     {"error", false},    {"idle", false}};
        for (const auto& step : steps) {
            orb->setProperty("phase", QString::fromLatin1(step.phase));
            // The orb's own flag and the one on its ring are checked together, because the ring is
            // what animates.
            QCOMPARE(orb->property("spinning").toBool(), step.moving);
            QCOMPARE(ring->property("moving").toBool(), step.moving);
        }

        orb->setProperty("phase", QStringLiteral("connecting"));
        // The manual clock is not advanced here. QTRY_VERIFY keeps the event loop running until
        // the animation has moved the ring, or fails when its timeout ends.
        const qreal before = ring->property("progress").toReal();
        QTRY_VERIFY(ring->property("progress").toReal() != before);
        fx.grab(QStringLiteral("home-orb-connecting"));
        QVERIFY(fx.errors().isEmpty());
    }

    void connectedShowsElapsedAndUnverifiedTurnsRed() {
        auto clock = std::make_shared<ManualClock>();
        Theme theme(clock);
        Theme::install(&theme);
        test::QmlFixture fx;
        QVERIFY2(fx.load(QUrl(QStringLiteral("qrc:/Tovar/ui/home/ConnectOrb.qml")), QSize(300, 300)),
                 qPrintable(fx.errorText()));
        fx.window()->setColor(theme.background());
        auto* orb = fx.root();
        orb->setProperty("size", 200);
        orb->setProperty("phase", QStringLiteral("connected"));
        // The orb is handed the elapsed time as finished text and does not count it itself.
        orb->setProperty("elapsedText", QStringLiteral("00:12:05"));
        auto* elapsed = test::QmlFixture::findItem(orb, QStringLiteral("orbElapsed"));
        auto* caption = test::QmlFixture::findItem(orb, QStringLiteral("orbCaption"));
        QVERIFY(elapsed->isVisible());
        QCOMPARE(caption->property("text").toString(), QStringLiteral("연결 해제"));
        // Verified has not been set yet, so this also shows that it starts out true.
        QCOMPARE(orb->property("headline").toString(), QStringLiteral("연결 성공"));
        QCOMPARE(orb->property("stateColor").value<QColor>(), theme.success());
        fx.grab(QStringLiteral("home-orb-connected"));

        // Only this property changes, with the phase left at connected: headline and colour must
        // follow while the elapsed time stays visible.
        orb->setProperty("verified", false);
        QCOMPARE(orb->property("headline").toString(), QStringLiteral("연결됨 · 통신 미확인"));
        QVERIFY(elapsed->isVisible());
        QCOMPARE(orb->property("stateColor").value<QColor>(), theme.danger());
        // The ring at the top (270°) is in the state colour; the shine covers the left end.
        const QImage img = fx.window()->grabWindow();
        // With an orb of 200 centred in a window of 300, the ring's top edge is at 50 and the
        // middle of its stroke 5 lower, at 55. The match is exact, so the point must stay clear of
        // shine and blended edges.
        QCOMPARE(img.pixelColor(150, 55).rgb(), theme.danger().rgb());
        fx.grab(QStringLiteral("home-orb-unverified"));

        orb->setProperty("phase", QStringLiteral("idle"));
        orb->setProperty("verified", true);
        // The elapsed text is still set to 00:12:05, so it is the phase that hides it.
        QVERIFY(!elapsed->isVisible());
        fx.grab(QStringLiteral("home-orb-idle-again"));
        QVERIFY(fx.errors().isEmpty());
    }

    void brandMarkAndLogo() {
        test::QmlFixture fx;
        QVERIFY2(fx.load(QUrl(QStringLiteral("qrc:/Tovar/ui/home/BrandLogo.qml")), QSize(74, 74)),
                 qPrintable(fx.errorText()));
        const QImage img = fx.window()->grabWindow();
        // Top-left of the body is the accent colour, bottom-right darker; the tick is white.
        const QColor tl = img.pixelColor(20, 14);
        const QColor br = img.pixelColor(60, 66);
        QVERIFY2(tl.red() > br.red(), "gradient runs dark toward the bottom right");
        // In the 74 pixel logo the fractions 0.435 and 0.69 come to 32.19 and 51.06, so pixel (32,
        // 51) is read, which has to lie fully inside the tick.
        QCOMPARE(img.pixelColor(qRound(0.435 * 74), qRound(0.69 * 74)).rgb(), QColor(Qt::white).rgb());
        // The corners are rounded away.
        QVERIFY(img.pixelColor(0, 0) != kestoBrand().accentColor);
        fx.grab(QStringLiteral("home-brand-logo"));
        QVERIFY(fx.errors().isEmpty());
    }
};

// Registers the class with the shared test registry; the moc include after it is needed because
// the Q_OBJECT class lives in this .cpp file.
TOVAR_TEST(OrbTest)
#include "orb_test.moc"
