// libFuzzer target: a status map as the host (and the daemon behind it) may send it to the engine.
#include "core/json.h"
#include "domain/engine/host_tunnel_engine.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovar;
    const Json map = parseJson(std::string(reinterpret_cast<const char*>(data), size));
    if (map.is_discarded()) return 0;
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1766000000000);
    // Numbers of any size or kind, texts where numbers belong, maps nested anywhere: the sanitizers watch.
    const TunnelStatus s = HostTunnelEngine::statusFromHostMap(map, now);
    (void)s.isUp();
    return 0;
}
