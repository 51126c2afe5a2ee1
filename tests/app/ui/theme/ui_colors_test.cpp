/*
 * Pins the dark, light and fallback palettes to literal values and checks how UiColors::lerp mixes
 * two of them. The helper all() flattens a palette into a list, and the literal lists, the channel
 * loop and the lookup of mid[0] as the background depend on its order. A colour added to the
 * palette has to be added there and to both literal lists, or those checks pass it by.
 */
#include "support/test_registry.h"
#include "ui/theme/ui_colors.h"

using namespace tovar;

namespace {
QList<QColor> all(const UiColors& c) {
    return {c.background, c.surface, c.surfaceAlt, c.outline, c.text,    c.textMuted, c.accent, c.onAccent,
            c.gold,       c.success, c.warning,    c.danger,  c.violet, c.amber,     c.cyan};
}
QStringList hex(const UiColors& c) {
    QStringList out;
    // HexArgb puts alpha first, so the leading FF in the expected lists also proves that the
    // colours are opaque.
    for (const QColor& q : all(c)) out << q.name(QColor::HexArgb).toUpper();
    return out;
}
}  // namespace

class UiColorsTest : public test::TestCase {
    Q_OBJECT
private slots:
    void setsInFieldOrder() {
        QCOMPARE(hex(UiColors::dark()),
                 (QStringList{"#FF0A0D14", "#FF121826", "#FF1A2233", "#FF243049", "#FFF2F4F8", "#FF8C96AB",
                              "#FFE23A3A", "#FFFFFFFF", "#FFE7C36B", "#FF2EBD85", "#FFD9A636", "#FFE85D5D",
                              "#FF8B7BF7", "#FFE0A458", "#FF3FBFD8"}));
        // Gold and warning are both 856A20 here, so this list would not notice the two being
        // swapped; the dark list does, with E7C36B and D9A636.
        QCOMPARE(hex(UiColors::light()),
                 (QStringList{"#FFF4F6FA", "#FFFFFFFF", "#FFEDF0F6", "#FFDCE1EA", "#FF141A26", "#FF656D7F",
                              "#FFD13636", "#FFFFFFFF", "#FF856A20", "#FF107D53", "#FF856A20", "#FFC93A3A",
                              "#FF5B4BD6", "#FF9C6321", "#FF0E7FA8"}));
    }

    void fallbackIsDarkWithBrighterStates() {
        UiColors expected = UiColors::dark();
        expected.success = QColor::fromRgba(0xFF4ADE80);
        expected.warning = QColor::fromRgba(0xFFE7C36B);
        expected.danger = QColor::fromRgba(0xFFF87171);
        QCOMPARE(UiColors::fallback(), expected);
        // Also shows that == can return false, without which the comparisons in this class would
        // prove little.
        QVERIFY(!(UiColors::fallback() == UiColors::dark()));
    }

    void resolvePicksBySetting() {
        QCOMPARE(UiColors::resolve(true), UiColors::dark());
        QCOMPARE(UiColors::resolve(false), UiColors::light());
    }

    void lerpEnds() {
        const UiColors& d = UiColors::dark();
        const UiColors& l = UiColors::light();
        QCOMPARE(d.lerp(&l, 0.0), d);
        QCOMPARE(d.lerp(&l, 1.0), l);
        // Without a target the palette comes back unchanged, whatever the fraction.
        QCOMPARE(d.lerp(nullptr, 0.5), d);
    }

    void lerpHalfwayGivesMidColours() {
        const UiColors& d = UiColors::dark();
        const UiColors& l = UiColors::light();
        const auto mid = all(d.lerp(&l, 0.5));
        const auto a = all(d);
        const auto b = all(l);
        for (int i = 0; i < mid.size(); ++i) {
            // Adding 1 before the integer division rounds halves up. Background green runs from 13
            // to 246, and (13 + 246 + 1) / 2 = 130, which is 0x82.
            const auto half = [](int x, int y) { return (x + y + 1) / 2; };
            QCOMPARE(mid[i].red(), half(a[i].red(), b[i].red()));
            QCOMPARE(mid[i].green(), half(a[i].green(), b[i].green()));
            QCOMPARE(mid[i].blue(), half(a[i].blue(), b[i].blue()));
            QCOMPARE(mid[i].alpha(), 255);
        }
        // background 0x0A0D14 -> 0xF4F6FA
        QCOMPARE(mid[0].name(), QStringLiteral("#7f8287"));
    }

    void lerpBeyondRangeIsClamped() {
        const UiColors& d = UiColors::dark();
        const UiColors& l = UiColors::light();
        // Red of surface would be 18 + 2 * 237 = 492, which has to stop at 255 and not wrap round.
        const UiColors over = d.lerp(&l, 2.0);
        QCOMPARE(over.surface, QColor(255, 255, 255));
        // The limit is on the channels, not on the fraction: a fraction held at 0 would return the
        // dark background 0A0D14, whereas here red is 10 - 234, below zero, and ends at 0.
        QCOMPARE(d.lerp(&l, -1.0).background, QColor(0, 0, 0));
    }
};

TOVAR_TEST(UiColorsTest)
#include "ui_colors_test.moc"
