#pragma once

#include "tunneld/engines/engine.h"

#include <QProcess>
#include <QTimer>

namespace tovar::tunneld {

struct SingBoxSettings {
    QString binary;  // a setting of the daemon; empty: looked up on PATH
    QString runDir;
    QString config;  // the document, JSON text
    QString serverName;
    QString protocol;
    int connectTimeoutMs = 20000;
};

// Runs sing-box ≥ 1.12 on the document; connected once its tun device is up.
class SingBoxEngine : public Engine {
    Q_OBJECT
public:
    SingBoxEngine(SingBoxSettings settings, QObject* parent = nullptr);
    ~SingBoxEngine() override;
    void start(Started done) override;
    void stop() override;
    Json liveStatus() const override;
    QList<GuardEndpoint> serverEndpoints(const HostResolver& resolve) const override;

    // "sing-box version 1.12.3 ..." → true when at least 1.12.
    static bool versionUsable(const QString& versionOutput);
    // The tun inbound's device name, added to the document when it has none.
    static QString ensureTunName(Json& doc);
    // The tun device a document names; empty when none.
    static QString tunNameOf(const Json& doc);

private:
    void runStep(const QStringList& args, std::function<void(int, QByteArray)> next);
    void poll();

    SingBoxSettings s_;
    QString binary_;
    QString device_;
    QString configPath_;
    Json control_ = Json::object();  // the core's control port and secret, when the document has exact ones
    QProcess step_;
    QProcess core_;
    QTimer poll_;
    QTimer deadline_;
    bool stopping_ = false;
};

}  // namespace tovar::tunneld
