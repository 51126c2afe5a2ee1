/*
 * Measures whether the theme's colours can be told apart, in dark and light. The table kPairs
 * covers plain foreground and background pairs, each evaluated on a theme from buildAppTheme().
 * The orb test instead asks ConnectOrbState for role names, turns them into colours with colorOf()
 * and sets them against the stops that OrbSpherePainter chooses for the same state. The other
 * tests tie contrastRatio() to known values, fix how the button fills are derived, and load a QML
 * switch to see that the theme's edge colour is the one drawn.
 */
#include "core/clock.h"
#include "support/qml_fixture.h"
#include "support/test_registry.h"
#include "ui/home/connect_orb_state.h"
#include "ui/home/orb_sphere_painter.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/theme.h"
#include "ui/theme/ui_colors.h"

#include <QFile>

#include <cmath>

using namespace tovar;

namespace {

using Pick = QColor (*)(const AppTheme&);

// The colours are functions of the theme, not values, so one entry serves both themes. Pick is a
// plain function pointer, which means the lambdas in the table cannot capture anything.
struct Pair {
    const char* what;
    Pick fore;
    Pick back;
    double least;  // 4.5 for text, 3 for the edges and marks of controls
};

// The same two colours may appear under several uses with different limits: accent on the page
// needs 4.5 as text but 3 as a focus ring. The stricter entry decides for now, yet each use keeps
// its own limit if one of them later takes another colour. The first field becomes part of the
// row's name, so it should be unique.
const Pair kPairs[] = {
    {"text on the page", [](const AppTheme& t) { return t.colors.text; }, [](const AppTheme& t) { return t.background; }, 4.5},
    {"text on a card", [](const AppTheme& t) { return t.colors.text; }, [](const AppTheme& t) { return t.surface; }, 4.5},
    {"text in a field", [](const AppTheme& t) { return t.colors.text; }, [](const AppTheme& t) { return t.colors.surfaceAlt; }, 4.5},
    {"muted text on a card", [](const AppTheme& t) { return t.colors.textMuted; }, [](const AppTheme& t) { return t.surface; }, 4.5},
    {"muted text on the page", [](const AppTheme& t) { return t.colors.textMuted; }, [](const AppTheme& t) { return t.background; }, 4.5},
    {"muted text in a field", [](const AppTheme& t) { return t.colors.textMuted; }, [](const AppTheme& t) { return t.colors.surfaceAlt; }, 4.5},
    {"accent text on the page", [](const AppTheme& t) { return t.colors.accent; }, [](const AppTheme& t) { return t.background; }, 4.5},
    {"accent-coloured text on a card", [](const AppTheme& t) { return t.accentText; }, [](const AppTheme& t) { return t.surface; }, 4.5},
    {"accent-coloured text in a field", [](const AppTheme& t) { return t.accentText; }, [](const AppTheme& t) { return t.colors.surfaceAlt; }, 4.5},
    {"accent-coloured text on the page", [](const AppTheme& t) { return t.accentText; }, [](const AppTheme& t) { return t.background; }, 4.5},
    {"filled button label", [](const AppTheme& t) { return t.colors.onAccent; }, [](const AppTheme& t) { return t.accentStrong; }, 4.5},
    {"gold text on the page", [](const AppTheme& t) { return t.colors.gold; }, [](const AppTheme& t) { return t.background; }, 4.5},
    {"gold text on a card", [](const AppTheme& t) { return t.colors.gold; }, [](const AppTheme& t) { return t.surface; }, 4.5},
    {"gold text in a field", [](const AppTheme& t) { return t.colors.gold; }, [](const AppTheme& t) { return t.colors.surfaceAlt; }, 4.5},
    {"warning text on the page", [](const AppTheme& t) { return t.colors.warning; }, [](const AppTheme& t) { return t.background; }, 4.5},
    {"warning text on a card", [](const AppTheme& t) { return t.colors.warning; }, [](const AppTheme& t) { return t.surface; }, 4.5},
    {"warning text in a field", [](const AppTheme& t) { return t.colors.warning; }, [](const AppTheme& t) { return t.colors.surfaceAlt; }, 4.5},
    {"success text on the page", [](const AppTheme& t) { return t.colors.success; }, [](const AppTheme& t) { return t.background; }, 4.5},
    {"success text on a card", [](const AppTheme& t) { return t.colors.success; }, [](const AppTheme& t) { return t.surface; }, 4.5},
    {"success text in a field", [](const AppTheme& t) { return t.colors.success; }, [](const AppTheme& t) { return t.colors.surfaceAlt; }, 4.5},
    {"danger text on the page", [](const AppTheme& t) { return t.colors.danger; }, [](const AppTheme& t) { return t.background; }, 4.5},
    {"danger text on a card", [](const AppTheme& t) { return t.colors.danger; }, [](const AppTheme& t) { return t.surface; }, 4.5},
    {"quiet button label", [](const AppTheme& t) { return t.onTonal; }, [](const AppTheme& t) { return t.tonal; }, 4.5},
    {"quiet button edge on a card", [](const AppTheme& t) { return t.controlBorder; }, [](const AppTheme& t) { return t.surface; }, 3},
    {"control edge on the page", [](const AppTheme& t) { return t.controlBorder; }, [](const AppTheme& t) { return t.background; }, 3},
    {"switch off: edge on a card", [](const AppTheme& t) { return t.controlBorder; }, [](const AppTheme& t) { return t.surface; }, 3},
    {"switch off: thumb on its track", [](const AppTheme& t) { return t.colors.textMuted; }, [](const AppTheme& t) { return t.colors.surfaceAlt; }, 3},
    {"switch on: track on a card", [](const AppTheme& t) { return t.colors.accent; }, [](const AppTheme& t) { return t.surface; }, 3},
    {"switch on: thumb on its track", [](const AppTheme& t) { return t.colors.onAccent; }, [](const AppTheme& t) { return t.colors.accent; }, 3},
    {"focus ring on the page", [](const AppTheme& t) { return t.colors.accent; }, [](const AppTheme& t) { return t.background; }, 3},
    {"focus ring on a card", [](const AppTheme& t) { return t.colors.accent; }, [](const AppTheme& t) { return t.surface; }, 3},
    {"focus ring on a field", [](const AppTheme& t) { return t.colors.accent; }, [](const AppTheme& t) { return t.colors.surfaceAlt; }, 3},
    {"connected ring on the page", [](const AppTheme& t) { return t.colors.success; }, [](const AppTheme& t) { return t.background; }, 3},
    {"failed ring on the page", [](const AppTheme& t) { return t.colors.danger; }, [](const AppTheme& t) { return t.background; }, 3},
};

// Covers the roles the orb's state can be asked for here. A role that is not listed aborts the run
// instead of falling back to some colour that might pass the check by chance, so a new role has to
// be added to this list.
QColor colorOf(const UiColors& c, const QString& role) {
    const std::pair<const char*, QColor> fields[] = {{"text", c.text},       {"textMuted", c.textMuted},
                                                     {"onAccent", c.onAccent}, {"gold", c.gold},
                                                     {"success", c.success}, {"danger", c.danger},
                                                     {"accent", c.accent}};
    for (const auto& [name, colour] : fields)
        if (role == QLatin1String(name)) return colour;
    // qFatal() does not return, which is why no colour follows it.
    qFatal("no colour for the role %s", qPrintable(role));
}

QUrl switchScene() {
    const QString path = test::scratchDir() + QStringLiteral("/ContrastScene.qml");
    QFile f(path);
    // An existing file is reused: exists() is tested first, because opening for writing would
    // empty it. A change to the text below therefore shows only once the old file is gone from the
    // scratch directory. The file is flushed and closed when f goes out of scope, before the
    // caller loads the scene.
    if (!f.exists() && f.open(QIODevice::WriteOnly)) {
        f.write(R"(import QtQuick
import Tovar
Rectangle {
    width: 320; height: 120
    color: Theme.surface
    AppSwitch { objectName: "offSwitch"; x: 10; y: 10; checked: false }
}
)");
    }
    return QUrl::fromLocalFile(path);
}

}  // namespace

class ContrastTest : public test::TestCase {
    Q_OBJECT
private slots:
    void cleanup() { Theme::install(nullptr); }

    void pairsReadInBothThemes_data() {
        QTest::addColumn<bool>("dark");
        // The row carries an index into kPairs, since an int needs no metatype registration and a
        // Pair would.
        QTest::addColumn<int>("pair");
        for (bool dark : {true, false})
            for (int i = 0; i < int(std::size(kPairs)); ++i)
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(dark ? "dark" : "light").arg(kPairs[i].what)))
                    << dark << i;
    }
    void pairsReadInBothThemes() {
        QFETCH(bool, dark);
        QFETCH(int, pair);
        const AppTheme t = buildAppTheme(UiColors::resolve(dark));
        const Pair& p = kPairs[pair];
        const double ratio = contrastRatio(p.fore(t), p.back(t));
        // The unrounded ratio is compared, while the message rounds to two places. A ratio of
        // 4.496 fails and is reported as 4.50:1 against 4.5:1.
        QVERIFY2(ratio >= p.least, qPrintable(QStringLiteral("%1:1, wants %2:1").arg(ratio, 0, 'f', 2).arg(p.least)));
    }

    // Every text the orb carries reads on the sphere's face (its first two
    // stops lie under the caption and the timer), and the headline beside it
    // reads on the page, in every state and both themes.
    void orbTextsRead_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<bool>("blocked");
        // Two themes, eight phases, verified or not and blocked or not give 64 rows. Combinations
        // that may seldom occur together are included, so the colours do not depend on which ones
        // the app can reach.
        for (bool dark : {true, false})
            for (const char* phase : {"idle", "preparing", "connecting", "tunnelReady", "connected", "disconnecting",
                                      "error", "unsupported"})
                for (bool verified : {true, false})
                    for (bool blocked : {false, true})
                        QTest::newRow(qPrintable(QStringLiteral("%1, %2%3%4")
                                                     .arg(dark ? "dark" : "light", phase, verified ? "" : ", unverified",
                                                          blocked ? ", blocked" : "")))
                            << dark << QString::fromLatin1(phase) << verified << blocked;
    }
    void orbTextsRead() {
        QFETCH(bool, dark);
        QFETCH(QString, phase);
        QFETCH(bool, verified);
        QFETCH(bool, blocked);
        const UiColors c = UiColors::resolve(dark);
        const AppTheme t = buildAppTheme(c);
        ConnectOrbState s;
        s.setPhaseName(phase);
        s.setVerified(verified);
        s.setBlocked(blocked);
        // Asked for only after all three setters have run, since the face depends on the state
        // they produce together. It takes the same inputs as the texts below, so both sides of
        // each ratio belong to one state and one theme.
        const auto look = OrbSpherePainter::lookFor(s.up(), s.failed(), c.accent, c.danger, t.surface,
                                                    colorOf(c, s.stateRole()));
        // QVERIFY2 returns from the lambda only, not from the test. A failed check is recorded and
        // the later ones still run, so one row can report several bad pairs; the message therefore
        // names the item and both colours.
        const auto check = [](const char* what, const QColor& fore, const QColor& back, double least) {
            const double ratio = contrastRatio(fore, back);
            QVERIFY2(ratio >= least, qPrintable(QStringLiteral("%1: %2 on %3 is %4:1, wants %5:1")
                                                    .arg(what, fore.name(), back.name())
                                                    .arg(ratio, 0, 'f', 2)
                                                    .arg(least)));
        };
        for (int stop : {0, 1}) {
            // Text must pass on both stops, as it may lie over either or the blend between them.
            // The icon is a mark and not text, so 3 is enough for it.
            check("caption", colorOf(c, s.captionRole()), look.stops[stop], 4.5);
            check("icon", colorOf(c, s.iconRole()), look.stops[stop], 3);
            // The timer is measured only while the orb is up, and its gold is taken directly
            // instead of through a role.
            if (s.up()) check("timer", c.gold, look.stops[stop], 4.5);
        }
        // Outside the loop, because the headline lies on the page and not on the sphere.
        check("headline", colorOf(c, s.headlineRole()), t.background, 4.5);
    }

    void ratioOfKnownColours() {
        // 21 is the largest possible ratio: (1 + 0.05) / (0 + 0.05). Swapping the arguments must
        // not change it, and a colour against itself gives 1, the smallest.
        QCOMPARE(contrastRatio(Qt::black, Qt::white), 21.0);
        QCOMPARE(contrastRatio(Qt::white, Qt::black), 21.0);
        QCOMPARE(contrastRatio(QColor(0x12, 0x18, 0x26), QColor(0x12, 0x18, 0x26)), 1.0);
        // The off track this replaced: nearly invisible on its card.
        QVERIFY(contrastRatio(QColor(26, 34, 51), QColor(18, 24, 38)) < 1.5);
    }

    // Quiet buttons take no gold: they are drawn from the text and surface colours.
    void quietButtonsBelongToTheSet() {
        for (bool dark : {true, false}) {
            const AppTheme t = buildAppTheme(UiColors::resolve(dark));
            // Being different from the secondary container is not enough, so the next check fixes
            // the exact recipe: the text colour at 0.08 over the card. Changing that share in the
            // theme means changing it here.
            QVERIFY(t.tonal != t.secondaryContainer);
            QCOMPARE(t.tonal, blendOver(t.colors.text, 0.08, t.surface));
        }
    }

    // Filled controls keep the accent's hue, deepened only where white would not read on it.
    void filledFillIsTheAccentDeepenedOnlyAsNeeded() {
        const AppTheme light = buildAppTheme(UiColors::light());
        // The light accent already carries its label, so the fill must be the accent itself,
        // without any deepening.
        QCOMPARE(light.accentStrong, light.colors.accent);
        const AppTheme dark = buildAppTheme(UiColors::dark());
        QVERIFY(dark.accentStrong != dark.colors.accent);
        // Deepening may change the lightness but not the hue. One degree is allowed, because
        // rounding the colour channels can shift it slightly.
        QVERIFY(std::abs(dark.accentStrong.hslHue() - dark.colors.accent.hslHue()) <= 1);
        // The upper limit of a narrow window. The "filled button label" entry of kPairs demands at
        // least 4.5, so the dark fill has to land between 4.5 and 4.6: deepened enough to read,
        // and no further.
        QVERIFY(contrastRatio(dark.colors.onAccent, dark.accentStrong) < 4.6);
    }

    void offSwitchDrawsTheThemeEdge() {
        auto clock = std::make_shared<ManualClock>();
        Theme theme(clock);
        // Installed before the scene loads, so the QML side takes its colours from this object,
        // the one the border is compared with below. It is declared ahead of the fixture and so
        // outlives the loaded scene.
        Theme::install(&theme);
        test::QmlFixture fx;
        QVERIFY2(fx.load(switchScene(), QSize(320, 120)), qPrintable(fx.errorText()));
        auto* sw = test::QmlFixture::findItem(fx.root(), QStringLiteral("offSwitch"));
        // The switch's indicator is its track. Its border is a grouped property, reached as an
        // object of its own whose colour and width are read by name.
        auto* track = sw->property("indicator").value<QQuickItem*>();
        QVERIFY(track);
        QObject* border = track->property("border").value<QObject*>();
        QVERIFY(border);
        // kPairs shows that the theme's edge colour has enough contrast; this shows that the
        // control really uses it.
        QCOMPARE(border->property("color").value<QColor>(), theme.controlBorder());
        // A border of width 0 would keep the right colour and draw nothing.
        QVERIFY(border->property("width").toReal() >= 1);
        fx.grab(QStringLiteral("theme-switch-off"));
        QVERIFY(fx.errors().isEmpty());
    }
};

TOVAR_TEST(ContrastTest)
#include "contrast_test.moc"
