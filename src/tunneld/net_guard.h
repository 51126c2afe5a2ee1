#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace tovar::tunneld {

// The daemon's own nftables table (inet family). It is replaced whole on every change and
// deleted whole when nothing is guarded; nothing else of the rule set is touched.
// A VPN server the block lets through: address, transport and port.
struct GuardEndpoint {
    QString address;  // literal, checked
    QString transport;  // "udp", "tcp" or "esp" (no port)
    int port = 0;
    bool operator==(const GuardEndpoint&) const = default;
};

class NetGuard {
public:
    static constexpr const char* kTable = "miranto_guard";
    struct Rules {
        QString tunnel;          // the tunnel's interface, always let out
        bool blockIpv6 = false;  // a full tunnel: IPv6 must not go around it
        bool blockDns = false;   // the tunnel's resolvers are in use: no DNS around it
        bool block = false;      // nothing out but the tunnel, the servers, DHCP and neighbour discovery
        QList<GuardEndpoint> servers;
        bool operator==(const Rules&) const = default;
    };
    // The nft script that makes the table hold rules (atomically, in one transaction).
    static QByteArray script(const Rules& rules);
    static QString nftBinary();
    // False when nft is missing or refused the rules; the table is then left as it was.
    bool apply(const Rules& rules);
    // Removes the table, also one left by an earlier daemon.
    void clear();
    bool active() const { return active_; }

private:
    bool active_ = false;
};

}  // namespace tovar::tunneld
