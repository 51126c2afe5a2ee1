#pragma once

#include "ui/common/painted_item.h"

#include <QColor>
#include <QPainter>

namespace tovar {

// The connect orb's ring: a track and, over it, a turning arc while the
// tunnel is moving or a fixed arc open at the bottom otherwise.
class OrbRingPainter : public PaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal progress READ progress WRITE setProgress NOTIFY changed)
    Q_PROPERTY(bool moving READ moving WRITE setMoving NOTIFY changed)
    Q_PROPERTY(bool up READ up WRITE setUp NOTIFY changed)
    Q_PROPERTY(bool failed READ failed WRITE setFailed NOTIFY changed)
    Q_PROPERTY(QColor stateColor READ stateColor WRITE setStateColor NOTIFY changed)
    Q_PROPERTY(QColor outlineColor READ outlineColor WRITE setOutlineColor NOTIFY changed)
public:
    static constexpr qreal kStroke = 5;
    static constexpr qreal kMovingSpan = 144;
    static constexpr qreal kRestStart = 140.4;
    static constexpr qreal kRestSpan = 259.2;
    static constexpr qreal kShineSpan = 54;
    // A failed dial breaks the resting arc into this many pieces.
    static constexpr int kBrokenPieces = 6;
    static constexpr qreal kBrokenGap = 14;

    explicit OrbRingPainter(QQuickItem* parent = nullptr);

    qreal progress() const { return progress_; }
    void setProgress(qreal v);
    bool moving() const { return moving_; }
    void setMoving(bool v);
    bool up() const { return up_; }
    void setUp(bool v);
    bool failed() const { return failed_; }
    void setFailed(bool v);
    QColor stateColor() const { return state_; }
    void setStateColor(const QColor& c);
    QColor outlineColor() const { return outline_; }
    void setOutlineColor(const QColor& c);

    void paint(QPainter* painter) override;

private:
    qreal progress_ = 0;
    bool moving_ = false;
    bool up_ = false;
    bool failed_ = false;
    QColor state_ = Qt::red;
    QColor outline_ = Qt::gray;
};

}  // namespace tovar
