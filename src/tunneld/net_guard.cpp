#include "tunneld/net_guard.h"

#include "tunneld/dns_config.h"

#include <QProcess>
#include <QStandardPaths>

namespace tovar::tunneld {

namespace {
int runNft(const QByteArray& script, bool quiet = false) {
    const QString nft = NetGuard::nftBinary();
    if (nft.isEmpty()) return -1;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(nft, {QStringLiteral("-f"), QStringLiteral("-")});
    if (!p.waitForStarted(3000)) return -1;
    p.write(script);
    p.closeWriteChannel();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(1000);
        return -1;
    }
    if (p.exitStatus() != QProcess::NormalExit) return -1;
    if (p.exitCode() != 0 && !quiet) qWarning("nft: %s", p.readAll().trimmed().constData());
    return p.exitCode();
}
}  // namespace

QString NetGuard::nftBinary() {
    QString p = QStandardPaths::findExecutable(QStringLiteral("nft"));
    // The search path of a service may lack the sbin folders, so they are tried explicitly.
    if (p.isEmpty()) p = QStandardPaths::findExecutable(QStringLiteral("nft"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return p;
}

NetGuard::NetGuard(QString tag) : tag_(std::move(tag)) {}

QByteArray NetGuard::script(const Rules& r) const {
    const QByteArray table = "inet " + this->table().toLatin1();
    const QByteArray tunnel = validInterfaceName(r.tunnel) ? "oifname \"" + r.tunnel.toLatin1() + "\" accept\n" : QByteArray();
    // The rules that hold for local and forwarded traffic alike: what is the tunnel's, and what must not go around it.
    QByteArray common = tunnel;
    // Under kernel IPsec the tunnel has no interface of its own: its packets follow a policy.
    if (r.ipsecTunnel || r.block) common += "rt ipsec exists accept\n";
    if (r.blockIpv6 || r.block)
        common += "icmpv6 type { nd-router-solicit, nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert, nd-redirect } accept\n";
    if (r.blockIpv6) {
        // Only link-local scope stays on the link; any other IPv6, global multicast included, would bypass.
        common += "meta nfproto ipv6 ip6 daddr != { fe80::/10, ff02::/16 } drop\n";
        common += "ip daddr 224.0.0.0/4 ip daddr != 224.0.0.0/24 drop\n";
    }
    if (r.blockDns) common += "udp dport { 53, 853 } drop\ntcp dport { 53, 853 } drop\n";

    QByteArray out = "oifname \"lo\" accept\n";
    // Per-app routing: the apps around the tunnel ask the system's own resolver, told by their mark. Under the
    // block nothing of theirs goes out, names neither.
    const QString direct = canonicalAddress(r.directResolver);
    if (r.blockDns && !r.block && r.directMark != 0 && !direct.isEmpty() && !direct.contains(QLatin1Char(':'))) {
        const QString who = (r.directUnmarked ? QStringLiteral("meta mark != 0x%1") : QStringLiteral("meta mark 0x%1")).arg(r.directMark, 0, 16);
        for (const char* proto : {"udp", "tcp"})
            out += QStringLiteral("%1 ip daddr %2 %3 dport 53 accept\n").arg(who, direct, QLatin1String(proto)).toLatin1();
    }
    out += common;
    if (r.block) {
        for (const GuardEndpoint& e : r.servers) {
            const QString a = canonicalAddress(e.address);
            const QString family = a.contains(QLatin1Char(':')) ? QStringLiteral("ip6") : QStringLiteral("ip");
            if (!a.isEmpty() && e.transport == QLatin1String("esp")) {
                out += QStringLiteral("%1 daddr %2 meta l4proto esp accept\n").arg(family, a).toLatin1();
                continue;
            }
            if (a.isEmpty() || (e.transport != QLatin1String("udp") && e.transport != QLatin1String("tcp")) || e.port < 1 ||
                e.port > 65535)
                continue;
            out += QStringLiteral("%1 daddr %2 %3 dport %4 accept\n").arg(family, a, e.transport).arg(e.port).toLatin1();
        }
        out += "udp sport 68 udp dport 67 accept\nudp sport 546 udp dport 547 accept\n";
        out += "drop\n";
    }
    auto chain = [](const char* name, const char* hook, const QByteArray& rules) {
        QByteArray c = QByteArray("  chain ") + name + " {\n    type filter hook " + hook + " priority 0; policy accept;\n";
        for (const QByteArray& line : rules.split('\n'))
            if (!line.isEmpty()) c += "    " + line + "\n";
        return c + "  }\n";
    };
    // Creating before deleting makes the delete valid whether or not the table was there.
    QByteArray s = "table " + table + "\ndelete table " + table + "\ntable " + table + " {\n";
    s += chain("output", "output", out);
    // Containers, virtual machines and a shared connection: forwarded traffic leaves only through the tunnel too.
    if (r.block || r.blockIpv6 || r.blockDns) s += chain("forward", "forward", common + (r.block ? "drop\n" : ""));
    s += "}\n";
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
    const QByteArray table = "inet " + this->table().toLatin1();
    // Nothing to remove (or no right to look) is no failure.
    runNft("table " + table + "\ndelete table " + table + "\n", true);
    active_ = false;
}

}  // namespace tovar::tunneld
