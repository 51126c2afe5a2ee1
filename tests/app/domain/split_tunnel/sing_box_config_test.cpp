/*
 * Builds sing-box documents from a server and split tunnel settings and compares them with the
 * exact JSON text, rule order and error messages expected. Most tests go through doc(), which
 * fixes the port and the secret so that the output can be repeated. Tests of refused servers, of
 * the secret and of the control port call build() or reserveClashPort() instead, because what
 * these leave in TunnelSideProbe is part of the check. That probe state is shared by the whole
 * process, so cleanup() resets it between tests. The port tests bind real loopback ports and skip
 * when someone else holds them.
 */
#include "build_settings.h"
#include "core/async.h"
#include "domain/ai_exit/ai_exit.h"
#include "domain/engine/tunnel_side_probe.h"
#include "domain/split_tunnel/sing_box_config.h"
#include "support/sing_box_checker_fixtures.h"
#include "support/test_registry.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include <memory>

#include <sched.h>
#include <unistd.h>

using namespace tovar;
using namespace tovar::test;

namespace {
const SingBoxConfigBuilder builder;
// Has the form a generated secret must have, 32 lowercase hex digits. wholeDocumentInItsOrder
// spells the same value out in its expected text, so the two must change together.
const QString kSecret = QStringLiteral("0123456789abcdef0123456789abcdef");

// Hands the secret in rather than letting the builder draw one, so equal input gives equal text.
// The port is also written out in the expected whole document. The korea flag is separate from the
// server: a server with a Korean region does not switch the DNS form here.
Json doc(const VpnServer& s, const SplitTunnelConfig& split = {}, bool korea = false) {
    return builder.buildWithSecret(19090, korea, s, split, kSecret);
}
// Tests compare dumped text rather than Json values, which makes key order part of the check:
// swapping "type" and "tag" in an outbound would fail.
QString text(const Json& j) { return QString::fromStdString(dumpJson(j)); }
// Throws when an entry is not a string, so a wrongly typed list fails the test instead of
// comparing as something else.
QStringList strings(const Json& a) {
    QStringList out;
    for (const auto& e : a) out << fromStd(e.get<std::string>());
    return out;
}
// Keeps the order of the outbounds. That order matters here because many tests take outbounds[0]
// to be the proxy.
QStringList tags(const Json& outbounds) {
    QStringList t;
    for (const auto& o : outbounds) t << fromStd(o["tag"].get<std::string>());
    return t;
}
// The route rules after the sniff rule, each as compact text.
QStringList rulesAfterSniff(const Json& d) {
    // The flag is raised only after the append check, so the sniff rule itself stays out. In the
    // whole document sniff is rule 5 and the result starts with rule 6, the AI suffix rule. A
    // document without a sniff rule gives an empty list. Rules with no "action" are read as having
    // an empty one.
    QStringList out;
    bool after = false;
    for (const auto& r : d["route"]["rules"]) {
        if (after) out << text(r);
        if (r.value("action", "") == "sniff") after = true;
    }
    return out;
}
// The refusal message has two parts: a common sentence that starts with the protocol's label, and
// a second one with the reason for that protocol.
QString expectedUnsupported(const char* label, const char* sentence) {
    return QString::fromUtf8(label) + QStringLiteral(" 서버는 이 빌드의 PRX 엔진으로 연결할 수 없습니다. ") +
           QString::fromUtf8(sentence);
}

// Holds a loopback port for the test's duration; false when someone else has it.
struct PortHolder {
    // Closing the server frees the port while the holder lives on, and the destructor frees it at
    // the end of the test, also when the test returns early through a skip.
    std::unique_ptr<QTcpServer> server = std::make_unique<QTcpServer>();
    // Can be called again after server->close(), which is how a test proves that a port has become
    // free again.
    bool hold(quint16 port) { return server->listen(QHostAddress(QHostAddress::LocalHost), port); }
};
}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once per row. initTestCase runs once before the tests and
// cleanup after each row.
class SingBoxConfigTest : public test::TestCase {
    Q_OBJECT
private slots:
    // Needs root: only then can the process move into a network namespace of its own. A new
    // namespace has its loopback down, so it must be brought up before a port can be bound, and a
    // failure there fails the setup. Without root, or when unshare is refused, the tests run on
    // the machine's own loopback and the port tests may skip.
    void initTestCase() {
        // The control ports are fixed; a loopback of this process's own keeps other runs off them.
        if (::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0)
            QCOMPARE(QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}), 0);
    }
    // Also runs after a row that failed, so a port or secret published by one test cannot decide
    // the outcome of the next.
    void cleanup() {
        TunnelSideProbe::setActivePort(19090);
        TunnelSideProbe::setActiveSecret(QString());
    }

    // Pins the complete text for a Reality server outside Korea with default split settings. Any
    // added, moved or renamed field shows up here first; the other tests look at single parts.
    void wholeDocumentInItsOrder() {
        // The names between @ signs stand for values owned by the settings and the exit nodes.
        // They are filled in below, so changing such a value does not break this test, while a
        // change of structure does.
        QString expected = QStringLiteral(
        R"({"log":{"level":"info","timestamp":true},"dns":{"servers":[{"type":"https","tag":"dns-remote",)"
        R"("server":"1.1.1.1","detour":"proxy","tls":{"enabled":true,"server_name":"@DOH1111@"}},)"
        R"({"type":"https","tag":"dns-remote-alt","server":"8.8.8.8","detour":"proxy","tls":{"enabled":true,)"
        R"("server_name":"@DOH8888@"}},{"type":"udp","tag":"dns-direct","server":"223.5.5.5",)"
        R"("detour":"direct"}],"rules":[{"domain_suffix":[".cn",".com.cn",".net.cn",".org.cn","cn"],)"
        R"("server":"dns-direct"}],"final":"dns-remote","strategy":"ipv4_only","reverse_mapping":true},)"
        R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:19090",)"
        R"("secret":"0123456789abcdef0123456789abcdef"}},"inbounds":[{"type":"tun","tag":"tun-in",)"
        R"("interface_name":"tovar-tun","address":["172.19.0.1/30"],"mtu":1500,"auto_route":true,)"
        R"("strict_route":true,"stack":"system"}],"outbounds":[{"type":"vless","tag":"proxy",)"
        R"("server":"203.0.113.7","server_port":443,"uuid":"11111111-2222-4333-8444-555555555555",)"
        R"("flow":"xtls-rprx-vision","tls":{"enabled":true,"server_name":"www.example.org",)"
        R"("utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,)"
        R"("public_key":"AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde","short_id":"ab12"}}},{"type":"vless",)"
        R"("tag":"ai-exit-alder","server":"@ALDER_ADDRESS@","server_port":443,"uuid":"@ALDER_UUID@",)"
        R"("detour":"proxy","tls":{"enabled":true,"server_name":"@EXIT_SNI@","utls":{"enabled":true,)"
        R"("fingerprint":"chrome"},"reality":{"enabled":true,"public_key":"@ALDER_KEY@",)"
        R"("short_id":"@ALDER_SID@"}}},{"type":"vless","tag":"ai-exit-brae01","server":"@BRAE01_ADDRESS@",)"
        R"("server_port":443,"uuid":"@BRAE01_UUID@","detour":"proxy","tls":{"enabled":true,)"
        R"("server_name":"@EXIT_SNI@","utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,)"
        R"("public_key":"@BRAE01_KEY@","short_id":"@BRAE01_SID@"}}},{"type":"urltest","tag":"ai-exit",)"
        R"("outbounds":["ai-exit-alder","ai-exit-brae01"],"url":"@URL204@","interval":"1m","tolerance":10000},)"
        R"({"type":"direct","tag":"direct","domain_resolver":"dns-direct"}],)"
        R"("route":{"auto_detect_interface":true,"rules":[{"action":"hijack-dns","protocol":"dns"},)"
        R"({"action":"hijack-dns","port":53},{"ip_is_private":true,"action":"route","outbound":"direct"},)"
        R"({"ip_cidr":["10.8.0.0/24"],"action":"route","outbound":"direct"},{"network":"udp","port":443,)"
        R"("action":"reject"},{"action":"sniff","sniffer":["tls","http","quic","dns"],"timeout":"2s"},)"
        R"({"domain_suffix":@AI_SUFFIXES@,"action":"route","outbound":"ai-exit"}],"final":"proxy",)"
        R"("default_domain_resolver":"dns-remote"}})");
        const auto n1 = AiExit::alder(), n2 = AiExit::brae01();
        const QList<std::pair<const char*, QString>> values{
            {"@ALDER_ADDRESS@", n1.address}, {"@ALDER_UUID@", n1.uuid},   {"@ALDER_KEY@", n1.publicKey},
            {"@ALDER_SID@", n1.shortId},     {"@BRAE01_ADDRESS@", n2.address}, {"@BRAE01_UUID@", n2.uuid},
            {"@BRAE01_KEY@", n2.publicKey},  {"@BRAE01_SID@", n2.shortId},
            {"@EXIT_SNI@", QString::fromUtf8(settings::kAiExitRealitySni)},
            {"@URL204@", QString::fromUtf8(settings::kTestUrl204)},
            {"@DOH1111@", QString::fromUtf8(settings::kDoh1111Name)},
            {"@DOH8888@", QString::fromUtf8(settings::kDoh8888Name)}};
        // Replaces each occurrence, which matters for @EXIT_SNI@: it appears once for each of the
        // two exit nodes.
        for (const auto& [k, v] : values) expected.replace(QLatin1String(k), v);
        // This placeholder stands outside quotes in the expected text because a whole JSON array
        // takes its place, dumped the same way as the document.
        Json suffixes = Json::array();
        for (const char* s : settings::kAiDomainSuffixes) suffixes.push_back(s);
        expected.replace(QLatin1String("@AI_SUFFIXES@"), text(suffixes));
        QCOMPARE(text(doc(realityServer())), expected);
    }

    // The region is expected to match after trimming and without regard to case, but only as the
    // whole code: "  KR " counts as Korea, "KOR" does not, and an empty region means abroad.
    void koreanServersResolveOverPlainUdp_data() {
        QTest::addColumn<QString>("region");
        QTest::addColumn<bool>("korea");
        QTest::newRow("kr") << "kr" << true;
        QTest::newRow("spaced KR") << "  KR " << true;
        QTest::newRow("sg") << "sg" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("KOR") << "KOR" << false;
    }
    void koreanServersResolveOverPlainUdp() {
        QFETCH(QString, region);
        QFETCH(bool, korea);
        const VpnServer s = realityServer(region);
        QCOMPARE(SingBoxConfigBuilder::isKorea(s), korea);
        // Asks for the DNS part alone with no bypass domains. The order of the servers is part of
        // the contract: remote, alternative, direct.
        const Json servers = builder.buildDns(SingBoxConfigBuilder::isKorea(s), {})["servers"];
        // For Korea both remote resolvers become plain UDP entries without a "tls" object. They
        // keep the tags and the detour through the proxy, so whatever refers to "dns-remote" works
        // for either form.
        if (korea) {
            QCOMPARE(text(servers[0]), QStringLiteral(R"({"type":"udp","tag":"dns-remote","server":"1.1.1.1","detour":"proxy"})"));
            QCOMPARE(text(servers[1]), QStringLiteral(R"({"type":"udp","tag":"dns-remote-alt","server":"8.8.8.8","detour":"proxy"})"));
        } else {
            QCOMPARE(servers[0]["type"], "https");
            QCOMPARE(fromStd(servers[1]["tls"]["server_name"].get<std::string>()), QString::fromUtf8(settings::kDoh8888Name));
        }
        // The direct resolver does not depend on the region.
        QCOMPARE(text(servers[2]), QStringLiteral(R"({"type":"udp","tag":"dns-direct","server":"223.5.5.5","detour":"direct"})"));
    }

    void vlessWithoutRealityKey() {
        VpnServer s = realityServer();
        // An empty string is set here rather than no value at all. Both must count as having no
        // Reality key.
        s.realityPublicKey = QString();
        s.realitySni.reset();
        const Json proxy = doc(s)["outbounds"][0];
        // The flow belongs to the Reality form of the outbound and has to go together with the
        // key. The TLS object keeps its fingerprint but has neither "reality" nor, with the SNI
        // gone, "server_name".
        QVERIFY(!proxy.contains("flow"));
        QCOMPARE(text(proxy["tls"]), QStringLiteral(R"({"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"}})"));
        s.realityShortId.reset();
        s.realityPublicKey = QStringLiteral("AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde");
        // With a key but no short id, the field is still written, as an empty string.
        QCOMPARE(doc(s)["outbounds"][0]["tls"]["reality"]["short_id"], "");
    }

    void hysteria2Outbound_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("sni");
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("expected");
        // With neither SNI nor certificate, the address doubles as the TLS server name and
        // certificate checking is off.
        QTest::newRow("no sni: the address names the server")
            << "198.51.100.9" << "" << ""
            << R"({"type":"hysteria2","tag":"proxy","server":"198.51.100.9","server_port":8443,"password":"hy2-secret-pass",)"
               R"("tls":{"enabled":true,"server_name":"198.51.100.9","insecure":true}})";
        QTest::newRow("sni")
            << "198.51.100.9" << "cdn.example.net" << ""
            << R"({"type":"hysteria2","tag":"proxy","server":"198.51.100.9","server_port":8443,"password":"hy2-secret-pass",)"
               R"("tls":{"enabled":true,"server_name":"cdn.example.net","insecure":true}})";
        // A pinned certificate turns "insecure" to false and is passed on as it is. The server
        // name still falls back to the address.
        QTest::newRow("pinned certificate")
            << "198.51.100.9" << "" << "PEM"
            << R"({"type":"hysteria2","tag":"proxy","server":"198.51.100.9","server_port":8443,"password":"hy2-secret-pass",)"
               R"("tls":{"enabled":true,"server_name":"198.51.100.9","insecure":false,"certificate":"PEM"}})";
        // The default resolver, dns-remote, is reached through the proxy. Looking up the proxy's
        // own host name there would need the tunnel that is still to be opened, so a host name
        // gets dns-direct.
        QTest::newRow("host name resolves outside the tunnel")
            << "hk8.example.net" << "" << ""
            << R"({"type":"hysteria2","tag":"proxy","server":"hk8.example.net","server_port":8443,"password":"hy2-secret-pass",)"
               R"("tls":{"enabled":true,"server_name":"hk8.example.net","insecure":true},"domain_resolver":"dns-direct"})";
    }
    void hysteria2Outbound() {
        QFETCH(QString, address);
        QFETCH(QString, sni);
        QFETCH(QString, cert);
        QFETCH(QString, expected);
        VpnServer s = hy2Server(QStringLiteral("HK"), address);
        // An empty cell means the field is not touched, rather than set to an empty string.
        if (!sni.isEmpty()) s.realitySni = sni;
        if (!cert.isEmpty()) s.certPem = cert;
        QCOMPARE(text(doc(s)["outbounds"][0]), expected);
    }

    // The same rule as for hysteria2, checked on VLESS. An IPv6 literal is an address too and must
    // not be taken for a host name because it is not dotted digits.
    void onlyHostNameServersGetADirectResolver_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("resolver");
        QTest::newRow("IPv4") << "203.0.113.7" << false;
        QTest::newRow("IPv6") << "2001:db8::7" << false;
        QTest::newRow("host name") << "sg7.example.net" << true;
    }
    void onlyHostNameServersGetADirectResolver() {
        QFETCH(QString, address);
        QFETCH(bool, resolver);
        const Json proxy = doc(realityServer(QStringLiteral("SG"), address))["outbounds"][0];
        QCOMPARE(proxy.contains("domain_resolver"), resolver);
        if (resolver) QCOMPARE(proxy["domain_resolver"], "dns-direct");
    }

    void splitModesBecomeRules_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("packages");
        QTest::addColumn<QStringList>("processes");
        QTest::addColumn<QStringList>("bypass");
        QTest::addColumn<QStringList>("expectedRules");
        QTest::addColumn<QString>("expectedFinal");
        // The AI rule comes first in each row. The core takes the first route rule that matches,
        // so AI domains go to their exit even when a bypass or app rule below would match as well.
        const QString ai = text(AiExit::routeRule());
        // In this mode the app lists are ignored: "com.a" and "QQ" leave no rule, and only the
        // bypass domains do.
        QTest::newRow("all with bypass domains")
            << int(SplitTunnelMode::all) << QStringList{"com.a"} << QStringList{"QQ"} << QStringList{"naver.com"}
            << QStringList{ai, R"({"domain_suffix":["naver.com"],"action":"route","outbound":"direct"})"} << "proxy";
        // Package names are trimmed, blanks dropped and repeats removed: " com.a ", "com.a", "",
        // "com.b" become com.a and com.b. What matches no rule goes direct, as the final outbound
        // shows.
        QTest::newRow("allowOnly with packages")
            << int(SplitTunnelMode::allowOnly) << QStringList{" com.a ", "com.a", "", "com.b"} << QStringList{}
            << QStringList{}
            << QStringList{ai, R"({"package_name":["com.a","com.b"],"action":"route","outbound":"proxy"})"}
            << "direct";
        // Each process name is followed by its lowercase form, and repeats are dropped. "WeChat"
        // gives WeChat and wechat, "curl" gives one entry since it is lowercase already, and the
        // last two names add nothing new.
        QTest::newRow("allowOnly with processes only")
            << int(SplitTunnelMode::allowOnly) << QStringList{} << QStringList{"WeChat", "curl", " WeChat", "wechat"}
            << QStringList{}
            << QStringList{ai, R"({"process_name":["WeChat","wechat","curl"],"action":"route","outbound":"proxy"})"}
            << "direct";
        // Order matters here as well: bypass domains first, then packages, then processes. The
        // final outbound stays the proxy, so only what is listed leaves the tunnel.
        QTest::newRow("exclude goes direct")
            << int(SplitTunnelMode::exclude) << QStringList{"com.a"} << QStringList{"QQ"} << QStringList{"qq.com"}
            << QStringList{ai, R"({"domain_suffix":["qq.com"],"action":"route","outbound":"direct"})",
                           R"({"package_name":["com.a"],"action":"route","outbound":"direct"})",
                           R"({"process_name":["QQ","qq"],"action":"route","outbound":"direct"})"}
            << "proxy";
        // Lists that hold nothing but blanks must leave no rule at all, not a rule with an empty
        // list.
        QTest::newRow("exclude with blank entries only")
            << int(SplitTunnelMode::exclude) << QStringList{" "} << QStringList{"  "} << QStringList{}
            << QStringList{ai} << "proxy";
    }
    void splitModesBecomeRules() {
        QFETCH(int, mode);
        QFETCH(QStringList, packages);
        QFETCH(QStringList, processes);
        QFETCH(QStringList, bypass);
        QFETCH(QStringList, expectedRules);
        QFETCH(QString, expectedFinal);
        // The table carries the mode as an int, which is cast back here. splitOf takes packages,
        // processes and bypass domains in that order.
        const Json d = doc(realityServer(), splitOf(SplitTunnelMode(mode), packages, processes, bypass));
        QCOMPARE(rulesAfterSniff(d), expectedRules);
        QCOMPARE(fromStd(d["route"]["final"].get<std::string>()), expectedFinal);
    }

    // The two users of the bypass list treat it differently. The DNS rule trims, drops repeats and
    // skips what is built in: " qq.com" and "qq.com " become one entry, ".cn" is there already,
    // and baidu.com is appended. The route rule gets the four entries just as they were given.
    void bypassDomainsAreCleanedForDnsOnly() {
        const QStringList bypass{" qq.com", "qq.com ", "baidu.com", ".cn"};
        const Json d = doc(realityServer(), splitOf(SplitTunnelMode::all, {}, {}, bypass));
        QCOMPARE(strings(d["dns"]["rules"][0]["domain_suffix"]),
                 (QStringList{".cn", ".com.cn", ".net.cn", ".org.cn", "cn", "qq.com", "baidu.com"}));
        // Rule 7 is the bypass rule: five fixed rules, then sniff as rule 5 and the AI rule as
        // rule 6.
        QCOMPARE(strings(d["route"]["rules"][7]["domain_suffix"]), bypass);
    }

    // An empty entry would make the core refuse the document, and a rule left
    // with no entries would send everything direct.
    void emptyBypassEntriesNeverReachTheRoute() {
        Json d = doc(realityServer(), splitOf(SplitTunnelMode::all, {}, {}, {QString(), "qq.com"}));
        QCOMPARE(strings(d["route"]["rules"][7]["domain_suffix"]), QStringList{"qq.com"});
        // With the only entry empty there must be no bypass rule, so the AI rule is the only one
        // after sniff.
        d = doc(realityServer(), splitOf(SplitTunnelMode::all, {}, {}, {QString()}));
        QCOMPARE(rulesAfterSniff(d), QStringList{text(AiExit::routeRule())});
    }

    // When the chosen server is itself an exit node, only the other node is used. A single
    // outbound then carries the tag "ai-exit" in place of the group of two, so the route rule
    // stays the same. The blanks around the address check that it is trimmed before it is
    // compared.
    void exitNodeServerLeavesThroughTheOtherNode() {
        const QString alder = QStringLiteral(" ") + AiExit::alder().address + QStringLiteral(" ");
        const Json d = doc(realityServer(QStringLiteral("SG"), alder));
        QCOMPARE(tags(d["outbounds"]), (QStringList{"proxy", "ai-exit", "direct"}));
        QCOMPARE(fromStd(d["outbounds"][1]["server"].get<std::string>()), AiExit::brae01().address);
        // value(0) gives an empty string when the list is empty, so a missing rule fails the
        // comparison instead of reading past the end.
        QCOMPARE(rulesAfterSniff(d).value(0), text(AiExit::routeRule()));
    }

    void unsupportedServers_data() {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QString>("message");
        // The first three rows have a usable uuid, so only the protocol can be the reason for the
        // refusal.
        QTest::newRow("ikev2") << int(ServerProtocol::ikev2) << "u"
                               << expectedUnsupported("IKEv2", "IKEv2 엔진을 이 기기에서 시작하지 못했습니다.");
        QTest::newRow("openvpn") << int(ServerProtocol::openvpn) << "u"
                                 << expectedUnsupported("OpenVPN", "WIDE(OpenVPN) 엔진을 이 기기에서 시작하지 못했습니다.");
        QTest::newRow("unknown") << int(ServerProtocol::unknown) << "u"
                                 << expectedUnsupported("기타", "알 수 없는 프로토콜입니다.");
        QTest::newRow("vless without uuid") << int(ServerProtocol::vless) << "" << "VLESS UUID가 없습니다.";
        QTest::newRow("vless with blank uuid") << int(ServerProtocol::vless) << "   " << "VLESS UUID가 없습니다.";
        // The hysteria2 password travels in the same field as the VLESS uuid, and blanks count as
        // missing for both.
        QTest::newRow("hy2 with blank password") << int(ServerProtocol::hysteria2) << " " << "HY2 인증 값이 없습니다.";
    }
    void unsupportedServers() {
        QFETCH(int, protocol);
        QFETCH(QString, uuid);
        QFETCH(QString, message);
        VpnServer s = realityServer();
        s.protocol = ServerProtocol(protocol);
        if (uuid.isEmpty()) s.clientUuid.reset();
        else s.clientUuid = uuid;
        // Set before the build, so the check at the end can tell an untouched secret from one that
        // was replaced or cleared.
        TunnelSideProbe::setActiveSecret(QStringLiteral("previous"));
        try {
            builder.build(19090, false, s, {});
            QFAIL("the build should have failed");
        } catch (const UnsupportedServerException& e) {
            QCOMPARE(e.message, message);
        }
        // A failed build leaves the running tunnel's secret alone.
        QCOMPARE(TunnelSideProbe::activeSecret(), QStringLiteral("previous"));
    }

    // Each successful build draws a new secret and publishes it to the probe. The probe knows only
    // the latest one, so after a second build the document from the first no longer matches it.
    void everyBuildCarriesAFreshSecretForTheProbe() {
        const Json a = builder.build(19090, false, realityServer(), {});
        const QString first = fromStd(a["experimental"]["clash_api"]["secret"].get<std::string>());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(first).hasMatch());
        QCOMPARE(TunnelSideProbe::activeSecret(), first);
        const Json b = builder.build(19090, false, realityServer(), {});
        const QString second = fromStd(b["experimental"]["clash_api"]["secret"].get<std::string>());
        QVERIFY(second != first);
        QCOMPARE(TunnelSideProbe::activeSecret(), second);
        QCOMPARE(text(b["experimental"]["clash_api"]),
                 QStringLiteral(R"({"external_controller":"127.0.0.1:19090","secret":")") + second + "\"}");
    }

    void reservesTheFirstFreeControlPort() {
        PortHolder p0, p1, p2;
        // All three ports have to be free at the start for the result to mean anything. 19092 is
        // taken as well, only to prove that it can be had, and then given back.
        if (!p0.hold(19090) || !p1.hold(19091)) QSKIP("19090/19091 are in use on this machine");
        if (!p2.hold(19092)) QSKIP("19092 is in use on this machine");
        p2.server->close();
        // 19090 and 19091 are held, so the search has to pass over both and settle on 19092. The
        // probe must learn the same port, since it talks to the core's control address.
        const int port = runSync(SingBoxConfigBuilder::reserveClashPort());
        QCOMPARE(port, 19092);
        QCOMPARE(TunnelSideProbe::activePort(), 19092);
        QCOMPARE(fromStd(builder.build(port, false, realityServer(), {})["experimental"]["clash_api"]["external_controller"]
                             .get<std::string>()),
                 QStringLiteral("127.0.0.1:19092"));
        // The port is free again for the core to bind.
        QVERIFY(p2.hold(19092));
    }

    void fallsBackToASystemPortWhenAllFourAreTaken() {
        PortHolder held[4];
        // Takes 19090 to 19093, the complete set of preferred ports, so that none of them is left
        // to find.
        for (int i = 0; i < 4; ++i)
            if (!held[i].hold(quint16(19090 + i))) QSKIP("a control port is in use on this machine");
        const int port = runSync(SingBoxConfigBuilder::reserveClashPort());
        QVERIFY(port > 0 && port < 65536);
        // The port must lie outside the preferred range. One inside it would mean that a port held
        // by this test was reported as free.
        QVERIFY(port < 19090 || port > 19093);
        QCOMPARE(TunnelSideProbe::activePort(), port);
    }
};

TOVAR_TEST(SingBoxConfigTest)
#include "sing_box_config_test.moc"
