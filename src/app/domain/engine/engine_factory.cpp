/*
 * Makes the tunnel engine by opening a method channel on the given messenger and passing it in
 * with clock and builder.
 */
#include "domain/engine/engine_factory.h"

namespace tovar {

std::unique_ptr<MacosTunnelEngine> createTunnelEngine(Clock& clock, BinaryMessenger* messenger,
                                                      const SingBoxConfigBuilder& builder) {
    return std::make_unique<MacosTunnelEngine>(clock, MethodChannel(QStringLiteral("tovar/vpn"), messenger), builder);
}

}  // namespace tovar
