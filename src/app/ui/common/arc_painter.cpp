/*
 * Paints a track circle with a second arc over it, both through strokeArc. The setters go through
 * assign, so a changed value notifies and schedules a repaint while an equal one does nothing.
 */
#include "ui/common/arc_painter.h"

namespace tovar {

ArcPainter::ArcPainter(QQuickItem* parent) : PaintedItem(parent) {}

void ArcPainter::setTrackColor(const QColor& c) { assign(track_, c); }
void ArcPainter::setColor(const QColor& c) { assign(color_, c); }
void ArcPainter::setStrokeWidth(qreal w) { assign(stroke_, w); }
void ArcPainter::setStartAngle(qreal a) { assign(start_, a); }
void ArcPainter::setSpanAngle(qreal a) { assign(span_, a); }

// The angles are negated for drawArc: a start of -90 becomes 1440 sixteenths, which is twelve
// o'clock.
void ArcPainter::strokeArc(QPainter& p, QPointF c, qreal r, qreal start, qreal span, const QColor& color,
                           qreal width) {
    if (r <= 0 || color.alpha() == 0 || span == 0) return;
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    if (span >= 360) {
        p.drawEllipse(box);
        return;
    }
    // QPainter counts counter-clockwise in 1/16 degrees.
    p.drawArc(box, int(-start * 16), int(-span * 16));
}

void ArcPainter::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    const qreal s = qMin(width(), height());
    const QPointF c(width() / 2, height() / 2);
    // Half the pen width is taken off so the stroke's outer edge meets the item's edge: side 40
    // with stroke 3 gives r = 18.5.
    const qreal r = s / 2 - stroke_ / 2;
    strokeArc(*painter, c, r, 0, 360, track_, stroke_);
    strokeArc(*painter, c, r, start_, span_, color_, stroke_);
}

}  // namespace tovar
