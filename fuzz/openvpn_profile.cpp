// libFuzzer target: a WIDE profile through the OpenVPN reader and the allow-list.
#include "tunneld/engines/openvpn_profile.h"

#include <cstddef>
#include <cstdint>

namespace {
bool same(const std::vector<tovar::tunneld::OpenVpnDirective>& a, const std::vector<tovar::tunneld::OpenVpnDirective>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].words != b[i].words || a[i].inlineText.has_value() != b[i].inlineText.has_value()) return false;
        if (a[i].name() != QLatin1String("connection") && a[i].inlineText != b[i].inlineText) return false;
        if (!same(a[i].inner, b[i].inner)) return false;
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovar::tunneld;
    const QString profile = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const OpenVpnTokens t = tokeniseOpenVpn(profile);
    const auto problem = openVpnProfileProblem(profile);
    const auto refused = refusedOpenVpnDirective(profile);
    if (problem.has_value() != refused.has_value()) __builtin_trap();
    if (t.error && !problem) __builtin_trap();
    if (!t.error) {
        // Written plainly, the profile reads as the same directives (when it still fits OpenVPN's lines).
        const OpenVpnTokens again = tokeniseOpenVpn(plainOpenVpn(t.directives));
        if (!again.error && !same(t.directives, again.directives)) __builtin_trap();
    }
    return 0;
}
