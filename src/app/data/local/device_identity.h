#pragma once

#include "platform/device_info.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace tovar {

// The human-readable name of this computer that a login carries.
class DeviceIdentity {
public:
    // Asked once per run; later calls answer from the first result.
    static QCoro::Task<QString> deviceName(std::shared_ptr<DeviceInfo> info);
    // Forgets the name of this run (tests only).
    static void resetCache();
};

}  // namespace tovar
