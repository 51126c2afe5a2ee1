#pragma once

#include "domain/engine/apple_tunnel_engine.h"

namespace tovar {

// The engine the factory makes and the controller holds.
class MacosTunnelEngine final : public AppleTunnelEngine {
public:
    using AppleTunnelEngine::AppleTunnelEngine;
};

}  // namespace tovar
