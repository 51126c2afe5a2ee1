#include "domain/engine/engine_factory.h"

namespace tovar {

std::unique_ptr<HostTunnelEngine> createTunnelEngine(Clock& clock, BinaryMessenger* messenger,
                                                     const SingBoxConfigBuilder& builder) {
    return std::make_unique<HostTunnelEngine>(clock, MethodChannel(QStringLiteral("tovar/vpn"), messenger), builder);
}

}  // namespace tovar
