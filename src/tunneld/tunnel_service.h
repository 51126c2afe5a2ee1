#pragma once

#include "common/ipc_frame.h"
#include "tunneld/dns_manager.h"
#include "tunneld/app_routing.h"
#include "tunneld/engines/engine.h"
#include "tunneld/secret_store.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>

namespace tovar::tunneld {

struct ServiceSettings {
    QString stateDir;
    QString singBoxBinary;
    QString openVpnBinary;
    QString charonBinary;
    QString resolverFile = QStringLiteral("/etc/resolv.conf");
    // End what an earlier daemon left running on this state folder (off only where no engine ever ran).
    bool cleanUpLeftovers = true;
};

// Saved configurations, secrets and running engines, per owner uid.
class TunnelService : public QObject {
    Q_OBJECT
public:
    using Reply = std::function<void(Json result, std::optional<EngineError> error)>;
    explicit TunnelService(ServiceSettings settings, QObject* parent = nullptr);
    ~TunnelService() override;
    void handle(uint uid, const QString& method, const Json& params, Reply reply);
    void stopAll();

    static constexpr int kMaxConfigsPerOwner = 32;
    static constexpr qsizetype kMaxConfigBytes = 512 * 1024;
    // Throws FieldError when a saved or offered configuration has the wrong shape.
    static void checkConfig(const Json& cfg);

signals:
    void event(uint owner, tovar::ipc::Json event);

private:
    struct Config {
        uint owner = 0;
        Json json;             // without the WIDE password
        QString widePassword;  // memory only
    };
    struct Session {
        std::unique_ptr<Engine> engine;
        std::optional<EngineError> lastError;
        uint startedBy = 0;
    };
    void dispatch(uint uid, const QString& method, const Json& params, const Reply& reply);
    void save(uint uid, const Json& config, const Reply& reply);
    void cleanUpAfterEarlierDaemon();
    void loadConfigs();
    bool persist(const QString& id, const Config& c);
    Json publicConfig(const QString& id) const;
    std::unique_ptr<Engine> makeEngine(const QString& id, std::optional<EngineError>* refused);
    void start(uint uid, const QString& id, Reply reply);
    void logStart(const QString& id, uint uid, const Config& c);
    static void logStatus(const QString& id, const Engine* e);
    // The block and the guard (tunnel_service_guard.cpp). The block is kept on disk, so a restart keeps it.
    void setTrafficBlock(uint uid, const Json& params, const Reply& reply);
    static QString instanceTag(const QString& stateDir);
    void restoreBlock();
    bool saveBlock() const;
    void lookUpTunnelServers(Engine* e);
    // The resolvers the daemon's own lookups reach, on port 53 (loopback needs no place in the block).
    QList<GuardEndpoint> lookupResolvers() const;

public:
    static QList<GuardEndpoint> resolverEndpoints(const QByteArray& resolverFile, const QByteArray& upstreamFile);

private:
    Json statusOf(const QString& id) const;
    void announce(const QString& id);

    // Per-app routing (tunnel_service_apps.cpp): the start request's selection, applied while up.
    void initAppRouting();
    static std::optional<QString> appSelectionProblem(const Json& cfg);
    static std::optional<EngineError> readAppSelection(const Config& c, std::optional<AppSelection>* selection);
    // Why the tunnel must end (the chosen routing could not be made), or none.
    std::optional<EngineError> followAppRouting(Engine* e);
    ResolverPaths appResolvers(const Engine* e) const;
    void stopAppRouting();
    // The leak guard's opening for the apps around the tunnel, as the routing now sends their names.
    void openDirectDns();
    void setTunnelServers(const QList<GuardEndpoint>& servers, const QList<GuardEndpoint>& resolvers);
    std::unique_ptr<AppRouting> apps_;
    std::optional<AppSelection> appSelection_;
    uint appOwner_ = 0;
    QString appServer_;
    QPointer<Engine> appEngine_;  // the tunnel the routing was made for

    ServiceSettings s_;
    QString instanceTag_;  // names what this daemon makes in the system (its nftables table)
    SecretStore secrets_;
    DnsManager dns_;
    std::map<QString, Config> configs_;
    std::map<QString, Session> sessions_;
    std::optional<uint> blockOwner_;
    QList<GuardEndpoint> blockAllowed_;  // the app's own service and the resolver that found it
    QPointer<Engine> serversOf_;        // the tunnel whose servers the guard holds (names as looked up)
    quint64 blockGeneration_ = 0;       // a lookup for an older "on" changes nothing
};

}  // namespace tovar::tunneld
