#pragma once

#include "host/platform/foundation.h"
#include "host/platform/network_extension.h"
#include "host/platform/security.h"
#include "host/platform/system_extensions.h"
#include "host/platform/tunneld_client.h"

#include <QHash>
#include <QPointer>

namespace tovar::ne {

class TunneldNetworkExtension;

// A saved configuration's connection, its status kept current by the daemon's events.
class TunneldConnection : public VpnConnection {
    Q_OBJECT
public:
    TunneldConnection(TunneldClient* client, bool tunnel, QObject* parent = nullptr);
    VpnStatus status() const override { return status_; }
    std::optional<QDateTime> connectedDate() const override { return connectedDate_; }
    QCoro::Task<> startVPNTunnel() override;
    void stopVPNTunnel() override;
    QCoro::Task<std::optional<PlatformError>> fetchLastDisconnectError() override;
    bool isTunnelProviderSession() const override { return tunnel_; }
    QCoro::Task<std::optional<QByteArray>> sendProviderMessage(QByteArray message) override;
    QCoro::Task<std::optional<QByteArray>> resolverReport() override;

    QString id;
    // From a status reply or event; true when something changed.
    bool apply(const Json& status);

private:
    TunneldClient* client_;
    bool tunnel_;
    VpnStatus status_ = VpnStatus::Disconnected;
    std::optional<QDateTime> connectedDate_;
};

class TunneldTunnelManager : public TunnelProviderManager, public std::enable_shared_from_this<TunneldTunnelManager> {
public:
    explicit TunneldTunnelManager(TunneldNetworkExtension* ne);
    QCoro::Task<> saveToPreferences() override;
    QCoro::Task<> loadFromPreferences() override;
    VpnConnection* connection() override { return &conn; }
    void fromJson(const Json& config);
    Json toJson() const;
    TunneldNetworkExtension* ne_;
    TunneldConnection conn;
};

class TunneldPersonalManager : public VpnManager {
public:
    explicit TunneldPersonalManager(TunneldNetworkExtension* ne);
    QCoro::Task<> saveToPreferences() override;
    QCoro::Task<> loadFromPreferences() override;
    VpnConnection* connection() override { return &conn; }
    void fromJson(const Json& config);
    Json toJson() const;
    TunneldNetworkExtension* ne_;
    TunneldConnection conn;
};

class TunneldNetworkExtension : public NetworkExtension {
    Q_OBJECT
public:
    explicit TunneldNetworkExtension(TunneldClient* client, QObject* parent = nullptr);
    QCoro::Task<std::vector<std::shared_ptr<TunnelProviderManager>>> loadAllFromPreferences() override;
    std::shared_ptr<TunnelProviderManager> makeTunnelProviderManager() override;
    VpnManager& sharedVpnManager() override { return personal_; }
    QCoro::Task<bool> setTrafficBlock(bool on, Json hosts) override;
    bool serviceLost() const override { return lost_; }
    // Learns the personal configuration and the statuses the daemon holds (a tunnel may outlive a run).
    QCoro::Task<> refresh();

    TunneldClient* client() const { return client_; }
    QCoro::Task<> refreshStatus(TunneldConnection* c);
    // A configuration saved for the first time joins the ones whose events are followed.
    void remember(const std::shared_ptr<TunneldTunnelManager>& m);

private:
    void onEvent(const Json& ev);
    TunneldClient* client_;
    TunneldPersonalManager personal_;
    QHash<QString, std::weak_ptr<TunneldTunnelManager>> known_;
    bool lost_ = false;
};

}  // namespace tovar::ne

namespace tovar::sysext {
// Activation = reaching the daemon and being allowed to use it.
class TunneldSystemExtensions : public SystemExtensionManager {
public:
    explicit TunneldSystemExtensions(ne::TunneldClient* client) : client_(client) {}
    void submitActivationRequest(QString identifier, std::weak_ptr<RequestDelegate> delegate) override;

private:
    ne::TunneldClient* client_;
};
}  // namespace tovar::sysext

namespace tovar::sec {
class TunneldKeychain : public Keychain {
public:
    explicit TunneldKeychain(ne::TunneldClient* client) : client_(client) {}
    QCoro::Task<qint32> deleteItems(ItemQuery q) override;
    QCoro::Task<qint32> addItem(ItemQuery q, QByteArray secret) override;
    QCoro::Task<CopyResult> copyPersistentReference(ItemQuery q) override;

private:
    ne::TunneldClient* client_;
};
}  // namespace tovar::sec

namespace tovar::fnd {
// Suites are JSON files in the user's configuration directory; the information
// dictionary comes from the build settings.
class LocalFoundation : public Foundation {
public:
    explicit LocalFoundation(QString directory = {});
    std::shared_ptr<DefaultsSuite> defaultsSuite(const QString& name) override;
    Json infoValue(const QString& key) const override;
    std::optional<QString> bundleIdentifier() const override;

private:
    QString dir_;
    std::map<QString, std::shared_ptr<DefaultsSuite>> open_;
};
}  // namespace tovar::fnd
