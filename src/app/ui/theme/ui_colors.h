#pragma once

#include <QColor>

namespace tovar {

// The theme's colour set.
struct UiColors {
    QColor background;
    QColor surface;
    QColor surfaceAlt;
    QColor outline;
    QColor text;
    QColor textMuted;
    QColor accent;
    QColor onAccent;
    QColor gold;
    QColor success;
    QColor warning;
    QColor danger;
    QColor violet;
    QColor amber;
    QColor cyan;

    static const UiColors& dark();
    static const UiColors& light();
    // Used when the theme carries no set.
    static const UiColors& fallback();
    static UiColors resolve(bool dark);
    // Each colour interpolated towards other at t; no other gives this set.
    UiColors lerp(const UiColors* other, double t) const;

    bool operator==(const UiColors&) const = default;
};

}  // namespace tovar
