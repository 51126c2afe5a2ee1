/*
 * Validates a sing-box configuration held as JSON and returns the list of problems found, so a
 * test can assert on the result without starting the core. The single entry point at the bottom
 * builds a short-lived checker, which first walks the whole document for empty lists and malformed
 * durations and then goes through it section by section. Along the way it indexes outbounds and
 * DNS servers by tag, and the later sections use those two maps to resolve the references between
 * them. That makes the order of the steps part of the logic: a map must be filled before a section
 * that looks names up in it. Most findings are collected rather than ending the check, so one run
 * can report many mistakes at once.
 */
#include "support/sing_box_checker.h"

#include <QHostAddress>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <optional>
#include <string>

namespace tovar::test {

namespace {

using Keys = QSet<QString>;

// Builds a set from plain literals. The text is read as Latin-1, which is enough for option names;
// sets can then be combined with + and - where a section allows a shared group plus a few keys of
// its own.
Keys keys(std::initializer_list<const char*> list) {
    Keys k;
    for (const char* s : list) k.insert(QString::fromLatin1(s));
    return k;
}

// Dial options shared by DNS servers and by the direct, vless and hysteria2 outbounds. A key added
// here becomes legal in all of those places at once. The set is built on first use and handed out
// by reference, as are the other key tables below.
const Keys& dialKeys() {
    static const Keys k = keys({"detour", "bind_interface", "inet4_bind_address", "inet6_bind_address",
                                "bind_address_no_port", "routing_mark", "reuse_addr", "netns", "connect_timeout",
                                "tcp_fast_open", "tcp_multi_path", "disable_tcp_keep_alive", "tcp_keep_alive",
                                "tcp_keep_alive_interval", "udp_fragment", "domain_resolver", "network_strategy",
                                "network_type", "fallback_network_type", "fallback_delay", "domain_strategy"});
    return k;
}
// Used for the "tls" object of outbounds and of https DNS servers alike. The nested "utls" and
// "reality" objects have short key lists of their own in checkTlsOf().
const Keys& tlsKeys() {
    static const Keys k = keys({"enabled", "disable_sni", "server_name", "insecure", "alpn", "min_version",
                                "max_version", "cipher_suites", "curve_preferences", "certificate",
                                "certificate_path", "certificate_public_key_sha256", "client_certificate",
                                "client_certificate_path", "client_key", "client_key_path", "fragment",
                                "fragment_fallback_delay", "record_fragment", "ech", "utls", "reality"});
    return k;
}
// Serves two purposes: it says which keys a rule may carry, and it decides whether a rule has a
// condition at all. "invert" is left out on purpose of the second use: a rule holding just
// "invert" and an action still counts as having no condition.
const Keys& ruleConditionKeys() {
    static const Keys k = keys({"inbound", "ip_version", "network", "auth_user", "protocol", "client", "domain",
                                "domain_suffix", "domain_keyword", "domain_regex", "source_ip_cidr",
                                "source_ip_is_private", "ip_cidr", "ip_is_private", "source_port",
                                "source_port_range", "port", "port_range", "process_name", "process_path",
                                "process_path_regex", "package_name", "user", "user_id", "clash_mode",
                                "network_type", "network_is_expensive", "network_is_constrained", "wifi_ssid",
                                "wifi_bssid", "rule_set", "rule_set_ip_cidr_match_source"});
    return k;
}
// Maps each known route action to the extra keys it may carry, so the table is also the list of
// accepted actions. "route" takes everything "route-options" takes plus "outbound", while
// "hijack-dns" takes nothing extra. An "outbound" key on a "reject" rule is therefore reported as
// unknown.
const QMap<QString, Keys>& routeActionKeys() {
    static const Keys routeOptions = keys({"override_address", "override_port", "network_strategy", "fallback_delay",
                                           "udp_disable_domain_unmapping", "udp_connect", "udp_timeout",
                                           "tls_fragment", "tls_fragment_fallback_delay", "tls_record_fragment"});
    static const QMap<QString, Keys> m{
        {QStringLiteral("route"), keys({"outbound"}) + routeOptions},
        {QStringLiteral("route-options"), routeOptions},
        {QStringLiteral("reject"), keys({"method", "no_drop"})},
        {QStringLiteral("hijack-dns"), {}},
        {QStringLiteral("sniff"), keys({"sniffer", "timeout"})},
        {QStringLiteral("resolve"), keys({"server", "strategy", "disable_cache", "rewrite_ttl", "client_subnet"})},
    };
    return m;
}
// Extends the route conditions with keys that exist only for DNS. Of these additions checkDns()
// counts just "query_type" as a condition; the others are allowed but do not make a rule
// selective.
const Keys& dnsRuleKeys() {
    static const Keys k = ruleConditionKeys() + keys({"query_type", "ip_accept_any", "outbound",
                                                      "rule_set_ip_cidr_accept_empty", "invert", "action", "server",
                                                      "strategy", "disable_cache", "rewrite_ttl", "client_subnet",
                                                      "method", "no_drop", "rcode", "answer", "ns", "extra"});
    return k;
}
// Names whose scalar value must be a duration text wherever they appear in the document. The match
// is by key name alone, without regard to the enclosing object, so a new key belongs here only if
// it means a duration everywhere.
const Keys& durationKeys() {
    static const Keys k = keys({"timeout", "interval", "idle_timeout", "connect_timeout", "fallback_delay",
                                "udp_timeout", "hop_interval", "tcp_keep_alive", "tcp_keep_alive_interval",
                                "fragment_fallback_delay", "tls_fragment_fallback_delay"});
    return k;
}

// Reads a text member without throwing. A value that is not an object, a missing key and a member
// of another type all give an empty string, so a caller that must tell "absent" from "wrong" has
// to ask has() as well.
QString str(const Json& j, const char* key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}
// Tests the type first, so it can be called on any JSON value. Callers use it as the guard before
// operator[], which on a constant document cannot create a missing key.
bool has(const Json& j, const char* key) { return j.is_object() && j.contains(key); }

// Go duration strings, in nanoseconds.
std::optional<double> goDuration(const QString& s) {
    // The whole text has to be a run of number-and-unit pairs, because the second pattern is
    // unanchored and would skip over junk between pairs. Signs, spaces and bare numbers fail here;
    // "0" is the one unitless form and is handled separately.
    static const QRegularExpression whole(QStringLiteral("^(?:[0-9]+(?:\\.[0-9]+)?(?:ns|us|µs|ms|s|m|h))+$"));
    // The order of the alternatives matters: "ms" stands before "m". With "m" first, "5ms" would
    // be captured as 5 and "m" and count as five minutes.
    static const QRegularExpression part(QStringLiteral("([0-9]+(?:\\.[0-9]+)?)(ns|us|µs|ms|s|m|h)"));
    if (s == QLatin1String("0")) return 0.0;
    if (!whole.match(s).hasMatch()) return std::nullopt;
    double total = 0;
    // Adds up the pairs. "1h30m" gives 1 * 3600e9 + 30 * 60e9 = 5.4e12 nanoseconds. The sum is
    // used only to compare two durations, so a double is precise enough.
    auto it = part.globalMatch(s);
    while (it.hasNext()) {
        auto m = it.next();
        const double v = m.captured(1).toDouble();
        const QString u = m.captured(2);
        const double scale = u == QLatin1String("ns")                                   ? 1
                             : (u == QLatin1String("us") || u == QStringLiteral("µs")) ? 1e3
                             : u == QLatin1String("ms")                                 ? 1e6
                             : u == QLatin1String("s")                                  ? 1e9
                             : u == QLatin1String("m")                                  ? 60e9
                                                                                        : 3600e9;
        total += v * scale;
    }
    return total;
}

// State for one pass over one document. It keeps a reference to the document, which must outlive
// it, and the maps and the report only ever grow, so run() is meant to be called once per
// instance: a second call would find every tag already taken.
class Checker {
public:
    Checker(const Json& doc, const SingBoxCheckOptions& o) : doc_(doc), options_(o) {}

    // The order below is required. collectOutbounds() fills the map that DNS detours are checked
    // against, checkDns() fills the one that checkOutbounds() needs for "domain_resolver", and
    // checkRoute() reads both. A root that is not an object ends the check at once, since no
    // section could be read from it.
    SingBoxCheckReport run() {
        if (!doc_.is_object()) {
            error(QStringLiteral("$"), QStringLiteral("not an object"));
            return report_;
        }
        only(QStringLiteral("$"), doc_,
             keys({"$schema", "log", "dns", "ntp", "certificate", "endpoints", "inbounds", "outbounds", "route",
                   "services", "experimental"}));
        lists(QStringLiteral("$"), doc_);
        durations(QStringLiteral("$"), doc_);
        collectOutbounds();
        checkLog();
        checkDns();
        checkExperimental();
        checkInbounds();
        checkOutbounds();
        checkRoute();
        return report_;
    }

private:
    // Messages have the form "place: problem", where the place is a path such as dns.servers[0] or
    // outbounds[2]. The two walks over the whole document start their paths at "$" instead.
    void error(const QString& where, const QString& what) { report_.errors << where + QStringLiteral(": ") + what; }

    // Reports each key of the object outside the allowed set. The type test has to come first
    // because iterator keys exist only for objects. Nested objects are not entered; a caller that
    // cares about one makes a separate call for it.
    void only(const QString& where, const Json& obj, const Keys& allowed) {
        if (!obj.is_object()) {
            error(where, QStringLiteral("not an object"));
            return;
        }
        for (auto it = obj.begin(); it != obj.end(); ++it)
            if (!allowed.contains(fromStd(it.key())))
                error(where, QStringLiteral("unknown key \"%1\"").arg(fromStd(it.key())));
    }

    // No empty list anywhere and no "" inside one.
    void lists(const QString& where, const Json& j) {
        // An empty text is an error only as a direct list entry; as the value of an object member
        // it passes. For example {"a": [""]} reports $.a[0], while {"a": ""} reports nothing.
        if (j.is_array()) {
            if (j.empty()) error(where, QStringLiteral("empty list"));
            for (size_t i = 0; i < j.size(); ++i) {
                const QString w = where + QStringLiteral("[%1]").arg(i);
                if (j[i].is_string() && j[i].get<std::string>().empty()) error(w, QStringLiteral("empty text in a list"));
                lists(w, j[i]);
            }
        } else if (j.is_object()) {
            for (auto it = j.begin(); it != j.end(); ++it) lists(where + QLatin1Char('.') + fromStd(it.key()), it.value());
        }
    }

    // Walks every level and checks members by name. A number is refused even where its meaning
    // seems clear: "interval": 300 is an error and "interval": "300s" is not.
    void durations(const QString& where, const Json& j) {
        if (j.is_array()) {
            for (size_t i = 0; i < j.size(); ++i) durations(where + QStringLiteral("[%1]").arg(i), j[i]);
        } else if (j.is_object()) {
            for (auto it = j.begin(); it != j.end(); ++it) {
                const QString k = fromStd(it.key());
                const QString w = where + QLatin1Char('.') + k;
                // "tcp_keep_alive" is a duration only in dial fields; "timeout" of a DNS rule does not exist.
                if (durationKeys().contains(k) && !it.value().is_object() && !it.value().is_array()) {
                    // The type test short-circuits before get(), which would throw on a number or
                    // a boolean.
                    if (!it.value().is_string() || !goDuration(fromStd(it.value().get<std::string>())))
                        error(w, QStringLiteral("not a duration text"));
                }
                durations(w, it.value());
            }
        }
    }

    // Indexes the outbounds by tag before any reference is checked, so a group or detour may name
    // an outbound that comes later in the list. Entries without a tag are reported and left out,
    // hence an empty name never resolves to an outbound.
    void collectOutbounds() {
        const Json& obs = doc_.contains("outbounds") ? doc_["outbounds"] : Json();
        if (!obs.is_array()) {
            error(QStringLiteral("outbounds"), QStringLiteral("missing"));
            return;
        }
        for (size_t i = 0; i < obs.size(); ++i) {
            const QString tag = str(obs[i], "tag");
            if (tag.isEmpty()) {
                error(QStringLiteral("outbounds[%1]").arg(i), QStringLiteral("no tag"));
                continue;
            }
            // After a duplicate the later entry replaces the earlier one in the map, so the graph
            // checks see only the last. checkOutbounds() still examines both, as it reads the list
            // itself.
            if (outbounds_.contains(tag)) error(QStringLiteral("outbounds[%1]").arg(i), QStringLiteral("duplicate tag ") + tag);
            outbounds_.insert(tag, obs[i]);
        }
    }

    // True for a direct outbound that sets nothing beyond its type and tag. An unknown tag yields
    // a null value, whose type reads as empty, and so gives false. One dial option, such as
    // "bind_interface", is enough to make it non-empty.
    bool isEmptyDirect(const QString& tag) const {
        const Json o = outbounds_.value(tag);
        if (str(o, "type") != QLatin1String("direct")) return false;
        for (auto it = o.begin(); it != o.end(); ++it)
            if (it.key() != "type" && it.key() != "tag") return false;
        return true;
    }

    void checkLog() {
        if (!has(doc_, "log")) return;
        const Json& log = doc_["log"];
        only(QStringLiteral("log"), log, keys({"disabled", "level", "output", "timestamp"}));
        // The level may be left out, but once present it must be one of these names. A level of
        // another type reads as empty text and is reported too.
        if (has(log, "level") &&
            !keys({"trace", "debug", "info", "warn", "error", "fatal", "panic"}).contains(str(log, "level")))
            error(QStringLiteral("log.level"), QStringLiteral("unknown level"));
    }

    void checkDns() {
        if (!has(doc_, "dns")) return;
        const Json& dns = doc_["dns"];
        only(QStringLiteral("dns"), dns,
             keys({"servers", "rules", "final", "strategy", "disable_cache", "disable_expire", "independent_cache",
                   "cache_capacity", "reverse_mapping", "client_subnet"}));
        const Keys strategies = keys({"prefer_ipv4", "prefer_ipv6", "ipv4_only", "ipv6_only"});
        // There is no has() guard here, so the strategy is mandatory in this check: a missing one
        // reads as empty text, which is not in the set.
        if (!strategies.contains(str(dns, "strategy"))) error(QStringLiteral("dns.strategy"), QStringLiteral("not a strategy"));

        const Json servers = has(dns, "servers") ? dns["servers"] : Json::array();
        for (size_t i = 0; i < servers.size(); ++i) {
            const QString w = QStringLiteral("dns.servers[%1]").arg(i);
            const Json& s = servers[i];
            const QString type = str(s, "type");
            const QString tag = str(s, "tag");
            if (tag.isEmpty()) error(w, QStringLiteral("no tag"));
            else if (dnsServers_.contains(tag)) error(w, QStringLiteral("duplicate tag ") + tag);
            dnsServers_.insert(tag, s);
            // These keys belong to the older server format without a "type". Each gives two
            // messages, this one naming it as legacy and the "unknown key" from only() below, so a
            // test that counts errors should expect both.
            for (const char* legacy : {"address", "address_resolver", "address_strategy", "strategy"})
                if (has(s, legacy)) error(w, QStringLiteral("legacy key \"%1\"").arg(QLatin1String(legacy)));
            // Starts with what each transport accepts and widens it by type: https and h3 add the
            // HTTP keys and "tls", tls and quic add "tls" alone. With an unknown type the base set
            // still applies, so its other keys are checked as well.
            Keys allowed = keys({"type", "tag", "server", "server_port"}) + dialKeys();
            if (type == QLatin1String("https") || type == QLatin1String("h3")) allowed += keys({"path", "headers", "tls"});
            else if (type == QLatin1String("tls") || type == QLatin1String("quic")) allowed += keys({"tls"});
            else if (type != QLatin1String("udp") && type != QLatin1String("tcp")) error(w, QStringLiteral("unknown transport type ") + type);
            only(w, s, allowed - keys({"address", "address_resolver", "address_strategy", "strategy"}));
            // The server must be a literal address; a host name would itself need resolving before
            // this server could be reached. A missing "server" parses as a null address and is
            // reported the same way.
            if (QHostAddress(str(s, "server")).isNull()) error(w, QStringLiteral("server is not an IP address"));
            if (type == QLatin1String("https")) {
                if (!has(s, "tls") || !s["tls"].is_object()) error(w, QStringLiteral("https without tls"));
                else only(w + QStringLiteral(".tls"), s["tls"], tlsKeys());
            }
            if (has(s, "detour")) {
                const QString d = str(s, "detour");
                // The existence test comes first because isEmptyDirect() also returns false for a
                // tag it does not know.
                if (!outbounds_.contains(d)) error(w, QStringLiteral("detour to a missing outbound ") + d);
                else if (isEmptyDirect(d)) error(w, QStringLiteral("detour to an empty direct outbound"));
            }
        }
        // Used only after the loop above, when every server has been indexed; "final" and the
        // rules may then name a server from any position in the list.
        auto known = [this](const QString& where, const QString& tag) {
            if (!dnsServers_.contains(tag)) error(where, QStringLiteral("no DNS server ") + tag);
        };
        known(QStringLiteral("dns.final"), str(dns, "final"));
        const Json rules = has(dns, "rules") ? dns["rules"] : Json::array();
        for (size_t i = 0; i < rules.size(); ++i) {
            const QString w = QStringLiteral("dns.rules[%1]").arg(i);
            only(w, rules[i], dnsRuleKeys());
            // Looks for at least one key that narrows the rule. {"action": "route", "server": "a"}
            // has none and is reported, while adding "query_type" or "domain_suffix" satisfies the
            // test.
            bool condition = false;
            for (auto it = rules[i].begin(); it != rules[i].end(); ++it)
                if (ruleConditionKeys().contains(fromStd(it.key())) || it.key() == "query_type") condition = true;
            if (!condition) error(w, QStringLiteral("rule without a condition matches everything"));
            const QString action = str(rules[i], "action");
            // A DNS rule without an action is treated as "route", so it needs a known server.
            // Other actions, such as "reject", are not asked for one.
            if (action.isEmpty() || action == QLatin1String("route")) known(w + QStringLiteral(".server"), str(rules[i], "server"));
        }
    }

    void checkExperimental() {
        if (!has(doc_, "experimental")) return;
        const Json& e = doc_["experimental"];
        only(QStringLiteral("experimental"), e, keys({"cache_file", "clash_api", "v2ray_api", "debug"}));
        if (!has(e, "clash_api")) return;
        const Json& c = e["clash_api"];
        only(QStringLiteral("experimental.clash_api"), c,
             keys({"external_controller", "external_ui", "external_ui_download_url", "external_ui_download_detour",
                   "secret", "default_mode", "access_control_allow_origin", "access_control_allow_private_network"}));
        static const QRegularExpression controller(QStringLiteral("^127\\.0\\.0\\.1:([0-9]{1,5})$"));
        const auto m = controller.match(str(c, "external_controller"));
        const int port = m.hasMatch() ? m.captured(1).toInt() : 0;
        if (port < 1 || port > 65535) error(QStringLiteral("experimental.clash_api.external_controller"), QStringLiteral("not 127.0.0.1:<port>"));
        // The secret may be absent, but a present one must be a text with content.
        if (has(c, "secret") && str(c, "secret").isEmpty()) error(QStringLiteral("experimental.clash_api.secret"), QStringLiteral("empty"));
    }

    // Accepts tun inbounds only. An entry of another type gets a single message and is skipped,
    // because the key list and the tests below would make no sense for it.
    void checkInbounds() {
        const Json ins = has(doc_, "inbounds") ? doc_["inbounds"] : Json::array();
        static const QRegularExpression utun(QStringLiteral("^utun[0-9]+$"));
        for (size_t i = 0; i < ins.size(); ++i) {
            const QString w = QStringLiteral("inbounds[%1]").arg(i);
            const Json& t = ins[i];
            if (str(t, "type") != QLatin1String("tun")) {
                error(w, QStringLiteral("only tun inbounds are expected"));
                continue;
            }
            for (auto it = t.begin(); it != t.end(); ++it) {
                const QString k = fromStd(it.key());
                // Names the removed address and offload keys explicitly. They are missing from the
                // allowed list too, so each of them is reported a second time as an unknown key.
                if (k.startsWith(QLatin1String("inet4_")) || k.startsWith(QLatin1String("inet6_")) || k == QLatin1String("gso"))
                    error(w, QStringLiteral("removed key \"%1\"").arg(k));
            }
            only(w, t,
                 keys({"type", "tag", "interface_name", "mtu", "address", "auto_route", "iproute2_table_index",
                       "iproute2_rule_index", "auto_redirect", "auto_redirect_input_mark", "auto_redirect_output_mark",
                       "loopback_address", "strict_route", "route_address", "route_exclude_address",
                       "route_address_set", "route_exclude_address_set", "endpoint_independent_nat", "udp_timeout",
                       "stack", "include_interface", "exclude_interface", "include_uid", "include_uid_range",
                       "exclude_uid", "exclude_uid_range", "include_android_user", "include_package",
                       "exclude_package", "platform"}));
            const Json addr = has(t, "address") ? t["address"] : Json();
            if (!addr.is_array() || addr.empty()) error(w, QStringLiteral("address must be a non-empty list"));
            else
                for (const auto& a : addr)
                    if (!a.is_string() || !fromStd(a.get<std::string>()).contains(QLatin1Char('/')) ||
                        QHostAddress::parseSubnet(fromStd(a.get<std::string>())).first.isNull())
                        error(w, QStringLiteral("address entry is not a CIDR"));
            if (!keys({"system", "gvisor", "mixed"}).contains(str(t, "stack"))) error(w, QStringLiteral("unknown stack"));
            // The pinned core is built without the userspace stack; it fails at start, not at check.
            else if (str(t, "stack") != QLatin1String("system")) error(w, QStringLiteral("stack not in this build"));
            const QString name = str(t, "interface_name");
            // On macOS the name may be left out, but a given one must be "utun" and a number, the
            // form the system uses for its tunnel devices. On other platforms the limit is the
            // Linux one: 16 bytes for the name including the terminating zero, which leaves 15
            // characters.
            if (options_.macos) {
                if (has(t, "interface_name") && !utun.match(name).hasMatch()) error(w, QStringLiteral("bad tun name"));
            } else if (name.size() > 15) {
                error(w, QStringLiteral("interface name longer than 15 characters"));
            }
        }
    }

    // Checks the TLS block of an outbound if there is one. Whether TLS is required at all is up to
    // the caller: hysteria2 insists on it and vless does not.
    void checkTlsOf(const QString& w, const Json& o) {
        if (!has(o, "tls")) return;
        const Json& tls = o["tls"];
        only(w + QStringLiteral(".tls"), tls, tlsKeys());
        if (has(tls, "utls")) only(w + QStringLiteral(".tls.utls"), tls["utls"], keys({"enabled", "fingerprint"}));
        if (has(tls, "reality")) {
            const Json& r = tls["reality"];
            only(w + QStringLiteral(".tls.reality"), r, keys({"enabled", "public_key", "short_id"}));
            // The key formats and the uTLS dependency matter only while reality is switched on; a
            // disabled block is checked for unknown keys and nothing more.
            if (r.value("enabled", false)) {
                if (!has(tls, "utls") || !tls["utls"].value("enabled", false))
                    error(w, QStringLiteral("reality without uTLS"));
                // A 32-byte key in unpadded URL-safe base64 takes 43 characters: 256 bits at 6
                // bits each, rounded up.
                static const QRegularExpression key(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
                // Zero to eight whole bytes in hex, so "ab12" passes and "ab1" does not. As the
                // pattern also matches an empty text, and str() returns one for a missing key, the
                // condition below has to test presence and type by itself.
                static const QRegularExpression sid(QStringLiteral("^([0-9a-fA-F]{2}){0,8}$"));
                if (!key.match(str(r, "public_key")).hasMatch()) error(w, QStringLiteral("bad reality public_key"));
                if (!r.contains("short_id") || !r["short_id"].is_string() || !sid.match(str(r, "short_id")).hasMatch())
                    error(w, QStringLiteral("bad reality short_id"));
            }
        }
    }

    // A missing port becomes a null value and fails the integer test, so the port is required. For
    // hysteria2 this holds even when "server_ports" is given.
    void checkServerPort(const QString& w, const Json& o) {
        const Json p = has(o, "server_port") ? o["server_port"] : Json();
        if (!p.is_number_integer() || p.get<qint64>() < 1 || p.get<qint64>() > 65535) error(w, QStringLiteral("server_port out of range"));
    }

    // Checks each entry by its type first and then the outbounds as a graph. The graph part works
    // on the tag map, so it can follow references in any direction regardless of list order.
    void checkOutbounds() {
        static const QRegularExpression uuid(
            QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
        const Json obs = has(doc_, "outbounds") ? doc_["outbounds"] : Json::array();
        for (size_t i = 0; i < obs.size(); ++i) {
            const QString w = QStringLiteral("outbounds[%1]").arg(i);
            const Json& o = obs[i];
            const QString type = str(o, "type");
            const Keys common = keys({"type", "tag"});
            if (type == QLatin1String("direct")) {
                // The operators apply from left to right, so "detour" is taken out of the combined
                // set. A direct outbound with a detour therefore gets the general "unknown key"
                // message and the specific one below.
                only(w, o, common + dialKeys() - keys({"detour"}));
                if (has(o, "detour")) error(w, QStringLiteral("direct outbound with a detour"));
            } else if (type == QLatin1String("vless")) {
                only(w, o, common + dialKeys() +
                               keys({"server", "server_port", "uuid", "flow", "network", "tls", "packet_encoding",
                                     "multiplex", "transport"}));
                checkServerPort(w, o);
                if (!uuid.match(str(o, "uuid")).hasMatch()) error(w, QStringLiteral("bad uuid"));
                if (has(o, "flow") && !keys({"", "xtls-rprx-vision"}).contains(str(o, "flow")))
                    error(w, QStringLiteral("unknown flow"));
                checkTlsOf(w, o);
            } else if (type == QLatin1String("hysteria2")) {
                only(w, o, common + dialKeys() +
                               keys({"server", "server_port", "server_ports", "hop_interval", "up_mbps", "down_mbps",
                                     "obfs", "password", "network", "tls", "brutal_debug"}));
                checkServerPort(w, o);
                if (!has(o, "tls") || !o["tls"].value("enabled", false)) error(w, QStringLiteral("TLS required"));
                checkTlsOf(w, o);
            } else if (type == QLatin1String("urltest") || type == QLatin1String("selector")) {
                only(w, o, common + keys({"outbounds", "url", "interval", "tolerance", "idle_timeout",
                                          "interrupt_exist_connections", "default"}));
                const Json members = has(o, "outbounds") ? o["outbounds"] : Json();
                if (!members.is_array() || members.empty()) error(w, QStringLiteral("no members"));
                if (type == QLatin1String("urltest")) {
                    // A missing value is replaced by a default before comparing, so setting just
                    // one of the two can already be wrong: "interval": "45m" alone is compared
                    // with 30m and reported. A text that does not parse skips the comparison, as
                    // durations() has reported it already.
                    const auto interval = goDuration(has(o, "interval") ? str(o, "interval") : QStringLiteral("3m"));
                    const auto idle = goDuration(has(o, "idle_timeout") ? str(o, "idle_timeout") : QStringLiteral("30m"));
                    if (interval && idle && *interval > *idle) error(w, QStringLiteral("interval above idle_timeout"));
                    if (has(o, "tolerance") && (!o["tolerance"].is_number_integer() || o["tolerance"].get<qint64>() < 0 ||
                                                o["tolerance"].get<qint64>() > 65535))
                        error(w, QStringLiteral("tolerance out of range"));
                }
            } else {
                error(w, QStringLiteral("unexpected outbound type ") + type);
            }
            // Accepts both forms, a plain tag or an object with "server". It relies on checkDns()
            // having filled the server map; in a document without a "dns" section every such
            // reference is reported.
            if (has(o, "domain_resolver")) {
                const Json& r = o["domain_resolver"];
                const QString server = r.is_string() ? fromStd(r.get<std::string>()) : str(r, "server");
                if (!dnsServers_.contains(server)) error(w, QStringLiteral("domain_resolver names no DNS server"));
            }
        }
        // Dependencies: detours and group members must exist, without cycles.
        for (auto it = outbounds_.begin(); it != outbounds_.end(); ++it)
            for (const auto& d : dependencies(it.value()))
                if (!outbounds_.contains(d)) error(QStringLiteral("outbound ") + it.key(), QStringLiteral("dependency[%1] not found").arg(d));
        // Shared by all the searches below, so an outbound that has been fully explored is not
        // walked again from another start. The search stops at the first cycle because one loop
        // can be reached from many tags and would be reported repeatedly.
        QSet<QString> done;
        for (auto it = outbounds_.begin(); it != outbounds_.end(); ++it) {
            QStringList stack;
            if (cycle(it.key(), stack, done)) {
                error(QStringLiteral("outbounds"), QStringLiteral("circular outbound dependency at ") + it.key());
                break;
            }
        }
        checkResolutionLoops();
    }

    // The edges of the outbound graph: the detour, if any, followed by the members of a group. A
    // detour that is not text is added as an empty name, which the existence check then reports.
    static QStringList dependencies(const Json& o) {
        QStringList d;
        if (has(o, "detour")) d << str(o, "detour");
        if (has(o, "outbounds") && o["outbounds"].is_array())
            for (const auto& m : o["outbounds"])
                if (m.is_string()) d << fromStd(m.get<std::string>());
        return d;
    }

    // Depth-first search. "stack" holds the tags on the current path and "done" those proven free
    // of cycles; meeting a tag already on the path closes a loop. With "auto" listing "a" and "a"
    // detouring to "auto", the path auto, a, auto returns true. Unknown tags are skipped, since
    // they are reported separately. On success the stack is left as it is, and the caller discards
    // it.
    bool cycle(const QString& tag, QStringList& stack, QSet<QString>& done) const {
        if (done.contains(tag)) return false;
        if (stack.contains(tag)) return true;
        stack << tag;
        for (const auto& d : dependencies(outbounds_.value(tag)))
            if (outbounds_.contains(d) && cycle(d, stack, done)) return true;
        stack.removeLast();
        done.insert(tag);
        return false;
    }

    // Whether traffic dialled through `tag` passes through `target`.
    bool passesThrough(const QString& tag, const QString& target, int depth = 0) const {
        // The depth limit keeps this finite when the graph has a cycle: checkOutbounds() reports
        // one but still goes on to the loop check that calls this.
        if (depth > 16 || !outbounds_.contains(tag)) return false;
        if (tag == target) return true;
        for (const auto& d : dependencies(outbounds_.value(tag)))
            if (passesThrough(d, target, depth + 1)) return true;
        return false;
    }

    // An outbound whose server is a host name must not resolve it through itself.
    void checkResolutionLoops() {
        const QString fallback = has(doc_, "route") ? str(doc_["route"], "default_domain_resolver") : QString();
        for (auto it = outbounds_.begin(); it != outbounds_.end(); ++it) {
            const Json& o = it.value();
            // Only outbounds that dial a host name are of interest. Groups and direct outbounds
            // have no "server", and a literal address needs no lookup.
            if (!has(o, "server") || !QHostAddress(str(o, "server")).isNull()) continue;
            QString resolver = fallback;
            // The outbound's own resolver takes precedence over the route's default. If neither is
            // set, that is an error only with more than one DNS server, where the choice would be
            // open.
            if (has(o, "domain_resolver"))
                resolver = o["domain_resolver"].is_string() ? str(o, "domain_resolver") : str(o["domain_resolver"], "server");
            if (resolver.isEmpty()) {
                if (dnsServers_.size() > 1) error(QStringLiteral("outbound ") + it.key(), QStringLiteral("host name without a domain resolver"));
                continue;
            }
            // Follows the lookup back to its start. If "vpn" has a host name, its resolver is
            // "remote" and "remote" detours to "vpn", then reaching the server needs the tunnel
            // that is still to be opened. A detour to a group containing "vpn" is caught the same
            // way.
            const QString detour = str(dnsServers_.value(resolver), "detour");
            if (!detour.isEmpty() && passesThrough(detour, it.key()))
                error(QStringLiteral("outbound ") + it.key(), QStringLiteral("its server name resolves through itself via ") + resolver);
        }
    }

    void checkRoute() {
        if (!has(doc_, "route")) {
            error(QStringLiteral("route"), QStringLiteral("missing"));
            return;
        }
        const Json& route = doc_["route"];
        only(QStringLiteral("route"), route,
             keys({"rules", "rule_set", "final", "auto_detect_interface", "override_android_vpn",
                   "default_interface", "default_mark", "default_domain_resolver", "default_network_strategy",
                   "default_network_type", "default_fallback_network_type", "default_fallback_delay",
                   "find_process"}));
        // "final" is mandatory in this check: a missing one reads as an empty name, which
        // collectOutbounds() never puts in the map.
        if (!outbounds_.contains(str(route, "final"))) error(QStringLiteral("route.final"), QStringLiteral("no such outbound"));
        if (has(route, "default_domain_resolver") && !dnsServers_.contains(str(route, "default_domain_resolver")))
            error(QStringLiteral("route.default_domain_resolver"), QStringLiteral("no DNS server ") + str(route, "default_domain_resolver"));

        static const Keys sniffers = keys({"http", "tls", "quic", "stun", "dns", "bittorrent", "dtls", "ssh", "rdp", "ntp"});
        const Json rules = has(route, "rules") ? route["rules"] : Json::array();
        // Set once a sniff rule has been passed. Rules are evaluated in order, so what counts is
        // the position of a rule relative to that point, not merely that the document contains a
        // sniff rule.
        bool sniffed = false;
        for (size_t i = 0; i < rules.size(); ++i) {
            const QString w = QStringLiteral("route.rules[%1]").arg(i);
            const Json& r = rules[i];
            // A rule without an action means "route". An unknown action ends the check of that
            // rule, as there is no key list to hold it against.
            const QString action = has(r, "action") ? str(r, "action") : QStringLiteral("route");
            if (!routeActionKeys().contains(action)) {
                error(w, QStringLiteral("unknown action ") + action);
                continue;
            }
            only(w, r, ruleConditionKeys() + keys({"action", "invert"}) + routeActionKeys().value(action));
            bool condition = false;
            for (auto it = r.begin(); it != r.end(); ++it)
                if (ruleConditionKeys().contains(fromStd(it.key()))) condition = true;
            if (action == QLatin1String("sniff")) {
                sniffed = true;
                if (has(r, "sniffer"))
                    for (const auto& s : r["sniffer"])
                        if (!s.is_string() || !sniffers.contains(fromStd(s.get<std::string>())))
                            error(w, QStringLiteral("unknown sniffer"));
                // Leaves before the condition test: a sniff rule only gathers information and lets
                // matching go on, so it may apply to all traffic.
                continue;
            }
            if (!condition) error(w, QStringLiteral("rule without a condition matches everything"));
            if (action == QLatin1String("route")) {
                if (!has(r, "outbound")) error(w, QStringLiteral("route without an outbound"));
                else if (!outbounds_.contains(str(r, "outbound"))) error(w, QStringLiteral("unknown outbound ") + str(r, "outbound"));
            }
            // Traffic from a tun arrives as packets to an address, so names and protocols are
            // known only after sniffing. An early "domain_suffix" is an error, while an early
            // "protocol" goes to the separate dead-rule list. For example, a "protocol" rule at
            // index 0 with the sniff rule at index 1 adds one entry there and no error.
            if (!sniffed) {
                for (auto it = r.begin(); it != r.end(); ++it) {
                    const QString k = fromStd(it.key());
                    if (k.startsWith(QLatin1String("domain")) || k == QLatin1String("client"))
                        error(w, QStringLiteral("\"%1\" before the sniff rule never matches").arg(k));
                    else if (k == QLatin1String("protocol"))
                        report_.deadRules << w + QStringLiteral(": \"protocol\" before the sniff rule never matches");
                }
            }
        }
    }

    const Json& doc_;
    SingBoxCheckOptions options_;
    SingBoxCheckReport report_;
    // Both maps hold copies of the entries, sorted by tag. The graph checks therefore report in
    // tag order rather than document order.
    QMap<QString, Json> outbounds_;
    QMap<QString, Json> dnsServers_;
};

}  // namespace

// The checker lives only for this expression, so its reference to the document cannot outlast the
// call; the report is returned by value.
SingBoxCheckReport checkSingBoxDocument(const Json& doc, const SingBoxCheckOptions& options) {
    return Checker(doc, options).run();
}

}  // namespace tovar::test
