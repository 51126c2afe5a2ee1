#include "tunneld/process_events.h"

#include <QByteArray>
#include <QList>
#include <QSocketNotifier>

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovar::tunneld {

namespace {

// Room for a burst of starts between two reads of the event loop.
constexpr int kReceiveBuffer = 4 << 20;

}  // namespace

ProcessEvents::ProcessEvents(QObject* parent) : QObject(parent) {}

ProcessEvents::~ProcessEvents() { close(); }

bool ProcessEvents::listen(bool on) {
    // nlmsghdr, cn_msg, then the operation: the message ends in a flexible array, so laid out by hand.
    alignas(nlmsghdr) char request[NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(request);
    header->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op));
    header->nlmsg_type = NLMSG_DONE;
    auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
    message->id.idx = CN_IDX_PROC;
    message->id.val = CN_VAL_PROC;
    message->len = sizeof(proc_cn_mcast_op);
    const proc_cn_mcast_op op = on ? PROC_CN_MCAST_LISTEN : PROC_CN_MCAST_IGNORE;
    std::memcpy(message->data, &op, sizeof op);
    return ::send(fd_, request, header->nlmsg_len, 0) == ssize_t(header->nlmsg_len);
}

namespace {

// The connector speaks only in the first network namespace. A daemon started in another one (as
// `ip netns exec` does in the tests) makes its socket in PID 1's or its parent's when it may enter
// them: a subscription the kernel takes proves it is the first one. The daemon itself stays where it is.
int connectorSocket(const QByteArray& namespacePath) {
    if (namespacePath.isEmpty()) return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR);
    const int here = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int there = ::open(namespacePath.constData(), O_RDONLY | O_CLOEXEC);
    int fd = -1;
    if (here >= 0 && there >= 0 && ::setns(there, CLONE_NEWNET) == 0) {
        fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR);
        if (::setns(here, CLONE_NEWNET) != 0) qFatal("could not return to the daemon's network namespace");
    }
    if (here >= 0) ::close(here);
    if (there >= 0) ::close(there);
    return fd;
}

}  // namespace

bool ProcessEvents::open() {
    if (fd_ >= 0) return true;
    const QList<QByteArray> where = {QByteArray(), QByteArrayLiteral("/proc/1/ns/net"),
                                     "/proc/" + QByteArray::number(::getppid()) + "/ns/net"};
    for (const QByteArray& ns : where) {
        fd_ = connectorSocket(ns);
        if (fd_ >= 0 && subscribe()) break;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) return false;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ProcessEvents::read);
    return true;
}

bool ProcessEvents::subscribe() {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer);
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    self.nl_groups = CN_IDX_PROC;
    return ::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0 && listen(true);
}

void ProcessEvents::close() {
    if (fd_ < 0) return;
    delete notifier_;
    notifier_ = nullptr;
    listen(false);
    ::close(fd_);
    fd_ = -1;
}

void ProcessEvents::read() {
    alignas(nlmsghdr) char buffer[16384];
    for (int round = 0; round < 64; ++round) {
        sockaddr_nl from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == ENOBUFS) {
                emit overrun();
                continue;
            }
            return;  // EAGAIN: all read
        }
        // Only the kernel speaks for the connector.
        if (fromLength != sizeof from || from.nl_pid != 0) continue;
        int left = int(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type != NLMSG_DONE) continue;
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event))) continue;
            const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(h));
            if (message->id.idx != CN_IDX_PROC || message->id.val != CN_VAL_PROC) continue;
            proc_event ev;
            std::memcpy(&ev, message->data, sizeof ev);
            switch (ev.what) {
            case proc_event::PROC_EVENT_EXEC:
                emit changed(int(ev.event_data.exec.process_tgid));
                break;
            case proc_event::PROC_EVENT_COMM:
                emit changed(int(ev.event_data.comm.process_tgid));
                break;
            case proc_event::PROC_EVENT_UID:
                emit changed(int(ev.event_data.id.process_tgid));
                break;
            default:
                break;
            }
        }
    }
}

}  // namespace tovar::tunneld
