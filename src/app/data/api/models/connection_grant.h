#pragma once

#include "core/json.h"
#include "data/api/models/vpn_server.h"

#include <QString>

#include <chrono>
#include <optional>

namespace tovar {

// What the service returns when a connection is registered.
struct ConnectionGrant {
    std::optional<QString> sessionId{};
    std::optional<QString> address{};
    std::optional<qint64> port{};
    std::optional<QString> transport{};
    std::optional<ServerProtocol> protocol{};
    std::optional<QString> clientUuid{};
    std::optional<QString> realityPublicKey{};
    std::optional<QString> realityShortId{};
    std::optional<QString> realitySni{};
    std::optional<QString> certPem{};
    std::optional<QString> certSha256{};
    std::optional<QString> xauthUsername{};
    std::optional<QString> xauthPassword{};
    std::optional<QString> authMethod{};
    std::optional<QString> presharedKey{};
    std::optional<QString> ovpnProfile{};
    std::optional<QString> ovpnUsername{};
    std::optional<QString> ovpnPassword{};
    std::optional<qint64> heartbeatIntervalSec{};

    bool operator==(const ConnectionGrant&) const = default;

    static ConnectionGrant fromJson(const Json& r);
    bool isDialable() const;
    // 25 s by default, kept within 5 s .. 1 h.
    std::chrono::seconds heartbeatInterval() const;
    // The row with every detail this grant carries laid over it.
    VpnServer mergeInto(const VpnServer& row) const;
};

}  // namespace tovar
