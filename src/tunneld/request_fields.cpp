/*
 * Reads typed fields out of JSON that comes from a client or from disk. Each reader goes through
 * find, falls back to a default when the field is absent, and throws FieldError when the type is
 * wrong, so callers need no checks of their own.
 */
#include "tunneld/request_fields.h"

namespace tovar::tunneld {

namespace {
// An explicit null counts as absent. A container that is not an object throws, even if the field
// is optional.
const Json* find(const Json& obj, const char* key) {
    if (!obj.is_object()) throw FieldError(QStringLiteral("요청의 형식이 올바르지 않습니다."));
    auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
}
FieldError bad(const char* key) {
    return FieldError(QStringLiteral("요청의 '%1' 값이 올바르지 않습니다.").arg(QLatin1String(key)));
}
}  // namespace

QString textField(const Json& obj, const char* key, qsizetype maxLength) {
    const Json* v = find(obj, key);
    if (!v) return {};
    if (!v->is_string()) throw bad(key);
    const auto& s = v->get_ref<const std::string&>();
    // The limit counts UTF-8 bytes: at 1024, a text of three-byte Hangul syllables may hold 341 of
    // them.
    if (qsizetype(s.size()) > maxLength) throw bad(key);
    return QString::fromStdString(s);
}

bool boolField(const Json& obj, const char* key, bool fallback) {
    const Json* v = find(obj, key);
    if (!v) return fallback;
    if (!v->is_boolean()) throw bad(key);
    return v->get<bool>();
}

qint64 intField(const Json& obj, const char* key, qint64 fallback) {
    const Json* v = find(obj, key);
    if (!v) return fallback;
    if (!v->is_number_integer()) throw bad(key);
    return v->get<qint64>();
}

// The result refers into obj or to a shared empty object, so obj must outlive it.
const Json& objectField(const Json& obj, const char* key) {
    static const Json empty = Json::object();
    const Json* v = find(obj, key);
    if (!v) return empty;
    if (!v->is_object()) throw bad(key);
    return *v;
}

// Ids become file names, so the form is strict: 32 lowercase hex digits and 4 dashes make 36;
// uppercase is refused.
bool isExactId(const QString& id) {
    if (id.size() != 36) return false;
    for (int i = 0; i < 36; ++i) {
        const char16_t c = id[i].unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace tovar::tunneld
