/*
 * Paints the messenger logos and status icons of the support pages. paint() sends its own names to
 * paintMark() and the rest to AppIcon; paintMark() is static, so other painting code can use it
 * without an item. It sets up the grid, runs one helper and restores the painter, so the helpers
 * may change pen and brush freely.
 */
#include "ui/support/support_mark.h"

#include <QPainterPath>

namespace tovar {

namespace {

void paintKakao(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(SupportMark::kKakaoYellow));
    p.drawRoundedRect(QRectF(0, 0, 24, 24), 6, 6);
    QPainterPath bubble;
    bubble.addEllipse(QRectF(4, 5, 16, 12.5));
    QPainterPath tail;
    tail.moveTo(7.5, 15);
    tail.lineTo(6.5, 19.5);
    tail.lineTo(11, 16.5);
    tail.closeSubpath();
    p.setBrush(QColor::fromRgba(SupportMark::kKakaoBrown));
    // United, not added to one path: under the default odd-even fill the overlap of tail and
    // bubble would become a hole.
    p.drawPath(bubble.united(tail));
}

void paintWechat(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(SupportMark::kWechatGreen));
    p.drawRoundedRect(QRectF(0, 0, 24, 24), 6, 6);
    const QColor green = QColor::fromRgba(SupportMark::kWechatGreen);
    // The larger bubble behind, the smaller one in front with a green rim so the two stay apart.
    p.setBrush(Qt::white);
    // Painted back to front: the second bubble has to come after this one, its tail and its eyes,
    // since it covers their lower right corner.
    p.drawEllipse(QRectF(3, 4.5, 12.5, 10));
    QPainterPath backTail;
    backTail.moveTo(5.5, 12.5);
    backTail.lineTo(4.8, 16);
    backTail.lineTo(8.5, 14);
    p.drawPath(backTail);
    p.setBrush(green);
    p.drawEllipse(QPointF(7, 8.6), 0.95, 0.95);
    p.drawEllipse(QPointF(11.4, 8.6), 0.95, 0.95);
    p.setPen(QPen(green, 1.2));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(10, 10.5, 11, 8.8));
    // The rim pen is dropped before the tail, or a green line would cut the tail off from its
    // bubble.
    p.setPen(Qt::NoPen);
    QPainterPath frontTail;
    frontTail.moveTo(18.2, 17.8);
    frontTail.lineTo(19.2, 20.6);
    frontTail.lineTo(16, 18.8);
    p.drawPath(frontTail);
    p.setBrush(green);
    p.drawEllipse(QPointF(13.6, 13.8), 0.8, 0.8);
    p.drawEllipse(QPointF(17.4, 13.8), 0.8, 0.8);
}

void paintChecklist(QPainter& p, const QColor& color) {
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Each y is the middle of a row. For y = 6 the tick runs (3, 6), (4.6, 7.6), (7.6, 4.4) and
    // the text line lies at 6.
    for (qreal y : {6.0, 12.0, 18.0}) {
        p.drawPolyline(QPolygonF{QPointF(3, y), QPointF(4.6, y + 1.6), QPointF(7.6, y - 1.6)});
        p.drawLine(QPointF(11, y), QPointF(21, y));
    }
}

void paintCheckCircle(QPainter& p, const QColor& color) {
    p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(3, 3, 18, 18));
    p.drawPolyline(QPolygonF{QPointF(8, 12.2), QPointF(10.8, 15), QPointF(16.2, 9.4)});
}

void paintError(QPainter& p, const QColor& color) {
    p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(3, 3, 18, 18));
    // With its round cap the bar reaches y 14, while the dot below starts at 15.2, so the two stay
    // apart.
    p.drawLine(QPointF(12, 7.5), QPointF(12, 13));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(12, 16.4), 1.2, 1.2);
}

}  // namespace

SupportMark::SupportMark(QQuickItem* parent) : AppIcon(parent) {}

// Unlike ScreenIcon::knows(), this leaves out AppIcon's names, because paint() uses it to choose
// the painter.
bool SupportMark::knows(const QString& name) {
    static const QStringList names{"kakao", "wechat", "checklist", "checkCircle", "error"};
    return names.contains(name);
}

void SupportMark::paint(QPainter* painter) {
    if (knows(name()))
        paintMark(*painter, iconBox(), name(), color());
    else
        AppIcon::paint(painter);
}

void SupportMark::paintMark(QPainter& p, const QRectF& box, const QString& name, const QColor& color) {
    // Returns before the grid is set up, so the painter is left untouched. The name check also
    // means the last branch below is reached for "error" alone; a new name needs its own branch.
    if (box.width() <= 0 || !knows(name)) return;
    beginGrid(p, box, color);
    if (name == QLatin1String("kakao"))
        paintKakao(p);
    else if (name == QLatin1String("wechat"))
        paintWechat(p);
    else if (name == QLatin1String("checklist"))
        paintChecklist(p, color);
    else if (name == QLatin1String("checkCircle"))
        paintCheckCircle(p, color);
    else
        paintError(p, color);
    p.restore();
}

}  // namespace tovar
