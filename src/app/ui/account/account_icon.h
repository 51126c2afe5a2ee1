#pragma once

#include "ui/shell/screen_icon.h"

namespace tovar {

// Icons of the account screens on the shared 24-unit grid: devices, edit,
// logout, phone, device. Any other name is drawn by ScreenIcon.
class AccountIcon : public ScreenIcon {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit AccountIcon(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;
    static bool knows(const QString& name);
};

}  // namespace tovar
