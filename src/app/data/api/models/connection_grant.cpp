/*
 * Flattens a connect answer, whose values may sit at the top level or in nested sections, into one
 * grant. fromJson layers the sections into a single lookup object, weakest first, and reads most
 * fields from it under several spellings. The grant can then tell whether it holds enough to dial,
 * give a bounded heartbeat interval, and be laid over a server row through mergeInto.
 */
#include "data/api/models/connection_grant.h"

#include "data/api/json_utils.h"

#include <algorithm>

namespace tovar {

using namespace json_utils;

namespace {

constexpr qint64 kDefaultHeartbeatSec = 25;
constexpr qint64 kMinHeartbeatSec = 5;
constexpr qint64 kMaxHeartbeatSec = 3600;

// A null never shadows a value a weaker section sent: null counts as missing.
void overlay(Json& into, const Json& section) {
    if (!section.is_object()) return;
    for (const auto& [k, v] : section.items())
        if (!v.is_null()) into[k] = v;
}

// A non-null value in lookup settles the matter, even when it is blank and so gives none; the ike
// section is asked only when there is no such value.
std::optional<QString> textOr(const Json& lookup, std::initializer_list<const char*> keys, const Json& ike,
                              const char* ikeKey) {
    const Json& v = firstPresent(lookup, keys);
    if (!v.is_null()) return asString(v);
    return asString(field(ike, ikeKey));
}

}  // namespace

ConnectionGrant ConnectionGrant::fromJson(const Json& r) {
    const Json m = unwrap(r);
    // The second spelling is used only when the first is absent or null; a first one that is not
    // an object still wins and gives an empty section.
    const Json ike = asMap(field(m, "ikev2").is_null() ? field(m, "ike_v2") : field(m, "ikev2"));
    const Json ovpn = asMap(field(m, "openvpn").is_null() ? field(m, "ovpn") : field(m, "openvpn"));
    const Json session = asMap(field(m, "session"));

    // Later overlays replace earlier ones, so the order below is the precedence: a port of 443 in
    // "server" gives way to 8443 in "session", and a top-level port beats both. Moving a line
    // changes which value wins.
    Json lookup = Json::object();
    overlay(lookup, field(m, "connection"));
    overlay(lookup, field(m, "config"));
    overlay(lookup, field(m, "server"));
    overlay(lookup, ike);
    overlay(lookup, ovpn);
    overlay(lookup, session);
    overlay(lookup, m);

    ConnectionGrant g;
    g.sessionId = asString(firstPresent(lookup, {"session_id", "sessionId", "id"}));
    g.address = textOr(lookup, {"server_address", "address", "host"}, ike, "server_address");
    g.port = asIntOrNull(firstPresent(lookup, {"server_port", "port"}));
    g.transport = asString(field(lookup, "transport"));
    // The asString test leaves the protocol unset when it is missing or blank, instead of passing
    // such a value to the parser.
    if (const Json& p = field(lookup, "protocol"); asString(p)) g.protocol = parseServerProtocol(p);
    g.clientUuid = asString(firstPresent(lookup, {"client_uuid", "uuid", "password"}));
    g.realityPublicKey = asString(firstPresent(lookup, {"reality_public_key", "public_key", "pbk"}));
    g.realityShortId = asString(firstPresent(lookup, {"reality_short_id", "short_id", "sid"}));
    g.realitySni = asString(firstPresent(lookup, {"reality_sni", "sni", "server_name"}));
    g.certPem = asString(field(lookup, "cert_pem"));
    g.certSha256 = asString(field(lookup, "cert_sha256"));
    g.xauthUsername = textOr(lookup, {"xauth_username", "username"}, ike, "xauth_username");
    g.xauthPassword = textOr(lookup, {"xauth_password"}, ike, "xauth_password");
    g.authMethod = textOr(lookup, {"auth_method"}, ike, "auth_method");
    g.presharedKey = textOr(lookup, {"preshared_key"}, ike, "preshared_key");
    // A profile is kept byte for byte: its layout matters to the engine.
    if (const Json& p = firstPresent(lookup, {"profile", "ovpn_profile"}); p.is_string()) {
        // Taken raw because asString would trim it; trimming serves only to reject a profile made
        // of white space.
        const QString text = QString::fromUtf8(p.get_ref<const std::string&>());
        if (!text.trimmed().isEmpty()) g.ovpnProfile = text;
    }
    // Read from the OpenVPN section itself, since in lookup a session or top-level "username" or
    // "password" would have replaced these.
    g.ovpnUsername = asString(field(ovpn, "username"));
    g.ovpnPassword = asString(field(ovpn, "password"));
    g.heartbeatIntervalSec = asIntOrNull(field(lookup, "heartbeat_interval_sec"));
    return g;
}

bool ConnectionGrant::isDialable() const {
    // Either an address or a complete profile will do; the emptiness checks matter for grants
    // filled in without fromJson, which stores no empty text.
    return (address && !address->isEmpty()) || (ovpnProfile && !ovpnProfile->isEmpty());
}

std::chrono::seconds ConnectionGrant::heartbeatInterval() const {
    // A missing or unreadable interval becomes 25 seconds; a sent one is held to 5 through 3600,
    // so 0 becomes 5 and 7200 becomes 3600.
    const qint64 s = std::clamp(heartbeatIntervalSec.value_or(kDefaultHeartbeatSec), kMinHeartbeatSec, kMaxHeartbeatSec);
    return std::chrono::seconds(s);
}

VpnServer ConnectionGrant::mergeInto(const VpnServer& row) const {
    VpnServer::Changes c;
    c.address = address;
    c.port = port;
    c.transport = transport;
    // An unrecognised protocol is left out of the changes, so it is never handed to copyWith as a
    // new value for the row.
    if (protocol && *protocol != ServerProtocol::unknown) c.protocol = protocol;
    c.clientUuid = clientUuid;
    c.realityPublicKey = realityPublicKey;
    c.realityShortId = realityShortId;
    c.realitySni = realitySni;
    c.certPem = certPem;
    c.certSha256 = certSha256;
    c.xauthUsername = xauthUsername;
    c.xauthPassword = xauthPassword;
    c.authMethod = authMethod;
    c.presharedKey = presharedKey;
    c.ovpnProfile = ovpnProfile;
    c.ovpnUsername = ovpnUsername;
    c.ovpnPassword = ovpnPassword;
    return row.copyWith(c);
}

}  // namespace tovar
