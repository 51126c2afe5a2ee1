#pragma once

#include "core/clock.h"
#include "host/platform/foundation.h"
#include "host/platform/network_extension.h"
#include "host/platform/security.h"
#include "host/platform/system_extensions.h"

namespace tovar {

// What the host classes reach of the platform; every member outlives them.
struct HostPlatform {
    ne::NetworkExtension* networkExtension = nullptr;
    sysext::SystemExtensionManager* systemExtensions = nullptr;
    sec::Keychain* keychain = nullptr;
    fnd::Foundation* foundation = nullptr;
    Clock* clock = nullptr;
};

}  // namespace tovar
