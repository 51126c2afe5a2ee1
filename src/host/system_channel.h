#pragma once

#include "platform/method_channel.h"
#include "platform/url_launcher.h"

#include <QUrl>

#include <optional>

namespace tovar {

// The `tovar/system` dispatcher: small services of the host.
class SystemChannel {
public:
    explicit SystemChannel(UrlLauncher* launcher) : launcher_(launcher) {}
    void handleMethodCall(MethodCall call, MethodResult result);
    // Only http and https links are handed to the system.
    static std::optional<QUrl> openableUrl(const Json& arguments);

private:
    UrlLauncher* launcher_;
};

}  // namespace tovar
