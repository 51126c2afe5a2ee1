#pragma once

#include "tunneld/engines/engine.h"
#include "tunneld/link_watch.h"

#include <QProcess>
#include <QTimer>

namespace tovar::tunneld {

struct SingBoxSettings {
    QString binary;  // the daemon's --sing-box; empty: the bundled core, the build's, then PATH
    QString runDir;
    QString config;  // the document, JSON text
    QString serverName;
    QString protocol;
    int connectTimeoutMs = 20000;
};

// Runs the pinned sing-box (its major.minor or newer) on the document; connected once its tun device is up.
class SingBoxEngine : public Engine {
    Q_OBJECT
public:
    SingBoxEngine(SingBoxSettings settings, QObject* parent = nullptr);
    ~SingBoxEngine() override;
    void start(Started done) override;
    void stop() override;
    Json liveStatus() const override;
    QList<GuardEndpoint> serverEndpoints(const HostResolver& resolve) const override;
    // Its device, for the block to let through; the core answers DNS itself, so no servers.
    TunnelDns tunnelDns() const override { return TunnelDns{device_, {}, {}}; }

    // "sing-box version 1.14.3 ..." → true when at least the pinned major.minor.
    static bool versionUsable(const QString& versionOutput);
    // "1.14": the oldest major.minor the daemon runs.
    static QString minimumVersion();
    // The core to run: `explicitBinary` when given, else the first of the bundled copy next to the
    // daemon, the build's own and PATH that exists. `searched` lists the places looked at.
    static QString findCore(const QString& explicitBinary, QStringList* searched = nullptr);
    // The tun inbound's device name, added to the document when it has none.
    static QString ensureTunName(Json& doc);
    // The tun device a document names; empty when none.
    static QString tunNameOf(const Json& doc);

private:
    void runStep(const QStringList& args, std::function<void(int, QByteArray)> next);
    void run(Started done);
    void readLog();
    void poll();
    static bool documentRefused(const QByteArray& logHead);
    static constexpr qsizetype kLogHead = 4096;

    SingBoxSettings s_;
    QString binary_;
    QString device_;
    QString configPath_;
    Json control_ = Json::object();  // the core's control port and secret, when the document has exact ones
    QProcess step_;
    QProcess core_;
    QTimer poll_;
    QTimer deadline_;
    LinkWatch links_;
    QByteArray logHead_;
    bool stopping_ = false;
};

}  // namespace tovar::tunneld
