#pragma once

#include "ui/common/drawn_item.h"

#include <QColor>
#include <QPainter>
#include <QString>

namespace tovar {

// A small vector icon drawn on a 24-unit grid and scaled to the item.
// Names: power, bolt, refresh, menu, check, close, star, starOutline, copy,
// key, globe, apps, chevronRight, chevronDown, storage, update, alert.
class AppIcon : public DrawnItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit AppIcon(QQuickItem* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& n);
    QColor color() const { return color_; }
    void setColor(const QColor& c);

    void paint(QPainter* painter) override;
    static bool knows(const QString& name);
    static void paintIcon(QPainter& p, const QRectF& box, const QString& name, const QColor& color);

    // The centred square the icon is drawn in: the item's smaller side.
    QRectF iconBox() const;
    // Saves p and maps the 24-unit grid onto box, antialiased, with a 2-unit
    // round pen of color and no brush. The caller restores p.
    static void beginGrid(QPainter& p, const QRectF& box, const QColor& color);

signals:
    void nameChanged();
    void colorChanged();

private:
    QString name_;
    QColor color_ = Qt::white;
};

}  // namespace tovar
