#pragma once

#include "common/ipc_frame.h"
#include "tunneld/dns_config.h"
#include "tunneld/net_guard.h"

#include <QObject>
#include <QString>

namespace tovar::tunneld {

// Points the system's resolver at a tunnel's DNS servers while it is up and puts back what was
// there before: per-link DNS of systemd-resolved when it manages the resolver, otherwise the
// resolver file itself, saved byte for byte with its mode and owner. What it changed is written
// to a state file first, so that a daemon started after a crash undoes it.
class DnsManager {
public:
    DnsManager(QString stateDir, QString resolverFile);
    ~DnsManager();
    // Undoes what an earlier daemon left behind.
    void restoreLeftovers();
    // The tunnel of owner is up: its DNS (none keeps the system's) and, for a full tunnel, the leak guard.
    void tunnelUp(const void* owner, const TunnelDns& dns);
    // The tunnel of owner is gone; a tunnel that is not the current one changes nothing.
    void tunnelDown(const void* owner);
    // The block while the VPN is down: on with the servers of the tunnel being started, or off.
    // It outlives tunnels; only this call or a new daemon lifts it.
    void setBlock(bool on, const QList<GuardEndpoint>& servers = {});
    bool blocking() const { return block_; }
    // For the status reply: the tunnel's servers, how they are applied and whether the system still uses them.
    ipc::Json report(const void* owner) const;

    // Whether the route to the internet goes through ifname.
    static bool takesDefaultRoute(const QString& ifname);

private:
    bool usesResolved() const;
    bool applyFile(const TunnelDns& dns);
    bool applyResolved(const TunnelDns& dns);
    bool saveState(const ipc::Json& state);
    bool markGuarded();
    void restore();
    void restoreResolver();
    void updateGuard();

    QString stateFile_;
    QString resolverFile_;
    const void* owner_ = nullptr;
    TunnelDns applied_;
    QString backend_;  // "file", "resolved", empty when the system's resolver is untouched
    QByteArray written_;
    NetGuard guard_;
    NetGuard::Rules guardRules_;
    QString tunnel_;
    bool full_ = false;
    bool block_ = false;
    QList<GuardEndpoint> blockServers_;
};

}  // namespace tovar::tunneld
