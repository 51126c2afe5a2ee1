#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tovar::tunneld {

// What a tunnel brings for name resolution. Every entry has been checked: servers are
// literal addresses, domains plain host names, the interface a kernel interface name.
struct TunnelDns {
    QString interface;
    QStringList servers;
    QStringList domains;
    // Kernel IPsec whose policy covers every IPv4 destination: a full tunnel without an interface.
    bool ipsecFull = false;
    bool empty() const { return servers.isEmpty(); }
    bool operator==(const TunnelDns&) const = default;
};

// A server-pushed option ("dhcp-option DNS 10.0.0.1", "dns server 0 address …") added to dns.
void addPushedDnsOption(const QString& option, TunnelDns* dns);
// The options of one "PUSH_REPLY,…" control message as OpenVPN logs it; false when line is not one.
bool addPushReply(const QString& line, TunnelDns* dns);
// The "nameserver" lines of a resolver file (charon's resolve plugin writes one).
QStringList resolverFileServers(const QByteArray& text);
// The resolver file that sends every name to dns, keeping the original's "options" lines.
QByteArray tunnelResolverFile(const TunnelDns& dns, const QByteArray& original);

bool validInterfaceName(const QString& name);
// The address in its canonical text, or empty when text is not a literal IPv4/IPv6 address.
QString canonicalAddress(const QString& text);
bool validDomain(const QString& text);

}  // namespace tovar::tunneld
