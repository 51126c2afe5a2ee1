/*
 * Declares two painted items, a sphere and its glow, which keep their inputs as properties and
 * read them when painting. The sphere passes its flags and colours to a static function that picks
 * the Look, so that choice depends on nothing but its arguments. The glow knows no states, so its
 * colour and strength have to be set from outside.
 */
#pragma once

#include "ui/common/painted_item.h"

#include <QColor>
#include <QPainter>

namespace tovar {

// The orb's sphere: a radial gradient chosen by the state, a thin border and
// a glossy highlight near the top.
class OrbSpherePainter : public PaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool up READ up WRITE setUp NOTIFY changed)
    Q_PROPERTY(bool failed READ failed WRITE setFailed NOTIFY changed)
    Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY changed)
    Q_PROPERTY(QColor dangerColor READ dangerColor WRITE setDangerColor NOTIFY changed)
    Q_PROPERTY(QColor surfaceColor READ surfaceColor WRITE setSurfaceColor NOTIFY changed)
    Q_PROPERTY(QColor stateColor READ stateColor WRITE setStateColor NOTIFY changed)
public:
    // The colours paint needs for one state, returned by value from lookFor.
    struct Look {
        // From the light point outward: paint places them at 0, 0.62 and 1 of the gradient's
        // radius.
        QColor stops[3];
        QColor border;
    };
    explicit OrbSpherePainter(QQuickItem* parent = nullptr);

    bool up() const { return up_; }
    void setUp(bool v);
    bool failed() const { return failed_; }
    void setFailed(bool v);
    QColor accentColor() const { return accent_; }
    void setAccentColor(const QColor& c);
    QColor dangerColor() const { return danger_; }
    void setDangerColor(const QColor& c);
    QColor surfaceColor() const { return surface_; }
    void setSurfaceColor(const QColor& c);
    QColor stateColor() const { return state_; }
    void setStateColor(const QColor& c);

    // Up wins over failed, as the state colour does.
    static Look lookFor(bool up, bool failed, const QColor& accent, const QColor& danger, const QColor& surface,
                        const QColor& state);
    void paint(QPainter* painter) override;

private:
    // May be set together with failed_; lookFor settles which one shows.
    bool up_ = false;
    bool failed_ = false;
    // The sphere's body colour while neither up nor failed.
    QColor accent_ = QColor(0xE2, 0x3A, 0x3A);
    QColor danger_ = QColor(0xE8, 0x5D, 0x5D);
    // Mixed only into the first stop of the failed look.
    QColor surface_ = QColor(0x12, 0x18, 0x26);
    // Tints only the border, and only while up.
    QColor state_ = QColor(0xE2, 0x3A, 0x3A);
};

// The soft glow behind the orb. The item is larger than the orb by the blur
// on every side.
class OrbGlowPainter : public PaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(qreal strength READ strength WRITE setStrength NOTIFY changed)
    Q_PROPERTY(qreal orbSize READ orbSize WRITE setOrbSize NOTIFY changed)
    Q_PROPERTY(qreal spread READ spread WRITE setSpread NOTIFY changed)
    Q_PROPERTY(qreal blur READ blur WRITE setBlur NOTIFY changed)
public:
    explicit OrbGlowPainter(QQuickItem* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& c);
    qreal strength() const { return strength_; }
    void setStrength(qreal v);
    qreal orbSize() const { return orbSize_; }
    void setOrbSize(qreal v);
    qreal spread() const { return spread_; }
    void setSpread(qreal v);
    qreal blur() const { return blur_; }
    void setBlur(qreal v);

    void paint(QPainter* painter) override;

private:
    QColor color_ = Qt::red;
    // Opacity at the centre; half of it, 0.1 by default, remains at the orb's edge when the spread
    // is 0.
    qreal strength_ = 0.2;
    // A diameter: the defaults give a glow radius of 160 / 2 + 0 + 54 = 134.
    qreal orbSize_ = 160;
    // Added to the orb's radius before the blur, so it moves the half-strength edge and the outer
    // limit together.
    qreal spread_ = 0;
    qreal blur_ = 54;
};

}  // namespace tovar
