// libFuzzer target: any response body through the decoder and the record readers.
#include "core/json.h"
#include "data/api/api_client.h"
#include "data/api/json_utils.h"
#include "data/api/models/connection_grant.h"
#include "data/api/models/vpn_server.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void readRecords(const tovar::Json& decoded) {
    using namespace tovar;
    if (!decoded.is_object()) __builtin_trap();  // decode always gives an object
    const ConnectionGrant grant = ConnectionGrant::fromJson(decoded);
    const VpnServer server = VpnServer::fromJson(decoded);
    const VpnServer merged = grant.mergeInto(server);
    (void)merged.hasConnectionDetails();
    (void)dumpJson(merged.toEngineJson());
    (void)grant.heartbeatInterval();
    const Json& list = json_utils::firstPresent(decoded, {"servers", "items", "available_servers"});
    for (const Json& row : json_utils::asMapList(list)) {
        const VpnServer s = VpnServer::fromJson(row);
        (void)dumpJson(s.toListJson());
        (void)s.toString();
    }
    (void)ApiClient::detail(decoded, 500);
    (void)dumpJson(decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // As a text body, and as a body that declared JSON.
    readRecords(tovar::ApiClient::decode(tovar::Json(text)));
    const tovar::Json parsed = tovar::ApiClient::parseBody(text);
    readRecords(tovar::ApiClient::decode(parsed.is_discarded() ? tovar::Json(text) : parsed));
    return 0;
}
