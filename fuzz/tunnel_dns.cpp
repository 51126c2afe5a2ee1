// libFuzzer target: what a VPN server or a profile hands the daemon, through the readers that
// turn it into a resolver file and nftables rules, and the kernel's route answer.
#include "tunneld/dns_config.h"
#include "tunneld/guard_endpoints.h"
#include "tunneld/net_guard.h"
#include "tunneld/route_query.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovar::tunneld;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    TunnelDns dns;
    addPushReply(QStringLiteral(">LOG:1,,PUSH: Received control message: 'PUSH_REPLY,") + text + QLatin1Char('\''), &dns);
    for (const QString& line : text.split(QLatin1Char('\n'))) addPushedDnsOption(line, &dns);
    dns.servers += resolverFileServers(bytes);
    dns.interface = text.left(20);
    // Whatever came in, the file holds only our kinds of lines, one per entry.
    const QByteArray file = tunnelResolverFile(dns, bytes);
    for (const QByteArray& line : file.split('\n'))
        if (!line.isEmpty() && !line.startsWith("nameserver ") && !line.startsWith("search ") && !line.startsWith("options") &&
            !line.startsWith("# miranto-tunneld"))
            __builtin_trap();
    const HostResolver none = [](const QString&) { return QStringList(); };
    NetGuard::Rules r;
    r.tunnel = dns.interface;
    r.blockIpv6 = r.blockDns = r.block = true;
    r.servers = openVpnEndpoints(text, none) + singBoxEndpoints(text, none) + ikev2Endpoints(text, none);
    const QByteArray script = NetGuard().script(r);
    if (script.count('{') != script.count('}')) __builtin_trap();
    if (routeAnswerInterface(bytes, 1) < 0) __builtin_trap();
    return 0;
}
