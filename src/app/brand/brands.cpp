/*
 * Supplies the brand record of this build, put together from literals and build settings, with the
 * update addresses passed through serviceAddress().
 */
#include "brand/brands.h"

#include "build_settings.h"
#include "core/service_address.h"

namespace tovar {

const BrandConfig& kestoBrand() {
    // The lambda runs once, on the first call, and later calls return the same object, so callers
    // may keep the reference.
    static const BrandConfig brand = [] {
        const QString kakao = QString::fromUtf8(settings::kKakaoId);
        // The values are matched to the fields by position. Swapping two neighbours of one type,
        // such as two colours, still compiles, so check the order against BrandConfig.
        BrandConfig b{
            BrandId::kesto,
            QStringLiteral("kesto"),
            QStringLiteral("MIRANTO"),
            QStringLiteral("KESTO"),
            QStringLiteral("kesto"),
            QStringLiteral("중국 인터넷, 한 번의 터치로"),
            QColor::fromRgba(0xFFE23A3A),
            QColor::fromRgba(0xFFE7C36B),
            QColor(Qt::white),
            QColor::fromRgba(0xFF0A0D14),
            QColor::fromRgba(0xFF121826),
            QColor::fromRgba(0xFF1A2233),
            QColor::fromRgba(0xFF243049),
            QColor::fromRgba(0xFFF2F4F8),
            QColor::fromRgba(0xFF8C96AB),
            false,
            false,
            QStringLiteral("MIRANTO 고객센터"),
            QStringLiteral("카카오톡 고객센터 @") + kakao + QStringLiteral(" 로 문의해 주세요.\n평일 09:00–18:00 (KST)"),
            kakao,
            QString::fromUtf8(settings::kWechatId),
            QString(),
            serviceAddress(settings::kUpdateBaseSecure),
            serviceAddress(settings::kUpdateBasePlain),
        };
        return b;
    }();
    return brand;
}

}  // namespace tovar
