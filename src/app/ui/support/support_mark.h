#pragma once

#include <QColor>
#include <QPainter>
#include <QQuickPaintedItem>
#include <QString>

namespace tovar {

// The marks of the support pages, drawn on a 24-unit grid and scaled to the
// item's smaller side. "kakao" and "wechat" are the messengers' logos in their
// own colours; "checklist", "checkCircle" and "error" are line icons in color.
class SupportMark : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    static constexpr QRgb kKakaoYellow = 0xFFFEE500;
    static constexpr QRgb kKakaoBrown = 0xFF3C1E1E;
    static constexpr QRgb kWechatGreen = 0xFF07C160;

    explicit SupportMark(QQuickItem* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& n);
    QColor color() const { return color_; }
    void setColor(const QColor& c);

    void paint(QPainter* painter) override;
    static bool knows(const QString& name);
    static void paintMark(QPainter& p, const QRectF& box, const QString& name, const QColor& color);

signals:
    void nameChanged();
    void colorChanged();

private:
    QString name_;
    QColor color_ = Qt::white;
};

}  // namespace tovar
