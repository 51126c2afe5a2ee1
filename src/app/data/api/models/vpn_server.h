#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace tovar {

enum class ServerProtocol { vless, hysteria2, ikev2, openvpn, unknown };

// Never fails: anything unrecognised is `unknown`.
ServerProtocol parseServerProtocol(const Json& v);
// The name used in JSON and in the host map.
QString wireName(ServerProtocol p);
// The name shown on screens.
QString label(ServerProtocol p);
// The product family the screens name: "PRX" (VLESS, Hysteria2), "IKEv2", "WIDE" (OpenVPN), "기타".
QString productLabel(ServerProtocol p);

enum class ServerHealth { comfortable, smooth, fair };
QString name(ServerHealth h);

struct VpnServer {
    QString id{};
    QString name = QStringLiteral("서버");
    ServerProtocol protocol = ServerProtocol::unknown;
    QString region{};
    QString status = QStringLiteral("available");
    qint64 activeCount = 0;
    qint64 hostActiveCount = 0;
    std::optional<qint64> maxUsers{};
    QString address{};
    qint64 port = 0;
    QString transport{};
    qint64 sort = 0;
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
    bool isCustom = false;
    std::optional<qint64> latencyMs{};

    bool operator==(const VpnServer&) const = default;

    static VpnServer fromJson(const Json& m);

    // A given value replaces the field; none keeps it (copyWith never clears).
    // Every member has an initializer so designated initialisers stay warning-free.
    struct Changes {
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
        std::optional<qint64> latencyMs{};
    };
    VpnServer copyWith(const Changes& c) const;

    // Cache form: no connection details, no latency.
    Json toListJson() const;
    // The twenty-key map handed to the host; absent details are null.
    Json toEngineJson() const;
    Json toJson() const;

    QString endpoint() const;
    bool hasConnectionDetails() const;
    QString uuid() const;
    ServerHealth health() const;
    // Debug text; never holds a secret.
    QString toString() const;
};

}  // namespace tovar
