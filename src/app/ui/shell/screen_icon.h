#pragma once

#include "ui/common/app_icon.h"

namespace tovar {

// Icons of the shell and the login screens on the same 24-unit grid as
// AppIcon: home, homeOutline, settings, settingsOutline, globeOff, person,
// lock, eye, eyeOff, back. Any other name is drawn by AppIcon.
class ScreenIcon : public AppIcon {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit ScreenIcon(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;
    static bool knows(const QString& name);
};

}  // namespace tovar
