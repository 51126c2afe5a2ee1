/*
 * Turns a set of rules into an nftables script and feeds it to the nft program, so that traffic
 * outside the tunnel can be blocked. Each apply rebuilds the whole table, and clear removes it.
 * Within the chain the first matching accept or drop decides, so the order in which script appends
 * its lines is part of the behaviour.
 */
#include "tunneld/net_guard.h"

#include "tunneld/dns_config.h"

#include <QProcess>
#include <QStandardPaths>

namespace tovar::tunneld {

namespace {
// Returns nft's own exit code, or -1 when nft is missing, does not start, crashes or runs past 5
// s.
int runNft(const QByteArray& script) {
    const QString nft = NetGuard::nftBinary();
    if (nft.isEmpty()) return -1;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(nft, {QStringLiteral("-f"), QStringLiteral("-")});
    if (!p.waitForStarted(3000)) return -1;
    p.write(script);
    // nft reads its script from standard input until end of file; without this close it would wait
    // until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(1000);
        return -1;
    }
    if (p.exitStatus() != QProcess::NormalExit) return -1;
    if (p.exitCode() != 0) qWarning("nft: %s", p.readAll().trimmed().constData());
    return p.exitCode();
}
}  // namespace

QString NetGuard::nftBinary() {
    QString p = QStandardPaths::findExecutable(QStringLiteral("nft"));
    // The search path of a service may lack the sbin folders, so they are tried explicitly.
    if (p.isEmpty()) p = QStandardPaths::findExecutable(QStringLiteral("nft"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return p;
}

QByteArray NetGuard::script(const Rules& r) {
    const QByteArray table = QByteArray("inet ") + kTable;
    // Creating before deleting makes the delete valid whether or not the table was there.
    QByteArray s = "table " + table + "\ndelete table " + table + "\ntable " + table + " {\n";
    s += "  chain output {\n    type filter hook output priority 0; policy accept;\n";
    s += "    oifname \"lo\" accept\n";
    // Comes before the drops below, so IPv6 and DNS that go through the tunnel still pass.
    if (validInterfaceName(r.tunnel)) s += "    oifname \"" + r.tunnel.toLatin1() + "\" accept\n";
    // Neighbour discovery and link-local traffic stay on the link; any other IPv6 would bypass.
    if (r.blockIpv6) s += "    meta nfproto ipv6 ip6 daddr != { fe80::/10, ff00::/8 } drop\n";
    if (r.blockDns) s += "    udp dport { 53, 853 } drop\n    tcp dport { 53, 853 } drop\n";
    if (r.block) {
        // Under kernel IPsec the tunnel has no interface of its own: its packets follow a policy.
        s += "    rt ipsec exists accept\n";
        for (const GuardEndpoint& e : r.servers) {
            const QString a = canonicalAddress(e.address);
            const QString family = a.contains(QLatin1Char(':')) ? QStringLiteral("ip6") : QStringLiteral("ip");
            if (!a.isEmpty() && e.transport == QLatin1String("esp")) {
                s += QStringLiteral("    %1 daddr %2 meta l4proto esp accept\n").arg(family, a).toLatin1();
                continue;
            }
            // An endpoint without a usable address, transport or port gets no accept line and so
            // stays blocked; the others are still written.
            if (a.isEmpty() || (e.transport != QLatin1String("udp") && e.transport != QLatin1String("tcp")) || e.port < 1 ||
                e.port > 65535)
                continue;
            // An IPv6 server on tcp port 443 yields an ip6 daddr line ending in tcp dport 443
            // accept.
            s += QStringLiteral("    %1 daddr %2 %3 dport %4 accept\n")
                     .arg(family, a, e.transport)
                     .arg(e.port)
                     .toLatin1();
        }
        s += "    udp sport 68 udp dport 67 accept\n    udp sport 546 udp dport 547 accept\n";
        s += "    icmpv6 type { nd-router-solicit, nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert, nd-redirect } accept\n";
        // The chain's policy is accept, so this last line is what makes the block hold.
        s += "    drop\n";
    }
    s += "  }\n}\n";
    return s;
}

bool NetGuard::apply(const Rules& rules) {
    // When nft refuses, active_ keeps its value, because the earlier table is still in force.
    if (runNft(script(rules)) != 0) return false;
    active_ = true;
    return true;
}

void NetGuard::clear() {
    if (nftBinary().isEmpty()) return;
    const QByteArray table = QByteArray("inet ") + kTable;
    runNft("table " + table + "\ndelete table " + table + "\n");
    active_ = false;
}

}  // namespace tovar::tunneld
