#pragma once

#include "core/clock.h"
#include "domain/engine/host_tunnel_engine.h"
#include "platform/method_channel.h"

#include <memory>

namespace tovar {

class SingBoxConfigBuilder;

// The one engine of a run, talking on "tovar/vpn" through the messenger.
// The clock, the messenger and the builder must outlive it.
std::unique_ptr<HostTunnelEngine> createTunnelEngine(Clock& clock, BinaryMessenger* messenger,
                                                     const SingBoxConfigBuilder& builder);

}  // namespace tovar
