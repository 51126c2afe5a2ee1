// libFuzzer target: what the tunnel core's control interface may answer to a delay check or a DNS query.
#include "domain/engine/tunnel_side_probe.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovar;
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)TunnelSideProbe::delayIn(body);
    if (const auto answers = TunnelSideProbe::answersIn(body))
        for (const QString& a : *answers) (void)a.size();
    const QString text = QString::fromUtf8(body);
    (void)TunnelSideProbe::failureSuffix(text);
    // The user sees at most 60 characters and the ellipsis.
    if (TunnelSideProbe::shortText(text).size() > 61) __builtin_trap();
    return 0;
}
