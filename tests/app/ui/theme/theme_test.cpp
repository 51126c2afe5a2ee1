/*
 * Checks how a mode string and the system's dark flag select a palette, how one palette fades into
 * the other over 200 ms, and how the colours become application roles and reach QML items. Tests
 * of a live Theme give it a ManualClock and move that by hand, so a colour can be compared at an
 * exact moment without real waiting. Two tests load a small scene, one with no theme installed and
 * one with a local theme. The installed theme is global state, which the cleanup slot clears.
 */
#include "core/clock.h"
#include "support/qml_fixture.h"
#include "support/test_registry.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/theme.h"
#include "ui/theme/ui_font.h"
#include "ui/theme/ui_colors.h"

#include <QFile>
#include <QSignalSpy>

using namespace tovar;
using namespace std::chrono_literals;

namespace {

// A card and a chip that read the theme, written where QML can load them.
QUrl themedScene() {
    // The scene is written once and reused while the file exists, so a copy already in the scratch
    // directory wins over an edit of the text below. The QFile is a local: it closes as the
    // function returns, which flushes the text before the caller loads the URL.
    const QString path = test::scratchDir() + QStringLiteral("/ThemedScene.qml");
    QFile f(path);
    if (!f.exists() && f.open(QIODevice::WriteOnly)) {
        f.write(R"(import QtQuick
import Tovar
Rectangle {
    width: 320; height: 120
    color: Theme.background
    SurfaceCard { objectName: "card"; x: 10; y: 10; width: 140; height: 90 }
    HealthChip { objectName: "chip"; x: 170; y: 40; grade: "comfortable" }
}
)");
    }
    return QUrl::fromLocalFile(path);
}

// An item without that property yields an invalid QColor, which equals none of the expected
// colours, so a misspelt name fails the comparison.
QColor colorOf(QQuickItem* item, const char* prop) { return item->property(prop).value<QColor>(); }

}  // namespace

class ThemeTest : public test::TestCase {
    Q_OBJECT
private slots:
    // Qt Test runs this after each test function and each data row, also after a failed check.
    // installedThemeReachesQmlAndAnimates installs a theme that lives on its own stack, and the
    // next test must not find a pointer to it.
    void cleanup() { Theme::install(nullptr); }

    // The exact text "light" gives light even on a dark system, and "system" copies the system's
    // flag. Whatever else is passed, the empty string and "Light" included, ends up dark.
    void modeRule_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("systemDark");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << "light" << true << false;
        QTest::newRow("system dark") << "system" << true << true;
        QTest::newRow("system light") << "system" << false << false;
        QTest::newRow("dark") << "dark" << false << true;
        QTest::newRow("empty") << "" << false << true;
        QTest::newRow("other text") << "sepia" << false << true;
        QTest::newRow("case matters") << "Light" << false << true;
    }
    void modeRule() {
        QFETCH(QString, mode);
        QFETCH(bool, systemDark);
        QFETCH(bool, dark);
        QCOMPARE(Theme::darkFor(mode, systemDark), dark);

        // The same rule again through a live Theme. A new one starts dark, so the rows that expect
        // light need the whole animation time before the palette has settled; for the rows that
        // stay dark the advance changes nothing.
        auto clock = std::make_shared<ManualClock>();
        Theme theme(clock);
        theme.setSystemDark(systemDark);
        theme.setMode(mode);
        clock->advance(Theme::kAnimation);
        QCOMPARE(theme.isDark(), dark);
        QCOMPARE(theme.colors(), dark ? UiColors::dark() : UiColors::light());
    }

    void animatesLinearlyOverTwoHundredMs() {
        auto clock = std::make_shared<ManualClock>();
        Theme theme(clock);
        QCOMPARE(theme.colors(), UiColors::dark());
        theme.setMode(QStringLiteral("light"));
        QVERIFY(theme.animating());
        QCOMPARE(theme.colors(), UiColors::dark());  // nothing jumps at the start

        clock->advance(50ms);
        // The mix is measured from the palette at the start of the fade, not added up from step to
        // step: 50 of 200 ms is 0.25 here, and 100 of 200 ms is 0.5 below.
        QCOMPARE(theme.colors(), UiColors::dark().lerp(&UiColors::light(), 0.25));
        clock->advance(50ms);
        const UiColors half = theme.colors();
        QCOMPARE(half, UiColors::dark().lerp(&UiColors::light(), 0.5));
        // Halfway between the background pair 0A0D14 and F4F6FA.
        QCOMPARE(half.background, QColor(0x7F, 0x82, 0x87));
        // A getter for a single role has to follow the fading palette too, not the target.
        QCOMPARE(theme.surface(), half.surface);

        clock->advance(100ms);
        QCOMPARE(theme.colors(), UiColors::light());
        QVERIFY(!theme.animating());
        // A finished fade must leave no timer behind, or it would keep waking the application with
        // nothing left to change.
        QCOMPARE(clock->pendingTimers(), 0);
    }

    // Turning back starts a new run of full length from the colours on screen. After 100 ms
    // towards light the mix is 0.5; 100 ms after the reversal it is halfway from that mix to dark,
    // about a quarter light, and it takes the last 100 ms to reach dark.
    void reversingMidwayStartsFromWhereItIs() {
        auto clock = std::make_shared<ManualClock>();
        Theme theme(clock);
        theme.setMode(QStringLiteral("light"));
        clock->advance(100ms);
        const UiColors mid = theme.colors();
        theme.setMode(QStringLiteral("dark"));
        // No time has passed since the mode changed, so a restart from the pure light palette
        // would show here as a jump.
        QCOMPARE(theme.colors(), mid);
        clock->advance(100ms);
        QCOMPARE(theme.colors(), mid.lerp(&UiColors::dark(), 0.5));
        clock->advance(100ms);
        QCOMPARE(theme.colors(), UiColors::dark());
        QCOMPARE(clock->pendingTimers(), 0);
    }

    void systemModeFollowsTheSystemOnly() {
        auto clock = std::make_shared<ManualClock>();
        Theme theme(clock);
        theme.setSystemDark(true);
        // The spy is attached after the first setSystemDark, so it counts just what the second one
        // causes. The 300 ms that follow are longer than one fade, which leaves a late change no
        // place to hide.
        QSignalSpy colors(&theme, &Theme::colorsChanged);
        theme.setSystemDark(false);  // mode is dark: the system does not matter
        clock->advance(300ms);
        QCOMPARE(colors.count(), 0);
        QCOMPARE(theme.colors(), UiColors::dark());

        // The flag stored while the mode was dark takes effect now: its last value was false, so
        // this fades to light. After that a change of the flag alone is enough to start the way
        // back.
        theme.setMode(QStringLiteral("system"));
        clock->advance(200ms);
        QCOMPARE(theme.colors(), UiColors::light());
        theme.setSystemDark(true);
        clock->advance(200ms);
        QCOMPARE(theme.colors(), UiColors::dark());
    }

    // An unknown mode means dark, which a new Theme already shows. With the target unchanged there
    // must be neither a signal nor a timer, so bindings are not evaluated again for nothing.
    void sameTargetDoesNotAnimate() {
        auto clock = std::make_shared<ManualClock>();
        Theme theme(clock);
        QSignalSpy colors(&theme, &Theme::colorsChanged);
        theme.setMode(QStringLiteral("anything"));  // still dark
        QVERIFY(!theme.animating());
        QCOMPARE(colors.count(), 0);
        QCOMPARE(clock->pendingTimers(), 0);
    }

    void buildAppThemeRoles_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void buildAppThemeRoles() {
        QFETCH(bool, dark);
        // buildAppTheme receives the palette without the flag, so t.dark has to be derived. The
        // colour roles are compared with entries of the same palette, which lets one body serve
        // both rows; onError is white in both.
        const UiColors c = UiColors::resolve(dark);
        const AppTheme t = buildAppTheme(c);
        QCOMPARE(t.dark, dark);  // from the background's luminance
        QCOMPARE(t.primary, c.accent);
        QCOMPARE(t.onPrimary, c.onAccent);
        QCOMPARE(t.secondary, c.gold);
        QCOMPARE(t.tertiary, c.gold);
        QCOMPARE(t.error, c.danger);
        QCOMPARE(t.onError, QColor(Qt::white));
        QCOMPARE(t.inverseSurface, c.text);
        QCOMPARE(t.onInverseSurface, c.background);
        QCOMPARE(t.divider, c.outline);
        // Containers are opaque mixes over the surface, not see-through colours.
        QCOMPARE(t.primaryContainer.alpha(), 255);
        // The number is the share of the accent, and the rest comes from the surface. The
        // arithmetic of blendOver itself is checked in blendOverMixesChannels.
        QCOMPARE(t.primaryContainer, blendOver(c.accent, 0.22, c.surface));
        QCOMPARE(t.secondaryContainer, blendOver(c.gold, 0.18, c.surface));
        // rgb() reports the alpha as opaque, so this compares red, green and blue alone. The
        // opacity follows, rounded to whole percent because a stored alpha is quantised.
        QCOMPARE(t.splash.rgb(), c.accent.rgb());
        QCOMPARE(qRound(t.splash.alphaF() * 100), 8);
        QCOMPARE(qRound(t.highlight.alphaF() * 100), 5);
        QCOMPARE(t.cardRadius, 18.0);
        QCOMPARE(t.filledButtonHeight, 52.0);
        QCOMPARE(t.outlinedButtonHeight, 48.0);
        QCOMPARE(t.buttonRadius, 14.0);
        QCOMPARE(t.bottomSheetRadius, 24.0);
        QCOMPARE(t.dialogRadius, 20.0);
        QCOMPARE(t.snackBarRadius, 12.0);
        QCOMPARE(t.titleLarge.letterSpacing, -0.4);
    }

    // Red is 18 + 0.22 * (226 - 18) = 63.76, rounded to 64; green is 24 + 0.22 * 34 = 31.48, so
    // 31; blue is 38 + 0.22 * 20 = 42.4, so 42. Cutting off the fraction would give 63 for red.
    void blendOverMixesChannels() {
        // 22 % of E23A3A over 121826.
        QCOMPARE(blendOver(QColor(0xE2, 0x3A, 0x3A), 0.22, QColor(0x12, 0x18, 0x26)), QColor(64, 31, 42));
        QCOMPARE(blendOver(Qt::white, 0, Qt::black), QColor(Qt::black));
        QCOMPARE(blendOver(Qt::white, 1, Qt::black), QColor(Qt::white));
    }

    void colorByRoleName() {
        auto clock = std::make_shared<ManualClock>();
        Theme theme(clock);
        QCOMPARE(theme.color(QStringLiteral("success")), UiColors::dark().success);
        QCOMPARE(theme.color(QStringLiteral("textMuted")), UiColors::dark().textMuted);
        QCOMPARE(theme.color(QStringLiteral("cyan")), UiColors::dark().cyan);
        // An unknown role name yields the text colour, so a caller still gets a valid colour to
        // draw with.
        QCOMPARE(theme.color(QStringLiteral("nonsense")), UiColors::dark().text);
        const QFont f = theme.font(QStringLiteral("titleLarge"));
        QCOMPARE(f.family(), uiFontFamily());
        QCOMPARE(f.weight(), QFont::Bold);
    }

    // The screens' family sets the app's texts in both weights, and a
    // syllable the bundled cut lacks still comes from the system font.
    void uiFontCoversKoreanText_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("a fixed text") << QStringLiteral("서버 목록을 불러오는 중…");
        QTest::newRow("Latin and signs") << QStringLiteral("WIDE · IKEv2 → 42 ms (100%)");
        QTest::newRow("rare syllables") << QStringLiteral("똠방각하 뷁 햏");
    }
    void uiFontCoversKoreanText() {
        QFETCH(QString, text);
        // A glyph can be missing in one weight alone, so both are rendered, and the message names
        // the weight that failed.
        for (const int weight : {int(QFont::Normal), int(QFont::Bold)}) {
            QFont f(uiFontFamily());
            f.setWeight(QFont::Weight(weight));
            QVERIFY2(test::rendersWithoutTofu(text, f), qPrintable(QString::number(weight)));
        }
        // QFontInfo reports the family Qt really picked, so this notices a bundled font that is
        // named but not loaded. Where uiFontFamily returns another family there is nothing to
        // compare.
        if (uiFontFamily() == kBundledUiFamily) QCOMPARE(QFontInfo(QFont(kBundledUiFamily)).family(), kBundledUiFamily);
    }

    void withoutAnInstalledThemeQmlDrawsWithFallbackColours() {
        test::QmlFixture fx;
        QVERIFY2(fx.load(themedScene(), QSize(320, 120)), qPrintable(fx.errorText()));
        auto* chip = test::QmlFixture::findItem(fx.root(), QStringLiteral("chip"));
        QVERIFY(chip);
        QCOMPARE(colorOf(chip, "tone"), QColor(0x4A, 0xDE, 0x80));
        const QImage img = fx.window()->grabWindow();
        // The point (300, 5) lies right of the card, which ends at x = 150, and above the chip,
        // which starts at y = 40, so it shows the scene's own background.
        QCOMPARE(img.pixelColor(300, 5), UiColors::fallback().background);
        QVERIFY(fx.errors().isEmpty());
    }

    void installedThemeReachesQmlAndAnimates() {
        auto clock = std::make_shared<ManualClock>();
        Theme theme(clock);
        Theme::install(&theme);
        // The fixture is declared after the clock and the theme, and locals are destroyed in
        // reverse order, so the QML items are gone before the theme they read.
        test::QmlFixture fx;
        QVERIFY2(fx.load(themedScene(), QSize(320, 120)), qPrintable(fx.errorText()));
        auto* card = test::QmlFixture::findItem(fx.root(), QStringLiteral("card"));
        auto* chip = test::QmlFixture::findItem(fx.root(), QStringLiteral("chip"));
        QVERIFY(card && chip);
        QCOMPARE(colorOf(chip, "tone"), UiColors::dark().success);
        QCOMPARE(colorOf(card, "color"), UiColors::dark().surface);
        fx.grab(QStringLiteral("theme-dark"));

        theme.setMode(QStringLiteral("light"));
        clock->advance(100ms);
        // The card was loaded before the mode changed, so a half-mixed colour proves that its
        // binding is evaluated during the fade and not just at the end.
        QCOMPARE(colorOf(card, "color"), UiColors::dark().lerp(&UiColors::light(), 0.5).surface);
        clock->advance(100ms);
        QCOMPARE(colorOf(card, "color"), UiColors::light().surface);
        QCOMPARE(colorOf(chip, "tone"), UiColors::light().success);
        const QImage img = fx.window()->grabWindow();
        QCOMPARE(img.pixelColor(300, 5), UiColors::light().background);
        fx.grab(QStringLiteral("theme-light"));
        QVERIFY(fx.errors().isEmpty());
    }
};

// A class with Q_OBJECT is defined in this .cpp, so its moc output is included right below, where
// the whole class is known.
TOVAR_TEST(ThemeTest)
#include "theme_test.moc"
