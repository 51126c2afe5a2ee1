/*
 * Describes one session as plain comparable values; fromJson builds a single row and listFromJson
 * a whole reply, with details that may be absent held as optionals.
 */
#pragma once

#include "core/json.h"
#include "data/api/models/vpn_server.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovar {

// One device session of the account.
struct SessionInfo {
    QString id{};
    ServerProtocol protocol = ServerProtocol::unknown;
    std::optional<QString> deviceId{};
    std::optional<QString> deviceName{};
    std::optional<QString> connectedAt{};
    bool isCurrent = false;

    bool operator==(const SessionInfo&) const = default;

    static SessionInfo fromJson(const Json& e);
    static QList<SessionInfo> listFromJson(const Json& r);
};

}  // namespace tovar
