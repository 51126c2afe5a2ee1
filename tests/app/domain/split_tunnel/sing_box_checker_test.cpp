/*
 * Runs documents made by the sing-box configuration builder through a checker, from both sides.
 * Every server and split combination in the first table must come out without errors, and each
 * entry of the second table damages one valid document and must draw a particular complaint. The
 * damage is written as JSON Patch, with paths that point into the builder's output by index, so
 * the tables depend on the order in which the builder emits outbounds, DNS servers and rules. A
 * last test checks the platform switch.
 */
#include "domain/ai_exit/ai_exit.h"
#include "domain/engine/tunnel_side_probe.h"
#include "domain/split_tunnel/sing_box_config.h"
#include "support/sing_box_checker.h"
#include "support/sing_box_checker_fixtures.h"
#include "support/test_registry.h"

using namespace tovar;
using namespace tovar::test;

Q_DECLARE_METATYPE(tovar::VpnServer)
Q_DECLARE_METATYPE(tovar::SplitTunnelConfig)

namespace {
// The document puts the protocol-based DNS hijack ahead of sniffing; the core
// accepts it and the port-53 rule does the work.
const QStringList kKnownDeadRules{QStringLiteral("route.rules[0]: \"protocol\" before the sniff rule never matches")};

// A VLESS Reality server on an IP address, with every kind of route rule.
Json baseDocument() {
    // The patches below address this result by position, for instance outbound 0 as the proxy, 3
    // as the group, 4 as direct and rule 5 as the sniff rule. If the builder's order or this split
    // changes, those paths have to be adjusted with it.
    return SingBoxConfigBuilder().build(
        19090, false, realityServer(),
        splitOf(SplitTunnelMode::exclude, {QStringLiteral("com.a")}, {QStringLiteral("QQ")}, {QStringLiteral("qq.com")}));
}
}  // namespace

class SingBoxCheckerTest : public test::TestCase {
    Q_OBJECT
private slots:
    // Qt Test calls this once after the last test here. The secret is set through a static call
    // and is not tied to a probe object, so it is cleared for whatever runs next in the process.
    void cleanupTestCase() { TunnelSideProbe::setActiveSecret(QString()); }

    void everyVariantPasses_data() {
        QTest::addColumn<VpnServer>("server");
        QTest::addColumn<SplitTunnelConfig>("split");
        // The second entry equals the first apart from its spaces, as in the bypass list below, so
        // the variants also cover lists with repeats and untrimmed text.
        const QStringList apps{QStringLiteral("com.tencent.mm"), QStringLiteral(" com.tencent.mm ")};
        const QStringList procs{QStringLiteral("WeChat"), QStringLiteral("curl")};
        const QStringList bypass{QStringLiteral("naver.com"), QStringLiteral(" naver.com "), QStringLiteral("kakao.com")};
        VpnServer plainVless = realityServer(QStringLiteral("KR"));
        // With all three Reality fields unset, the same VLESS server stands for the plain case.
        plainVless.realityPublicKey.reset();
        plainVless.realityShortId.reset();
        plainVless.realitySni.reset();
        VpnServer pinnedHy2 = hy2Server(QStringLiteral("kr"));
        pinnedHy2.realitySni = QStringLiteral("hk8.example.net");
        pinnedHy2.certPem = QStringLiteral("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");

        QTest::newRow("vless reality, abroad, all") << realityServer() << SplitTunnelConfig{};
        QTest::newRow("vless without reality, korea, all") << plainVless << SplitTunnelConfig{};
        QTest::newRow("vless on a host name, exclude with bypass")
            << realityServer(QStringLiteral("JP"), QStringLiteral("jp1.example.net"))
            << splitOf(SplitTunnelMode::exclude, apps, procs, bypass);
        QTest::newRow("hy2 without sni, allowOnly apps") << hy2Server() << splitOf(SplitTunnelMode::allowOnly, apps);
        QTest::newRow("hy2 with sni and certificate, korea, allowOnly processes")
            << pinnedHy2 << splitOf(SplitTunnelMode::allowOnly, {}, procs);
        QTest::newRow("hy2 on a host name, exclude")
            << hy2Server(QStringLiteral("US"), QStringLiteral("us2.example.net"))
            << splitOf(SplitTunnelMode::exclude, apps, {}, bypass);
        QTest::newRow("all with bypass domains") << realityServer() << splitOf(SplitTunnelMode::all, {}, {}, bypass);
        // Here the server has the same address as an exit node that the document may also use, and
        // the result must still have no loops or missing tags.
        QTest::newRow("server is the alder exit node")
            << realityServer(QStringLiteral("SG"), AiExit::alder().address) << SplitTunnelConfig{};
        QTest::newRow("server is the brae01 exit node")
            << hy2Server(QStringLiteral("SG"), AiExit::brae01().address) << splitOf(SplitTunnelMode::all, {}, {}, bypass);
    }
    void everyVariantPasses() {
        QFETCH(VpnServer, server);
        QFETCH(SplitTunnelConfig, split);
        const Json d = SingBoxConfigBuilder().build(19091, SingBoxConfigBuilder::isKorea(server), server, split);
        const SingBoxCheckReport r = checkSingBoxDocument(d);
        QCOMPARE(r.errors, QStringList{});
        // The whole list is compared, so the test fails when a new unreachable rule appears and
        // also when the known one goes away.
        QCOMPARE(r.deadRules, kKnownDeadRules);
    }

    // Each entry gives a name, a JSON Patch and a piece of the expected error. The piece only has
    // to occur in one of the messages, as a single change can cause several.
    void rejectsEverySingleMistake_data() {
        QTest::addColumn<QString>("patch");
        QTest::addColumn<QString>("expected");
        auto row = [](const char* name, const char* patch, const char* expected) {
            QTest::newRow(name) << QString::fromUtf8(patch) << QString::fromUtf8(expected);
        };
        // The resolver setting is what keeps the direct outbound from being empty. Without it, a
        // DNS server that detours there is refused.
        row("empty direct as DNS detour", R"([{"op":"remove","path":"/outbounds/4/domain_resolver"}])",
            "detour to an empty direct outbound");
        // A move removes first and inserts second, so the old rule 6 slides to 5 and the sniff
        // rule lands behind it. A domain condition has no name to compare until sniffing has found
        // one.
        row("sniff after a domain rule", R"([{"op":"move","from":"/route/rules/5","path":"/route/rules/6"}])",
            "\"domain_suffix\" before the sniff rule never matches");
        row("inet4_address", R"([{"op":"add","path":"/inbounds/0/inet4_address","value":["172.19.0.1/30"]}])",
            "removed key \"inet4_address\"");
        row("gso", R"([{"op":"add","path":"/inbounds/0/gso","value":true}])", "removed key \"gso\"");
        row("unknown key", R"([{"op":"add","path":"/route/rules/2/outbund","value":"direct"}])", "unknown key \"outbund\"");
        row("empty package_name", R"([{"op":"replace","path":"/route/rules/8/package_name","value":[]}])", "empty list");
        row("reality without uTLS", R"([{"op":"remove","path":"/outbounds/0/tls/utls"}])", "reality without uTLS");
        row("empty text in a list", R"([{"op":"replace","path":"/route/rules/7/domain_suffix/0","value":""}])",
            "empty text in a list");
        row("legacy DNS address", R"([{"op":"add","path":"/dns/servers/2/address","value":"udp://223.5.5.5"}])",
            "legacy key \"address\"");
        // The key is legacy only inside a DNS server entry; the strategy of the dns block itself
        // stays valid, as a later row relies on.
        row("per-server strategy", R"([{"op":"add","path":"/dns/servers/0/strategy","value":"ipv4_only"}])",
            "legacy key \"strategy\"");
        row("https resolver without tls", R"([{"op":"remove","path":"/dns/servers/0/tls"}])", "https without tls");
        // A resolver given by name would itself need a resolver before it could be reached.
        row("resolver by name", R"([{"op":"replace","path":"/dns/servers/2/server","value":"dns.alidns.com"}])",
            "server is not an IP address");
        row("unknown DNS type", R"([{"op":"replace","path":"/dns/servers/2/type","value":"udp4"}])",
            "unknown transport type udp4");
        row("duplicate DNS tag", R"([{"op":"replace","path":"/dns/servers/1/tag","value":"dns-remote"}])",
            "duplicate tag dns-remote");
        row("dns.final missing", R"([{"op":"replace","path":"/dns/final","value":"dns-x"}])", "no DNS server dns-x");
        row("DNS rule server missing", R"([{"op":"replace","path":"/dns/rules/0/server","value":"dns-cn"}])",
            "no DNS server dns-cn");
        row("default resolver missing", R"([{"op":"replace","path":"/route/default_domain_resolver","value":"x"}])",
            "no DNS server x");
        row("bad strategy", R"([{"op":"replace","path":"/dns/strategy","value":"ipv4"}])", "not a strategy");
        row("controller off loopback",
            R"([{"op":"replace","path":"/experimental/clash_api/external_controller","value":"0.0.0.0:19090"}])",
            "not 127.0.0.1:<port>");
        row("old clash cache key", R"([{"op":"add","path":"/experimental/clash_api/store_selected","value":true}])",
            "unknown key \"store_selected\"");
        row("tun without address", R"([{"op":"remove","path":"/inbounds/0/address"}])", "address must be a non-empty list");
        row("tun address without prefix", R"([{"op":"replace","path":"/inbounds/0/address/0","value":"172.19.0.1"}])",
            "address entry is not a CIDR");
        row("unknown stack", R"([{"op":"replace","path":"/inbounds/0/stack","value":"lwip"}])", "unknown stack");
        // Unlike lwip above, gvisor is a stack the checker knows, but it is refused for this
        // build, so the two give different messages.
        row("userspace stack", R"([{"op":"replace","path":"/inbounds/0/stack","value":"gvisor"}])", "stack not in this build");
        // The name has 18 characters. Linux allows 15 plus the terminating zero.
        row("interface name too long",
            R"([{"op":"replace","path":"/inbounds/0/interface_name","value":"tovar-tunnel-main0"}])",
            "interface name longer than 15 characters");
        row("duplicate outbound tag", R"([{"op":"replace","path":"/outbounds/1/tag","value":"direct"}])",
            "duplicate tag direct");
        row("missing detour", R"([{"op":"replace","path":"/outbounds/1/detour","value":"proxy2"}])",
            "dependency[proxy2] not found");
        // ai-exit-alder already leaves through the proxy, so sending the proxy through it closes a
        // circle in which neither could connect first.
        row("detour loop", R"([{"op":"add","path":"/outbounds/0/detour","value":"ai-exit-alder"}])",
            "circular outbound dependency");
        row("direct with a detour", R"([{"op":"add","path":"/outbounds/4/detour","value":"proxy"}])",
            "direct outbound with a detour");
        row("rule to a missing outbound", R"([{"op":"replace","path":"/route/rules/8/outbound","value":"bypass"}])",
            "unknown outbound bypass");
        row("route.final missing", R"([{"op":"replace","path":"/route/final","value":"block"}])", "route.final: no such outbound");
        row("bad uuid", R"([{"op":"replace","path":"/outbounds/0/uuid","value":"not-a-uuid"}])", "bad uuid");
        row("unknown flow", R"([{"op":"replace","path":"/outbounds/0/flow","value":"xtls-rprx-direct"}])", "unknown flow");
        row("short public key", R"([{"op":"replace","path":"/outbounds/0/tls/reality/public_key","value":"abc"}])",
            "bad reality public_key");
        // Three hex digits are one and a half bytes, and a short id has to be whole bytes.
        row("odd short id", R"([{"op":"replace","path":"/outbounds/0/tls/reality/short_id","value":"abc"}])",
            "bad reality short_id");
        row("port zero", R"([{"op":"replace","path":"/outbounds/0/server_port","value":0}])", "server_port out of range");
        // Five operations make outbound 0 a Hysteria2 one: the VLESS-only uuid and flow go and a
        // password comes in, so that the disabled TLS is the mistake left to find. The adjacent
        // raw strings join into a single patch.
        row("hysteria2 without TLS",
            R"([{"op":"replace","path":"/outbounds/0/type","value":"hysteria2"},{"op":"remove","path":"/outbounds/0/flow"},)"
            R"({"op":"remove","path":"/outbounds/0/uuid"},{"op":"add","path":"/outbounds/0/password","value":"p"},)"
            R"({"op":"replace","path":"/outbounds/0/tls","value":{"enabled":false}}])",
            "TLS required");
        // The largest 16-bit value is 65535, so 70000 does not fit.
        row("tolerance above 16 bits", R"([{"op":"replace","path":"/outbounds/3/tolerance","value":70000}])",
            "tolerance out of range");
        row("interval above idle time-out", R"([{"op":"replace","path":"/outbounds/3/interval","value":"45m"}])",
            "interval above idle_timeout");
        row("group without members", R"([{"op":"replace","path":"/outbounds/3/outbounds","value":[]}])", "no members");
        // Durations are number and unit written together, such as 2s or 45m.
        row("duration in words", R"([{"op":"replace","path":"/route/rules/5/timeout","value":"2 seconds"}])",
            "not a duration text");
        row("unknown action", R"([{"op":"replace","path":"/route/rules/4/action","value":"block"}])", "unknown action block");
        row("route without outbound", R"([{"op":"remove","path":"/route/rules/2/outbound"}])", "route without an outbound");
        // This was the rule's only condition. Without it, the rule would catch all traffic that
        // reaches it and cut off the rules behind it.
        row("rule without condition", R"([{"op":"remove","path":"/route/rules/2/ip_is_private"}])",
            "rule without a condition matches everything");
        row("unknown sniffer", R"([{"op":"replace","path":"/route/rules/5/sniffer/0","value":"tls13"}])", "unknown sniffer");
        // To connect, the proxy needs the address of sg7.example.net, but dns-remote is reached
        // through that same proxy. The base document avoids this by using an IP address.
        row("host name resolved through its own tunnel",
            R"([{"op":"replace","path":"/outbounds/0/server","value":"sg7.example.net"}])",
            "its server name resolves through itself via dns-remote");
    }
    void rejectsEverySingleMistake() {
        QFETCH(QString, patch);
        QFETCH(QString, expected);
        const Json base = baseDocument();
        // The undamaged document must be free of errors first, otherwise a complaint found below
        // might not come from the patch.
        QCOMPARE(checkSingBoxDocument(base).errors, QStringList{});
        const Json ops = parseJson(patch);
        // Bad JSON comes back as a discarded value, so a typing error in a patch shows up here and
        // not as a missing complaint.
        QVERIFY(!ops.is_discarded());
        // patch() returns a changed copy and throws when a path does not exist, so a stale index
        // may surface as an exception.
        const Json mutated = base.patch(ops);
        const QStringList errors = checkSingBoxDocument(mutated).errors;
        QVERIFY2(!errors.filter(expected).isEmpty(), qPrintable(errors.join(QStringLiteral("\n"))));
    }

    // The macOS tunnel would refuse this name; on Linux it is fine.
    void tunNameIsLinuxOnly() {
        // The same document passes with default options, so comparing the full list shows that the
        // tun name is the one thing the macOS switch objects to.
        const QStringList errors = checkSingBoxDocument(baseDocument(), {.macos = true}).errors;
        QCOMPARE(errors, QStringList{QStringLiteral("inbounds[0]: bad tun name")});
    }
};

TOVAR_TEST(SingBoxCheckerTest)
#include "sing_box_checker_test.moc"
