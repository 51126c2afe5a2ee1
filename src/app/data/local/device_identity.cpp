#include "data/local/device_identity.h"

#include <optional>

namespace tovar {

namespace {
std::optional<QString>& cachedName() {
    static std::optional<QString> name;
    return name;
}

// The login needs some name even on a machine that reports none at all.
const QString kLastResortName = QStringLiteral("Linux");
}  // namespace

QCoro::Task<QString> DeviceIdentity::deviceName(std::shared_ptr<DeviceInfo> info) {
    // Copies: co_return of an lvalue of another type would move out of the cache.
    if (cachedName()) co_return QString(*cachedName());
    QString name;
    try {
        const ComputerInfo ci = co_await info->computerInfo();
        name = ci.computerName.trimmed();
        if (name.isEmpty()) name = ci.model.trimmed();
    } catch (...) {
        name.clear();
    }
    if (name.isEmpty()) name = info->localHostName().trimmed();
    if (name.isEmpty()) name = kLastResortName;
    // A concurrent first call may have finished meanwhile; keep one name per run.
    if (!cachedName()) cachedName() = name;
    co_return QString(*cachedName());
}

void DeviceIdentity::resetCache() { cachedName().reset(); }

}  // namespace tovar
