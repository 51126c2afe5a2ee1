#pragma once

#include "tunneld/engines/engine.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <optional>

namespace tovar::tunneld {

struct OpenVpnSettings {
    QString binary;  // empty: looked up
    QString runDir;
    QString profile;
    QString username;
    QString password;
    QString serverName;
    int connectTimeoutMs = 25000;
};

// Runs openvpn with its management interface on a private socket; the
// credentials are answered to the password prompt and never touch the disk.
class OpenVpnEngine : public Engine {
    Q_OBJECT
public:
    OpenVpnEngine(OpenVpnSettings settings, QObject* parent = nullptr);
    ~OpenVpnEngine() override;
    void start(Started done) override;
    void stop() override;
    Json liveStatus() const override;
    QList<GuardEndpoint> serverEndpoints(const HostResolver& resolve) const override;
    TunnelDns tunnelDns() const override;
    QStringList engineOutput() const override { return log_; }
    // A log line of the management interface as the journal may keep it; none for what may hold a
    // pushed option or a credential.
    static std::optional<QString> keptLogLine(const QString& line);

private:
    void onManagementConnection();
    void onLine(const QString& line);
    void fail(EngineError e);
    void send(const QString& command);
    void onFinished(int exitCode);

    OpenVpnSettings s_;
    QLocalServer server_;
    QPointer<QLocalSocket> mgmt_;
    QProcess process_;
    QTimer connectDeadline_;
    QTimer killTimer_;
    QByteArray buffer_;
    QString device_;
    TunnelDns pushedDns_, profileDns_;
    QStringList log_;
    qint64 linkIn_ = 0, linkOut_ = 0;
    bool everConnected_ = false;
    bool stopping_ = false;
    int reconnects_ = 0;
};

}  // namespace tovar::tunneld
