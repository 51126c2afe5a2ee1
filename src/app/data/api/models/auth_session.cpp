/*
 * Builds a session from a login answer, enveloped or flat, and treats the token as the one field
 * it cannot do without.
 */
#include "data/api/models/auth_session.h"

#include "data/api/json_utils.h"

namespace tovar {

using namespace json_utils;

std::optional<AuthSession> AuthSession::tryParse(const Json& r) {
    const Json m = unwrap(r);
    // The first non-null spelling decides: a blank "access_token" yields none even if "token"
    // holds text.
    const auto token = asString(firstPresent(m, {"access_token", "accessToken", "token"}));
    if (!token) return std::nullopt;
    AuthSession s;
    s.accessToken = *token;
    s.expiresIn = asIntOrNull(field(m, "expires_in"));
    s.expiresAt = asString(field(m, "expires_at"));
    s.maxDevices = asIntOrNull(field(m, "max_devices"));
    s.latestVersion = asString(field(m, "latest_version"));
    s.username = asString(field(m, "username"));
    for (const Json& e : asMapList(field(m, "servers"))) s.servers.append(VpnServer::fromJson(e));
    return s;
}

}  // namespace tovar
