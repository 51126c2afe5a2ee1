#pragma once

#include "ui/common/app_icon.h"

namespace tovar {

// The marks of the support pages, drawn on a 24-unit grid and scaled to the
// item's smaller side. "kakao" and "wechat" are the messengers' logos in their
// own colours; "checklist", "checkCircle" and "error" are line icons in color.
class SupportMark : public AppIcon {
    Q_OBJECT
    QML_ELEMENT
public:
    static constexpr QRgb kKakaoYellow = 0xFFFEE500;
    static constexpr QRgb kKakaoBrown = 0xFF3C1E1E;
    static constexpr QRgb kWechatGreen = 0xFF07C160;

    explicit SupportMark(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;
    static bool knows(const QString& name);
    static void paintMark(QPainter& p, const QRectF& box, const QString& name, const QColor& color);
};

}  // namespace tovar
