#pragma once

#include "common/ipc_frame.h"
#include "tunneld/dns_config.h"
#include "tunneld/net_guard.h"

#include <QObject>
#include <QString>

#include <optional>

namespace tovar::tunneld {

// Points the system's resolver at a tunnel's DNS servers while it is up and puts back what was
// there before: per-link DNS of systemd-resolved when it manages the resolver, otherwise the
// resolver file itself, saved byte for byte with its mode and owner. What it changed is written
// to a state file first, so that a daemon started after a crash undoes it.
class DnsManager {
public:
    DnsManager(QString stateDir, QString resolverFile, QString tag = QStringLiteral("test"));
    ~DnsManager();
    // Undoes what an earlier daemon left behind; a block set before this stays in place throughout.
    void restoreLeftovers();
    // The tunnel of owner is up: its DNS (none keeps the system's) and, for a full tunnel, the leak guard.
    void tunnelUp(const void* owner, const TunnelDns& dns);
    // The tunnel of owner is gone; a tunnel that is not the current one changes nothing.
    void tunnelDown(const void* owner);
    // The tunnel of owner restarts on its own (OpenVPN's reasserting): a full tunnel's traffic is held
    // to its servers until it is up again or gone.
    void tunnelReasserting(const void* owner);
    // The servers of the tunnel being started and the resolvers their names were looked up with
    // (the block and a hold let both through).
    void setTunnelServers(const QList<GuardEndpoint>& servers, const QList<GuardEndpoint>& resolvers = {});
    const QList<GuardEndpoint>& tunnelServers() const { return tunnelServers_; }
    // The resolver the system had before the tunnel's DNS was applied (the first plain IPv4 server of
    // the resolver file as it was), for the apps that go around the tunnel; empty when none is known.
    QString systemResolver() const { return systemResolver_; }
    // Per-app routing: the one resolver the apps around the tunnel ask, let out by their mark (or by
    // its absence); an empty resolver closes it again.
    void setDirectDns(const QString& resolver, quint32 mark = 0, bool unmarked = false);
    // The block while the VPN is down: on with what else it lets through (the app's own service and
    // the resolver that found it), or off. It outlives tunnels and this daemon; only this call lifts it.
    void setBlock(bool on, const QList<GuardEndpoint>& allowed = {});
    bool blocking() const { return block_; }
    // What the guard holds now (tests and the state the block is kept in).
    const NetGuard::Rules& guardRules() const { return guardRules_; }
    QString guardTable() const { return guard_.table(); }
    // The notes of dns-restore.json, read whole and checked; none when any field is off.
    struct Notes {
        QString backend;  // "", "file" or "resolved"
        QString path;     // file: the resolver file
        bool existed = true;
        QByteArray content;
        int mode = 0644;
        uint uid = 0, gid = 0;
        QString link;  // resolved
        bool guard = false;
    };
    static std::optional<Notes> readNotes(const QByteArray& raw, const QString& resolverFile);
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
    std::optional<Notes> notes() const;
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
    bool ipsec_ = false;
    bool tunnelHasDns_ = false;
    bool holding_ = false;
    bool block_ = false;
    QList<GuardEndpoint> tunnelServers_;
    QList<GuardEndpoint> lookupResolvers_;
    QList<GuardEndpoint> blockAllowed_;
    QString systemResolver_;
    QString directResolver_;
    quint32 directMark_ = 0;
    bool directUnmarked_ = false;
};

}  // namespace tovar::tunneld
