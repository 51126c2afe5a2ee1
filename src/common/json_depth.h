#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tovar::ipc {

// Copies and comparisons of a JSON tree recurse, so a deep one from outside
// would overflow the stack long after parsing. Nothing we exchange nests deeply.
inline constexpr int kMaxJsonDepth = 64;

inline bool jsonDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Parses without exceptions and with a depth limit; a discarded value otherwise.
template <typename J = nlohmann::ordered_json>
J parseBoundedJson(std::string_view text, int limit = kMaxJsonDepth) {
    if (jsonDeeperThan(text, limit)) return J(J::value_t::discarded);
    try {
        return J::parse(text.begin(), text.end(), nullptr, false);
    } catch (...) {
        return J(J::value_t::discarded);
    }
}

}  // namespace tovar::ipc
