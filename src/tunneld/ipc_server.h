#pragma once

#include "common/ipc_frame.h"
#include "tunneld/tunnel_service.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <optional>

namespace tovar::tunneld {

// The control socket: length-prefixed JSON; callers known by SO_PEERCRED.
// Only root and members of the configured group are served.
class IpcServer : public QObject {
    Q_OBJECT
public:
    IpcServer(TunnelService* service, std::optional<gid_t> group, QObject* parent = nullptr);
    bool listen(const QString& path);
    // A socket the service manager made, with its owner and mode already set.
    bool listenOn(int fd);
    static bool authorised(uid_t uid, gid_t gid, std::optional<gid_t> group);

private:
    struct Client {
        QPointer<QLocalSocket> socket;
        uid_t uid = 0;
        bool authorised = false;
        ipc::FrameReader reader;
    };
    void onConnection();
    void onMessage(Client* c, const ipc::Json& m);
    void onEvent(uint owner, const ipc::Json& ev);

    TunnelService* service_;
    std::optional<gid_t> group_;
    QLocalServer server_;
    std::vector<std::shared_ptr<Client>> clients_;
};

}  // namespace tovar::tunneld
