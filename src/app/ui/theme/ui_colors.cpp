/*
 * Defines the fixed colour sets and the blending between them. The dark, light and fallback sets
 * are each built once, on first use, and shared by reference, while resolve and lerp return copies
 * the caller may keep or change. The set literals and lerp fill UiColors by position, so their
 * order must match the field order in the struct; a field inserted in the middle would silently
 * shift the colours after it.
 */
#include "ui/theme/ui_colors.h"

#include <algorithm>
#include <cmath>

namespace tovar {

namespace {

// fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb would ignore.
QColor argb(quint32 v) { return QColor::fromRgba(v); }

UiColors makeDark() {
    return UiColors{argb(0xFF0A0D14), argb(0xFF121826), argb(0xFF1A2233), argb(0xFF243049), argb(0xFFF2F4F8),
                    argb(0xFF8C96AB), argb(0xFFE23A3A), argb(0xFFFFFFFF), argb(0xFFE7C36B), argb(0xFF2EBD85),
                    argb(0xFFD9A636), argb(0xFFE85D5D), argb(0xFF8B7BF7), argb(0xFFE0A458), argb(0xFF3FBFD8)};
}

UiColors makeLight() {
    return UiColors{argb(0xFFF4F6FA), argb(0xFFFFFFFF), argb(0xFFEDF0F6), argb(0xFFDCE1EA), argb(0xFF141A26),
                    argb(0xFF656D7F), argb(0xFFD13636), argb(0xFFFFFFFF), argb(0xFF856A20), argb(0xFF107D53),
                    argb(0xFF856A20), argb(0xFFC93A3A), argb(0xFF5B4BD6), argb(0xFF9C6321), argb(0xFF0E7FA8)};
}

// The dark set with only the three status colours replaced, so other edits to makeDark show up
// here as well.
UiColors makeFallback() {
    UiColors c = makeDark();
    c.success = argb(0xFF4ADE80);
    c.warning = argb(0xFFE7C36B);
    c.danger = argb(0xFFF87171);
    return c;
}

// Rounds to the nearest step; the clamp keeps a t outside 0 to 1 within a valid channel. From 18
// to 255 at 0.25 is 77.25, so 77.
int lerpChannel(int a, int b, double t) {
    return std::clamp(static_cast<int>(std::lround(a + (b - a) * t)), 0, 255);
}

QColor lerpColor(const QColor& a, const QColor& b, double t) {
    return QColor(lerpChannel(a.red(), b.red(), t), lerpChannel(a.green(), b.green(), t),
                  lerpChannel(a.blue(), b.blue(), t), lerpChannel(a.alpha(), b.alpha(), t));
}

}  // namespace

const UiColors& UiColors::dark() {
    static const UiColors c = makeDark();
    return c;
}

const UiColors& UiColors::light() {
    static const UiColors c = makeLight();
    return c;
}

const UiColors& UiColors::fallback() {
    static const UiColors c = makeFallback();
    return c;
}

UiColors UiColors::resolve(bool darkMode) { return darkMode ? dark() : light(); }

UiColors UiColors::lerp(const UiColors* other, double t) const {
    if (!other) return *this;
    const UiColors& o = *other;
    return UiColors{lerpColor(background, o.background, t), lerpColor(surface, o.surface, t),
                    lerpColor(surfaceAlt, o.surfaceAlt, t),  lerpColor(outline, o.outline, t),
                    lerpColor(text, o.text, t),              lerpColor(textMuted, o.textMuted, t),
                    lerpColor(accent, o.accent, t),          lerpColor(onAccent, o.onAccent, t),
                    lerpColor(gold, o.gold, t),              lerpColor(success, o.success, t),
                    lerpColor(warning, o.warning, t),        lerpColor(danger, o.danger, t),
                    lerpColor(violet, o.violet, t),          lerpColor(amber, o.amber, t),
                    lerpColor(cyan, o.cyan, t)};
}

}  // namespace tovar
