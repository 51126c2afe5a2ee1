/*
 * Decides whether a sing-box document may be handed to the core, answering with the message for
 * the first problem met, or nothing when the document is accepted. The text is parsed once; then
 * come the root keys, a scan of the whole tree for keys that name files, and each section against
 * its own list of keys. The helpers share one convention, an optional message that callers pass up
 * unchanged, so the first refusal ends the check. The document is only judged, not altered.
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

// The core reads field names without regard to case ("Certificate_Path" is certificate_path). Sections
// take only the exact spellings of their keys, so any other spelling is refused there; elsewhere a name
// is folded before it is judged.
std::string folded(const std::string& key) {
    std::string out = key;
    // Only ASCII capitals change, whatever the locale; the bytes of other UTF-8 characters stay as
    // they are.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Keys a section may have, spelled exactly; anything else is refused by name.
std::optional<QString> onlyKeys(const Json& obj, const QString& where, std::initializer_list<const char*> keys) {
    // A value of another type, null included, is refused here, so a caller may look up keys in it
    // once this returns nothing.
    if (!obj.is_object()) return QStringLiteral("sing-box 설정의 '%1' 항목이 올바르지 않습니다.").arg(where);
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool known = false;
        for (const char* k : keys) known = known || it.key() == k;
        // An empty `where` stands for the root: an unknown root key is reported as "ntp", one
        // inside the route section as "route.geoip".
        if (!known) return refused(where.isEmpty() ? QString::fromStdString(it.key()) : where + QLatin1Char('.') + QString::fromStdString(it.key()));
    }
    return std::nullopt;
}

// Anywhere in the document, a key that names a file on this machine.
std::optional<QString> fileKey(const Json& j, const QString& where) {
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            // The folded name is what is judged; the message keeps the spelling of the document so
            // that the user can find the key.
            const QString key = QString::fromStdString(folded(it.key()));
            const QString at = where.isEmpty() ? QString::fromStdString(it.key()) : where + QLatin1Char('.') + QString::fromStdString(it.key());
            // The name alone decides, whatever the value: "log.output" is refused here even when
            // it is null or empty.
            if (key == QLatin1String("path") || key.endsWith(QLatin1String("_path")) || key.endsWith(QLatin1String("_file")) ||
                key == QLatin1String("output") || key.startsWith(QLatin1String("external_ui")))
                return refused(at);
            if (auto bad = fileKey(*it, at)) return bad;
        }
    } else if (j.is_array()) {
        // Elements add no index to the path, so a key in the second outbound's TLS block still
        // reads "outbounds.tls.certificate_path".
        for (const auto& e : j)
            if (auto bad = fileKey(e, where)) return bad;
    }
    return std::nullopt;
}

// A TLS block of an outbound or a DNS server: the app's fields, a certificate only inline.
std::optional<QString> tlsProblem(const Json& tls, const QString& where) {
    // This goes first because it also proves that the block is an object, which the lookups below
    // rely on.
    if (auto bad = onlyKeys(tls, where, {"enabled", "server_name", "insecure", "certificate", "alpn", "utls", "reality"}))
        return bad;
    // onlyKeys looks at one level only, so each nested block needs a check of its own.
    if (tls.contains("utls"))
        if (auto bad = onlyKeys(tls["utls"], where + QStringLiteral(".utls"), {"enabled", "fingerprint"})) return bad;
    if (tls.contains("reality"))
        if (auto bad = onlyKeys(tls["reality"], where + QStringLiteral(".reality"), {"enabled", "public_key", "short_id"}))
            return bad;
    return std::nullopt;
}

// Whatever the section, its "tls" block when it has one.
std::optional<QString> nestedTls(const Json& obj, const QString& where) {
    if (!obj.contains("tls")) return std::nullopt;
    return tlsProblem(obj["tls"], where + QStringLiteral(".tls"));
}

std::optional<QString> outboundProblem(const Json& o, const std::string& type) {
    // The type becomes part of the path, so an unknown key "multiplex" is reported as
    // "outbounds.vless.multiplex".
    const QString where = QStringLiteral("outbounds.%1").arg(QString::fromStdString(type));
    std::optional<QString> bad;
    if (type == "vless")
        bad = onlyKeys(o, where, {"type", "tag", "server", "server_port", "uuid", "flow", "tls", "domain_resolver", "detour",
                                  "packet_encoding", "network"});
    else if (type == "hysteria2")
        bad = onlyKeys(o, where, {"type", "tag", "server", "server_port", "password", "tls", "domain_resolver", "detour",
                                  "up_mbps", "down_mbps"});
    else if (type == "direct")
        bad = onlyKeys(o, where, {"type", "tag", "domain_resolver"});
    else if (type == "block")
        bad = onlyKeys(o, where, {"type", "tag"});
    else if (type == "urltest")
        bad = onlyKeys(o, where, {"type", "tag", "outbounds", "url", "interval", "tolerance", "idle_timeout",
                                  "interrupt_exist_connections"});
    else
        return refused(where);
    // The lists for direct, block and urltest have no "tls", so past this point only vless and
    // hysteria2 can still carry one.
    if (bad) return bad;
    return nestedTls(o, where);
}

std::optional<QString> dnsServerProblem(const Json& server) {
    // A server that is no object, or whose type is missing or no string, gets an empty type, which
    // the list below refuses.
    const std::string type = server.is_object() && server.contains("type") && server["type"].is_string()
                                 ? server["type"].get<std::string>()
                                 : std::string();
    const QString where = QStringLiteral("dns.servers.%1").arg(QString::fromStdString(type));
    if (type != "udp" && type != "tcp" && type != "tls" && type != "https" && type != "quic" && type != "h3" && type != "local")
        return refused(where);
    if (auto bad = onlyKeys(server, where, {"type", "tag", "server", "server_port", "detour", "tls", "domain_resolver"}))
        return bad;
    return nestedTls(server, where);
}

std::string text(const Json& obj, const char* key) {
    // A missing key and a value that is no string both read as empty, so callers need only one
    // test: a type of 5 is simply not "tun".
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

std::optional<QString> singBoxDocumentProblem(const QString& documentText) {
    const Json doc = ipc::parseBoundedJson<Json>(documentText.toStdString());
    if (doc.is_discarded() || !doc.is_object()) return QStringLiteral("sing-box 설정을 읽지 못했습니다.");
    if (auto bad = onlyKeys(doc, {}, {"log", "dns", "experimental", "inbounds", "outbounds", "route"})) return bad;
    // This runs over the whole tree because the entries of the route and DNS rules are not looked
    // into by the section checks below.
    if (auto bad = fileKey(doc, {})) return bad;
    if (doc.contains("log"))
        if (auto bad = onlyKeys(doc["log"], QStringLiteral("log"), {"level", "timestamp", "disabled"})) return bad;

    // A missing section becomes null and fails the array test. Two tun inbounds are refused as
    // well, since the engine follows one device.
    const Json inbounds = doc.value("inbounds", Json());
    if (!inbounds.is_array() || inbounds.size() != 1 || !inbounds[0].is_object() || text(inbounds[0], "type") != "tun")
        return QStringLiteral("sing-box 설정에는 터널(tun) 입력 하나만 있어야 합니다.");
    if (auto bad = onlyKeys(inbounds[0], QStringLiteral("inbounds.tun"),
                            {"type", "tag", "interface_name", "address", "mtu", "auto_route", "strict_route", "stack",
                             "route_address", "route_exclude_address"}))
        return bad;
    // Linux device names have at most 15 characters. A missing name passes, because the engine
    // fills one in, while a name that is no string reads as empty and fails the pattern.
    static const QRegularExpression ifname(QStringLiteral("^[A-Za-z0-9_.-]{1,15}$"));
    if (inbounds[0].contains("interface_name") &&
        !ifname.match(QString::fromStdString(text(inbounds[0], "interface_name"))).hasMatch())
        return QStringLiteral("sing-box 설정의 터널 장치 이름이 올바르지 않습니다.");

    const Json outbounds = doc.value("outbounds", Json());
    if (!outbounds.is_array() || outbounds.empty()) return QStringLiteral("sing-box 설정에 나가는 연결(outbounds)이 없습니다.");
    // An element that is no object is passed on with an empty type, which outboundProblem refuses.
    for (const auto& o : outbounds)
        if (auto bad = outboundProblem(o, o.is_object() ? text(o, "type") : std::string())) return bad;

    // The empty object as default lets a missing section through this step, so the user is told
    // that clash_api is missing.
    const Json experimental = doc.value("experimental", Json::object());
    if (auto bad = onlyKeys(experimental, QStringLiteral("experimental"), {"clash_api"})) return bad;
    const Json clash = experimental.value("clash_api", Json());
    if (!clash.is_object()) return QStringLiteral("sing-box 설정에 제어 인터페이스(clash_api)가 없습니다.");
    if (auto bad = onlyKeys(clash, QStringLiteral("experimental.clash_api"), {"external_controller", "secret"})) return bad;
    // Five digits at most keep toInt from overflowing; the range test then turns away what the
    // pattern still lets through, such as 0 or 70000.
    static const QRegularExpression loopback(QStringLiteral("^127\\.0\\.0\\.1:([0-9]{1,5})$"));
    const auto m = loopback.match(QString::fromStdString(text(clash, "external_controller")));
    if (!m.hasMatch() || m.captured(1).toInt() < 1 || m.captured(1).toInt() > 65535)
        return QStringLiteral("sing-box 제어 인터페이스는 127.0.0.1 에서만 열 수 있습니다.");
    // A secret that is missing or no string reads as empty and fails here too; 15 bytes are
    // refused, 16 pass.
    if (text(clash, "secret").size() < 16) return QStringLiteral("sing-box 제어 인터페이스에 비밀 값(secret)이 없습니다.");

    if (doc.contains("route"))
        if (auto bad = onlyKeys(doc["route"], QStringLiteral("route"),
                                {"rules", "final", "auto_detect_interface", "default_domain_resolver"}))
            return bad;
    if (doc.contains("dns")) {
        if (auto bad = onlyKeys(doc["dns"], QStringLiteral("dns"),
                                {"servers", "rules", "final", "strategy", "reverse_mapping", "disable_cache",
                                 "independent_cache"}))
            return bad;
        // Without "servers" the list counts as empty and passes; a "servers" that is there but
        // null is refused by the next test.
        const Json servers = doc["dns"].value("servers", Json::array());
        if (!servers.is_array()) return QStringLiteral("sing-box 설정의 'dns.servers' 항목이 올바르지 않습니다.");
        for (const auto& server : servers)
            if (auto bad = dnsServerProblem(server)) return bad;
    }
    return std::nullopt;
}

}  // namespace tovar::tunneld
