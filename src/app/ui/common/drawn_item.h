#pragma once

#include <QQuickItem>

class QPainter;

namespace tovar {

// An item its subclass draws with QPainter, kept as one image in the scene
// graph. (The painted-item base keeps two buffers per item on the software
// renderer, one of them never shown.) Drawn again on update() and on a
// change of size.
class DrawnItem : public QQuickItem {
    Q_OBJECT
public:
    explicit DrawnItem(QQuickItem* parent = nullptr);

    virtual void paint(QPainter* painter) = 0;

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& next, const QRectF& previous) override;
};

}  // namespace tovar
