/*
 * Converts server rows between JSON and VpnServer and answers questions about them. fromJson
 * accepts both the short names ("id") and the prefixed ones ("server_id"), so it can read what
 * toListJson and toEngineJson write. toListJson leaves out the address and credentials, while
 * toEngineJson carries them; copyWith lays such details over an existing row. hasConnectionDetails
 * then tells whether the row holds what its protocol needs. The methods keep no state outside the
 * row, and copyWith returns a new one.
 */
#include "data/api/models/vpn_server.h"

#include "data/api/json_utils.h"

namespace tovar {

using namespace json_utils;

ServerProtocol parseServerProtocol(const Json& v) {
    // Case is ignored but spaces are not: "HY2" gives hysteria2, while "hy2 " with a trailing
    // space gives unknown.
    const QString s = asString(v).value_or(QString()).toLower();
    if (s == QLatin1String("vless") || s == QLatin1String("reality")) return ServerProtocol::vless;
    if (s == QLatin1String("hysteria2") || s == QLatin1String("hy2") || s == QLatin1String("hysteria"))
        return ServerProtocol::hysteria2;
    if (s == QLatin1String("ikev2")) return ServerProtocol::ikev2;
    if (s == QLatin1String("openvpn") || s == QLatin1String("ovpn")) return ServerProtocol::openvpn;
    return ServerProtocol::unknown;
}

// Each name returned here parses back to the same value in parseServerProtocol, "unknown"
// included. Keep the two in step, because cached rows store the protocol under this name.
QString wireName(ServerProtocol p) {
    switch (p) {
    case ServerProtocol::vless: return QStringLiteral("vless");
    case ServerProtocol::hysteria2: return QStringLiteral("hysteria2");
    case ServerProtocol::ikev2: return QStringLiteral("ikev2");
    case ServerProtocol::openvpn: return QStringLiteral("openvpn");
    // There is no default branch, so compilers that check enum switches can point out a protocol
    // added later.
    case ServerProtocol::unknown: break;
    }
    return QStringLiteral("unknown");
}

QString productLabel(ServerProtocol p) {
    switch (p) {
    case ServerProtocol::vless:
    case ServerProtocol::hysteria2:
        return QStringLiteral("PRX");
    case ServerProtocol::ikev2:
        return QStringLiteral("IKEv2");
    case ServerProtocol::openvpn:
        return QStringLiteral("WIDE");
    case ServerProtocol::unknown:
        break;
    }
    return QStringLiteral("기타");
}

QString label(ServerProtocol p) {
    switch (p) {
    case ServerProtocol::vless: return QStringLiteral("VLESS");
    case ServerProtocol::hysteria2: return QStringLiteral("HY2");
    case ServerProtocol::ikev2: return QStringLiteral("IKEv2");
    case ServerProtocol::openvpn: return QStringLiteral("OpenVPN");
    case ServerProtocol::unknown: break;
    }
    return QStringLiteral("기타");
}

QString name(ServerHealth h) {
    switch (h) {
    case ServerHealth::comfortable: return QStringLiteral("comfortable");
    case ServerHealth::smooth: return QStringLiteral("smooth");
    case ServerHealth::fair: break;
    }
    return QStringLiteral("fair");
}

namespace {

// Writes an explicit null for a missing value, so the key still appears in the map; an empty
// string stays an empty string.
Json textOrNull(const std::optional<QString>& v) { return v ? Json(v->toStdString()) : Json(nullptr); }

bool nonEmpty(const std::optional<QString>& v) { return v && !v->isEmpty(); }
bool nonBlank(const std::optional<QString>& v) { return v && !v->trimmed().isEmpty(); }

template <typename T>
void apply(T& field, const std::optional<T>& change) {
    if (change) field = *change;
}
// Needed for fields that are optional themselves: there the first template would deduce two
// different types for T and not match. An engaged change that holds an empty string still
// overwrites the field.
template <typename T>
void apply(std::optional<T>& field, const std::optional<T>& change) {
    if (change) field = *change;
}

}  // namespace

VpnServer VpnServer::fromJson(const Json& m) {
    VpnServer s;
    // Where two names are listed, the first one present is used, so "id" goes before "server_id".
    s.id = asString(firstPresent(m, {"id", "server_id"})).value_or(QString());
    s.name = asString(firstPresent(m, {"name", "server_name"})).value_or(QStringLiteral("서버"));
    s.protocol = parseServerProtocol(field(m, "protocol"));
    s.region = asString(field(m, "region")).value_or(QString());
    s.status = asString(field(m, "status")).value_or(QStringLiteral("available"));
    s.activeCount = asInt(field(m, "active_count"));
    s.hostActiveCount = asInt(field(m, "host_active_count"));
    s.maxUsers = asIntOrNull(field(m, "max_users"));
    s.address = asString(firstPresent(m, {"server_address", "address"})).value_or(QString());
    s.port = asInt(firstPresent(m, {"server_port", "port"}));
    s.transport = asString(field(m, "transport")).value_or(QString());
    s.sort = asInt(firstPresent(m, {"server_sort", "sort"}));
    s.clientUuid = asString(field(m, "client_uuid"));
    s.realityPublicKey = asString(field(m, "reality_public_key"));
    s.realityShortId = asString(field(m, "reality_short_id"));
    s.realitySni = asString(field(m, "reality_sni"));
    s.certPem = asString(field(m, "cert_pem"));
    s.certSha256 = asString(field(m, "cert_sha256"));
    s.xauthUsername = asString(field(m, "xauth_username"));
    s.xauthPassword = asString(field(m, "xauth_password"));
    s.authMethod = asString(field(m, "auth_method"));
    s.presharedKey = asString(field(m, "preshared_key"));
    s.ovpnProfile = asString(field(m, "ovpn_profile"));
    s.ovpnUsername = asString(field(m, "ovpn_username"));
    s.ovpnPassword = asString(field(m, "ovpn_password"));
    // JSON never decides this flag; AppStorage::customServers sets it to true after parsing.
    s.isCustom = false;
    s.latencyMs = asIntOrNull(field(m, "latency_ms"));
    return s;
}

// Works on a copy, so id, name, region, counts and the other fields that Changes lacks carry over
// as they are.
VpnServer VpnServer::copyWith(const Changes& c) const {
    VpnServer s = *this;
    apply(s.address, c.address);
    apply(s.port, c.port);
    apply(s.transport, c.transport);
    apply(s.protocol, c.protocol);
    apply(s.clientUuid, c.clientUuid);
    apply(s.realityPublicKey, c.realityPublicKey);
    apply(s.realityShortId, c.realityShortId);
    apply(s.realitySni, c.realitySni);
    apply(s.certPem, c.certPem);
    apply(s.certSha256, c.certSha256);
    apply(s.xauthUsername, c.xauthUsername);
    apply(s.xauthPassword, c.xauthPassword);
    apply(s.authMethod, c.authMethod);
    apply(s.presharedKey, c.presharedKey);
    apply(s.ovpnProfile, c.ovpnProfile);
    apply(s.ovpnUsername, c.ovpnUsername);
    apply(s.ovpnPassword, c.ovpnPassword);
    apply(s.latencyMs, c.latencyMs);
    return s;
}

Json VpnServer::toListJson() const {
    Json j = Json::object();
    j["id"] = id.toStdString();
    j["name"] = name.toStdString();
    j["protocol"] = wireName(protocol).toStdString();
    j["region"] = region.toStdString();
    j["status"] = status.toStdString();
    j["active_count"] = activeCount;
    j["host_active_count"] = hostActiveCount;
    // Left out when there is no limit, unlike the nulls in toEngineJson. The keys here must remain
    // ones that fromJson reads, or the cache loses the value.
    if (maxUsers) j["max_users"] = *maxUsers;
    j["server_sort"] = sort;
    return j;
}

Json VpnServer::toEngineJson() const {
    Json j = Json::object();
    j["server_id"] = id.toStdString();
    j["server_name"] = name.toStdString();
    j["server_address"] = address.toStdString();
    j["server_port"] = port;
    j["transport"] = transport.toStdString();
    j["protocol"] = wireName(protocol).toStdString();
    j["region"] = region.toStdString();
    j["client_uuid"] = textOrNull(clientUuid);
    j["reality_public_key"] = textOrNull(realityPublicKey);
    j["reality_short_id"] = textOrNull(realityShortId);
    j["reality_sni"] = textOrNull(realitySni);
    j["cert_pem"] = textOrNull(certPem);
    j["cert_sha256"] = textOrNull(certSha256);
    j["xauth_username"] = textOrNull(xauthUsername);
    j["xauth_password"] = textOrNull(xauthPassword);
    j["auth_method"] = textOrNull(authMethod);
    j["preshared_key"] = textOrNull(presharedKey);
    j["ovpn_profile"] = textOrNull(ovpnProfile);
    j["ovpn_username"] = textOrNull(ovpnUsername);
    j["ovpn_password"] = textOrNull(ovpnPassword);
    return j;
}

Json VpnServer::toJson() const { return toEngineJson(); }

QString VpnServer::endpoint() const {
    // List rows carry no address, so they show this text instead of a bare ":0". With address
    // "host" and port 443 the result is "host:443".
    if (address.isEmpty()) return QStringLiteral("연결 시 주소 배정");
    return address + QLatin1Char(':') + QString::number(port);
}

bool VpnServer::hasConnectionDetails() const {
    const bool hasAddress = !address.isEmpty();
    switch (protocol) {
    case ServerProtocol::vless:
        // The UUID must hold more than spaces because uuid() trims it; the public key only has to
        // be non-empty.
        return hasAddress && nonBlank(clientUuid) && nonEmpty(realityPublicKey);
    case ServerProtocol::hysteria2:
        return hasAddress && nonBlank(clientUuid);
    case ServerProtocol::ikev2:
        // Either a complete user name and password pair or a pre-shared key is enough; a user name
        // alone is not.
        return hasAddress && ((nonEmpty(xauthUsername) && nonEmpty(xauthPassword)) || nonEmpty(presharedKey));
    case ServerProtocol::openvpn:
        // A profile with any text in it suffices without an address. Lacking one, both an address
        // and a positive port are required; this is the only branch that looks at the port.
        return nonBlank(ovpnProfile) || (hasAddress && port > 0);
    case ServerProtocol::unknown:
        break;
    }
    return false;
}

// For vless and hysteria2 this is non-empty whenever hasConnectionDetails is true.
QString VpnServer::uuid() const { return clientUuid ? clientUuid->trimmed() : QString(); }

ServerHealth VpnServer::health() const {
    // A measured latency outranks the load. Above 260 is fair, 121 to 260 smooth, and 1 to 120
    // comfortable; zero or a negative number counts as not measured.
    if (latencyMs && *latencyMs >= 1) {
        if (*latencyMs > 260) return ServerHealth::fair;
        if (*latencyMs > 120) return ServerHealth::smooth;
        return ServerHealth::comfortable;
    }
    // Fallback by load: 36 or more is fair, 16 to 35 smooth, 15 or fewer comfortable.
    if (activeCount > 35) return ServerHealth::fair;
    if (activeCount > 15) return ServerHealth::smooth;
    return ServerHealth::comfortable;
}

QString VpnServer::toString() const {
    // All four values go into a single arg() call, so a "%1" inside a server name is not replaced
    // by a later argument.
    return QStringLiteral("VpnServer(%1, %2, %3, %4)").arg(id, name, wireName(protocol), endpoint());
}

}  // namespace tovar
