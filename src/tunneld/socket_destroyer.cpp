#include "tunneld/socket_destroyer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tovar::tunneld {

namespace {

constexpr int kMaxFds = 65536;
constexpr quint8 kTcpListen = 10;
constexpr quint32 kDumpSeq = 1, kDestroySeq = 2;

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 req;
};

int openDiag() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return -1;
    const timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

// One sock_diag request about sockets of a family and protocol (every state), or about the one with `id`.
bool ask(int fd, quint16 type, quint16 flags, quint32 seq, quint8 family, quint8 protocol, const inet_diag_sockid* id = nullptr) {
    DiagRequest r{};
    r.header.nlmsg_len = sizeof r;
    r.header.nlmsg_type = type;
    r.header.nlmsg_flags = NLM_F_REQUEST | flags;
    r.header.nlmsg_seq = seq;
    r.req.sdiag_family = family;
    r.req.sdiag_protocol = protocol;
    r.req.idiag_states = ~0u;
    if (id) r.req.id = *id;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd, &r, sizeof r, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == ssize_t(sizeof r);
}

// One dump of a family and protocol: the ids of the sockets among `inodes` not made in `keep`.
std::vector<inet_diag_sockid> dump(int fd, quint8 family, quint8 protocol, const QSet<quint64>& inodes, quint64 keep) {
    std::vector<inet_diag_sockid> found;
    if (!ask(fd, SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, kDumpSeq, family, protocol)) return found;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        sockaddr_nl from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0 || from.nl_pid != 0) return found;
        int left = int(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != kDumpSeq) continue;
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) return found;
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            // A listener carries no traffic of its own; what it accepts is judged by itself.
            if (!inodes.contains(m->idiag_inode) || (protocol == IPPROTO_TCP && m->idiag_state == kTcpListen)) continue;
            quint64 cgroup = 0;  // reported with every socket where the kernel keeps cgroups
            int attrLeft = int(h->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
            for (auto* a = reinterpret_cast<const rtattr*>(m + 1); RTA_OK(a, attrLeft); a = RTA_NEXT(a, attrLeft))
                if (a->rta_type == INET_DIAG_CGROUP_ID && RTA_PAYLOAD(a) >= sizeof cgroup)
                    std::memcpy(&cgroup, RTA_DATA(a), sizeof cgroup);
            if (keep != 0 && cgroup == keep) continue;
            found.push_back(m->id);
        }
    }
}

// 0 when ended, else the kernel's errno.
int destroyOne(int fd, quint8 family, quint8 protocol, const inet_diag_sockid& id) {
    if (!ask(fd, SOCK_DESTROY, NLM_F_ACK, kDestroySeq, family, protocol, &id)) return errno;
    alignas(nlmsghdr) char buffer[512];
    for (;;) {
        sockaddr_nl from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0) return ETIMEDOUT;
        const auto* h = reinterpret_cast<const nlmsghdr*>(buffer);
        if (from.nl_pid != 0 || !NLMSG_OK(h, int(n)) || h->nlmsg_seq != kDestroySeq) continue;
        if (h->nlmsg_type != NLMSG_ERROR || h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EPROTO;
        return -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
    }
}

}  // namespace

QSet<quint64> socketInodesOf(int pid) {
    QSet<quint64> inodes;
    const QString dir = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList fds = QDir(dir).entryList(QDir::System | QDir::NoDotAndDotDot);
    char target[64];
    for (qsizetype i = 0; i < fds.size() && i < kMaxFds; ++i) {
        const QByteArray link = QFile::encodeName(dir + u'/' + fds[i]);
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n <= 9) continue;
        target[n] = 0;
        if (std::strncmp(target, "socket:[", 8) != 0 || target[n - 1] != ']') continue;
        bool ok = false;
        const quint64 inode = QByteArray(target + 8, int(n - 9)).toULongLong(&ok);
        if (ok) inodes.insert(inode);
    }
    return inodes;
}

quint64 cgroupId(const QString& dir) {
    struct stat st{};
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0) return 0;
    return quint64(st.st_ino);
}

DestroyResult destroySockets(const QSet<quint64>& inodes, quint64 keepCgroup) {
    DestroyResult result;
    if (inodes.isEmpty()) return result;
    const int fd = openDiag();
    if (fd < 0) {
        result.failed = int(inodes.size());
        return result;
    }
    for (const quint8 family : {quint8(AF_INET), quint8(AF_INET6)}) {
        for (const quint8 protocol : {quint8(IPPROTO_TCP), quint8(IPPROTO_UDP)}) {
            for (const inet_diag_sockid& id : dump(fd, family, protocol, inodes, keepCgroup)) {
                const int err = destroyOne(fd, family, protocol, id);
                if (err == 0 || err == ENOENT) {
                    result.destroyed += err == 0;
                } else {
                    ++result.failed;
                    if (err == EOPNOTSUPP) result.unsupported = true;
                }
            }
        }
    }
    ::close(fd);
    return result;
}

}  // namespace tovar::tunneld
