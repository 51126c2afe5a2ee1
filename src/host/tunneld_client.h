/*
 * Declares a daemon client that sends requests over one local socket and tracks them in pending_,
 * keyed by a number like nextId_, which starts at 1.
 */
#pragma once

#include "host/daemon_client.h"

#include <QLocalSocket>

#include <map>
#include <memory>

#include "common/ipc_frame.h"

namespace tovar {

// The host's end of the daemon's control socket (length-prefixed JSON frames).
class TunneldClient final : public DaemonClient {
    Q_OBJECT
public:
    explicit TunneldClient(QString socketPath, QObject* parent = nullptr);
    ~TunneldClient() override;
    QCoro::Task<Json> request(QString method, Json params = Json::object()) override;
    static constexpr int kReplyTimeoutMs = 15000;

private:
    struct Pending;
    QCoro::Task<bool> ensureConnected();
    void onReadyRead();
    void failAll();

    QString path_;
    QLocalSocket socket_;
    ipc::FrameReader reader_;
    qint64 nextId_ = 1;
    // Shared ownership keeps an entry alive for whoever still holds it after it leaves the map.
    std::map<qint64, std::shared_ptr<Pending>> pending_;
};

}  // namespace tovar
