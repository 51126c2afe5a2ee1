#pragma once

#include "core/json.h"
#include "host/platform/host_platform.h"
#include "host/system_extension_activator.h"
#include "host/tunnel_status_snapshot.h"
#include "platform/method_channel.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

namespace tovar {

// The host object behind the `tovar/vpn` channel: the packet-tunnel
// configuration, the personal IKEv2 profile, and the status reported for both.
class MacosVpnManager {
public:
    static constexpr Ms kActivationTimeout{30000};
    static constexpr Ms kProviderAnswerWait{1500};
    static constexpr Ms kStopPollInterval{100};
    static constexpr int kStopPolls = 20;
    static constexpr qint64 kDefaultClashPort = 19090;

    explicit MacosVpnManager(HostPlatform platform);
    MacosVpnManager(const MacosVpnManager&) = delete;
    MacosVpnManager& operator=(const MacosVpnManager&) = delete;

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

    QCoro::Task<> ensureExtensionActivated();
    QCoro::Task<std::shared_ptr<ne::TunnelProviderManager>> loadPacketTunnelManager(bool reload);
    QCoro::Task<std::vector<std::shared_ptr<ne::TunnelProviderManager>>> loadAllPacketTunnelManagers();
    // Throws MacosVpnError when the WIDE profile or credentials are missing.
    Json providerConfiguration(const QString& kind, const Json& arguments, const Json& server,
                               const QString& config) const;

    qint64 sinceMillis(TunnelStatusSnapshot s, ne::VpnConnection* connection, const QString& engine);
    QCoro::Task<std::optional<Json>> liveProviderStatus(QPointer<ne::VpnConnection> connection);
    QCoro::Task<std::optional<QString>> lastDisconnectReason(QPointer<ne::VpnConnection> connection,
                                                             std::optional<QString> engine);
    void startObserving();
    void handleStatusChange(ne::VpnConnection* connection);
    // Told after every observed status change, once the snapshot is written.
    std::function<void()> onStatusChanged;

    QString tunnelBundleIdentifier() const;
    QString displayName() const;
    QString extensionDisplayName() const;
    QString appGroupIdentifier() const;
    const QString& approvalMessage();
    static QString ikev2KeychainService();

    TunnelStatusSnapshot readSnapshot();
    void writeSnapshot(const TunnelStatusSnapshot& s);

    std::shared_ptr<ne::TunnelProviderManager> packetTunnelManager;
    bool observing = false;
    std::shared_ptr<SystemExtensionActivator> extensionActivator;

private:
    QCoro::Task<Json> liveReply(TunnelStatusSnapshot s, std::shared_ptr<ne::TunnelProviderManager> m, QString engine);
    QCoro::Task<> followDisconnect(QPointer<ne::VpnConnection> connection, QString engine, bool tunnel);
    ne::VpnConnection* sharedConnection() const;

    HostPlatform p_;
    std::optional<QString> approvalMessage_;
    QObject context_;
};

}  // namespace tovar
