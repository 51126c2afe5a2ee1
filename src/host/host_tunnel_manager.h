#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "host/daemon_client.h"
#include "host/tunnel_status_snapshot.h"
#include "platform/method_channel.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovar {

// A session's status as the daemon numbers it.
enum class SessionStatus : int { Invalid = 0, Disconnected = 1, Connecting = 2, Connected = 3, Reasserting = 4, Disconnecting = 5 };

inline bool isActive(SessionStatus s) {
    return s == SessionStatus::Connecting || s == SessionStatus::Connected || s == SessionStatus::Reasserting ||
           s == SessionStatus::Disconnecting;
}

// One configuration the daemon keeps, of kind "tunnel" (the packet tunnel: sing-box or OpenVPN) or
// "personal" (the IKEv2 profile), and the status the daemon last reported for its session.
struct DaemonConfig {
    explicit DaemonConfig(bool tunnel) : tunnel(tunnel) {}
    const bool tunnel;
    QString id;  // empty until saved
    bool enabled = false;
    QString description;
    Json protocol;  // null until set
    SessionStatus status = SessionStatus::Disconnected;
    std::optional<QDateTime> connectedDate;

    // The form of configs.save and configs.list.
    Json toJson() const;
    void fromJson(const Json& config);
    // From a status reply or event; true when something changed.
    bool apply(const Json& status);
    QString providerBundleIdentifier() const;
};

// Names the host gives itself: the build settings, unless a test sets its own.
struct HostIdentity {
    QString bundleIdentifier = {};
    QString tunnelBundleIdentifier = {};
    QString appGroupIdentifier = {};
    QString displayName = {};
    // Where the status snapshot lives (the user's configuration folder).
    QString snapshotDirectory = {};
    static HostIdentity fromBuild();
};

// The host object behind the `tovar/vpn` channel: the packet-tunnel configuration, the personal IKEv2
// profile and the status reported for both, kept in miranto-tunneld and asked of it.
class HostTunnelManager {
public:
    static constexpr Ms kAccessCheckTimeout{30000};
    static constexpr Ms kProviderAnswerWait{1500};
    static constexpr Ms kStopPollInterval{100};
    static constexpr int kStopPolls = 20;
    static constexpr qint64 kDefaultClashPort = 19090;

    HostTunnelManager(DaemonClient* daemon, Clock* clock, HostIdentity identity = HostIdentity::fromBuild());
    HostTunnelManager(const HostTunnelManager&) = delete;
    HostTunnelManager& operator=(const HostTunnelManager&) = delete;

    // The `tovar/vpn` dispatcher.
    void handleMethodCall(MethodCall call, MethodResult result);
    static Json capabilities();
    static QString normaliseProtocol(const std::optional<QString>& protocol);

    QCoro::Task<> prepare();
    QCoro::Task<Json> start(Json arguments, QString config);
    // `split`: the start arguments' "split_mode" and "processes", handed on to the daemon.
    QCoro::Task<Json> startIkev2(Json server, Json split = Json::object());
    QCoro::Task<Json> stop();
    QCoro::Task<Json> status();
    // The running tunnel's resolver report, or null where there is none.
    QCoro::Task<Json> tunnelDns();
    // Blocks every other traffic while no tunnel is up (on) or lifts that (off); hosts ({name, port})
    // stay reachable. True when the daemon holds what was asked.
    QCoro::Task<bool> setTrafficBlock(bool on, Json hosts);
    // Learns the personal configuration and the statuses the daemon holds (a tunnel may outlive a run).
    QCoro::Task<> refresh();

    // The daemon answers "hello" only to a user it serves; otherwise (not installed, not running,
    // refusing this user) fails with approvalMessage().
    QCoro::Task<> ensureDaemonAccess();
    bool checkingAccess() const { return checkingAccess_; }
    QCoro::Task<std::shared_ptr<DaemonConfig>> loadPacketTunnel(bool reload);
    // Throws TunnelError when the WIDE profile or credentials are missing.
    Json providerConfiguration(const QString& kind, const Json& arguments, const Json& server,
                               const QString& config) const;

    qint64 sinceMillis(TunnelStatusSnapshot s, const DaemonConfig* config, const QString& engine);
    void startObserving();
    // Told after every observed status change, once the snapshot is written.
    std::function<void()> onStatusChanged;

    QString tunnelBundleIdentifier() const;
    QString displayName() const;
    QString appGroupIdentifier() const;
    const QString& approvalMessage();
    static QString ikev2KeychainService();
    // The daemon went away and has not been reached since: the statuses held are stale.
    bool serviceLost() const { return lost_; }

    TunnelStatusSnapshot readSnapshot() { return snapshot_.read(); }
    void writeSnapshot(const TunnelStatusSnapshot& s) { snapshot_.write(s); }
    const QString& snapshotPath() const { return snapshot_.path(); }

    std::shared_ptr<DaemonConfig> packetTunnel;
    const std::shared_ptr<DaemonConfig> personal = std::make_shared<DaemonConfig>(false);

private:
    bool observing = false;
    using ConfigRef = std::shared_ptr<DaemonConfig>;
    QCoro::Task<std::vector<ConfigRef>> loadTunnelConfigs();
    QCoro::Task<> save(ConfigRef config);
    QCoro::Task<> reload(ConfigRef config);
    QCoro::Task<> refreshStatus(ConfigRef config);
    // Writes the connecting snapshot and starts the session: the status after, or the error snapshot and the
    // failure.
    QCoro::Task<Json> startSession(ConfigRef config, TunnelStatusSnapshot connecting);
    void stopSession(const DaemonConfig& config);
    // The answer of the session's provider (a packet tunnel's "status", any session's "dns"), or none
    // when there is none within kProviderAnswerWait.
    QCoro::Task<std::optional<QByteArray>> askSession(ConfigRef config, QByteArray message);
    QCoro::Task<std::optional<Json>> liveProviderStatus(ConfigRef config);
    QCoro::Task<std::optional<QString>> lastDisconnectReason(ConfigRef config, std::optional<QString> engine);
    QCoro::Task<Json> liveReply(TunnelStatusSnapshot s, ConfigRef tunnel, QString engine);
    QCoro::Task<> followDisconnect(ConfigRef config, QString engine);
    void onEvent(const Json& event);
    // A status the daemon reported changed: the observer keeps the snapshot in step.
    void statusChanged(const ConfigRef& config);
    void handleStatusChange(const ConfigRef& config);

    DaemonClient* daemon_;
    Clock* clock_;
    HostIdentity identity_;
    SnapshotFile snapshot_;
    QHash<QString, std::weak_ptr<DaemonConfig>> known_;
    bool lost_ = false;
    bool checkingAccess_ = false;
    std::optional<QString> approvalMessage_;
    QObject context_;
};

}  // namespace tovar
