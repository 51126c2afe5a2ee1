#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace tovar::tunneld {

// A name's literal addresses.
using HostResolver = std::function<QStringList(const QString& name)>;

// A host the block lets through: address, transport and port.
struct GuardEndpoint {
    QString address;  // literal, checked
    QString transport;  // "udp", "tcp" or "esp" (no port)
    int port = 0;
    bool operator==(const GuardEndpoint&) const = default;
};

// The daemon's own nftables table (inet family), named with this daemon's instance tag so that
// nothing of another program, or of another daemon's state folder, is ever touched. It is
// replaced whole on every change (one transaction) and deleted whole when nothing is guarded.
class NetGuard {
public:
    static constexpr const char* kTablePrefix = "miranto_guard_";
    struct Rules {
        QString tunnel;          // the tunnel's interface, always let out
        bool ipsecTunnel = false;  // the tunnel is kernel IPsec: what a policy covers is the tunnel's
        bool blockIpv6 = false;  // a full tunnel: IPv6 must not go around it
        bool blockDns = false;   // the tunnel's resolvers are in use: no DNS around it
        bool block = false;      // nothing out but the tunnel, the endpoints, DHCP and neighbour discovery
        QList<GuardEndpoint> servers;
        // Per-app routing: the apps that go around the tunnel (the packets with directMark, or without
        // it when directUnmarked) may ask this one resolver on port 53, the system's own.
        QString directResolver;
        quint32 directMark = 0;
        bool directUnmarked = false;
        bool operator==(const Rules&) const = default;
    };
    // tag: a short plain word (letters and digits) kept by the daemon on disk.
    explicit NetGuard(QString tag = QStringLiteral("test"));
    QString table() const { return QLatin1String(kTablePrefix) + tag_; }
    // The nft script that makes the table hold rules (atomically, in one transaction).
    QByteArray script(const Rules& rules) const;
    static QString nftBinary();
    // False when nft is missing or refused the rules; the table is then left as it was.
    bool apply(const Rules& rules);
    // Removes this daemon's table, also one left by an earlier run with the same tag.
    void clear();
    bool active() const { return active_; }

private:
    QString tag_;
    bool active_ = false;
};

}  // namespace tovar::tunneld
