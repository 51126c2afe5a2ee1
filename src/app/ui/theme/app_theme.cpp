/*
 * Turns one colour set into the whole application theme. buildAppTheme copies some roles straight
 * from the set and derives others with the helpers: blendOver gives opaque tints, withOpacity
 * translucent overlays, and darkenedFor and readableOn colours that must reach a contrast ratio.
 * Those two search in small steps, testing each candidate with contrastRatio, which in turn rests
 * on relativeLuminance. No function here keeps state between calls.
 */
#include "ui/theme/app_theme.h"

#include <QFont>

#include <algorithm>
#include <cmath>

namespace tovar {

namespace {

// Undoes the sRGB gamma of a channel in 0 to 1, because the luminance weights hold for linear
// light only.
double linearChannel(double c) {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

double relativeLuminance(const QColor& c) {
    const QColor rgb = c.toRgb();
    return 0.2126 * linearChannel(rgb.redF()) + 0.7152 * linearChannel(rgb.greenF()) +
           0.0722 * linearChannel(rgb.blueF());
}

// Ignores the alpha of both inputs and returns an opaque colour. In the dark set, text red 242 at
// 0.08 over surface red 18 gives 35.92, rounded to 36.
QColor blendOver(const QColor& top, double opacity, const QColor& bottom) {
    const double a = std::clamp(opacity, 0.0, 1.0);
    auto mix = [a](int t, int b) { return static_cast<int>(std::lround(t * a + b * (1.0 - a))); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

// Multiplies into the alpha the colour already has, so 0.5 on a half transparent colour leaves
// about a quarter.
QColor withOpacity(const QColor& c, double opacity) {
    QColor out = c;
    out.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0) * c.alphaF()));
    return out;
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Step 0 tests the colour unscaled, so one that already reads keeps its shade. If no shade reaches
// the ratio, the result is black with the original alpha.
QColor darkenedFor(const QColor& c, const QColor& against, double ratio) {
    const QColor rgb = c.toRgb();
    for (int step = 0; step <= 500; ++step) {
        const double f = 1.0 - step * 0.002;
        const QColor out(static_cast<int>(std::lround(rgb.red() * f)), static_cast<int>(std::lround(rgb.green() * f)),
                         static_cast<int>(std::lround(rgb.blue() * f)), rgb.alpha());
        if (contrastRatio(out, against) >= ratio) return out;
    }
    return QColor(0, 0, 0, rgb.alpha());
}

// `c` blended toward `toward` in small steps until it reads on every one of `on`.
QColor readableOn(const QColor& c, const QColor& toward, std::initializer_list<QColor> on, double ratio) {
    // Step 100 is pure `toward`, which is also the answer when no blend reads on all the
    // backgrounds.
    for (int step = 0; step <= 100; ++step) {
        const QColor out = blendOver(toward, step * 0.01, c);
        bool reads = true;
        for (const QColor& bg : on) reads = reads && contrastRatio(out, bg) >= ratio;
        if (reads) return out;
    }
    return toward;
}

AppTheme buildAppTheme(const UiColors& c) {
    AppTheme t;
    t.colors = c;
    // Judged from the background itself, so during an animation it flips partway through and not
    // when the mode changes.
    t.dark = relativeLuminance(c.background) <= 0.4;

    t.primary = c.accent;
    t.onPrimary = c.onAccent;
    t.primaryContainer = blendOver(c.accent, 0.22, c.surface);
    t.secondary = c.gold;
    t.tertiary = c.gold;
    t.secondaryContainer = blendOver(c.gold, 0.18, c.surface);
    t.error = c.danger;
    t.onError = Qt::white;
    t.surface = c.surface;
    t.onSurface = c.text;
    t.secondaryText = c.textMuted;
    t.outline = c.outline;
    t.shadow = Qt::black;
    t.scrim = Qt::black;
    t.inverseSurface = c.text;
    t.onInverseSurface = c.background;

    t.background = c.background;
    t.divider = c.outline;
    t.splash = withOpacity(c.accent, 0.08);
    t.highlight = withOpacity(c.accent, 0.05);
    t.tonal = blendOver(c.text, 0.08, c.surface);
    t.onTonal = c.text;
    t.controlBorder = blendOver(c.textMuted, 0.8, c.surface);
    // The dark theme's accent must stay light enough to read as text on navy,
    // so its filled controls take a slightly deeper shade under white labels.
    t.accentStrong = darkenedFor(c.accent, c.onAccent, 4.5);
    t.accentText = readableOn(c.accent, c.text, {c.background, c.surface, c.surfaceAlt}, 4.5);

    t.titleLarge = {22, QFont::Bold, -0.4};
    t.titleMedium = {16, QFont::Bold, 0};
    t.titleSmall = {14, QFont::DemiBold, 0};
    t.labelLarge = {14, QFont::DemiBold, 0};
    t.bodyLarge = {16, QFont::Normal, 0};
    t.bodyMedium = {14, QFont::Normal, 0};
    t.bodySmall = {12, QFont::Normal, 0};
    return t;
}

}  // namespace tovar
