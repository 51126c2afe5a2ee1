#pragma once

#include "core/json.h"

#include <QString>

#include <initializer_list>
#include <optional>
#include <vector>

// Lenient readers of service data: a missing, mistyped or blank value never
// throws but falls back to none, zero or false.
namespace tovar::json_utils {

// The payload with its "data" envelope folded in ("data" wins, and stays).
Json unwrap(const Json& m);
// An object, never none: a non-object gives an empty object.
Json asMap(const Json& v);
// Each element through asMap; a non-array gives the empty list.
std::vector<Json> asMapList(const Json& v);
// A non-empty trimmed text, or none.
std::optional<QString> asString(const Json& v);
// An integer, 0 when unusable.
qint64 asInt(const Json& v);
// An integer, or none when unusable.
std::optional<qint64> asIntOrNull(const Json& v);
bool asBool(const Json& v, bool fallback = false);

// m[key], or null when m is not an object or has no such key.
const Json& field(const Json& m, const char* key);
// The first of keys whose value is present and not null, or null.
const Json& firstPresent(const Json& m, std::initializer_list<const char*> keys);

}  // namespace tovar::json_utils
