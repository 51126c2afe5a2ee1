#pragma once

#include "ui/common/painted_item.h"

#include <QColor>
#include <QPainter>

namespace tovar {

// A stroked circle with an arc over it: progress rings and the like. Angles
// are degrees clockwise from the positive x axis.
class ArcPainter : public PaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor trackColor READ trackColor WRITE setTrackColor NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY changed)
    Q_PROPERTY(qreal startAngle READ startAngle WRITE setStartAngle NOTIFY changed)
    Q_PROPERTY(qreal spanAngle READ spanAngle WRITE setSpanAngle NOTIFY changed)
public:
    explicit ArcPainter(QQuickItem* parent = nullptr);

    QColor trackColor() const { return track_; }
    void setTrackColor(const QColor& c);
    QColor color() const { return color_; }
    void setColor(const QColor& c);
    qreal strokeWidth() const { return stroke_; }
    void setStrokeWidth(qreal w);
    qreal startAngle() const { return start_; }
    void setStartAngle(qreal a);
    qreal spanAngle() const { return span_; }
    void setSpanAngle(qreal a);

    void paint(QPainter* painter) override;
    // Draws an arc on the circle of radius r around c, clockwise from start.
    static void strokeArc(QPainter& p, QPointF c, qreal r, qreal start, qreal span, const QColor& color, qreal width);

private:
    QColor track_ = Qt::transparent;
    QColor color_ = Qt::white;
    qreal stroke_ = 3;
    qreal start_ = -90;
    qreal span_ = 270;
};

}  // namespace tovar
