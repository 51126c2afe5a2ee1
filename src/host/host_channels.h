#pragma once

#include "platform/method_channel.h"
#include "platform/url_launcher.h"

#include <QString>

namespace tovar {

class MacosVpnManager;

// Sets up the platform layer over miranto-tunneld, the shared MacosVpnManager
// and both channel handlers on the messenger. Call once, before the library runs.
MacosVpnManager& registerHostChannels(BinaryMessenger* messenger, UrlLauncher* launcher, QString socketPath = {});

}  // namespace tovar
