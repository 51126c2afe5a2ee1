#pragma once

#include "core/clock.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/ui_colors.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <memory>

namespace tovar {

// The theme as QML sees it: the current colours (animated between the dark and
// the light set), the mode rule, and the values of the application theme.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(bool dark READ isDark NOTIFY modeChanged)
    Q_PROPERTY(bool carriesColors READ carriesColors CONSTANT)
    Q_PROPERTY(bool animating READ animating NOTIFY colorsChanged)

#define TOVAR_THEME_COLOR(name) \
    Q_PROPERTY(QColor name READ name NOTIFY colorsChanged) \
public: \
    QColor name() const { return colors_.name; } \
private:
    TOVAR_THEME_COLOR(background)
    TOVAR_THEME_COLOR(surface)
    TOVAR_THEME_COLOR(surfaceAlt)
    TOVAR_THEME_COLOR(outline)
    TOVAR_THEME_COLOR(text)
    TOVAR_THEME_COLOR(textMuted)
    TOVAR_THEME_COLOR(accent)
    TOVAR_THEME_COLOR(onAccent)
    TOVAR_THEME_COLOR(gold)
    TOVAR_THEME_COLOR(success)
    TOVAR_THEME_COLOR(warning)
    TOVAR_THEME_COLOR(danger)
    TOVAR_THEME_COLOR(violet)
    TOVAR_THEME_COLOR(amber)
    TOVAR_THEME_COLOR(cyan)
#undef TOVAR_THEME_COLOR

#define TOVAR_THEME_ROLE(name) \
    Q_PROPERTY(QColor name READ name NOTIFY colorsChanged) \
public: \
    QColor name() const { return theme_.name; } \
private:
    TOVAR_THEME_ROLE(primary)
    TOVAR_THEME_ROLE(onPrimary)
    TOVAR_THEME_ROLE(primaryContainer)
    TOVAR_THEME_ROLE(secondaryContainer)
    TOVAR_THEME_ROLE(onError)
    TOVAR_THEME_ROLE(inverseSurface)
    TOVAR_THEME_ROLE(onInverseSurface)
    TOVAR_THEME_ROLE(divider)
    TOVAR_THEME_ROLE(splash)
    TOVAR_THEME_ROLE(highlight)
    TOVAR_THEME_ROLE(scrim)
    TOVAR_THEME_ROLE(tonal)
    TOVAR_THEME_ROLE(onTonal)
    TOVAR_THEME_ROLE(controlBorder)
    TOVAR_THEME_ROLE(accentStrong)
    TOVAR_THEME_ROLE(accentText)
#undef TOVAR_THEME_ROLE

#define TOVAR_THEME_METRIC(name) \
    Q_PROPERTY(qreal name READ name CONSTANT) \
public: \
    qreal name() const { return theme_.name; } \
private:
    TOVAR_THEME_METRIC(dividerWidth)
    TOVAR_THEME_METRIC(cardRadius)
    TOVAR_THEME_METRIC(filledButtonHeight)
    TOVAR_THEME_METRIC(outlinedButtonHeight)
    TOVAR_THEME_METRIC(buttonRadius)
    TOVAR_THEME_METRIC(buttonFontSize)
    TOVAR_THEME_METRIC(inputPaddingH)
    TOVAR_THEME_METRIC(inputPaddingV)
    TOVAR_THEME_METRIC(inputBorderWidth)
    TOVAR_THEME_METRIC(inputFocusedBorderWidth)
    TOVAR_THEME_METRIC(bottomSheetRadius)
    TOVAR_THEME_METRIC(dialogRadius)
    TOVAR_THEME_METRIC(snackBarRadius)
#undef TOVAR_THEME_METRIC

    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)

public:
    static constexpr Ms kAnimation{200};
    static constexpr Ms kFrame{10};

    // The app's theme; colours animate on the given clock.
    explicit Theme(std::shared_ptr<Clock> clock, QObject* parent = nullptr);
    ~Theme() override;

    // The instance QML gets. Without one installed, each engine gets a theme
    // that carries no colour set and draws with the fallback colours.
    static void install(Theme* theme);
    static Theme* create(QQmlEngine*, QJSEngine*);
    // The installed theme, or none (for what draws outside QML).
    static Theme* current();

    // "light" is light, "system" follows the system, anything else is dark.
    static bool darkFor(const QString& mode, bool systemDark);
    // What the platform currently prefers.
    static bool systemPrefersDark();

    QString mode() const { return mode_; }
    void setMode(const QString& mode);
    bool isDark() const { return darkFor(mode_, systemDark_); }
    bool carriesColors() const { return carries_; }
    bool animating() const { return frames_.isActive(); }
    QString fontFamily() const { return theme_.fontFamily; }

    // Fed by the platform watcher; tests set it directly.
    void setSystemDark(bool dark);
    bool systemDark() const { return systemDark_; }

    const UiColors& colors() const { return colors_; }
    const AppTheme& appTheme() const { return theme_; }

    // A colour by its field name in the set ("success", "textMuted"…); the
    // text colour for an unknown name. A binding does not re-run on a call,
    // so QML reads Theme[name] instead.
    Q_INVOKABLE QColor color(const QString& role) const;
    Q_INVOKABLE QColor alpha(const QColor& c, qreal opacity) const { return withOpacity(c, opacity); }
    Q_INVOKABLE QColor over(const QColor& top, qreal opacity, const QColor& bottom) const {
        return blendOver(top, opacity, bottom);
    }
    // A text style of the theme: titleLarge, titleMedium, titleSmall,
    // labelLarge, bodyLarge, bodyMedium, bodySmall.
    Q_INVOKABLE QFont font(const QString& style) const;

signals:
    void modeChanged();
    void colorsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct FallbackTag {};
    Theme(FallbackTag, QObject* parent);
    void retarget();
    void frame();
    void setColors(const UiColors& c);

    std::shared_ptr<Clock> clock_;
    bool carries_ = true;
    QString mode_ = QStringLiteral("dark");
    bool systemDark_ = true;
    bool targetDark_ = true;
    UiColors colors_;
    UiColors from_;
    UiColors to_;
    AppTheme theme_;
    Ms start_{0};
    TimerHandle frames_;
};

}  // namespace tovar
