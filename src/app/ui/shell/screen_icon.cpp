/*
 * Draws a set of named line icons as shapes on a 24-unit grid and leaves other names to AppIcon.
 * paint() first decides who owns the name, then sets up the grid, picks one branch by name and
 * restores the painter at the end. Filled and outline variants share a branch and differ in
 * whether the body is filled.
 */
#include "ui/shell/screen_icon.h"

#include "ui/common/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace tovar {

namespace {

void gear(QPainter& p, bool filled, const QColor& color) {
    QPainterPath body;
    // Eight teeth, 45 degrees apart. Each is built pointing up from the origin, then turned and
    // moved to the centre: for i = 2 it points right and covers x 17.5 to 22.5. The inner ends lie
    // inside the radius 7 ring, so uniting them leaves one outline without inner edges.
    for (int i = 0; i < 8; ++i) {
        QTransform t;
        t.translate(12, 12);
        t.rotate(i * 45.0);
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-2.2, -10.5, 4.4, 5), 1, 1);
        body = body.united(t.map(tooth));
    }
    QPainterPath ring;
    ring.addEllipse(QPointF(12, 12), 7, 7);
    body = body.united(ring);
    QPainterPath hole;
    hole.addEllipse(QPointF(12, 12), 3, 3);
    if (filled) {
        // Subtracting the hole leaves the background visible through it, whatever colour that is.
        p.fillPath(body.subtracted(hole), color);
    } else {
        p.drawPath(body);
        p.drawEllipse(QPointF(12, 12), 3, 3);
    }
}

void eye(QPainter& p) {
    QPainterPath lid;
    lid.moveTo(2, 12);
    // A quadratic curve goes half way to its control point, so the lids peak at y 7 and 17, not 2
    // and 22, which leaves 2 units around the pupil.
    lid.quadTo(12, 2, 22, 12);
    lid.quadTo(12, 22, 2, 12);
    p.drawPath(lid);
    p.drawEllipse(QPointF(12, 12), 3, 3);
}

}  // namespace

ScreenIcon::ScreenIcon(QQuickItem* parent) : AppIcon(parent) {}

bool ScreenIcon::knows(const QString& name) {
    static const QStringList names{"home",   "homeOutline", "settings", "settingsOutline", "globeOff",
                                   "person", "lock",        "eye",      "eyeOff",          "back"};
    return names.contains(name) || AppIcon::knows(name);
}

void ScreenIcon::paint(QPainter* painter) {
    const QString icon = name();
    const QColor ink = color();
    const QRectF box = iconBox();
    // Has to list the same names as knows(): one added there alone would be passed on to AppIcon
    // instead of reaching a branch below.
    static const QStringList own{"home",   "homeOutline", "settings", "settingsOutline", "globeOff",
                                 "person", "lock",        "eye",      "eyeOff",          "back"};
    if (!own.contains(icon)) {
        AppIcon::paintIcon(*painter, box, icon, ink);
        return;
    }
    QPainter& p = *painter;
    beginGrid(p, box, ink);

    if (icon == QLatin1String("home") || icon == QLatin1String("homeOutline")) {
        QPainterPath house;
        house.moveTo(3, 11);
        house.lineTo(12, 3.5);
        house.lineTo(21, 11);
        // A second subpath, so the walls are not joined to the roof's right end.
        house.moveTo(5.5, 9.5);
        house.lineTo(5.5, 20);
        house.lineTo(18.5, 20);
        house.lineTo(18.5, 9.5);
        if (icon == QLatin1String("home")) {
            QPainterPath fill;
            fill.moveTo(12, 4.5);
            fill.lineTo(18.5, 10);
            fill.lineTo(18.5, 20);
            fill.lineTo(5.5, 20);
            fill.lineTo(5.5, 10);
            fill.closeSubpath();
            // The body goes under the outline, which is stroked afterwards and covers its edge.
            p.fillPath(fill, ink);
        }
        p.drawPath(house);
    } else if (icon == QLatin1String("settings") || icon == QLatin1String("settingsOutline")) {
        gear(p, icon == QLatin1String("settings"), ink);
    } else if (icon == QLatin1String("globeOff")) {
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
        p.drawEllipse(QPointF(12, 12), 4, 9);
        p.drawLine(QPointF(4, 4), QPointF(20, 20));
    } else if (icon == QLatin1String("person")) {
        p.drawEllipse(QPointF(12, 8), 4, 4);
        QPainterPath body;
        body.moveTo(4.5, 20.5);
        body.cubicTo(4.5, 15, 8, 13.5, 12, 13.5);
        body.cubicTo(16, 13.5, 19.5, 15, 19.5, 20.5);
        p.drawPath(body);
    } else if (icon == QLatin1String("lock")) {
        p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
        QPainterPath shackle;
        shackle.moveTo(8, 10.5);
        shackle.lineTo(8, 7.5);
        // Starts at the left point (8, 7.5), where the line ended. Qt counts angles
        // counter-clockwise, so -180 runs over the top to (16, 7.5); +180 would sag through the
        // bottom.
        shackle.arcTo(QRectF(8, 3.5, 8, 8), 180, -180);
        shackle.lineTo(16, 10.5);
        p.drawPath(shackle);
    } else if (icon == QLatin1String("eye")) {
        eye(p);
    } else if (icon == QLatin1String("eyeOff")) {
        eye(p);
        p.drawLine(QPointF(4, 4), QPointF(20, 20));
    } else if (icon == QLatin1String("back")) {
        p.drawLine(QPointF(20, 12), QPointF(4.5, 12));
        p.drawLine(QPointF(11, 5), QPointF(4, 12));
        p.drawLine(QPointF(11, 19), QPointF(4, 12));
    }
    p.restore();
}

}  // namespace tovar
