/*
 * Draws small country flags from plain shapes, chosen by a two-letter code. paint() passes the
 * item's size to paintFlag, which moves the origin to the box, clips to a rounded rectangle, looks
 * the code up in flagTable and calls the drawer found, or the placeholder. Drawers work in a box
 * from (0, 0) to (w, h) and may spill over its edge, since the clip cuts them. They may also leave
 * pen and brush changed, because paintFlag restores the painter before it strokes the outline.
 */
#include "ui/home/flag_painter.h"

#include <QHash>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>

#include <functional>
#include <initializer_list>
#include <utility>

namespace tovar {

namespace {

using Draw = void (*)(QPainter&, qreal w, qreal h);

// Takes 0xRRGGBB. fromRgb ignores the alpha byte, so the colour is opaque although that byte is
// zero here.
QColor rgb(quint32 v) { return QColor::fromRgb(v); }

// Walks 2 * points corners, switching between the outer and the inner radius. Five points give ten
// corners 36 degrees apart. The y axis runs down, so a rotation of -90 puts the first tip at the
// top.
QPolygonF starPolygon(QPointF c, qreal outer, int points = 5, qreal innerRatio = 0.4, qreal rotationDeg = -90) {
    QPolygonF poly;
    for (int i = 0; i < 2 * points; ++i) {
        const qreal r = i % 2 == 0 ? outer : outer * innerRatio;
        const qreal a = qDegreesToRadians(rotationDeg + i * 180.0 / points);
        poly << QPointF(c.x() + r * qCos(a), c.y() + r * qSin(a));
    }
    return poly;
}

// Leaves the painter without a pen and with this brush, as disc() and crescent() do. A drawer that
// strokes afterwards has to set its pen again.
void star(QPainter& p, QPointF c, qreal outer, const QColor& color, int points = 5, qreal innerRatio = 0.4,
          qreal rotationDeg = -90) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(starPolygon(c, outer, points, innerRatio, rotationDeg));
}

void disc(QPainter& p, QPointF c, qreal r, const QColor& color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(c, r, r);
}

void rect(QPainter& p, const QRectF& r, const QColor& color) { p.fillRect(r, color); }

// Horizontal bands, top to bottom, with relative heights.
void hbands(QPainter& p, qreal w, qreal h, std::initializer_list<std::pair<quint32, qreal>> bands) {
    // The heights are shares of their sum: 1, 1, 2, 1, 1 on a height of 24 give bands of 4, 4, 8,
    // 4 and 4.
    qreal total = 0;
    for (const auto& b : bands) total += b.second;
    qreal y = 0;
    for (const auto& b : bands) {
        const qreal bh = h * b.second / total;
        // The extra half unit runs under the next band, so antialiasing leaves no seam between
        // them. The next band paints over it, and the flag's clip cuts the last one.
        rect(p, QRectF(0, y, w, bh + 0.5), rgb(b.first));
        y += bh;
    }
}

// The same sharing across the width: 1, 2, 1 on a width of 36 give 9, 18 and 9.
void vbands(QPainter& p, qreal w, qreal h, std::initializer_list<std::pair<quint32, qreal>> bands) {
    qreal total = 0;
    for (const auto& b : bands) total += b.second;
    qreal x = 0;
    for (const auto& b : bands) {
        const qreal bw = w * b.second / total;
        rect(p, QRectF(x, 0, bw + 0.5, h), rgb(b.first));
        x += bw;
    }
}

// Even stripes take the first colour. With 13 stripes both outer ones have it; with 14 the bottom
// one has the second colour.
void stripes(QPainter& p, qreal w, qreal h, int count, quint32 a, quint32 b) {
    const qreal sh = h / count;
    for (int i = 0; i < count; ++i) rect(p, QRectF(0, i * sh, w, sh + 0.5), rgb(i % 2 == 0 ? a : b));
}

// Subtracts the cutting circle from the disc, so the horns point to the side the cut is shifted
// towards: a cut centred further right opens the moon to the right.
void crescent(QPainter& p, QPointF c, qreal r, QPointF cut, qreal cutR, const QColor& color) {
    QPainterPath outer;
    outer.addEllipse(c, r, r);
    QPainterPath inner;
    inner.addEllipse(cut, cutR, cutR);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(outer.subtracted(inner));
}

// Painted from back to front: white diagonals, red diagonals, white cross, red cross. At height 30
// the white diagonals are 6 wide and the cross is 10 white with 6 red on it. The diagonal strokes
// reach past the corners, so the caller needs a clip.
void unionJack(QPainter& p, qreal w, qreal h) {
    rect(p, QRectF(0, 0, w, h), rgb(0x012169));
    p.save();
    QPen white(Qt::white, h * 0.2);
    p.setPen(white);
    p.drawLine(QPointF(0, 0), QPointF(w, h));
    p.drawLine(QPointF(w, 0), QPointF(0, h));
    QPen red(rgb(0xC8102E), h * 0.067);
    p.setPen(red);
    p.drawLine(QPointF(0, 0), QPointF(w, h));
    p.drawLine(QPointF(w, 0), QPointF(0, h));
    p.restore();
    rect(p, QRectF(0, h / 3, w, h / 3), Qt::white);
    rect(p, QRectF(w / 2 - h / 6, 0, h / 3, h), Qt::white);
    rect(p, QRectF(0, h * 0.4, w, h * 0.2), rgb(0xC8102E));
    rect(p, QRectF(w / 2 - h * 0.1, 0, h * 0.2, h), rgb(0xC8102E));
}

// After the rotation, local x runs outward along the diagonal and each bar lies across it, the
// first entry nearest the flag's centre. True is a whole bar, false one with a gap. At height 100
// the bars are 22 long, centred at -7, 0 and 7, and a broken one has two pieces of 8.75.
void trigram(QPainter& p, QPointF at, qreal angleDeg, qreal h, std::initializer_list<bool> solid) {
    p.save();
    p.translate(at);
    p.rotate(angleDeg);
    const qreal bw = 0.04 * h, len = 0.22 * h, gap = 0.045 * h, step = 0.07 * h;
    int i = 0;
    for (bool s : solid) {
        const qreal x = (i - 1) * step - bw / 2;
        if (s) {
            rect(p, QRectF(x, -len / 2, bw, len), Qt::black);
        } else {
            rect(p, QRectF(x, -len / 2, bw, (len - gap) / 2), Qt::black);
            rect(p, QRectF(x, gap / 2, bw, (len - gap) / 2), Qt::black);
        }
        ++i;
    }
    p.restore();
}

void drawKR(QPainter& p, qreal w, qreal h) {
    rect(p, QRectF(0, 0, w, h), Qt::white);
    const QPointF c(w / 2, h / 2);
    // Follows the diagonal of the actual box, about 33.7 degrees at 3:2, so the emblem lines up
    // with the trigrams at other ratios too.
    const qreal tilt = qRadiansToDegrees(qAtan2(h, w));
    const qreal r = 0.25 * h;
    p.save();
    p.translate(c);
    p.rotate(tilt);
    const QRectF box(-r, -r, 2 * r, 2 * r);
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(0xCD2E3A));
    // Pie angles are sixteenths of a degree, counterclockwise from the right, so this fills the
    // upper half and the next pie the lower.
    p.drawPie(box, 0, 180 * 16);
    p.setBrush(rgb(0x0047A0));
    p.drawPie(box, 180 * 16, 180 * 16);
    // Two half-size discs over the straight border bend it into an S. They have to come after both
    // pies.
    disc(p, QPointF(-r / 2, 0), r / 2, rgb(0xCD2E3A));
    disc(p, QPointF(r / 2, 0), r / 2, rgb(0x0047A0));
    p.restore();
    // The four trigrams sit on the diagonals, bars across the diagonal.
    const qreal d = 0.56 * h;
    // The signs pick the corner, with y running down: (-1, -1) is the top left. Centres lie 0.56
    // of the height from the middle.
    auto place = [&](qreal sx, qreal sy, std::initializer_list<bool> bars) {
        const qreal a = qAtan2(sy * h / 2, sx * w / 2);
        trigram(p, QPointF(c.x() + d * qCos(a), c.y() + d * qSin(a)), qRadiansToDegrees(a), h, bars);
    };
    place(-1, -1, {true, true, true});     // geon
    place(1, 1, {false, false, false});    // gon
    place(1, -1, {false, true, false});    // gam
    place(-1, 1, {true, false, true});     // ri
}

void drawSG(QPainter& p, qreal w, qreal h) {
    hbands(p, w, h, {{0xEF3340, 1}, {0xFFFFFF, 1}});
    crescent(p, QPointF(0.24 * w, 0.25 * h), 0.17 * h, QPointF(0.29 * w, 0.25 * h), 0.155 * h, Qt::white);
    const QPointF sc(0.33 * w, 0.25 * h);
    // Five stars on a small ring, 72 degrees apart, the first at the top.
    for (int i = 0; i < 5; ++i) {
        const qreal a = qDegreesToRadians(-90.0 + i * 72.0);
        star(p, QPointF(sc.x() + 0.075 * h * qCos(a), sc.y() + 0.075 * h * qSin(a)), 0.035 * h, Qt::white);
    }
}

void drawHK(QPainter& p, qreal w, qreal h) {
    rect(p, QRectF(0, 0, w, h), rgb(0xDE2910));
    const QPointF c(w / 2, h / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (int i = 0; i < 5; ++i) {
        // Saved and restored for each petal, since the rotations would otherwise add up.
        p.save();
        p.translate(c);
        p.rotate(i * 72.0 + 18);
        p.drawEllipse(QRectF(-0.075 * h, -0.34 * h, 0.15 * h, 0.3 * h));
        p.restore();
    }
    disc(p, c, 0.04 * h, rgb(0xDE2910));
}

void drawMO(QPainter& p, qreal w, qreal h) {
    rect(p, QRectF(0, 0, w, h), rgb(0x00785E));
    const QPointF c(w / 2, 0.56 * h);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(c.x() - 0.06 * h, c.y() - 0.2 * h, 0.12 * h, 0.26 * h));
    for (int side : {-1, 1}) {
        p.save();
        p.translate(c);
        p.rotate(side * 38.0);
        p.drawEllipse(QRectF(-0.05 * h, -0.2 * h, 0.1 * h, 0.22 * h));
        p.restore();
    }
    rect(p, QRectF(c.x() - 0.2 * h, c.y() + 0.1 * h, 0.4 * h, 0.035 * h), Qt::white);
    rect(p, QRectF(c.x() - 0.14 * h, c.y() + 0.18 * h, 0.28 * h, 0.03 * h), Qt::white);
    const QColor gold = rgb(0xFFD700);
    star(p, QPointF(w / 2, 0.16 * h), 0.07 * h, gold);
    // Zero is skipped because the large star stands there. The others sink as they go outward: one
    // step gives y 0.24 h, two steps 0.28 h.
    for (int i : {-2, -1, 1, 2})
        star(p, QPointF(w / 2 + i * 0.12 * h, 0.2 * h + qAbs(i) * 0.04 * h), 0.04 * h, gold);
}

void drawJP(QPainter& p, qreal w, qreal h) {
    rect(p, QRectF(0, 0, w, h), Qt::white);
    disc(p, QPointF(w / 2, h / 2), 0.3 * h, rgb(0xBC002D));
}

void drawCN(QPainter& p, qreal w, qreal h) {
    rect(p, QRectF(0, 0, w, h), rgb(0xDE2910));
    const QColor y = rgb(0xFFDE00);
    star(p, QPointF(0.18 * w, 0.28 * h), 0.16 * h, y);
    star(p, QPointF(0.34 * w, 0.1 * h), 0.05 * h, y);
    star(p, QPointF(0.41 * w, 0.2 * h), 0.05 * h, y);
    star(p, QPointF(0.41 * w, 0.34 * h), 0.05 * h, y);
    star(p, QPointF(0.34 * w, 0.44 * h), 0.05 * h, y);
}

void drawTW(QPainter& p, qreal w, qreal h) {
    rect(p, QRectF(0, 0, w, h), rgb(0xFE0000));
    rect(p, QRectF(0, 0, w / 2, h / 2), rgb(0x000095));
    const QPointF c(w / 4, h / 4);
    // The blue disc covers the middle of the star and the smaller white one leaves a ring 0.015 h
    // wide. The star's inner radius, about 0.105 h, keeps that ring inside the white.
    star(p, c, 0.19 * h, Qt::white, 12, 0.55);
    disc(p, c, 0.09 * h, rgb(0x000095));
    disc(p, c, 0.075 * h, Qt::white);
}

void drawUS(QPainter& p, qreal w, qreal h) {
    stripes(p, w, h, 13, 0xB22234, 0xFFFFFF);
    // Seven of the 13 stripes high, so its lower edge meets a stripe border. Four rows of five
    // dots stand for the stars, each centred in its cell by the added 0.5.
    const QRectF canton(0, 0, 0.42 * w, 7 * h / 13);
    rect(p, canton, rgb(0x3C3B6E));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c)
            disc(p, QPointF(canton.width() * (c + 0.5) / 5, canton.height() * (r + 0.5) / 4), 0.022 * h,
                 Qt::white);
}

void drawTH(QPainter& p, qreal w, qreal h) {
    hbands(p, w, h, {{0xA51931, 1}, {0xF4F5F8, 1}, {0x2D2A4A, 2}, {0xF4F5F8, 1}, {0xA51931, 1}});
}

void drawVN(QPainter& p, qreal w, qreal h) {
    rect(p, QRectF(0, 0, w, h), rgb(0xDA251D));
    // Centred a little low because a five-pointed star reaches less far down than up: it spans
    // about 0.20 h to 0.78 h, which leaves nearly even margins.
    star(p, QPointF(w / 2, h * 0.52), 0.32 * h, rgb(0xFFFF00));
}

void drawMY(QPainter& p, qreal w, qreal h) {
    stripes(p, w, h, 14, 0xCC0001, 0xFFFFFF);
    // Eight of the 14 stripes high, so it ends on a stripe border as well.
    const QRectF canton(0, 0, 0.5 * w, 8 * h / 14);
    rect(p, canton, rgb(0x010066));
    const QColor y = rgb(0xFFCC00);
    const qreal cy = canton.height() / 2;
    crescent(p, QPointF(0.16 * w, cy), 0.2 * h, QPointF(0.2 * w, cy), 0.17 * h, y);
    star(p, QPointF(0.33 * w, cy), 0.13 * h, y, 14, 0.45);
}

void drawID(QPainter& p, qreal w, qreal h) { hbands(p, w, h, {{0xCE1126, 1}, {0xFFFFFF, 1}}); }

void drawPH(QPainter& p, qreal w, qreal h) {
    hbands(p, w, h, {{0x0038A8, 1}, {0xCE1126, 1}});
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The tip is measured in heights, so the triangle keeps its shape when the box gets wider.
    p.drawPolygon(QPolygonF({QPointF(0, 0), QPointF(0.8 * h, h / 2), QPointF(0, h)}));
    const QColor y = rgb(0xFCD116);
    star(p, QPointF(0.27 * h, h / 2), 0.13 * h, y, 8, 0.5);
    // Slightly larger than the star's inner radius of 0.065 h, so it fills the notches and leaves
    // the ray tips showing.
    disc(p, QPointF(0.27 * h, h / 2), 0.075 * h, y);
    star(p, QPointF(0.08 * h, 0.12 * h), 0.04 * h, y);
    star(p, QPointF(0.08 * h, 0.88 * h), 0.04 * h, y);
    star(p, QPointF(0.62 * h, h / 2), 0.04 * h, y);
}

void drawIN(QPainter& p, qreal w, qreal h) {
    hbands(p, w, h, {{0xFF9933, 1}, {0xFFFFFF, 1}, {0x138808, 1}});
    const QPointF c(w / 2, h / 2);
    p.setPen(QPen(rgb(0x000080), 0.03 * h));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 0.13 * h, 0.13 * h);
    // Each line is a full diameter, so 12 of them at steps of 15 degrees make 24 spokes.
    for (int i = 0; i < 12; ++i) {
        const qreal a = qDegreesToRadians(i * 15.0);
        p.drawLine(QPointF(c.x() - 0.13 * h * qCos(a), c.y() - 0.13 * h * qSin(a)),
                   QPointF(c.x() + 0.13 * h * qCos(a), c.y() + 0.13 * h * qSin(a)));
    }
}

void drawGB(QPainter& p, qreal w, qreal h) { unionJack(p, w, h); }

void drawDE(QPainter& p, qreal w, qreal h) { hbands(p, w, h, {{0x000000, 1}, {0xDD0000, 1}, {0xFFCE00, 1}}); }
void drawFR(QPainter& p, qreal w, qreal h) { vbands(p, w, h, {{0x0055A4, 1}, {0xFFFFFF, 1}, {0xEF4135, 1}}); }
void drawNL(QPainter& p, qreal w, qreal h) { hbands(p, w, h, {{0xAE1C28, 1}, {0xFFFFFF, 1}, {0x21468B, 1}}); }
void drawRU(QPainter& p, qreal w, qreal h) { hbands(p, w, h, {{0xFFFFFF, 1}, {0x0039A6, 1}, {0xD52B1E, 1}}); }

void drawCA(QPainter& p, qreal w, qreal h) {
    vbands(p, w, h, {{0xD80621, 1}, {0xFFFFFF, 2}, {0xD80621, 1}});
    // Outline around (0, 0) in a unit square, y down. Scaled by 0.66 h and moved to the centre, it
    // runs from 0.17 h to 0.83 h.
    static const qreal leaf[][2] = {
        {0, -0.5},     {0.08, -0.33}, {0.2, -0.38},  {0.16, -0.12},  {0.34, -0.26}, {0.3, -0.15},  {0.45, -0.12},
        {0.38, 0.0},   {0.42, 0.06},  {0.2, 0.22},   {0.24, 0.3},    {0.03, 0.27},  {0.03, 0.5},   {-0.03, 0.5},
        {-0.03, 0.27}, {-0.24, 0.3},  {-0.2, 0.22},  {-0.42, 0.06},  {-0.38, 0.0},  {-0.45, -0.12}, {-0.3, -0.15},
        {-0.34, -0.26}, {-0.16, -0.12}, {-0.2, -0.38}, {-0.08, -0.33}};
    QPolygonF poly;
    const qreal s = 0.66 * h;
    for (const auto& pt : leaf) poly << QPointF(w / 2 + pt[0] * s, h / 2 + pt[1] * s);
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(0xD80621));
    p.drawPolygon(poly);
}

void drawAU(QPainter& p, qreal w, qreal h) {
    rect(p, QRectF(0, 0, w, h), rgb(0x012169));
    p.save();
    // Holds the spilling diagonals inside the quarter. IntersectClip keeps the rounded clip from
    // paintFlag; replacing it would let the corner show square.
    p.setClipRect(QRectF(0, 0, w / 2, h / 2), Qt::IntersectClip);
    unionJack(p, w / 2, h / 2);
    p.restore();
    star(p, QPointF(w / 4, 0.75 * h), 0.13 * h, Qt::white, 7, 0.45);
    star(p, QPointF(0.75 * w, 0.18 * h), 0.06 * h, Qt::white, 7, 0.45);
    star(p, QPointF(0.63 * w, 0.45 * h), 0.06 * h, Qt::white, 7, 0.45);
    star(p, QPointF(0.87 * w, 0.4 * h), 0.06 * h, Qt::white, 7, 0.45);
    star(p, QPointF(0.75 * w, 0.82 * h), 0.065 * h, Qt::white, 7, 0.45);
    star(p, QPointF(0.81 * w, 0.56 * h), 0.035 * h, Qt::white);
}

void drawTR(QPainter& p, qreal w, qreal h) {
    rect(p, QRectF(0, 0, w, h), rgb(0xE30A17));
    crescent(p, QPointF(0.38 * w, h / 2), 0.25 * h, QPointF(0.43 * w, h / 2), 0.2 * h, Qt::white);
    // Turned to 180 degrees so that one tip points left, at the moon.
    star(p, QPointF(0.6 * w, h / 2), 0.12 * h, Qt::white, 5, 0.4, 180);
}

void drawBR(QPainter& p, qreal w, qreal h) {
    rect(p, QRectF(0, 0, w, h), rgb(0x009C3B));
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(0xFFDF00));
    p.drawPolygon(QPolygonF({QPointF(0.07 * w, h / 2), QPointF(w / 2, 0.1 * h), QPointF(0.93 * w, h / 2),
                             QPointF(w / 2, 0.9 * h)}));
    const QPointF c(w / 2, h / 2);
    const qreal r = 0.25 * h;
    disc(p, c, r, rgb(0x002776));
    p.save();
    QPainterPath clip;
    clip.addEllipse(c, r, r);
    // Intersects with the flag's clip, so the band below shows just inside the blue disc.
    p.setClipPath(clip, Qt::IntersectClip);
    p.setPen(QPen(Qt::white, 0.06 * h));
    p.setBrush(Qt::NoBrush);
    const qreal big = 0.9 * h;
    // The band is a piece of a much larger circle's outline. Its top lies 0.3 h left of the disc's
    // centre, so within the disc the band falls towards the right.
    p.drawEllipse(QPointF(c.x() - 0.3 * h, c.y() + big - 0.02 * h), big, big);
    p.restore();
}

void drawAE(QPainter& p, qreal w, qreal h) {
    hbands(p, w, h, {{0x00732F, 1}, {0xFFFFFF, 1}, {0x000000, 1}});
    // Comes after the bands, as it covers their left quarter.
    rect(p, QRectF(0, 0, w / 4, h), rgb(0xFF0000));
}

void drawMN(QPainter& p, qreal w, qreal h) {
    vbands(p, w, h, {{0xC4272F, 1}, {0x015197, 1}, {0xC4272F, 1}});
    const QColor y = rgb(0xF9CF02);
    // The middle of the left band, which is a third of the width.
    const qreal cx = w / 6;
    p.setPen(Qt::NoPen);
    p.setBrush(y);
    p.drawPolygon(QPolygonF({QPointF(cx, 0.1 * h), QPointF(cx + 0.05 * h, 0.22 * h), QPointF(cx - 0.05 * h, 0.22 * h)}));
    disc(p, QPointF(cx, 0.3 * h), 0.055 * h, y);
    rect(p, QRectF(cx - 0.08 * h, 0.4 * h, 0.16 * h, 0.03 * h), y);
    disc(p, QPointF(cx, 0.55 * h), 0.075 * h, y);
    rect(p, QRectF(cx - 0.08 * h, 0.68 * h, 0.16 * h, 0.03 * h), y);
    rect(p, QRectF(cx - 0.13 * h, 0.4 * h, 0.03 * h, 0.42 * h), y);
    rect(p, QRectF(cx + 0.1 * h, 0.4 * h, 0.03 * h, 0.42 * h), y);
}

void drawKH(QPainter& p, qreal w, qreal h) {
    hbands(p, w, h, {{0x032EA1, 1}, {0xE00025, 2}, {0x032EA1, 1}});
    const qreal cx = w / 2;
    rect(p, QRectF(cx - 0.3 * h, 0.62 * h, 0.6 * h, 0.08 * h), Qt::white);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Uses the brush set just above. Each tower stands on the top edge of the base at 0.62 h and
    // its shoulders lie 0.06 h below the tip.
    auto tower = [&](qreal x, qreal top, qreal bw) {
        p.drawPolygon(QPolygonF({QPointF(x - bw / 2, 0.62 * h), QPointF(x - bw / 2, top + 0.06 * h), QPointF(x, top),
                                 QPointF(x + bw / 2, top + 0.06 * h), QPointF(x + bw / 2, 0.62 * h)}));
    };
    tower(cx, 0.3 * h, 0.12 * h);
    tower(cx - 0.18 * h, 0.4 * h, 0.1 * h);
    tower(cx + 0.18 * h, 0.4 * h, 0.1 * h);
}

void drawLA(QPainter& p, qreal w, qreal h) {
    hbands(p, w, h, {{0xCE1126, 1}, {0x002868, 2}, {0xCE1126, 1}});
    disc(p, QPointF(w / 2, h / 2), 0.2 * h, Qt::white);
}

void drawMM(QPainter& p, qreal w, qreal h) {
    hbands(p, w, h, {{0xFECB00, 1}, {0x34B233, 1}, {0xEA2839, 1}});
    // Placed low for the same reason as the star in drawVN.
    star(p, QPointF(w / 2, h * 0.54), 0.36 * h, Qt::white);
}

void drawPlaceholder(QPainter& p, qreal w, qreal h) {
    rect(p, QRectF(0, 0, w, h), rgb(0x243049));
    const QPointF c(w / 2, h / 2);
    const qreal r = 0.28 * h;
    // At least one unit wide, so the sign stays visible when small: height 12 would give 0.72.
    p.setPen(QPen(rgb(0x8C96AB), qMax<qreal>(1.0, 0.06 * h)));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r, r);
    p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
}

// Built on the first call and shared by hasFlag and paintFlag, so a new flag needs a drawer and an
// entry here. Keys must be upper case, because both look up the upper-cased code.
const QHash<QString, Draw>& flagTable() {
    static const QHash<QString, Draw> table{
        {"KR", drawKR}, {"SG", drawSG}, {"HK", drawHK}, {"MO", drawMO}, {"JP", drawJP}, {"CN", drawCN},
        {"TW", drawTW}, {"US", drawUS}, {"TH", drawTH}, {"VN", drawVN}, {"MY", drawMY}, {"ID", drawID},
        {"PH", drawPH}, {"IN", drawIN}, {"GB", drawGB}, {"UK", drawGB}, {"DE", drawDE}, {"FR", drawFR},
        {"NL", drawNL}, {"CA", drawCA}, {"AU", drawAU}, {"TR", drawTR}, {"RU", drawRU}, {"BR", drawBR},
        {"AE", drawAE}, {"MN", drawMN}, {"KH", drawKH}, {"LA", drawLA}, {"MM", drawMM},
    };
    return table;
}

}  // namespace

FlagPainter::FlagPainter(QQuickItem* parent) : DrawnItem(parent) { setAntialiasing(true); }

void FlagPainter::setCode(const QString& code) {
    // Compares the raw text, so going from "kr" to "KR" notifies and repaints though the picture
    // is the same.
    if (code == code_) return;
    code_ = code;
    emit codeChanged();
    update();
}

void FlagPainter::setOutlineColor(const QColor& c) {
    if (c == outline_) return;
    outline_ = c;
    emit outlineColorChanged();
    update();
}

void FlagPainter::paint(QPainter* painter) { paintFlag(*painter, QRectF(0, 0, width(), height()), code_, outline_); }

// Normalises just as paintFlag does, so " kr " finds KR. The two must stay alike, or this could
// promise a flag that is drawn as the placeholder.
bool FlagPainter::hasFlag(const QString& code) { return flagTable().contains(code.trimmed().toUpper()); }

void FlagPainter::paintFlag(QPainter& p, const QRectF& box, const QString& code, const QColor& outline) {
    if (box.width() <= 0 || box.height() <= 0) return;
    const qreal w = box.width(), h = box.height();
    const qreal radius = 0.3 * h;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, w, h), radius, radius);
    // The inner save lets the clip and the drawer's pen and brush go before the outline, while the
    // translation and antialiasing stay.
    p.save();
    p.setClipPath(shape);
    const Draw draw = flagTable().value(code.trimmed().toUpper(), drawPlaceholder);
    draw(p, w, h);
    p.restore();
    p.setPen(QPen(outline, 1.1));
    p.setBrush(Qt::NoBrush);
    // Inset by slightly more than half the 1.1 pen, so the stroke stays within the box. A 30 by 20
    // box gets a 28.8 by 18.8 outline with radius 5.4 instead of 6.
    p.drawRoundedRect(QRectF(0.6, 0.6, w - 1.2, h - 1.2), radius - 0.6, radius - 0.6);
    p.restore();
}

}  // namespace tovar
