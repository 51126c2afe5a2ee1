#include "data/api/api_client.h"

#include "data/api/json_utils.h"

#include <QString>

// What a body turns into before any endpoint reads it. Kept apart from the
// transport so that the fuzz target builds it without the network stack.
namespace tovar {

namespace {

// Real service bodies are a few levels deep; a deeper one is not treated as JSON.
constexpr int kMaxJsonDepth = 128;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
    if (s.size() >= 3 && static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB &&
        static_cast<unsigned char>(s[2]) == 0xBF)
        s.remove_prefix(3);  // a byte-order mark
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Invalid UTF-8 becomes U+FFFD, so the text can be dumped and shown safely.
Json textValue(std::string_view s) {
    return Json(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toStdString());
}

bool deeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

Json ApiClient::parseBody(std::string_view text) {
    if (deeperThan(text, kMaxJsonDepth)) return Json(Json::value_t::discarded);
    return parseJson(std::string(text));
}

Json ApiClient::decode(const Json& v) {
    if (v.is_null() || v.is_discarded()) return Json::object();
    if (v.is_object()) return json_utils::asMap(v);
    if (v.is_array()) return Json{{"items", v}};
    if (v.is_string()) {
        const std::string& raw = v.get_ref<const std::string&>();
        const std::string_view t = trimmed(raw);
        if (t.empty()) return Json::object();
        Json parsed = parseBody(t);
        if (parsed.is_discarded()) return Json{{"raw", textValue(t)}};
        if (parsed.is_object()) return json_utils::asMap(parsed);
        if (parsed.is_array()) return Json{{"items", std::move(parsed)}};
        return Json{{"raw", textValue(raw)}};
    }
    return Json{{"raw", v}};
}

Json ApiClient::decode(Json&& v) {
    // A large answer is moved on, not copied.
    if (v.is_object()) return std::move(v);
    if (v.is_array()) return Json{{"items", std::move(v)}};
    return decode(std::as_const(v));
}

QString ApiClient::detail(const Json& decoded, int status) {
    for (const char* key : {"detail", "message", "error_description"}) {
        if (auto text = json_utils::asString(json_utils::field(decoded, key))) return *text;
    }
    switch (status) {
    case 401: return QStringLiteral("로그인이 필요합니다.");
    case 403: return QStringLiteral("접근이 거부되었습니다.");
    case 404: return QStringLiteral("요청한 기능을 찾을 수 없습니다.");
    default: return QStringLiteral("요청이 실패했습니다. (HTTP ") + QString::number(status) + QLatin1Char(')');
    }
}

}  // namespace tovar
