#pragma once

#include <QColor>
#include <QQuickPaintedItem>

namespace tovar {

// Icons of the shell and the login screens on the same 24-unit grid as
// AppIcon: home, homeOutline, settings, settingsOutline, globeOff, person,
// lock, eye, eyeOff, back. Any other name is drawn by AppIcon.
class ScreenIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit ScreenIcon(QQuickItem* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& n);
    QColor color() const { return color_; }
    void setColor(const QColor& c);

    void paint(QPainter* painter) override;
    static bool knows(const QString& name);

signals:
    void nameChanged();
    void colorChanged();

private:
    QString name_;
    QColor color_ = Qt::white;
};

}  // namespace tovar
