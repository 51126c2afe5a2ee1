#pragma once

#include "core/json.h"
#include "host/platform/platform_error.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace tovar::ne {

enum class VpnStatus : int { Invalid = 0, Disconnected = 1, Connecting = 2, Connected = 3, Reasserting = 4, Disconnecting = 5 };

// One saved configuration's connection. Status changes are announced through
// NetworkExtension::statusDidChange.
class VpnConnection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual VpnStatus status() const = 0;
    virtual std::optional<QDateTime> connectedDate() const = 0;
    // Throws PlatformError when the platform refuses to start.
    virtual QCoro::Task<> startVPNTunnel() = 0;
    virtual void stopVPNTunnel() = 0;
    // The error that ended the last session, or none. May never complete.
    virtual QCoro::Task<std::optional<PlatformError>> fetchLastDisconnectError() = 0;
    // Packet-tunnel sessions only.
    virtual bool isTunnelProviderSession() const = 0;
    // The provider's answer (none when it does not answer); throws when sending is refused.
    // May never complete.
    virtual QCoro::Task<std::optional<QByteArray>> sendProviderMessage(QByteArray message) = 0;
    // Where this session's names are resolved, as the tunnel daemon reports it (any session kind);
    // none where the platform applies the tunnel's DNS by itself.
    virtual QCoro::Task<std::optional<QByteArray>> resolverReport() { co_return std::nullopt; }
};

struct TunnelProviderProtocol {
    QString providerBundleIdentifier;
    QString serverAddress;
    bool disconnectOnSleep = false;
    Json providerConfiguration = Json::object();
};

struct IkeSecurityAssociationParameters {
    int encryptionAlgorithm = 4;  // AES-256
    int integrityAlgorithm = 3;   // SHA-256
    int diffieHellmanGroup = 14;
    bool operator==(const IkeSecurityAssociationParameters&) const = default;
};

struct Ikev2Protocol {
    QString serverAddress;
    QString remoteIdentifier;
    QString localIdentifier;
    QString username;
    bool disconnectOnSleep = false;
    int deadPeerDetectionRate = 2;  // medium
    IkeSecurityAssociationParameters ikeSecurityAssociationParameters;
    IkeSecurityAssociationParameters childSecurityAssociationParameters;
    int authenticationMethod = 0;  // 0 none, 2 shared secret
    QByteArray sharedSecretReference;
    bool useExtendedAuthentication = false;
    QByteArray passwordReference;
    // Our addition: the desktop apps this tunnel leaves out or keeps to.
    QString splitMode = QStringLiteral("all");
    Json processes = Json::array();
};

using ProtocolConfiguration = std::variant<std::monostate, TunnelProviderProtocol, Ikev2Protocol>;

// A saved VPN configuration. Fields are edited in memory and take effect on save.
class VpnConfigurationManager {
public:
    virtual ~VpnConfigurationManager() = default;
    ProtocolConfiguration protocolConfiguration;
    QString localizedDescription;
    bool isEnabled = false;
    // Both throw PlatformError (domain NEVPNErrorDomain) on refusal.
    virtual QCoro::Task<> saveToPreferences() = 0;
    virtual QCoro::Task<> loadFromPreferences() = 0;
    virtual VpnConnection* connection() = 0;
};

class TunnelProviderManager : public VpnConfigurationManager {};
// The application's personal (IKEv2) VPN configuration.
class VpnManager : public VpnConfigurationManager {};

class NetworkExtension : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<std::vector<std::shared_ptr<TunnelProviderManager>>> loadAllFromPreferences() = 0;
    virtual std::shared_ptr<TunnelProviderManager> makeTunnelProviderManager() = 0;
    virtual VpnManager& sharedVpnManager() = 0;
    // Blocks every other traffic while no tunnel is up (on) or lifts that (off); false where the
    // platform cannot. hosts ({name, port} maps) stay reachable. Throws PlatformError when refused.
    virtual QCoro::Task<bool> setTrafficBlock(bool on, Json hosts) {
        Q_UNUSED(on);
        Q_UNUSED(hosts);
        co_return false;
    }
    // The service that holds the configurations went away and has not been reached since: the statuses
    // held are stale until they are loaded again.
    virtual bool serviceLost() const { return false; }
signals:
    void statusDidChange(tovar::ne::VpnConnection* connection);
};

inline bool isActive(VpnStatus s) {
    return s == VpnStatus::Connecting || s == VpnStatus::Connected || s == VpnStatus::Reasserting ||
           s == VpnStatus::Disconnecting;
}

}  // namespace tovar::ne
