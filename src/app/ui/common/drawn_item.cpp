/*
 * Renders a subclass's QPainter drawing into an image and shows it as one textured node. A change
 * of size or a call to update() leads Qt Quick to updatePaintNode, which calls paint() on a fresh
 * transparent image, uploads it and hands the texture to a node reused between frames.
 */
#include "ui/common/drawn_item.h"

#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <cmath>
#include <memory>

namespace tovar {

namespace {
// Holds the texture the image node below it shows, and frees it after the node.
class TextureHolder final : public QSGNode {
public:
    // The image goes first by hand: the base destructor would free it after the texture member is
    // already gone.
    ~TextureHolder() override {
        if (image) {
            removeChildNode(image);
            delete image;
        }
    }
    QSGImageNode* image = nullptr;
    std::unique_ptr<QSGTexture> texture;
};
}  // namespace

DrawnItem::DrawnItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

void DrawnItem::geometryChange(const QRectF& next, const QRectF& previous) {
    QQuickItem::geometryChange(next, previous);
    // A move alone keeps the picture.
    if (next.size() != previous.size()) update();
}

QSGNode* DrawnItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    QQuickWindow* w = window();
    const qreal dpr = w ? w->effectiveDevicePixelRatio() : 1.0;
    // Rounded up so a fractional edge still has pixels: 10.5 units at ratio 1.5 give 15.75, so 16.
    const QSize pixels(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    if (!w || pixels.isEmpty()) {
        delete old;
        return nullptr;
    }
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, antialiasing());
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setRenderHint(QPainter::SmoothPixmapTransform, smooth());
        paint(&p);
    }
    auto* holder = static_cast<TextureHolder*>(old);
    if (!holder) {
        holder = new TextureHolder;
        holder->image = w->createImageNode();
        holder->appendChildNode(holder->image);
    }
    // The node gets the new texture before the old one is freed below.
    std::unique_ptr<QSGTexture> texture(w->createTextureFromImage(image));
    holder->image->setTexture(texture.get());
    holder->image->setRect(QRectF(0, 0, width(), height()));
    holder->image->setFiltering(smooth() ? QSGTexture::Linear : QSGTexture::Nearest);
    holder->texture = std::move(texture);  // the one shown before goes now
    return holder;
}

}  // namespace tovar
