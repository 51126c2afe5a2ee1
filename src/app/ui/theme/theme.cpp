/*
 * Decides between the dark and the light colour set and moves the shown colours from one to the
 * other. A new mode or a system palette change updates its input and goes to retarget(), which
 * starts a periodic timer only when the resulting set differs from the current target. Each tick
 * blends the two sets and passes the mix to setColors(), the one place that writes the shown
 * colours, rebuilds the theme derived from them and signals. An instance built with the fallback
 * tag stays on its first colours.
 */
#include "ui/theme/theme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QJSEngine>
#include <QPalette>
#include <QPointer>
#include <QStyleHints>

#include <algorithm>

namespace tovar {

namespace {

// A QPointer turns null when the theme is destroyed, so create() then falls back instead of
// returning a dead object.
QPointer<Theme>& installed() {
    static QPointer<Theme> theme;
    return theme;
}

}  // namespace

Theme::Theme(std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), clock_(std::move(clock)), systemDark_(systemPrefersDark()) {
    // Set before any retarget(), which compares against it; the first colours appear without an
    // animation.
    targetDark_ = isDark();
    setColors(UiColors::resolve(targetDark_));
    if (qApp) qApp->installEventFilter(this);
}

Theme::Theme(FallbackTag, QObject* parent) : QObject(parent), carries_(false) {
    setColors(UiColors::fallback());
}

Theme::~Theme() { frames_.cancel(); }

void Theme::install(Theme* theme) { installed() = theme; }

Theme* Theme::current() { return installed(); }

Theme* Theme::create(QQmlEngine* engine, QJSEngine*) {
    if (Theme* t = installed()) {
        // The engine would otherwise take ownership of what a singleton factory returns and delete
        // it with itself.
        QJSEngine::setObjectOwnership(t, QJSEngine::CppOwnership);
        return t;
    }
    auto* t = new Theme(FallbackTag{}, engine);
    QJSEngine::setObjectOwnership(t, QJSEngine::CppOwnership);
    return t;
}

bool Theme::darkFor(const QString& mode, bool systemDark) {
    if (mode == QLatin1String("light")) return false;
    if (mode == QLatin1String("system")) return systemDark;
    return true;
}

bool Theme::systemPrefersDark() {
    if (!qApp) return true;
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const auto scheme = QGuiApplication::styleHints()->colorScheme();
    if (scheme != Qt::ColorScheme::Unknown) return scheme == Qt::ColorScheme::Dark;
#endif
    // Before colour schemes were reported, the palette tells: light text on a
    // darker window means a dark desktop.
    const QPalette p = QGuiApplication::palette();
    // Text lightness 240 over window lightness 40 gives dark; equal values give light.
    return p.color(QPalette::WindowText).lightness() > p.color(QPalette::Window).lightness();
}

void Theme::setMode(const QString& mode) {
    if (mode == mode_) return;
    mode_ = mode;
    emit modeChanged();
    retarget();
}

void Theme::setSystemDark(bool dark) {
    if (dark == systemDark_) return;
    systemDark_ = dark;
    // The dark property is notified through modeChanged too, so it goes out although mode itself
    // stays.
    emit modeChanged();
    retarget();
}

bool Theme::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) setSystemDark(systemPrefersDark());
    return QObject::eventFilter(watched, event);
}

void Theme::retarget() {
    if (!carries_) return;
    const bool dark = isDark();
    // Going from "dark" to "system" on a dark desktop stops here: the mode changed but the colours
    // need not move.
    if (dark == targetDark_) return;
    targetDark_ = dark;
    frames_.cancel();
    // Starts from the colours on screen, perhaps a mix, so a switch back in mid-animation does not
    // jump.
    from_ = colors_;
    to_ = UiColors::resolve(dark);
    if (!clock_) {
        setColors(to_);
        return;
    }
    start_ = clock_->elapsed();
    frames_ = clock_->periodic(kFrame, [this] { frame(); });
    emit colorsChanged();  // animating is now true
}

void Theme::frame() {
    // 50 ms after the start t is 50 / 200 = 0.25; a tick at 230 ms is clamped to 1 and ends the
    // run.
    const double t = std::clamp(double((clock_->elapsed() - start_).count()) / double(kAnimation.count()), 0.0, 1.0);
    if (t >= 1.0) {
        frames_.cancel();
        setColors(to_);
        return;
    }
    setColors(from_.lerp(&to_, t));
}

void Theme::setColors(const UiColors& c) {
    colors_ = c;
    theme_ = buildAppTheme(c);
    emit colorsChanged();
}

QColor Theme::color(const QString& role) const {
    const UiColors& c = colors_;
    static const QHash<QString, QColor UiColors::*> fields{
        {QStringLiteral("background"), &UiColors::background}, {QStringLiteral("surface"), &UiColors::surface},
        {QStringLiteral("surfaceAlt"), &UiColors::surfaceAlt}, {QStringLiteral("outline"), &UiColors::outline},
        {QStringLiteral("text"), &UiColors::text},             {QStringLiteral("textMuted"), &UiColors::textMuted},
        {QStringLiteral("accent"), &UiColors::accent},         {QStringLiteral("onAccent"), &UiColors::onAccent},
        {QStringLiteral("gold"), &UiColors::gold},             {QStringLiteral("success"), &UiColors::success},
        {QStringLiteral("warning"), &UiColors::warning},       {QStringLiteral("danger"), &UiColors::danger},
        {QStringLiteral("violet"), &UiColors::violet},         {QStringLiteral("amber"), &UiColors::amber},
        {QStringLiteral("cyan"), &UiColors::cyan},
    };
    const auto it = fields.constFind(role);
    return it == fields.cend() ? c.text : c.*(it.value());
}

QFont Theme::font(const QString& style) const {
    static const QHash<QString, ThemeTextStyle AppTheme::*> styles{
        {QStringLiteral("titleLarge"), &AppTheme::titleLarge}, {QStringLiteral("titleMedium"), &AppTheme::titleMedium},
        {QStringLiteral("titleSmall"), &AppTheme::titleSmall}, {QStringLiteral("labelLarge"), &AppTheme::labelLarge},
        {QStringLiteral("bodyLarge"), &AppTheme::bodyLarge},   {QStringLiteral("bodyMedium"), &AppTheme::bodyMedium},
        {QStringLiteral("bodySmall"), &AppTheme::bodySmall},
    };
    // An unknown style name gets bodyMedium.
    const ThemeTextStyle s = theme_.*(styles.value(style, &AppTheme::bodyMedium));
    QFont f(theme_.fontFamily);
    f.setPixelSize(int(s.pixelSize));
    f.setWeight(QFont::Weight(s.weight));
    f.setLetterSpacing(QFont::AbsoluteSpacing, s.letterSpacing);
    return f;
}

}  // namespace tovar
