/*
 * Decides whether a sing-box document may be run, and answers with the first objection as a Korean
 * message, or with nothing. The text is parsed once, then the checks go from the whole to the
 * parts: top-level keys, file-naming keys at any depth, the single tun inbound, the outbound
 * types, the control interface, and last the optional route and dns sections. The helpers hand
 * back an optional message, so a check ends the function as soon as one is set. The document
 * itself is not changed.
 */
#include "tunneld/engines/singbox_document.h"

#include "common/ipc_frame.h"
#include "common/json_depth.h"

#include <QRegularExpression>
#include <QSet>

namespace tovar::tunneld {

namespace {
using ipc::Json;

QString refused(const QString& where) {
    return QStringLiteral("sing-box 설정의 '%1' 항목은 허용되지 않습니다.").arg(where);
}

// Keys a section may have; anything else is refused by name.
std::optional<QString> onlyKeys(const Json& obj, const QString& where, std::initializer_list<const char*> keys) {
    // A section that is present but not an object ends here, so the caller may use value() on it
    // afterwards, which throws on other JSON types.
    if (!obj.is_object()) return QStringLiteral("sing-box 설정의 '%1' 항목이 올바르지 않습니다.").arg(where);
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool known = false;
        for (const char* k : keys) known = known || it.key() == k;
        // An unknown key `foo` in `route` is reported as `route.foo`, at the top level as plain
        // `foo`.
        if (!known) return refused(where.isEmpty() ? QString::fromStdString(it.key()) : where + QLatin1Char('.') + QString::fromStdString(it.key()));
    }
    return std::nullopt;
}

// Anywhere in the document, a key that names a file on this machine.
std::optional<QString> fileKey(const Json& j, const QString& where) {
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            const QString at = where.isEmpty() ? key : where + QLatin1Char('.') + key;
            if (key == QLatin1String("path") || key.endsWith(QLatin1String("_path")) || key.endsWith(QLatin1String("_file")) ||
                key == QLatin1String("output") || key.startsWith(QLatin1String("external_ui")))
                return refused(at);
            if (auto bad = fileKey(*it, at)) return bad;
        }
    } else if (j.is_array()) {
        // Elements keep the path of their array, so a `path` key inside a route rule is reported
        // as `route.rules.path`, without an index.
        for (const auto& e : j)
            if (auto bad = fileKey(e, where)) return bad;
    }
    return std::nullopt;
}

std::string text(const Json& obj, const char* key) {
    // Missing and non-string values both read as empty, so callers can compare or measure the
    // result without a type check.
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

std::optional<QString> singBoxDocumentProblem(const QString& documentText) {
    const Json doc = ipc::parseBoundedJson<Json>(documentText.toStdString());
    if (doc.is_discarded() || !doc.is_object()) return QStringLiteral("sing-box 설정을 읽지 못했습니다.");
    if (auto bad = onlyKeys(doc, {}, {"log", "dns", "experimental", "inbounds", "outbounds", "route"})) return bad;
    // onlyKeys looks at a single level; this walk also covers what lies below, such as the fields
    // of an outbound.
    if (auto bad = fileKey(doc, {})) return bad;
    if (doc.contains("log"))
        if (auto bad = onlyKeys(doc["log"], QStringLiteral("log"), {"level", "timestamp", "disabled"})) return bad;

    // A missing key gives null, which fails is_array(); the size test comes before [0] so that an
    // empty array is not indexed.
    const Json inbounds = doc.value("inbounds", Json());
    if (!inbounds.is_array() || inbounds.size() != 1 || !inbounds[0].is_object() || text(inbounds[0], "type") != "tun")
        return QStringLiteral("sing-box 설정에는 터널(tun) 입력 하나만 있어야 합니다.");
    if (auto bad = onlyKeys(inbounds[0], QStringLiteral("inbounds.tun"),
                            {"type", "tag", "interface_name", "address", "mtu", "auto_route", "strict_route", "stack",
                             "route_address", "route_exclude_address"}))
        return bad;
    // 15 characters is the longest interface name Linux takes. A name that is not a string reads
    // as empty and fails the pattern.
    static const QRegularExpression ifname(QStringLiteral("^[A-Za-z0-9_.-]{1,15}$"));
    if (inbounds[0].contains("interface_name") &&
        !ifname.match(QString::fromStdString(text(inbounds[0], "interface_name"))).hasMatch())
        return QStringLiteral("sing-box 설정의 터널 장치 이름이 올바르지 않습니다.");

    const Json outbounds = doc.value("outbounds", Json());
    if (!outbounds.is_array() || outbounds.empty()) return QStringLiteral("sing-box 설정에 나가는 연결(outbounds)이 없습니다.");
    for (const auto& o : outbounds) {
        const std::string type = o.is_object() ? text(o, "type") : std::string();
        if (type != "vless" && type != "hysteria2" && type != "direct" && type != "block" && type != "urltest")
            return refused(QStringLiteral("outbounds.%1").arg(QString::fromStdString(type)));
    }

    // Without `experimental` this is an empty object that passes the key check; clash_api is then
    // null and refused below, so the control interface is mandatory.
    const Json experimental = doc.value("experimental", Json::object());
    if (auto bad = onlyKeys(experimental, QStringLiteral("experimental"), {"clash_api"})) return bad;
    const Json clash = experimental.value("clash_api", Json());
    if (!clash.is_object()) return QStringLiteral("sing-box 설정에 제어 인터페이스(clash_api)가 없습니다.");
    if (auto bad = onlyKeys(clash, QStringLiteral("experimental.clash_api"), {"external_controller", "secret"})) return bad;
    static const QRegularExpression loopback(QStringLiteral("^127\\.0\\.0\\.1:([0-9]{1,5})$"));
    const auto m = loopback.match(QString::fromStdString(text(clash, "external_controller")));
    // The pattern limits the port to five digits, so toInt() cannot overflow; 99999 still matches
    // and is stopped by the upper bound.
    if (!m.hasMatch() || m.captured(1).toInt() < 1 || m.captured(1).toInt() > 65535)
        return QStringLiteral("sing-box 제어 인터페이스는 127.0.0.1 에서만 열 수 있습니다.");
    if (text(clash, "secret").size() < 16) return QStringLiteral("sing-box 제어 인터페이스에 비밀 값(secret)이 없습니다.");

    if (doc.contains("route"))
        if (auto bad = onlyKeys(doc["route"], QStringLiteral("route"),
                                {"rules", "final", "auto_detect_interface", "default_domain_resolver"}))
            return bad;
    if (doc.contains("dns"))
        if (auto bad = onlyKeys(doc["dns"], QStringLiteral("dns"),
                                {"servers", "rules", "final", "strategy", "reverse_mapping", "disable_cache",
                                 "independent_cache"}))
            return bad;
    return std::nullopt;
}

}  // namespace tovar::tunneld
