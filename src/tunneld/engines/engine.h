#pragma once

#include "common/ipc_frame.h"
#include "tunneld/dns_config.h"
#include "tunneld/net_guard.h"

#include <QDateTime>
#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>
#include <optional>

namespace tovar::tunneld {

using ipc::Json;

// Connection statuses as the host's platform layer knows them.
enum class ConnStatus : int { Invalid = 0, Disconnected = 1, Connecting = 2, Connected = 3, Reasserting = 4, Disconnecting = 5 };

// Why a session ended, in the codes of the connection error domain.
namespace reason {
inline constexpr int kConfigurationFailed = 4;
inline constexpr int kServerNotResponding = 6;
inline constexpr int kServerDead = 7;
inline constexpr int kAuthenticationFailed = 8;
inline constexpr int kPluginFailed = 12;
inline constexpr int kNegotiationFailed = 15;
inline constexpr int kServerDisconnected = 16;
}  // namespace reason

struct EngineError {
    QString domain;
    int code = 0;
    QString message;
    Json toJson() const;
};

EngineError connectionError(int code, QString message);
EngineError daemonError(QString message);

// One running tunnel. Emits changed() on every status move; after Disconnected it is done.
class Engine : public QObject {
    Q_OBJECT
public:
    using Started = std::function<void(std::optional<EngineError>)>;
    using QObject::QObject;
    // Calls done once: none when the engine was launched, or why it could not be.
    virtual void start(Started done) = 0;
    virtual void stop() = 0;
    // The provider's answer to "status".
    virtual Json liveStatus() const = 0;
    // The tunnel's interface and the DNS it brought; read when it reports Connected.
    virtual TunnelDns tunnelDns() const { return {}; }
    // The servers it dials, for the block while the VPN is down; names go to resolve.
    virtual QList<GuardEndpoint> serverEndpoints(const HostResolver& resolve) const {
        Q_UNUSED(resolve);
        return {};
    }
    // Ends the tunnel for a reason of the daemon's; the first error recorded stays.
    void failWith(EngineError e) {
        setError(std::move(e));
        stop();
    }
    // The engine's own last lines, for the journal when it fails; free of secrets.
    virtual QStringList engineOutput() const { return {}; }

    ConnStatus status() const { return status_; }
    std::optional<QDateTime> connectedDate() const { return connectedDate_; }
    std::optional<EngineError> lastError() const { return lastError_; }

signals:
    void changed();

protected:
    void setStatus(ConnStatus s);
    void setError(EngineError e) {
        if (!lastError_) lastError_ = std::move(e);
    }
    ConnStatus status_ = ConnStatus::Disconnected;
    std::optional<QDateTime> connectedDate_;
    std::optional<EngineError> lastError_;
};

// Byte counts of a network interface; zero when it is gone.
qint64 interfaceBytes(const QString& ifname, const char* which);
bool interfaceUp(const QString& ifname);
// The child gets SIGTERM when the daemon dies, however it dies, so no engine
// outlives it holding routes and devices nobody will take down.
void tieToDaemon(QProcess& process);
// A private 0700 directory for one session's files.
QString makeRunDir(const QString& base, const QString& id);
bool writePrivateFile(const QString& path, const QByteArray& data);

}  // namespace tovar::tunneld
