/*
 * Reads the account's expiry and device counts from an answer, with or without a "data" envelope;
 * unusable values become none.
 */
#include "data/api/models/account_info.h"

#include "data/api/json_utils.h"

namespace tovar {

using namespace json_utils;

AccountInfo AccountInfo::fromJson(const Json& r) {
    const Json m = unwrap(r);
    AccountInfo a;
    a.expiresAt = asString(field(m, "expires_at"));
    a.maxDevices = asIntOrNull(field(m, "max_devices"));
    a.activeDevices = asIntOrNull(field(m, "active_devices"));
    return a;
}

}  // namespace tovar
