#include "tunneld/ipc_server.h"

#include <QFile>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovar::tunneld {

IpcServer::IpcServer(TunnelService* service, std::optional<gid_t> group, QObject* parent)
    : QObject(parent), service_(service), group_(group) {
    connect(&server_, &QLocalServer::newConnection, this, &IpcServer::onConnection);
    connect(service_, &TunnelService::event, this, &IpcServer::onEvent);
}

bool IpcServer::listen(const QString& path) {
    QLocalServer::removeServer(path);
    server_.setSocketOptions(group_ ? QLocalServer::UserAccessOption | QLocalServer::GroupAccessOption
                                    : QLocalServer::UserAccessOption);
    if (!server_.listen(path)) return false;
    const QByteArray p = QFile::encodeName(path);
    if (group_) {
        if (::chown(p.constData(), 0, *group_) != 0) return false;
        ::chmod(p.constData(), 0660);
    } else {
        ::chmod(p.constData(), 0600);
    }
    return true;
}

bool IpcServer::listenOn(int fd) { return server_.listen(qintptr(fd)); }

bool IpcServer::authorised(uid_t uid, gid_t gid, std::optional<gid_t> group) {
    if (uid == 0) return true;
    if (!group) return false;
    if (gid == *group) return true;
    const passwd* pw = ::getpwuid(uid);
    if (!pw) return false;
    int n = 64;
    std::vector<gid_t> groups(n);
    if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) {
        groups.resize(n);
        if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) return false;
    }
    for (int i = 0; i < n; ++i)
        if (groups[i] == *group) return true;
    return false;
}

void IpcServer::onConnection() {
    while (QLocalSocket* s = server_.nextPendingConnection()) {
        auto c = std::make_shared<Client>();
        c->socket = s;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(int(s->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
            c->uid = cred.uid;
            c->authorised = authorised(cred.uid, cred.gid, group_);
        }
        clients_.push_back(c);
        Client* raw = c.get();
        connect(s, &QLocalSocket::readyRead, this, [this, raw] {
            if (!raw->socket) return;
            raw->reader.feed(raw->socket->readAll());
            while (auto m = raw->reader.next()) onMessage(raw, *m);
            if (raw->reader.failed()) raw->socket->abort();
        });
        connect(s, &QLocalSocket::disconnected, this, [this, raw] {
            std::erase_if(clients_, [raw](const auto& x) { return x.get() == raw; });
            if (raw->socket) raw->socket->deleteLater();
        });
    }
}

void IpcServer::onMessage(Client* c, const ipc::Json& m) {
    const ipc::Json id = m.value("id", ipc::Json());
    QPointer<QLocalSocket> sock = c->socket;
    auto send = [sock, id](ipc::Json result, std::optional<EngineError> err) {
        if (!sock) return;
        ipc::Json r{{"id", id}};
        if (err)
            r["error"] = err->toJson();
        else
            r["result"] = std::move(result);
        sock->write(ipc::encodeFrame(r));
    };
    if (!c->authorised) {
        send(nullptr, EngineError{QString::fromLatin1(ipc::kDaemonErrorDomain), 403,
                                  QStringLiteral("이 사용자는 VPN 서비스를 사용할 권한이 없습니다.")});
        return;
    }
    const auto method = m.find("method");
    if (method == m.end() || !method->is_string()) {
        send(nullptr, daemonError(QStringLiteral("잘못된 요청입니다.")));
        return;
    }
    service_->handle(c->uid, QString::fromStdString(method->get<std::string>()), m.value("params", ipc::Json::object()),
                     send);
}

void IpcServer::onEvent(uint owner, const ipc::Json& ev) {
    const QByteArray frame = ipc::encodeFrame(ev);
    for (const auto& c : clients_)
        if (c->authorised && c->uid == owner && c->socket) c->socket->write(frame);
}

}  // namespace tovar::tunneld
