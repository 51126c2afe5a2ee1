/*
 * Puts the rule script that NetGuard generates in front of real packets and compares, probe by
 * probe, how many left by lan0 and by tun0. Each test fills a NetGuard::Rules and a table of
 * cases. check() gathers the sends into one JSON array, probe() hands script and array to a Python
 * process and parses what it prints, and check() pairs results with cases by position. init() runs
 * ahead of each test and skips it when root or a tool is missing.
 */
#include "support/test_registry.h"
#include "tunneld/net_guard.h"

#include "common/ipc_frame.h"

#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

using namespace tovar;
using namespace tovar::tunneld;

namespace {
// Gives the reason to skip, or an empty string when the tests can run; init() tells the two apart
// with isEmpty().
QString unavailable() {
    if (::geteuid() != 0) return QStringLiteral("needs root (network namespaces)");
    // A tool counts as missing when neither PATH nor the sbin directories have it. probe() puts
    // the same directories into the child's PATH, so a tool found here can be found there too. The
    // first missing tool ends the search.
    for (const char* tool : {"python3", "nft", "ip", "sysctl"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty() &&
            QStandardPaths::findExecutable(QLatin1String(tool), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty())
            return QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
    return {};
}

// Each probe's packets out by the outside link and by the tunnel, with the table of rules in place.
ipc::Json probe(const NetGuard::Rules& rules, const ipc::Json& probes) {
    QProcess p;
    QStringList env = QProcess::systemEnvironment();
    env << QStringLiteral("PATH=/usr/sbin:/sbin:") + qEnvironmentVariable("PATH");
    p.setEnvironment(env);
    // The helper gets the rules as text and the probes as JSON, both as arguments, so no temporary
    // file is needed. TOVAR_GUARD_PROBE must expand to a string literal for QStringLiteral to take
    // it.
    p.start(QStringLiteral("python3"), {QStringLiteral(TOVAR_GUARD_PROBE), QString::fromLatin1(NetGuard(QStringLiteral("probe")).script(rules)),
                                        QString::fromStdString(probes.dump())});
    // waitForFinished() is also false when python3 could not be started. The null value returned
    // then is no array, so check() fails on it.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        qWarning("probe: %s", p.readAllStandardError().constData());
        return nullptr;
    }
    // With exceptions off, output that is not JSON gives a discarded value, which check() turns
    // away as no array.
    return ipc::Json::parse(p.readAllStandardOutput().toStdString(), nullptr, false);
}

// One probe: where it goes and how many packets must leave by lan0 / tun0.
struct Case {
    const char* name;
    ipc::Json send;
    // Exact counts, not minimums: 0, 1 means one packet by the tunnel and none outside, and 0, 0
    // means the packet is dropped.
    int lan, tun;
};

// A failed QVERIFY2 leaves this function but not the test that called it, so a second check() in
// the same test still runs.
void check(const NetGuard::Rules& rules, const QList<Case>& cases) {
    ipc::Json sends = ipc::Json::array();
    for (const Case& c : cases) sends.push_back(c.send);
    const ipc::Json got = probe(rules, sends);
    // The size has to match before the loop below uses the case index on the results.
    QVERIFY2(got.is_array() && got.size() == size_t(cases.size()), got.dump().c_str());
    QStringList wrong;
    // Mismatches are collected first, so one run names each case that went wrong. The helper must
    // answer in the order of the sends.
    for (qsizetype i = 0; i < cases.size(); ++i)
        if (got[size_t(i)]["lan0"] != cases[i].lan || got[size_t(i)]["tun0"] != cases[i].tun)
            wrong << QStringLiteral("%1: %2").arg(QLatin1String(cases[i].name), QString::fromStdString(got[size_t(i)].dump()));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}
}  // namespace

// The guard's table with real packets: a machine with an outside link and a tunnel, and a container it forwards for.
class GuardRulesTest : public test::TestCase {
    Q_OBJECT

private slots:
    void init() {
        const QString why = unavailable();
        if (!why.isEmpty()) QSKIP(qPrintable(why));
    }

    // A full tunnel with its own resolvers: no IPv6 and no DNS around it, link-local scope only, forwarded alike.
    void theLeakGuardHoldsForLocalAndForwardedTraffic() {
        NetGuard::Rules r;
        r.tunnel = QStringLiteral("tun0");
        // The full block is not asked for here, so plain IPv4 is still expected outside (1, 0)
        // while DNS and global IPv6 are not.
        r.blockIpv6 = r.blockDns = true;
        // The multicast rows come in pairs that differ in scope: in an IPv6 group the scope digit
        // 2 means the link and e means global, so the first passes and the second is dropped. Port
        // 5353 on the link-local IPv4 group passes although blockDns is set.
        check(r, {
                     {"dns by the tunnel", {{"dst", "10.9.0.5"}, {"port", 53}}, 0, 1},
                     {"dns around it", {{"dst", "192.0.2.53"}, {"port", 53}}, 0, 0},
                     {"dns over tls around it", {{"dst", "192.0.2.53"}, {"port", 853}, {"proto", "tcp"}}, 0, 0},
                     {"other ipv4", {{"dst", "198.51.100.9"}, {"port", 9}}, 1, 0},
                     {"global ipv6", {{"dst", "2001:db8::1"}, {"port", 9}}, 0, 0},
                     {"link-local ipv6 multicast", {{"dst", "ff02::1"}, {"port", 9}, {"via", "lan0"}}, 1, 0},
                     {"global ipv6 multicast", {{"dst", "ff0e::1"}, {"port", 9}, {"via", "lan0"}}, 0, 0},
                     {"link-local ipv4 multicast", {{"dst", "224.0.0.251"}, {"port", 5353}, {"via", "lan0"}}, 1, 0},
                     {"routed ipv4 multicast", {{"dst", "239.1.2.3"}, {"port", 9}, {"via", "lan0"}}, 0, 0},
                     {"forwarded ipv6", {{"dst", "2001:db8::1"}, {"port", 9}, {"forwarded", true}}, 0, 0},
                     {"forwarded dns", {{"dst", "192.0.2.53"}, {"port", 53}, {"forwarded", true}}, 0, 0},
                     {"forwarded by the tunnel", {{"dst", "10.9.0.5"}, {"port", 53}, {"forwarded", true}}, 0, 1},
                 });
    }

    // The block: out only by the tunnel and to the endpoints it names; forwarded traffic only by the tunnel.
    void theBlockLetsOutOnlyWhatItNames() {
        NetGuard::Rules r;
        r.tunnel = QStringLiteral("tun0");
        // Neither blockIpv6 nor blockDns is set in this test, so the IPv6 and "another resolver"
        // rows rest on the block alone.
        r.block = true;
        // Address, protocol and port must all match: the first server passes on 1194 and is
        // dropped on 1195. These openings are for the machine's own packets; the same server on
        // 1194 is dropped when the probe is forwarded.
        r.servers = {{"192.0.2.10", "udp", 1194}, {"192.0.2.20", "tcp", 443}, {"192.0.2.53", "udp", 53}};
        check(r, {
                     {"the vpn server", {{"dst", "192.0.2.10"}, {"port", 1194}}, 1, 0},
                     {"the vpn server elsewhere", {{"dst", "192.0.2.10"}, {"port", 1195}}, 0, 0},
                     {"the service", {{"dst", "192.0.2.20"}, {"port", 443}, {"proto", "tcp"}}, 1, 0},
                     {"the service elsewhere", {{"dst", "192.0.2.20"}, {"port", 444}, {"proto", "tcp"}}, 0, 0},
                     {"the resolver", {{"dst", "192.0.2.53"}, {"port", 53}}, 1, 0},
                     {"another resolver", {{"dst", "192.0.2.54"}, {"port", 53}}, 0, 0},
                     {"anything else", {{"dst", "198.51.100.9"}, {"port", 9}}, 0, 0},
                     {"ipv6", {{"dst", "2001:db8::1"}, {"port", 9}}, 0, 0},
                     {"by the tunnel", {{"dst", "10.9.0.5"}, {"port", 9}}, 0, 1},
                     {"forwarded to the vpn server", {{"dst", "192.0.2.10"}, {"port", 1194}, {"forwarded", true}}, 0, 0},
                     {"forwarded elsewhere", {{"dst", "198.51.100.9"}, {"port", 9}, {"forwarded", true}}, 0, 0},
                     {"forwarded by the tunnel", {{"dst", "10.9.0.5"}, {"port", 9}, {"forwarded", true}}, 0, 1},
                 });
    }

    // Per-app routing: the apps that go around the tunnel (marked under exclude, unmarked under allowOnly) may
    // ask the system's own resolver, and only it, on port 53; the tunnel's apps still may not.
    void theAppsAroundTheTunnelAskOnlyTheSystemsResolver_data() {
        QTest::addColumn<bool>("unmarked");
        QTest::newRow("exclude: the marked apps go around") << false;
        QTest::newRow("allowOnly: the unmarked apps go around") << true;
    }
    void theAppsAroundTheTunnelAskOnlyTheSystemsResolver() {
        QFETCH(bool, unmarked);
        constexpr int kMark = 0x6d690000;
        // Swapping the two marks lets one table serve both modes. With unmarked false, "around"
        // carries kMark and "through" 0; with true it is the reverse.
        const int around = unmarked ? 0 : kMark, through = unmarked ? kMark : 0;
        NetGuard::Rules r;
        r.tunnel = QStringLiteral("tun0");
        r.blockIpv6 = r.blockDns = true;
        r.directResolver = QStringLiteral("192.0.2.53");
        r.directMark = kMark;
        r.directUnmarked = unmarked;
        // The opening is for port 53 over UDP and TCP; port 853 to the same resolver stays shut.
        // The forwarded row sends no mark and still expects 0, 0 in the allowOnly run, so a
        // missing mark must not be enough for forwarded traffic.
        check(r, {
                     {"the system's resolver", {{"dst", "192.0.2.53"}, {"port", 53}, {"mark", around}}, 1, 0},
                     {"the system's resolver over tcp", {{"dst", "192.0.2.53"}, {"port", 53}, {"proto", "tcp"}, {"mark", around}}, 1, 0},
                     {"another resolver", {{"dst", "192.0.2.54"}, {"port", 53}, {"mark", around}}, 0, 0},
                     {"dns over tls", {{"dst", "192.0.2.53"}, {"port", 853}, {"proto", "tcp"}, {"mark", around}}, 0, 0},
                     {"a tunnel app around the tunnel", {{"dst", "192.0.2.53"}, {"port", 53}, {"mark", through}}, 0, 0},
                     {"a tunnel app by the tunnel", {{"dst", "10.9.0.5"}, {"port", 53}, {"mark", through}}, 0, 1},
                     {"forwarded to the system's resolver", {{"dst", "192.0.2.53"}, {"port", 53}, {"forwarded", true}}, 0, 0},
                 });
        // The block lets nothing of theirs out.
        r.block = true;
        // The rules keep their direct fields and gain only the block, which turns the first row's
        // 1, 0 into 0, 0.
        check(r, {{"the system's resolver under the block", {{"dst", "192.0.2.53"}, {"port", 53}, {"mark", around}}, 0, 0}});
    }
};

// The moc output is included after the class because Q_OBJECT stands in a .cpp file.
TOVAR_TEST(GuardRulesTest)
#include "guard_rules_test.moc"
