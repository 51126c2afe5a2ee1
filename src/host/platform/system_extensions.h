#pragma once

#include "host/platform/platform_error.h"

#include <QString>

#include <memory>

namespace tovar::sysext {

inline constexpr int kReplacementActionReplace = 1;

// Callbacks of one activation request, delivered on the main loop.
class RequestDelegate {
public:
    virtual ~RequestDelegate() = default;
    virtual int actionForReplacingExtension() = 0;
    virtual void requestNeedsUserApproval() = 0;
    virtual void requestDidFinish(int result) = 0;
    virtual void requestDidFail(ne::PlatformError error) = 0;
};

class SystemExtensionManager {
public:
    virtual ~SystemExtensionManager() = default;
    // The delegate is held weakly, as the platform does.
    virtual void submitActivationRequest(QString identifier, std::weak_ptr<RequestDelegate> delegate) = 0;
};

}  // namespace tovar::sysext
