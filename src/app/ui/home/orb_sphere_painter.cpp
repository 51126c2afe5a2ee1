#include "ui/home/orb_sphere_painter.h"

#include "ui/theme/app_theme.h"

#include <QPainterPath>
#include <QRadialGradient>

namespace tovar {

namespace {
// A little above the 4.5:1 of body text, so rounding never drops below it.
constexpr double kCaptionContrast = 4.6;
}  // namespace

OrbSpherePainter::OrbSpherePainter(QQuickItem* parent) : PaintedItem(parent) {}

void OrbSpherePainter::setUp(bool v) { assign(up_, v); }
void OrbSpherePainter::setFailed(bool v) { assign(failed_, v); }
void OrbSpherePainter::setAccentColor(const QColor& c) { assign(accent_, c); }
void OrbSpherePainter::setDangerColor(const QColor& c) { assign(danger_, c); }
void OrbSpherePainter::setSurfaceColor(const QColor& c) { assign(surface_, c); }
void OrbSpherePainter::setStateColor(const QColor& c) { assign(state_, c); }

OrbSpherePainter::Look OrbSpherePainter::lookFor(bool up, bool failed, const QColor& accent, const QColor& danger,
                                                 const QColor& surface, const QColor& state) {
    if (up) {
        // The caption and the timer are drawn in the theme's text colours, so
        // the face follows the theme: dark on a dark surface, light on a light one.
        if (relativeLuminance(surface) < 0.2)
            return {{QColor(0x16, 0x24, 0x1F), QColor(0x0C, 0x15, 0x12), QColor(0x07, 0x0C, 0x0B)},
                    withOpacity(state, 0.22)};
        return {{surface, blendOver(state, 0.05, surface), blendOver(state, 0.20, surface)}, withOpacity(state, 0.40)};
    }
    // The light caption sits on the face (the first two stops): both keep it readable.
    const QColor border = withOpacity(Qt::white, 0.10);
    const QColor face = darkenedFor(failed ? danger : accent, Qt::white, kCaptionContrast);
    if (failed)
        return {{face, blendOver(Qt::black, 0.12, face), blendOver(Qt::black, 0.45, face)}, border};
    return {{face, blendOver(Qt::black, 0.12, face), blendOver(Qt::black, 0.32, face)}, border};
}

void OrbSpherePainter::paint(QPainter* painter) {
    QPainter& p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = qMin(width(), height());
    // The largest centred square, so the sphere stays round in an item that is not square.
    const QRectF box((width() - s) / 2, (height() - s) / 2, s, s);
    const Look look = lookFor(up_, failed_, accent_, danger_, surface_, state_);

    // The light sits up and left of the centre. The farthest point of the circle is about 0.716 *
    // s away, so a radius of 0.72 * s brings the last stop almost exactly to the lower right edge.
    QRadialGradient fill(box.left() + 0.38 * s, box.top() + 0.32 * s, 0.72 * s);
    fill.setColorAt(0, look.stops[0]);
    fill.setColorAt(0.62, look.stops[1]);
    fill.setColorAt(1, look.stops[2]);
    p.setPen(QPen(look.border, 1));
    p.setBrush(fill);
    // Half a pixel of inset keeps the 1 wide border, which is centred on the outline, inside the
    // box.
    p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));

    // Gloss: a soft white ellipse in the upper part.
    const QRectF gloss(box.left() + 0.22 * s, box.top() + 0.07 * s, 0.56 * s, 0.3 * s);
    // The radius is half the ellipse's width, so the white fades out fully at its left and right
    // ends.
    QRadialGradient shine(gloss.center(), gloss.width() / 2);
    shine.setColorAt(0, withOpacity(Qt::white, up_ ? 0.10 : 0.22));
    shine.setColorAt(1, withOpacity(Qt::white, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shine);
    p.drawEllipse(gloss);
}

OrbGlowPainter::OrbGlowPainter(QQuickItem* parent) : PaintedItem(parent) {}

void OrbGlowPainter::setColor(const QColor& c) { assign(color_, c); }
void OrbGlowPainter::setStrength(qreal v) { assign(strength_, v); }
void OrbGlowPainter::setOrbSize(qreal v) { assign(orbSize_, v); }
void OrbGlowPainter::setSpread(qreal v) { assign(spread_, v); }
void OrbGlowPainter::setBlur(qreal v) { assign(blur_, v); }

void OrbGlowPainter::paint(QPainter* painter) {
    const qreal core = orbSize_ / 2 + spread_;
    const qreal outer = core + blur_;
    // The stops below divide by this radius, so an empty glow has to leave here.
    if (outer <= 0) return;
    const QPointF c(width() / 2, height() / 2);
    // A blurred disc: full strength well inside the orb's edge, half at the
    // edge, nothing one blur radius beyond it.
    QRadialGradient g(c, outer);
    const QColor full = withOpacity(color_, strength_);
    g.setColorAt(0, full);
    // With a small orb this position would be negative: a core of 20 and a blur of 54 give 20 - 27
    // = -7. Gradient stops must lie between 0 and 1, hence the clamp. The defaults give (80 - 27)
    // / 134, about 0.40.
    g.setColorAt(std::max(0.0, (core - blur_ / 2) / outer), full);
    g.setColorAt(std::min(1.0, core / outer), withOpacity(color_, strength_ / 2));
    g.setColorAt(1, withOpacity(color_, 0));
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(g);
    painter->drawEllipse(c, outer, outer);
}

}  // namespace tovar
