#pragma once

#include "tunneld/engines/engine.h"

#include <QLocalSocket>
#include <QProcess>
#include <QTimer>

#include <deque>
#include <functional>

namespace tovar::tunneld {

struct StrongSwanSettings {
    QString charonBinary;
    QString runDir;  // must not lie under /run: charon gets a private /run
    QString serverAddress;
    QString remoteIdentifier;
    QString localIdentifier;
    QString username;
    QString psk;
    QString password;
    int initiateTimeoutMs = 10000;
};

// A private charon driven over vici: connection and secrets are loaded over
// the socket, never written to a file.
class StrongSwanEngine : public Engine {
    Q_OBJECT
public:
    StrongSwanEngine(StrongSwanSettings settings, QObject* parent = nullptr);
    ~StrongSwanEngine() override;
    void start(Started done) override;
    void stop() override;
    Json liveStatus() const override;
    QList<GuardEndpoint> serverEndpoints(const HostResolver& resolve) const override;
    TunnelDns tunnelDns() const override { return dns_; }
    QStringList engineOutput() const override;

    // Shown when charon could not open a single IKE socket.
    static const QString kNoPortText;
    // A line of charon's own output saying it has no socket to speak IKE on.
    static bool hasNoSocket(const QString& line);

    // The connection as load-conn takes it.
    static Json connection(const StrongSwanSettings& s, bool userspaceEsp);
    // Kernel ESP present? Otherwise charon's userspace ESP is used.
    static bool kernelHasEsp();

private:
    void tryConnect();
    void readCharonOutput();
    void command(const QString& name, const Json& msg, std::function<void(Json)> onReply);
    void onPacket(const QString& name, int type, const Json& msg);
    void afterInitiate(const Json& reply);
    void fail(EngineError e);
    QString dnsFile() const;

    StrongSwanSettings s_;
    bool libipsec_ = false;
    QProcess charon_;
    QLocalSocket vici_;
    QByteArray buffer_;
    QTimer retry_;
    int attempts_ = 0;
    std::deque<std::function<void(Json)>> pending_;
    QStringList log_;
    QByteArray outputTail_;
    QStringList output_;  // charon's last lines (level 1: no secrets)
    bool stopping_ = false;
    bool up_ = false;
    TunnelDns dns_;
};

}  // namespace tovar::tunneld
