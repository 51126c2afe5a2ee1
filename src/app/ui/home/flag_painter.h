#pragma once

#include "ui/common/drawn_item.h"

#include <QColor>
#include <QPainter>
#include <QString>

namespace tovar {

// A simplified national flag for a country code, clipped to a rounded box
// and outlined; a neutral placeholder for codes without a flag.
class FlagPainter : public DrawnItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QColor outlineColor READ outlineColor WRITE setOutlineColor NOTIFY outlineColorChanged)
public:
    explicit FlagPainter(QQuickItem* parent = nullptr);

    QString code() const { return code_; }
    void setCode(const QString& code);
    QColor outlineColor() const { return outline_; }
    void setOutlineColor(const QColor& c);

    void paint(QPainter* painter) override;

    // True when the (case-insensitive) code has its own flag.
    static bool hasFlag(const QString& code);
    static void paintFlag(QPainter& p, const QRectF& box, const QString& code, const QColor& outline);

signals:
    void codeChanged();
    void outlineColorChanged();

private:
    QString code_;
    QColor outline_ = QColor(0x24, 0x30, 0x49);
};

}  // namespace tovar
