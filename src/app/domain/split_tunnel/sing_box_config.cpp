/*
 * Turns a chosen server and the split-tunnel selection into the JSON document the sing-box core
 * runs on. The document is put together from outbounds, DNS servers and route rules that refer to
 * each other by tag, such as "proxy", "direct", "dns-remote" and "dns-direct", so a tag changed in
 * one function must change in the others. The control port is found first and passed in as a
 * number, while the control secret is made afresh for each build. Both are also handed to
 * TunnelSideProbe, which is shared state, and only after the step that produced them has
 * succeeded. A server that cannot be expressed ends the build with an exception.
 */
#include "domain/split_tunnel/sing_box_config.h"

#include "build_settings.h"
#include "domain/ai_exit/ai_exit.h"
#include "domain/engine/tunnel_side_probe.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>

namespace tovar {

namespace {

constexpr int kFirstClashPort = 19090;
constexpr int kLastClashPort = 19093;

// Most texts here are ASCII host and package names: skip the detour through UTF-8 for them.
std::string utf8(const QString& s) {
    // The buffer has one byte per UTF-16 unit, which is right only while every unit is below 0x80.
    // The first larger unit discards it and converts the whole string again: "abc" stays here,
    // while "한" is one unit but three bytes.
    std::string out(static_cast<size_t>(s.size()), '\0');
    const QChar* p = s.constData();
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = p[i].unicode();
        if (c >= 0x80) return s.toStdString();
        out[static_cast<size_t>(i)] = static_cast<char>(c);
    }
    return out;
}

Json stringArray(const QStringList& list) {
    Json a = Json::array();
    // The JSON type has no reserve of its own, so this reaches the vector inside, which exists
    // because the value was created as an array.
    a.get_ref<Json::array_t&>().reserve(static_cast<size_t>(list.size()));
    for (const auto& s : list) a.push_back(utf8(s));
    return a;
}

bool nonEmpty(const std::optional<QString>& v) { return v && !v->isEmpty(); }

bool isIpLiteral(const QString& address) { return !QHostAddress(address.trimmed()).isNull(); }

Json dnsServer(const char* type, const char* tag, const char* server, const char* detour) {
    Json s = Json::object();
    s["type"] = type;
    s["tag"] = tag;
    s["server"] = server;
    s["detour"] = detour;
    return s;
}

// The server is reached by IP address, so the name its certificate is checked against has to be
// given separately.
Json dohServer(const char* tag, const char* server, const char* certName) {
    Json s = dnsServer("https", tag, server, "proxy");
    Json tls = Json::object();
    tls["enabled"] = true;
    tls["server_name"] = certName;
    s["tls"] = std::move(tls);
    return s;
}

Json routeTo(Json rule, const char* outbound) {
    rule["action"] = "route";
    rule["outbound"] = outbound;
    return rule;
}

}  // namespace

bool SingBoxConfigBuilder::isKorea(const VpnServer& server) {
    return server.region.trimmed().toUpper() == QLatin1String("KR");
}

// Must stay in step with the cases proxyOutbound can build; its result also decides whether the
// AiExit outbounds and rule are considered.
bool SingBoxConfigBuilder::isPrx(const VpnServer& server) {
    return server.protocol == ServerProtocol::vless || server.protocol == ServerProtocol::hysteria2;
}

// Keeps the first occurrence in its original place. Duplicates are compared after trimming and
// with case, so {" a", "a", "", "A"} becomes {"a", "A"}.
QStringList SingBoxConfigBuilder::clean(const QStringList& entries) {
    QStringList out;
    QSet<QString> seen;
    for (const auto& e : entries) {
        QString t = e.trimmed();
        if (t.isEmpty() || seen.contains(t)) continue;
        seen.insert(t);
        out << t;
    }
    return out;
}

// Adds a lower-case form after each name, unless already present: {"Chrome", "chrome", "Steam"}
// gives Chrome, chrome, Steam, steam.
QStringList SingBoxConfigBuilder::processVariants(const QStringList& processes) {
    QStringList out;
    QSet<QString> seen;
    auto add = [&](const QString& s) {
        if (seen.contains(s)) return;
        seen.insert(s);
        out << s;
    };
    for (const auto& p : clean(processes)) {
        add(p);
        add(p.toLower());
    }
    return out;
}

// Four 32-bit words from the system generator are 16 bytes, written as 32 hex digits.
QString SingBoxConfigBuilder::newClashSecret() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

Json SingBoxConfigBuilder::build(int clashPort, bool isKorea, const VpnServer& server,
                                 const SplitTunnelConfig& split) const {
    const QString secret = newClashSecret();
    // This throws for a server proxyOutbound cannot express; the previous secret then stays
    // active.
    Json doc = buildWithSecret(clashPort, isKorea, server, split, secret);
    // Only a complete document may change what the probe authenticates with.
    TunnelSideProbe::setActiveSecret(secret);
    return doc;
}

Json SingBoxConfigBuilder::buildWithSecret(int clashPort, bool isKorea, const VpnServer& server,
                                           const SplitTunnelConfig& split, const QString& clashSecret) const {
    Json outbounds = Json::array();
    outbounds.get_ref<Json::array_t&>().reserve(5);
    outbounds.push_back(proxyOutbound(server));
    const bool prx = isPrx(server);
    // The same condition guards the AiExit rule in route. Keep the two alike, so that the rule and
    // its outbounds appear together or not at all.
    if (prx && AiExit::hasExitFor(server.address))
        for (auto& o : AiExit::outboundsFor(server.address)) outbounds.push_back(std::move(o));
    Json direct = Json::object();
    direct["type"] = "direct";
    direct["tag"] = "direct";
    // Names dialled directly are resolved outside the tunnel; without this the default resolver,
    // which goes through the proxy, would be used.
    direct["domain_resolver"] = "dns-direct";
    outbounds.push_back(std::move(direct));

    Json log = Json::object();
    log["level"] = "info";
    log["timestamp"] = true;

    Json clash = Json::object();
    clash["external_controller"] = "127.0.0.1:" + std::to_string(clashPort);
    // Without a secret any local process could read and steer the running core.
    if (!clashSecret.isEmpty()) clash["secret"] = utf8(clashSecret);
    Json experimental = Json::object();
    experimental["clash_api"] = std::move(clash);

    Json tun = Json::object();
    tun["type"] = "tun";
    tun["tag"] = "tun-in";
    tun["interface_name"] = "tovar-tun";
    tun["address"] = Json::array({"172.19.0.1/30"});
    tun["mtu"] = 1500;
    tun["auto_route"] = true;
    tun["strict_route"] = true;
    // The kernel's own stack: the core is built without the userspace one.
    tun["stack"] = "system";

    Json doc = Json::object();
    doc["log"] = std::move(log);
    doc["dns"] = buildDns(isKorea, split);
    doc["experimental"] = std::move(experimental);
    doc["inbounds"] = Json::array({std::move(tun)});
    doc["outbounds"] = std::move(outbounds);
    doc["route"] = route(split, prx, server);
    return doc;
}

Json SingBoxConfigBuilder::buildDns(bool isKorea, const SplitTunnelConfig& split) const {
    Json servers = Json::array();
    // Both branches use the same two tags and go through the proxy, so the references to
    // "dns-remote" elsewhere hold in either case. Only the transport differs: plain UDP or DNS
    // over HTTPS.
    if (isKorea) {
        servers.push_back(dnsServer("udp", "dns-remote", "1.1.1.1", "proxy"));
        servers.push_back(dnsServer("udp", "dns-remote-alt", "8.8.8.8", "proxy"));
    } else {
        servers.push_back(dohServer("dns-remote", "1.1.1.1", settings::kDoh1111Name));
        servers.push_back(dohServer("dns-remote-alt", "8.8.8.8", settings::kDoh8888Name));
    }
    servers.push_back(dnsServer("udp", "dns-direct", "223.5.5.5", "direct"));

    QStringList suffixes{QStringLiteral(".cn"), QStringLiteral(".com.cn"), QStringLiteral(".net.cn"),
                         QStringLiteral(".org.cn"), QStringLiteral("cn")};
    // Bypassed domains are resolved by the direct server because their connections also leave
    // directly. The built-in suffixes keep this list from ever being empty.
    suffixes += split.bypassDomains;
    Json rule = Json::object();
    rule["domain_suffix"] = stringArray(clean(suffixes));
    rule["server"] = "dns-direct";

    Json dns = Json::object();
    dns["servers"] = std::move(servers);
    dns["rules"] = Json::array({std::move(rule)});
    dns["final"] = "dns-remote";
    // The tun inbound has only an IPv4 address, so IPv6 answers would not fit it.
    dns["strategy"] = "ipv4_only";
    // Lets a connection that carries only an IP address be matched to the name looked up earlier,
    // which the domain rules depend on.
    dns["reverse_mapping"] = true;
    return dns;
}

// Rules are tried from top to bottom and the first one that routes or rejects decides, so their
// order is part of the behaviour. Sniffing does not decide; it adds what it learns and matching
// goes on.
Json SingBoxConfigBuilder::route(const SplitTunnelConfig& split, bool prx, const VpnServer& server) const {
    Json rules = Json::array();
    // Six fixed rules, one for AiExit, one for bypassed domains and up to two for selected apps
    // make ten.
    rules.get_ref<Json::array_t&>().reserve(10);
    {
        Json r = Json::object();
        r["action"] = "hijack-dns";
        r["protocol"] = "dns";
        rules.push_back(std::move(r));
    }
    {
        Json r = Json::object();
        r["action"] = "hijack-dns";
        r["port"] = 53;
        rules.push_back(std::move(r));
    }
    {
        Json r = Json::object();
        r["ip_is_private"] = true;
        rules.push_back(routeTo(std::move(r), "direct"));
    }
    {
        Json r = Json::object();
        r["ip_cidr"] = Json::array({"10.8.0.0/24"});
        rules.push_back(routeTo(std::move(r), "direct"));
    }
    {
        // UDP 443 carries QUIC; once refused, clients normally fall back to TCP. Standing above
        // the domain and app rules, this also covers traffic they would send directly, but private
        // addresses were already routed.
        Json r = Json::object();
        r["network"] = "udp";
        r["port"] = 443;
        r["action"] = "reject";
        rules.push_back(std::move(r));
    }
    {
        // Reads the host name from the first bytes of a connection, so it must come before the
        // rules that match domains.
        Json r = Json::object();
        r["action"] = "sniff";
        r["sniffer"] = Json::array({"tls", "http", "quic", "dns"});
        r["timeout"] = "2s";
        rules.push_back(std::move(r));
    }
    if (prx && AiExit::hasExitFor(server.address)) rules.push_back(AiExit::routeRule());

    // The stored list goes in as it is, except for empty entries: the core refuses
    // "" in a list, and a rule left with an empty list would match everything.
    QStringList bypass;
    for (const auto& d : split.bypassDomains)
        if (!d.isEmpty()) bypass << d;
    if (!bypass.isEmpty()) {
        Json r = Json::object();
        r["domain_suffix"] = stringArray(bypass);
        rules.push_back(routeTo(std::move(r), "direct"));
    }
    // App rules come last, so a bypassed domain goes direct even when an app selected in allowOnly
    // mode opens it.
    for (auto& r : selectionRules(split)) rules.push_back(std::move(r));

    Json route = Json::object();
    // With auto_route the system's traffic enters the tun, so the core's own connections must be
    // bound to the real network interface or they would loop back in.
    route["auto_detect_interface"] = true;
    route["rules"] = std::move(rules);
    // Takes whatever no rule matched, and is the opposite of the outbound selectionRules uses. In
    // allowOnly mode the selected apps go to "proxy" and the rest to "direct".
    route["final"] = split.mode == SplitTunnelMode::allowOnly ? "direct" : "proxy";
    route["default_domain_resolver"] = "dns-remote";
    return route;
}

// Packages and processes get separate rules because different fields within one rule must all
// match, whereas either one should be enough here. An empty list yields no rule, and mode all
// ignores both lists.
Json SingBoxConfigBuilder::selectionRules(const SplitTunnelConfig& split) const {
    Json rules = Json::array();
    if (split.mode == SplitTunnelMode::all) return rules;
    const char* outbound = split.mode == SplitTunnelMode::allowOnly ? "proxy" : "direct";
    const QStringList packages = clean(split.packages);
    if (!packages.isEmpty()) {
        Json r = Json::object();
        r["package_name"] = stringArray(packages);
        rules.push_back(routeTo(std::move(r), outbound));
    }
    const QStringList processes = processVariants(split.processes);
    if (!processes.isEmpty()) {
        Json r = Json::object();
        r["process_name"] = stringArray(processes);
        rules.push_back(routeTo(std::move(r), outbound));
    }
    return rules;
}

Json SingBoxConfigBuilder::proxyOutbound(const VpnServer& server) const {
    switch (server.protocol) {
    case ServerProtocol::vless: return vless(server);
    case ServerProtocol::hysteria2: return hysteria2(server);
    case ServerProtocol::ikev2:
        throw UnsupportedServerException(label(server.protocol) +
                                         QStringLiteral(" 서버는 이 빌드의 PRX 엔진으로 연결할 수 없습니다. ") +
                                         QStringLiteral("IKEv2 엔진을 이 기기에서 시작하지 못했습니다."));
    case ServerProtocol::openvpn:
        throw UnsupportedServerException(label(server.protocol) +
                                         QStringLiteral(" 서버는 이 빌드의 PRX 엔진으로 연결할 수 없습니다. ") +
                                         QStringLiteral("WIDE(OpenVPN) 엔진을 이 기기에서 시작하지 못했습니다."));
    // Leaves the switch for the throw below, which also catches a value outside the enum.
    case ServerProtocol::unknown: break;
    }
    throw UnsupportedServerException(label(ServerProtocol::unknown) +
                                     QStringLiteral(" 서버는 이 빌드의 PRX 엔진으로 연결할 수 없습니다. ") +
                                     QStringLiteral("알 수 없는 프로토콜입니다."));
}

Json SingBoxConfigBuilder::vless(const VpnServer& server) const {
    const QString uuid = server.clientUuid.value_or(QString()).trimmed();
    if (uuid.isEmpty()) throw UnsupportedServerException(QStringLiteral("VLESS UUID가 없습니다."));
    // One flag controls both the reality block and the flow, so neither is written without the
    // other.
    const bool reality = nonEmpty(server.realityPublicKey);

    Json tls = Json::object();
    tls["enabled"] = true;
    if (nonEmpty(server.realitySni)) tls["server_name"] = utf8(*server.realitySni);
    // The core's reality client requires uTLS, so this block must stay whenever reality is used.
    Json utls = Json::object();
    utls["enabled"] = true;
    utls["fingerprint"] = "chrome";
    tls["utls"] = std::move(utls);
    if (reality) {
        Json r = Json::object();
        r["enabled"] = true;
        r["public_key"] = utf8(*server.realityPublicKey);
        r["short_id"] = utf8(server.realityShortId.value_or(QString()));
        tls["reality"] = std::move(r);
    }

    Json o = Json::object();
    o["type"] = "vless";
    o["tag"] = "proxy";
    o["server"] = utf8(server.address);
    o["server_port"] = server.port;
    o["uuid"] = utf8(uuid);
    if (reality) o["flow"] = "xtls-rprx-vision";
    o["tls"] = std::move(tls);
    // A host name must not be resolved through the tunnel it is about to open.
    if (!isIpLiteral(server.address)) o["domain_resolver"] = "dns-direct";
    return o;
}

Json SingBoxConfigBuilder::hysteria2(const VpnServer& server) const {
    // This protocol takes its password from the clientUuid field; a missing or blank value is
    // refused before anything is built.
    const QString password = server.clientUuid.value_or(QString()).trimmed();
    if (password.isEmpty()) throw UnsupportedServerException(QStringLiteral("HY2 인증 값이 없습니다."));

    Json tls = Json::object();
    tls["enabled"] = true;
    // Falls back to the address, whereas vless leaves the name out when no SNI is given.
    tls["server_name"] = utf8(nonEmpty(server.realitySni) ? *server.realitySni : server.address);
    // A certificate from the service pins the server; without one nothing can be checked.
    if (nonEmpty(server.certPem)) {
        tls["insecure"] = false;
        tls["certificate"] = utf8(*server.certPem);
    } else {
        tls["insecure"] = true;
    }

    Json o = Json::object();
    o["type"] = "hysteria2";
    o["tag"] = "proxy";
    o["server"] = utf8(server.address);
    o["server_port"] = server.port;
    o["password"] = utf8(password);
    o["tls"] = std::move(tls);
    // Otherwise the default resolver would apply, and its queries travel through this very
    // outbound.
    if (!isIpLiteral(server.address)) o["domain_resolver"] = "dns-direct";
    return o;
}

// Tries the fixed range in order, then any free port. If 19090 is taken and 19091 is free, 19091
// is published to the probe and returned. The test listener is closed again so that the core can
// bind the port itself.
QCoro::Task<int> SingBoxConfigBuilder::reserveClashPort() {
    auto tryBind = [](quint16 port) -> std::optional<int> {
        QTcpServer server;
        server.setListenBacklogSize(0);
        if (!server.listen(QHostAddress(QHostAddress::LocalHost), port)) return std::nullopt;
        const int bound = server.serverPort();
        server.close();
        return bound;
    };
    for (int port = kFirstClashPort; port <= kLastClashPort; ++port) {
        if (auto p = tryBind(static_cast<quint16>(port))) {
            TunnelSideProbe::setActivePort(*p);
            co_return *p;
        }
    }
    // Port 0 lets the system choose, which is why tryBind returns the port actually bound and not
    // its argument.
    auto p = tryBind(0);
    if (!p || *p <= 0) throw ClashPortException("로컬 제어 포트를 확보하지 못했습니다.");
    TunnelSideProbe::setActivePort(*p);
    co_return *p;
}

}  // namespace tovar
