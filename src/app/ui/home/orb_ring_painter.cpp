/*
 * Draws a half-opaque full circle and, over it, an arc picked in this order: moving, failed
 * without up, then resting. The other setters pass their values through assign, while progress
 * does so only during movement.
 */
#include "ui/home/orb_ring_painter.h"

#include "ui/common/arc_painter.h"
#include "ui/theme/app_theme.h"

namespace tovar {

OrbRingPainter::OrbRingPainter(QQuickItem* parent) : PaintedItem(parent) {}

void OrbRingPainter::setProgress(qreal v) {
    // The value only shows while the arc turns.
    if (!moving_) {
        // Stored without assign, so the first paint after movement starts still uses the latest
        // value.
        progress_ = v;
        return;
    }
    assign(progress_, v);
}
void OrbRingPainter::setMoving(bool v) { assign(moving_, v); }
void OrbRingPainter::setUp(bool v) { assign(up_, v); }
void OrbRingPainter::setFailed(bool v) { assign(failed_, v); }
void OrbRingPainter::setStateColor(const QColor& c) { assign(state_, c); }
void OrbRingPainter::setOutlineColor(const QColor& c) { assign(outline_, c); }

void OrbRingPainter::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    const qreal s = qMin(width(), height());
    const QPointF c(width() / 2, height() / 2);
    const qreal r = s / 2 - kStroke;
    ArcPainter::strokeArc(*painter, c, r, 0, 360, withOpacity(outline_, 0.5), kStroke);
    if (moving_) {
        // Progress counts in turns: 0.25 starts the arc at 90 degrees.
        ArcPainter::strokeArc(*painter, c, r, progress_ * 360.0, kMovingSpan, state_, kStroke);
        return;
    }
    if (failed_ && !up_) {
        // Five gaps of 14 leave 259.2 - 70 = 189.2 degrees, about 31.5 for each piece, so the last
        // piece ends where the unbroken arc would.
        const qreal piece = (kRestSpan - (kBrokenPieces - 1) * kBrokenGap) / kBrokenPieces;
        for (int i = 0; i < kBrokenPieces; ++i)
            ArcPainter::strokeArc(*painter, c, r, kRestStart + i * (piece + kBrokenGap), piece, state_, kStroke);
        return;
    }
    ArcPainter::strokeArc(*painter, c, r, kRestStart, kRestSpan, state_, kStroke);
    if (up_) ArcPainter::strokeArc(*painter, c, r, kRestStart, kShineSpan, withOpacity(Qt::white, 0.55), kStroke);
}

}  // namespace tovar
