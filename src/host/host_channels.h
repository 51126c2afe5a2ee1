#pragma once

#include "platform/method_channel.h"
#include "platform/url_launcher.h"

#include <QString>

namespace tovar {

class HostTunnelManager;

// Sets up the connection to miranto-tunneld, the shared HostTunnelManager and
// both channel handlers on the messenger. Call once, before the library runs.
HostTunnelManager& registerHostChannels(BinaryMessenger* messenger, UrlLauncher* launcher, QString socketPath = {});

}  // namespace tovar
