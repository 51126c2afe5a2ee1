/*
 * Draws an "info" icon, a ringed letter i, and hands every other name to ScreenIcon.
 */
#include "ui/kesto_pass/kesto_pass_icon.h"

#include <QPainter>

namespace tovar {

KestoPassIcon::KestoPassIcon(QQuickItem* parent) : ScreenIcon(parent) {}

bool KestoPassIcon::knows(const QString& name) { return name == QLatin1String("info") || ScreenIcon::knows(name); }

void KestoPassIcon::paint(QPainter* painter) {
    if (name() != QLatin1String("info")) {
        ScreenIcon::paint(painter);
        return;
    }
    QPainter& p = *painter;
    beginGrid(p, iconBox(), color());
    p.drawEllipse(QPointF(12, 12), 9, 9);
    p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
    // The dot is filled without an outline; a stroke left on would make it larger than its 1.3
    // radius.
    p.setPen(Qt::NoPen);
    p.setBrush(color());
    p.drawEllipse(QPointF(12, 7.5), 1.3, 1.3);
    p.restore();
}

}  // namespace tovar
