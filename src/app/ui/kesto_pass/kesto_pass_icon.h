#pragma once

#include "ui/shell/screen_icon.h"

namespace tovar {

// The icons of the 케스토패스 page: "info" here, every other name as ScreenIcon draws it.
class KestoPassIcon : public ScreenIcon {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit KestoPassIcon(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;
    static bool knows(const QString& name);
};

}  // namespace tovar
