#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QLocalSocket>
#include <QObject>

#include <map>
#include <memory>

#include "common/ipc_frame.h"

namespace tovar::ne {

// The host's end of the daemon's control socket: requests with replies, and events.
class TunneldClient : public QObject {
    Q_OBJECT
public:
    explicit TunneldClient(QString socketPath, QObject* parent = nullptr);
    ~TunneldClient() override;
    // The reply's result; throws PlatformError with the daemon's domain, code and text.
    QCoro::Task<Json> request(QString method, Json params = Json::object());
    static constexpr int kReplyTimeoutMs = 15000;

signals:
    void event(tovar::Json event);
    void reconnected();
    // The daemon closed the socket (it stopped or died).
    void lost();

private:
    struct Pending;
    QCoro::Task<bool> ensureConnected();
    void onReadyRead();
    void failAll();

    QString path_;
    QLocalSocket socket_;
    ipc::FrameReader reader_;
    qint64 nextId_ = 1;
    std::map<qint64, std::shared_ptr<Pending>> pending_;
};

}  // namespace tovar::ne
