#pragma once

#include "core/json.h"
#include "host/platform/foundation.h"

#include <QString>

#include <memory>
#include <optional>

namespace tovar {

enum class TunnelStatusPhase { idle, preparing, connecting, connected, disconnecting, error };

QString tunnelStatusPhaseName(TunnelStatusPhase p);
std::optional<TunnelStatusPhase> parseTunnelStatusPhase(const QString& raw);

struct TunnelStatusSnapshot {
    TunnelStatusPhase phase = TunnelStatusPhase::idle;
    std::optional<QString> message;
    std::optional<QString> engine;
    bool coreAttached = false;
    qint64 since = 0;
    qint64 rx = 0;
    qint64 tx = 0;
    std::optional<QString> serverName;
    std::optional<QString> protocolName;
    bool operator==(const TunnelStatusSnapshot&) const = default;
};

// The snapshot in the app group's suite; an unopenable suite reads as empty and ignores writes.
TunnelStatusSnapshot readSnapshot(const std::shared_ptr<fnd::DefaultsSuite>& suite);
void writeSnapshot(const std::shared_ptr<fnd::DefaultsSuite>& suite, const TunnelStatusSnapshot& s);

// The nine-key status map of the channel; none is sent as "".
Json statusMap(const QString& phase, const std::optional<QString>& message, const QString& engine, bool coreAttached,
               qint64 since, qint64 rx, qint64 tx, const std::optional<QString>& serverName,
               const std::optional<QString>& protocolName);

}  // namespace tovar
