/*
 * Draws the account icons that ScreenIcon does not supply. paint() looks the name up in ownNames()
 * and either passes the whole job to the base class or strokes the shape itself in 24-unit
 * coordinates.
 */
#include "ui/account/account_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace tovar {

namespace {

// Must match the branches in paint(): a name listed here without a branch never reaches ScreenIcon
// and leaves the icon blank.
const QStringList& ownNames() {
    static const QStringList names{"devices", "edit", "logout", "phone", "device"};
    return names;
}

}  // namespace

AccountIcon::AccountIcon(QQuickItem* parent) : ScreenIcon(parent) {}

bool AccountIcon::knows(const QString& name) { return ownNames().contains(name) || ScreenIcon::knows(name); }

void AccountIcon::paint(QPainter* painter) {
    const QString icon = name();
    // Tested before beginGrid(), so the base class gets the painter untouched.
    if (!ownNames().contains(icon)) {
        ScreenIcon::paint(painter);
        return;
    }
    QPainter& p = *painter;
    beginGrid(p, iconBox(), color());

    if (icon == QLatin1String("devices")) {
        // A laptop with a phone in front of it.
        p.drawRoundedRect(QRectF(3, 5, 13, 9), 1.5, 1.5);
        p.drawLine(QPointF(1.5, 17.5), QPointF(13, 17.5));
        p.drawRoundedRect(QRectF(15.5, 9, 6, 11), 1.5, 1.5);
        // A single point shows as a round dot because the grid's pen has width and round caps.
        p.drawPoint(QPointF(18.5, 17.5));
    } else if (icon == QLatin1String("edit")) {
        QPainterPath pen;
        pen.moveTo(4, 20);
        pen.lineTo(4.8, 15.6);
        pen.lineTo(15.5, 4.9);
        pen.lineTo(19.1, 8.5);
        pen.lineTo(8.4, 19.2);
        pen.closeSubpath();
        p.drawPath(pen);
        // Crosses the shaft from edge to edge: its ends have x + y = 20.4 and 27.6, the same sums
        // as the two long sides.
        p.drawLine(QPointF(13.2, 7.2), QPointF(16.8, 10.8));
    } else if (icon == QLatin1String("logout")) {
        // The frame is left open on the right, so the arrow at y = 12 leaves through the gap.
        QPainterPath door;
        door.moveTo(10, 4);
        door.lineTo(5, 4);
        door.lineTo(5, 20);
        door.lineTo(10, 20);
        p.drawPath(door);
        p.drawLine(QPointF(9.5, 12), QPointF(20, 12));
        p.drawLine(QPointF(16, 8), QPointF(20, 12));
        p.drawLine(QPointF(16, 16), QPointF(20, 12));
    } else if (icon == QLatin1String("phone")) {
        p.drawRoundedRect(QRectF(6.5, 2.5, 11, 19), 2.5, 2.5);
        p.drawLine(QPointF(10.5, 18.5), QPointF(13.5, 18.5));
    } else if (icon == QLatin1String("device")) {
        // A monitor on its stand.
        p.drawRoundedRect(QRectF(3, 4, 18, 12), 1.5, 1.5);
        p.drawLine(QPointF(12, 16), QPointF(12, 20));
        p.drawLine(QPointF(8, 20), QPointF(16, 20));
    }
    // Undoes the state saved by beginGrid(); an early return from a branch above would leave the
    // painter scaled.
    p.restore();
}

}  // namespace tovar
