/*
 * Paints a rounded square with a diagonal gradient, a soft glow at the upper left and a tick on
 * top. The colours start from the brand's values; a setter that really changes one notifies and
 * asks for a repaint, which passes both to the static paintMark.
 */
#include "ui/home/brand_mark.h"

#include "brand/brands.h"
#include "ui/theme/app_theme.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

namespace tovar {

BrandMark::BrandMark(QQuickItem* parent)
    : DrawnItem(parent), accent_(kestoBrand().accentColor), onAccent_(kestoBrand().onAccentColor) {
    setAntialiasing(true);
}

void BrandMark::setAccentColor(const QColor& c) {
    if (c == accent_) return;
    accent_ = c;
    emit colorsChanged();
    update();
}

void BrandMark::setOnAccentColor(const QColor& c) {
    if (c == onAccent_) return;
    onAccent_ = c;
    emit colorsChanged();
    update();
}

void BrandMark::paint(QPainter* painter) {
    // The mark stays square and centred: a 60 by 40 item gives side 40 at x 10, y 0.
    const qreal s = qMin(width(), height());
    paintMark(*painter, QRectF((width() - s) / 2, (height() - s) / 2, s, s), accent_, onAccent_);
}

void BrandMark::paintMark(QPainter& p, const QRectF& box, const QColor& accent, const QColor& onAccent) {
    const qreal s = box.width();
    if (s <= 0) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());

    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, s, s), 0.225 * s, 0.225 * s);

    QLinearGradient fill(0, 0, s, s);
    fill.setColorAt(0, accent);
    fill.setColorAt(1, blendOver(Qt::black, 0.28, accent));
    p.fillPath(shape, fill);

    QRadialGradient glow(QPointF(0.22 * s, 0.18 * s), 0.8 * s);
    glow.setColorAt(0, withOpacity(Qt::white, 0.16));
    glow.setColorAt(1, withOpacity(Qt::white, 0));
    p.fillPath(shape, glow);

    QPainterPath tick;
    tick.moveTo(0.265 * s, 0.52 * s);
    tick.lineTo(0.435 * s, 0.69 * s);
    tick.lineTo(0.76 * s, 0.33 * s);
    // Lengths are fractions of the side, so the mark scales whole. At side 100 the pen is 13.5
    // wide and the tick turns at (43.5, 69).
    p.setPen(QPen(onAccent, 0.135 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
    p.restore();
}

}  // namespace tovar
