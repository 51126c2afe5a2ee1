/*
 * Converts tunnel phases to and from their text names through one shared table, and answers
 * questions about a status value, which is changed only by building a modified copy.
 */
#include "domain/engine/tunnel_status.h"

#include <array>
#include <utility>

namespace tovar {

namespace {
constexpr std::array<std::pair<TunnelPhase, const char*>, 8> kPhaseNames{{
    {TunnelPhase::idle, "idle"},
    {TunnelPhase::preparing, "preparing"},
    {TunnelPhase::connecting, "connecting"},
    {TunnelPhase::connected, "connected"},
    {TunnelPhase::tunnelReady, "tunnelReady"},
    {TunnelPhase::disconnecting, "disconnecting"},
    {TunnelPhase::error, "error"},
    {TunnelPhase::unsupported, "unsupported"},
}};
}  // namespace

QString name(TunnelPhase phase) {
    for (const auto& [p, n] : kPhaseNames)
        if (p == phase) return QString::fromLatin1(n);
    // Reached only for a value that has no entry in the table.
    return QStringLiteral("idle");
}

TunnelPhase parseTunnelPhase(const QString& text, TunnelPhase fallback) {
    for (const auto& [p, n] : kPhaseNames)
        if (text == QLatin1String(n)) return p;
    return fallback;
}

bool isUp(TunnelPhase phase) { return phase == TunnelPhase::connected || phase == TunnelPhase::tunnelReady; }

bool isMoving(TunnelPhase phase) {
    return phase == TunnelPhase::preparing || phase == TunnelPhase::connecting || phase == TunnelPhase::disconnecting;
}

TunnelStatus TunnelStatus::copyWith(Changes c) const {
    // Starting from a full copy carries coreAttached and both byte counters over, since Changes
    // has no member for them.
    TunnelStatus s = *this;
    if (c.phase) s.phase = *c.phase;
    if (c.message) s.message = std::move(c.message);
    if (c.since) s.since = std::move(c.since);
    if (c.engine) s.engine = std::move(c.engine);
    if (c.verified) s.verified = *c.verified;
    return s;
}

// An empty optional differs from any string, so a status with no engine gives true.
bool TunnelStatus::bypassActive() const { return engine != QStringLiteral("ikev2-system"); }

}  // namespace tovar
