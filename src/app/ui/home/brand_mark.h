/*
 * Declares a Qt Quick item that paints a square mark from two colours which QML can replace.
 */
#pragma once

#include "ui/common/drawn_item.h"

#include <QColor>
#include <QPainter>

namespace tovar {

// The brand's square mark with the tick, drawn at the item's smaller side.
class BrandMark : public DrawnItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor onAccentColor READ onAccentColor WRITE setOnAccentColor NOTIFY colorsChanged)
public:
    explicit BrandMark(QQuickItem* parent = nullptr);

    QColor accentColor() const { return accent_; }
    void setAccentColor(const QColor& c);
    QColor onAccentColor() const { return onAccent_; }
    void setOnAccentColor(const QColor& c);

    void paint(QPainter* painter) override;
    // Static, so the mark can be drawn into another painter without an item; the painter's state
    // is restored afterwards.
    static void paintMark(QPainter& p, const QRectF& box, const QColor& accent, const QColor& onAccent);

signals:
    // Shared by both colours, so a change of one re-evaluates bindings on either.
    void colorsChanged();

private:
    QColor accent_;
    QColor onAccent_;
};

}  // namespace tovar
