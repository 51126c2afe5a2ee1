#pragma once

#include "core/json.h"
#include "data/api/models/vpn_server.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovar {

// The login result.
struct AuthSession {
    QString accessToken{};
    std::optional<qint64> expiresIn{};
    std::optional<QString> expiresAt{};
    std::optional<qint64> maxDevices{};
    std::optional<QString> latestVersion{};
    std::optional<QString> username{};
    QList<VpnServer> servers{};

    bool operator==(const AuthSession&) const = default;

    // None when the answer carries no token.
    static std::optional<AuthSession> tryParse(const Json& r);
};

}  // namespace tovar
