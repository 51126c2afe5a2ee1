#pragma once

#include "ui/theme/ui_font.h"
#include "ui/theme/ui_colors.h"

#include <QColor>
#include <QString>

namespace tovar {

// One text style of the theme.
struct ThemeTextStyle {
    qreal pixelSize = 14;
    int weight = 400;  // QFont::Weight values
    qreal letterSpacing = 0;
};

// The application theme built from one colour set: colour roles, component
// metrics and text styles that the QML components read.
struct AppTheme {
    UiColors colors;
    bool dark = true;

    QColor primary, onPrimary, primaryContainer;
    QColor secondary, tertiary, secondaryContainer;
    QColor error, onError;
    QColor surface, onSurface, secondaryText, outline;
    QColor shadow, scrim;
    QColor inverseSurface, onInverseSurface;
    QColor background, divider, splash, highlight;
    // Quiet buttons (닫기, 내용 복사, the messenger buttons) and the edge of a
    // control that sits on a card, drawn from the set so they belong to it.
    QColor tonal, onTonal, controlBorder;
    // The accent behind onAccent labels (filled buttons, selected pills,
    // badges): the accent itself where the label already reads on it.
    QColor accentStrong;
    // The accent as text: moved toward the text colour just far enough to read on a card or a field.
    QColor accentText;
    qreal dividerWidth = 1;

    qreal cardRadius = 18;
    qreal filledButtonHeight = 52;
    qreal outlinedButtonHeight = 48;
    qreal buttonRadius = 14;
    qreal buttonFontSize = 15;
    qreal inputPaddingH = 16;
    qreal inputPaddingV = 14;
    qreal inputBorderWidth = 1;
    qreal inputFocusedBorderWidth = 1.4;
    qreal bottomSheetRadius = 24;
    qreal dialogRadius = 20;
    qreal snackBarRadius = 12;

    QString fontFamily = uiFontFamily();
    ThemeTextStyle titleLarge, titleMedium, titleSmall, labelLarge, bodyLarge, bodyMedium, bodySmall;
};

AppTheme buildAppTheme(const UiColors& colors);

// WCAG relative luminance, 0 (black) to 1 (white).
double relativeLuminance(const QColor& c);
// WCAG contrast ratio of two opaque colours, 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);
// top at the given opacity painted over an opaque bottom.
QColor blendOver(const QColor& top, double opacity, const QColor& bottom);
QColor withOpacity(const QColor& c, double opacity);
// c with its channels scaled down (hue kept) just until against reads on it at least at ratio.
QColor darkenedFor(const QColor& c, const QColor& against, double ratio);

}  // namespace tovar
