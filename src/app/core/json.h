#pragma once

#include "common/json_depth.h"

#include <QString>
#include <nlohmann/json.hpp>

namespace tovar {

// Key order is part of several formats (request bodies, host maps, the tunnel document).
using Json = nlohmann::ordered_json;

inline std::string toStd(const QString& s) { return s.toStdString(); }
inline QString fromStd(const std::string& s) { return QString::fromStdString(s); }

// Invalid UTF-8 in a value must never throw while dumping.
inline std::string dumpJson(const Json& j, int indent = -1) {
    return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}
inline QString dumpJsonQ(const Json& j, int indent = -1) { return fromStd(dumpJson(j, indent)); }

// Parses without exceptions; a malformed or absurdly deep text gives a discarded value.
inline Json parseJson(const std::string& text) { return ipc::parseBoundedJson<Json>(text, 128); }
inline Json parseJson(const QByteArray& text) { return parseJson(text.toStdString()); }
inline Json parseJson(const QString& text) { return parseJson(text.toStdString()); }

}  // namespace tovar
