/*
 * Serves the tunnel service to local programs over a Unix socket, either one it binds itself
 * (listen) or one it is handed (listenOn). onAcceptable empties the accept queue into accept,
 * which checks the peer's kernel credentials and the client limits before anything is read. Whole
 * frames go through onMessage to the service, whose replies return through write; events go to the
 * clients of the user they belong to. Handlers hold plain Client pointers, so clients_ is what
 * keeps a client alive, and drop is how a running server lets one go.
 */
#include "tunneld/ipc_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tovar::tunneld {

IpcServer::IpcServer(TunnelService* service, std::optional<gid_t> group, QObject* parent)
    : IpcServer(service, group, Limits{}, parent) {}

IpcServer::IpcServer(TunnelService* service, std::optional<gid_t> group, Limits limits, QObject* parent)
    : QObject(parent), service_(service), group_(group), limits_(limits) {
    clock_.start();
    connect(service_, &TunnelService::event, this, &IpcServer::onEvent);
    acceptRetry_.setSingleShot(true);
    // Tries at once instead of waiting for the notifier; if accept4 still fails, onAcceptable
    // disables the notifier and starts this timer again.
    connect(&acceptRetry_, &QTimer::timeout, this, [this] {
        if (notifier_) notifier_->setEnabled(true);
        onAcceptable();
    });
}

IpcServer::~IpcServer() {
    // The notifier goes first, so that it never watches a descriptor that is already closed.
    notifier_.reset();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        // A socket the service manager handed over is its own to remove.
        if (!path_.isEmpty()) QFile::remove(path_);
    }
    const auto clients = std::move(clients_);
    clients_.clear();
    for (const auto& c : clients)
        if (QLocalSocket* s = c->socket) {
            // abort can emit disconnected, which would call drop on a server that is being
            // destroyed.
            s->disconnect(this);
            s->abort();
        }
}

// Our own listener: Qt's closes itself and removes the socket file on the first failed accept().
bool IpcServer::listen(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, which the zeroed addr supplies; a path that
    // exactly fills sun_path is refused.
    if (size_t(p.size()) >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    // Close-on-exec keeps the listener out of child processes. Non-blocking mode is what lets the
    // loop in onAcceptable end once the queue is empty.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    ::unlink(p.constData());
    // bind creates the file with 0777 less the umask, here 0600, so no other user can connect
    // before the group is set below. The umask belongs to the whole process and is put back right
    // after.
    const mode_t old = ::umask(0177);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(old);
    if (!bound || ::listen(fd, 64) != 0) {
        ::close(fd);
        return false;
    }
    if (group_) {
        // The group is set before the mode is widened, so that 0660 never applies to the wrong
        // group.
        if (::chown(p.constData(), 0, *group_) != 0 || ::chmod(p.constData(), 0660) != 0) {
            ::close(fd);
            ::unlink(p.constData());
            return false;
        }
    } else {
        ::chmod(p.constData(), 0600);
    }
    listenFd_ = fd;
    path_ = path;
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &IpcServer::onAcceptable);
    return true;
}

// A missing folder is created along with its parents. An existing one is adopted only if it is
// root's, has mode 0700 and group 0, and holds nothing but the socket. Otherwise it stays
// unchanged, and the result just says whether it is a directory: a folder already set to 0750 by
// an earlier run takes this way and gives true. lstat does not follow links, so a symbolic link in
// its place gives false.
bool IpcServer::prepareSocketFolder(const QString& socketPath, std::optional<gid_t> group) {
    const QFileInfo info(socketPath);
    const QString dir = info.absolutePath();
    const QByteArray d = QFile::encodeName(dir);
    const mode_t mode = group ? 0750 : 0700;
    struct stat st {};
    if (::lstat(d.constData(), &st) != 0) {
        const int slash = dir.lastIndexOf(QLatin1Char('/'));
        if (slash > 0 && !prepareParent(dir.left(slash))) return false;
        if (::mkdir(d.constData(), mode) != 0 && errno != EEXIST) return false;
        if (::lstat(d.constData(), &st) != 0) return false;
    } else if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 07777) != 0700 || st.st_gid != 0 ||
               [&] {
                   // Sockets are listed under System, so a leftover socket shows up here and has
                   // to be taken off the list.
                   QStringList others = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
                   others.removeAll(info.fileName());
                   return !others.isEmpty();
               }()) {
        return S_ISDIR(st.st_mode);  // not one of ours: left as it is
    }
    if (!S_ISDIR(st.st_mode)) return false;
    // mkdir's mode is cut by the umask, so the wanted mode is set explicitly.
    return ::chown(d.constData(), 0, group.value_or(0)) == 0 && ::chmod(d.constData(), mode) == 0;
}

bool IpcServer::prepareParent(const QString& dir) {
    // Folders above the socket's are only made, never changed, and searchable by all.
    const QByteArray d = QFile::encodeName(dir);
    struct stat st {};
    // stat follows links, so a link to a directory will do as a parent. The recursion ends at the
    // first folder that exists.
    if (::stat(d.constData(), &st) == 0) return S_ISDIR(st.st_mode);
    const int slash = dir.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !prepareParent(dir.left(slash))) return false;
    if (::mkdir(d.constData(), 0755) != 0 && errno != EEXIST) return false;
    ::chmod(d.constData(), 0755);
    return true;
}

// The service manager made the socket with its owner and mode; the daemon only accepts on it.
bool IpcServer::listenOn(int fd) {
    // A negative descriptor is refused here too. path_ stays unset, which tells the destructor to
    // leave the socket file in place.
    const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    listenFd_ = fd;
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &IpcServer::onAcceptable);
    return true;
}

// Without a group, root alone is served. The peer's own gid is tried first; after that the user
// database decides, so a user just added to the group need not log in again.
bool IpcServer::authorised(uid_t uid, gid_t gid, std::optional<gid_t> group) {
    if (uid == 0) return true;
    if (!group) return false;
    if (gid == *group) return true;
    const passwd* pw = ::getpwuid(uid);
    if (!pw) return false;
    int n = 64;
    std::vector<gid_t> groups(n);
    // If 64 places are too few, the call fails and sets n to the number needed: for 90 groups, the
    // second try runs with 90.
    if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) {
        groups.resize(n);
        if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) return false;
    }
    for (int i = 0; i < n; ++i)
        if (groups[i] == *group) return true;
    return false;
}

void IpcServer::onAcceptable() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            accept(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        // Out of descriptors or memory: keep the socket, wait, and try again.
        notifier_->setEnabled(false);
        // The waiting connection keeps the listener readable, so an enabled notifier would fire
        // without pause until then.
        acceptRetry_.start(limits_.acceptRetryMs);
        return;
    }
}

void IpcServer::accept(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
    const bool allowed = known && authorised(cred.uid, cred.gid, group_);
    int others = 0;
    Client* leastActive = nullptr;  // of this user
    Client* idlest = nullptr;       // of any member
    int mine = 0;
    for (const auto& c : clients_) {
        // Root's connections neither count towards the limits nor get closed to make room.
        if (c->uid == 0) continue;
        ++others;
        if (!idlest || c->lastActive < idlest->lastActive) idlest = c.get();
        if (c->uid != cred.uid) continue;
        ++mine;
        if (!leastActive || c->lastActive < leastActive->lastActive) leastActive = c.get();
    }
    // A user at their own limit loses their least recently active connection to the new one. If
    // instead the total is reached, the idlest client goes, but only after idleMs without a
    // message; otherwise the newcomer is refused below. Peers that are not allowed displace
    // nobody.
    if (allowed && cred.uid != 0 && mine >= limits_.maxClientsPerUser && leastActive) {
        drop(leastActive);
        --others;
    } else if (allowed && cred.uid != 0 && others >= limits_.maxClients && idlest &&
               clock_.elapsed() - idlest->lastActiveMs >= limits_.idleMs) {
        drop(idlest);
        --others;
    }
    // Nothing is read from a peer that may not be served, or beyond the cap (which root is never held to).
    if (!allowed || (cred.uid != 0 && others >= limits_.maxClients)) {
        const EngineError e = allowed ? daemonError(QStringLiteral("VPN 서비스에 연결된 프로그램이 너무 많습니다. 잠시 후 다시 시도해 주세요."))
                                   : EngineError{QString::fromLatin1(ipc::kDaemonErrorDomain), 403,
                                                 QStringLiteral("이 사용자는 VPN 서비스를 사용할 권한이 없습니다.")};
        const QByteArray frame = ipc::encodeFrame(ipc::Json{{"id", nullptr}, {"error", e.toJson()}});
        // A peer that has already gone must not raise SIGPIPE, nor a slow one hold up the daemon;
        // the socket is closed whatever the result.
        [[maybe_unused]] auto n = ::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
        return;
    }
    auto* s = new QLocalSocket(this);
    if (!s->setSocketDescriptor(fd)) {
        ::close(fd);
        delete s;
        return;
    }
    s->setReadBufferSize(limits_.maxFrame);
    auto c = std::make_shared<Client>();
    c->socket = s;
    c->uid = cred.uid;
    // The tick orders clients even within one millisecond, while the clock value measures how long
    // one has been idle.
    c->lastActive = ++tick_;
    c->lastActiveMs = clock_.elapsed();
    c->reader = ipc::FrameReader(quint32(limits_.maxFrame));
    c->silence.setSingleShot(true);
    clients_.push_back(c);
    Client* raw = c.get();
    connect(&c->silence, &QTimer::timeout, this, [this, raw] { drop(raw); });
    // Runs from the moment of connecting, so a peer that never sends anything is closed after
    // silentMs.
    c->silence.start(limits_.silentMs);
    connect(s, &QLocalSocket::readyRead, this, [this, raw] {
        if (!raw->socket) return;
        raw->reader.feed(raw->socket->readAll());
        while (raw->socket) {
            // One read may bring several frames or part of one. Only a complete message counts as
            // activity.
            auto m = raw->reader.next();
            if (!m) break;
            raw->spoke = true;
            raw->lastActive = ++tick_;
            raw->lastActiveMs = clock_.elapsed();
            onMessage(raw, *m);
        }
        if (!raw->socket) return;
        if (raw->reader.failed()) {
            drop(raw);
            return;
        }
        // Silence counts only while a request is unfinished or none came yet.
        if (raw->reader.pending() > 0 || !raw->spoke)
            raw->silence.start(limits_.silentMs);
        else
            raw->silence.stop();
    });
    connect(s, &QLocalSocket::disconnected, this, [this, raw] { drop(raw); });
}

void IpcServer::drop(Client* c) {
    auto it = std::find_if(clients_.begin(), clients_.end(), [c](const auto& x) { return x.get() == c; });
    if (it == clients_.end()) return;
    // Keeps the client alive until the end of this method. It is off the list and its socket
    // pointer cleared before abort, so a repeated drop finds nothing and late replies see no
    // socket. deleteLater is needed because this may run inside the socket's own signal.
    auto keep = *it;
    clients_.erase(it);
    keep->silence.stop();
    if (QLocalSocket* s = keep->socket) {
        keep->socket.clear();
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
}

void IpcServer::write(Client* c, const QByteArray& frame) {
    if (!c->socket) return;
    // A peer that does not read its replies is not given more memory.
    if (c->socket->bytesToWrite() + frame.size() > limits_.maxPendingOutput) {
        // Put off to the event loop because the callers, such as the readyRead loop, still use the
        // client after write returns.
        QTimer::singleShot(0, this, [this, c] { drop(c); });
        return;
    }
    c->socket->write(frame);
}

void IpcServer::onMessage(Client* c, const ipc::Json& m) {
    const auto idIt = m.find("id");
    // An id that is neither integer nor string is answered as null.
    const ipc::Json id = idIt != m.end() && (idIt->is_number_integer() || idIt->is_string()) ? *idIt : ipc::Json();
    std::weak_ptr<Client> weak;
    for (const auto& x : clients_)
        if (x.get() == c) weak = x;
    QPointer<IpcServer> self(this);
    // The service may keep this callback and answer later; by then the client or the server may be
    // gone, and the reply is dropped.
    auto send = [self, weak, id](ipc::Json result, std::optional<EngineError> err) {
        auto c = weak.lock();
        if (!self || !c || !c->socket) return;
        ipc::Json r{{"id", id}};
        if (err)
            r["error"] = err->toJson();
        else
            r["result"] = std::move(result);
        self->write(c.get(), ipc::encodeFrame(r));
    };
    const auto method = m.find("method");
    if (method == m.end() || !method->is_string()) {
        send(nullptr, daemonError(QStringLiteral("잘못된 요청입니다.")));
        return;
    }
    const auto params = m.find("params");
    // The user id comes from the socket's credentials, not from the message, so a client cannot
    // claim another.
    service_->handle(c->uid, QString::fromStdString(method->get<std::string>()),
                     params == m.end() ? ipc::Json::object() : *params, send);
}

void IpcServer::onEvent(uint owner, const ipc::Json& ev) {
    const QByteArray frame = ipc::encodeFrame(ev);
    // The copy keeps the loop and its clients valid if one is dropped while events are being
    // written.
    const auto snapshot = clients_;
    for (const auto& c : snapshot)
        if (c->uid == owner && c->socket) write(c.get(), frame);
}

}  // namespace tovar::tunneld
