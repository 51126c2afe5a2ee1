/*
 * Turns JSON replies into SessionInfo rows: listFromJson finds the array under one of three names,
 * and fromJson reads one entry from a nested "session" object and from the entry around it.
 */
#include "data/api/models/session_info.h"

#include "data/api/json_utils.h"

#include <utility>

namespace tovar {

using namespace json_utils;

namespace {

// The first present value along (source, key) pairs, in order.
const Json& pick(std::initializer_list<std::pair<const Json*, const char*>> path) {
    // Static, so the returned reference stays valid after the call when no pair matches.
    static const Json kNull;
    for (const auto& [src, key] : path) {
        const Json& v = field(*src, key);
        if (!v.is_null()) return v;
    }
    return kNull;
}

}  // namespace

SessionInfo SessionInfo::fromJson(const Json& element) {
    const Json e = unwrap(element);
    const Json& inner = field(e, "session");
    // A missing or empty "session" falls back to the entry itself. With
    // {"session":{"id":"a"},"device_id":"d"} the id comes from the inner object and the device id
    // from the outer one.
    const Json& s = (inner.is_object() && !inner.empty()) ? inner : e;
    const Json* S = &s;
    const Json* E = &e;

    SessionInfo info;
    info.id = asString(pick({{S, "session_id"}, {S, "id"}, {E, "session_id"}, {E, "id"}, {S, "session_key"}}))
                  .value_or(QString());
    info.protocol = parseServerProtocol(pick({{S, "protocol"}, {E, "protocol"}}));
    info.deviceId = asString(pick({{S, "device_id"}, {E, "device_id"}, {S, "device_uuid"}, {E, "device_uuid"}}));
    info.deviceName = asString(pick({{S, "device_name"}, {E, "device_name"}, {S, "device_label"}}));
    info.connectedAt = asString(pick({{S, "connected_at"}, {S, "connected_since"}}));
    info.isCurrent = asBool(pick({{S, "is_current"}, {E, "is_current"}, {S, "current"}}), false);
    return info;
}

QList<SessionInfo> SessionInfo::listFromJson(const Json& r) {
    const Json m = unwrap(r);
    QList<SessionInfo> out;
    for (const Json& e : asMapList(firstPresent(m, {"sessions", "active_devices", "items"})))
        out.append(fromJson(e));
    return out;
}

}  // namespace tovar
