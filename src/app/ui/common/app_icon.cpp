/*
 * Draws the app's named icons with QPainter, as strokes and fills on a 24-unit grid that is scaled
 * to the item. A change of name or colour asks for a repaint; paint() then hands the centred
 * square from iconBox() to paintIcon(), which picks a shape by name. paintIcon() works from its
 * arguments alone, so it can draw into a box on another painter too. beginGrid() saves the
 * painter, and whoever calls it must restore it afterwards.
 */
#include "ui/common/app_icon.h"

#include <QPainterPath>
#include <QtMath>

namespace tovar {

namespace {

// Ten points 36 degrees apart alternate between the outer and inner radius. Starting at -90 puts
// the first tip straight up, since y grows downwards: with centre (12, 12.8) and outer radius 10
// it lands on (12, 2.8).
QPainterPath starPath(QPointF c, qreal outer, qreal inner) {
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const qreal r = i % 2 == 0 ? outer : inner;
        const qreal a = qDegreesToRadians(-90.0 + i * 36.0);
        const QPointF pt(c.x() + r * qCos(a), c.y() + r * qSin(a));
        i == 0 ? path.moveTo(pt) : path.lineTo(pt);
    }
    path.closeSubpath();
    return path;
}

}  // namespace

AppIcon::AppIcon(QQuickItem* parent) : DrawnItem(parent) { setAntialiasing(true); }

void AppIcon::setName(const QString& n) {
    // An equal name stops here, so a binding that writes the same value causes neither a signal
    // nor a repaint.
    if (n == name_) return;
    name_ = n;
    emit nameChanged();
    update();
}

void AppIcon::setColor(const QColor& c) {
    if (c == color_) return;
    color_ = c;
    emit colorChanged();
    update();
}

QRectF AppIcon::iconBox() const {
    // The shorter side sets the size and the rest is split evenly: a 40 by 24 item gives a 24-unit
    // square at x = 8, y = 0.
    const qreal s = qMin(width(), height());
    return QRectF((width() - s) / 2, (height() - s) / 2, s, s);
}

void AppIcon::beginGrid(QPainter& p, const QRectF& box, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    // The pen width is scaled along with the shapes: in a box of 48 the factor is 2, so the 2.0
    // pen draws 4 wide.
    p.scale(box.width() / 24.0, box.height() / 24.0);
    p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
}

void AppIcon::paint(QPainter* painter) { paintIcon(*painter, iconBox(), name_, color_); }

bool AppIcon::knows(const QString& name) {
    // This list is kept apart from the branches in paintIcon(), so a new icon has to be added to
    // both. Matching is case-sensitive, and a name without a branch draws nothing.
    static const QStringList names{"power", "update", "bolt",  "refresh", "menu",         "check",       "close",
                                   "star",  "starOutline", "copy", "key",       "globe",       "apps",
                                   "chevronRight", "chevronDown", "storage",    "alert", "block"};
    return names.contains(name);
}

void AppIcon::paintIcon(QPainter& p, const QRectF& box, const QString& name, const QColor& color) {
    beginGrid(p, box, color);
    // A copy of the grid's pen, so that a branch can thin the line and keep its colour, round caps
    // and joins.
    QPen pen = p.pen();

    if (name == QLatin1String("power")) {
        // drawArc() counts sixteenths of a degree, anticlockwise from three o'clock. The arc runs
        // from 130 over 280 degrees to 50, leaving an 80-degree gap centred on the top for the
        // upright line.
        p.drawArc(QRectF(4, 4.5, 16, 16), (90 + 40) * 16, (360 - 80) * 16);
        p.drawLine(QPointF(12, 2.5), QPointF(12, 11));
    } else if (name == QLatin1String("bolt")) {
        QPainterPath path;
        path.moveTo(13.5, 2);
        path.lineTo(5, 13.5);
        path.lineTo(11.5, 13.5);
        path.lineTo(10.5, 22);
        path.lineTo(19, 10.5);
        path.lineTo(12.5, 10.5);
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
    } else if (name == QLatin1String("refresh")) {
        // From 60 degrees over 300 the arc ends at three o'clock; the gap at the upper right holds
        // the arrow head.
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 60 * 16, 300 * 16);
        QPainterPath head;
        head.moveTo(19.5, 3.5);
        head.lineTo(19.5, 8.5);
        head.lineTo(14.5, 8.5);
        p.drawPath(head);
    } else if (name == QLatin1String("menu")) {
        p.drawLine(QPointF(4, 7), QPointF(20, 7));
        p.drawLine(QPointF(4, 12), QPointF(20, 12));
        p.drawLine(QPointF(4, 17), QPointF(20, 17));
    } else if (name == QLatin1String("check")) {
        QPainterPath path;
        path.moveTo(5, 12.5);
        path.lineTo(10, 17.5);
        path.lineTo(19, 7);
        p.drawPath(path);
    } else if (name == QLatin1String("close")) {
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
    } else if (name == QLatin1String("star")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The centre sits below 12 because a five-pointed star reaches less far down than up: it
        // spans about 2.8 to 20.9, nearly even on the grid.
        p.drawPath(starPath(QPointF(12, 12.8), 10, 4.2));
    } else if (name == QLatin1String("starOutline")) {
        pen.setWidthF(1.7);
        p.setPen(pen);
        // The radius is smaller than the filled star's because the 1.7 stroke adds 0.85 outside
        // the path.
        p.drawPath(starPath(QPointF(12, 12.8), 9.5, 4.2));
    } else if (name == QLatin1String("copy")) {
        p.drawRoundedRect(QRectF(8.5, 8.5, 11, 12), 2, 2);
        // Only the left and top edges of the back sheet are drawn, so no line crosses the front
        // one.
        const QPointF back[3] = {QPointF(5, 16), QPointF(5, 4.5), QPointF(15.5, 4.5)};
        p.drawPolyline(back, 3);
    } else if (name == QLatin1String("key")) {
        p.drawEllipse(QRectF(3, 8, 8, 8));
        p.drawLine(QPointF(11, 12), QPointF(21, 12));
        p.drawLine(QPointF(18, 12), QPointF(18, 16));
        p.drawLine(QPointF(21, 12), QPointF(21, 15));
    } else if (name == QLatin1String("globe")) {
        pen.setWidthF(1.7);
        p.setPen(pen);
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.drawEllipse(QRectF(8, 3, 8, 18));
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
    } else if (name == QLatin1String("apps")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // Cells start at 4, 10 and 16 and are 4 wide, so the block spans 4 to 20, centred on 12.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) p.drawRoundedRect(QRectF(4 + c * 6, 4 + r * 6, 4, 4), 1, 1);
    } else if (name == QLatin1String("chevronRight")) {
        QPainterPath path;
        path.moveTo(9, 5);
        path.lineTo(16, 12);
        path.lineTo(9, 19);
        p.drawPath(path);
    } else if (name == QLatin1String("chevronDown")) {
        QPainterPath path;
        path.moveTo(6, 9);
        path.lineTo(12, 15);
        path.lineTo(18, 9);
        p.drawPath(path);
    } else if (name == QLatin1String("storage")) {
        for (int i = 0; i < 3; ++i) p.drawRoundedRect(QRectF(4, 3.5 + i * 6, 16, 5), 1.5, 1.5);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // Each dot sits at mid-height of its bar: the first bar starts at 3.5 and is 5 high, which
        // gives 6.
        for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(7.5, 6 + i * 6), 1, 1);
    } else if (name == QLatin1String("update")) {
        // an arrow down into a tray
        p.drawLine(QPointF(12, 3.5), QPointF(12, 14.5));
        QPainterPath head;
        head.moveTo(7.5, 10.5);
        head.lineTo(12, 15);
        head.lineTo(16.5, 10.5);
        p.drawPath(head);
        QPainterPath tray;
        tray.moveTo(4, 15);
        tray.lineTo(4, 19.5);
        tray.lineTo(20, 19.5);
        tray.lineTo(20, 15);
        p.drawPath(tray);
    } else if (name == QLatin1String("alert")) {
        p.drawEllipse(QRectF(3, 3, 18, 18));
        p.drawLine(QPointF(12, 7.5), QPointF(12, 13));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 16.5), 1.2, 1.2);
    } else if (name == QLatin1String("block")) {
        // A barred circle: nothing gets through.
        p.drawEllipse(QRectF(3.5, 3.5, 17, 17));
        // The bar's ends lie about 8.2 from the centre, just within the circle's radius of 8.5, so
        // the round caps merge with the outline.
        p.drawLine(QPointF(6.2, 6.2), QPointF(17.8, 17.8));
    }
    // Pairs with the save() in beginGrid(); without it the scale and pen would leak into whatever
    // the caller draws next.
    p.restore();
}

}  // namespace tovar
