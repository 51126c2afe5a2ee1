#pragma once

#include "common/ipc_frame.h"
#include "tunneld/tunnel_service.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <optional>

namespace tovar::tunneld {

// The control socket: length-prefixed JSON; callers known by SO_PEERCRED.
// Only root and members of the configured group are served, and every peer is
// held to a budget: how many may be connected, what each may have buffered
// unread or unsent, and how long it may stay silent mid-request.
class IpcServer : public QObject {
    Q_OBJECT
public:
    struct Limits {
        // Peers other than root, all users together; root is always served.
        int maxClients = 64;
        // Peers of one user: a new one beyond this closes that user's least recently active one, so no member
        // holds the socket against the others, nor against itself.
        int maxClientsPerUser = 8;
        // With the socket full, a new peer takes the place of the least recently active one that has been idle
        // this long; only when every peer spoke more recently is it refused.
        int idleMs = 60000;
        qsizetype maxFrame = 1024 * 1024;
        qsizetype maxPendingOutput = 4 * 1024 * 1024;
        // A peer that has not finished its first request, or a started one, within this is closed.
        int silentMs = 15000;
        // After accept() fails (file descriptors exhausted), when to try again.
        int acceptRetryMs = 200;
    };
    IpcServer(TunnelService* service, std::optional<gid_t> group, QObject* parent = nullptr);
    IpcServer(TunnelService* service, std::optional<gid_t> group, Limits limits, QObject* parent = nullptr);
    ~IpcServer() override;
    bool listen(const QString& path);
    // A socket the service manager made, with its owner and mode already set.
    bool listenOn(int fd);
    static bool authorised(uid_t uid, gid_t gid, std::optional<gid_t> group);
    // The socket's folder: made root:group 0750 (0700 without a group) when it is
    // missing, or when it is one an earlier run made 0700 for root alone.
    static bool prepareSocketFolder(const QString& socketPath, std::optional<gid_t> group);
    int clientCount() const { return int(clients_.size()); }

private:
    static bool prepareParent(const QString& dir);
    struct Client {
        QPointer<QLocalSocket> socket;
        uid_t uid = 0;
        ipc::FrameReader reader;
        QTimer silence;
        bool spoke = false;
        quint64 lastActive = 0;  // the server's tick at accept or at the last request
        qint64 lastActiveMs = 0;  // on the server's clock
    };
    void onAcceptable();
    void accept(int fd);
    void drop(Client* c);
    void onMessage(Client* c, const ipc::Json& m);
    void onEvent(uint owner, const ipc::Json& ev);
    void write(Client* c, const QByteArray& frame);

    TunnelService* service_;
    std::optional<gid_t> group_;
    Limits limits_;
    int listenFd_ = -1;
    QString path_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer acceptRetry_;
    std::vector<std::shared_ptr<Client>> clients_;
    quint64 tick_ = 0;
    QElapsedTimer clock_;
};

}  // namespace tovar::tunneld
