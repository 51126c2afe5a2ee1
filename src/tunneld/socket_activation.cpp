/*
 * Decides whether the service manager passed a usable control socket. The environment is read and
 * cleared first, then the descriptor itself is examined, so the variables alone are not enough.
 */
#include "tunneld/socket_activation.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovar::tunneld {

std::optional<int> activatedSocket(const QByteArray& listenPid, const QByteArray& listenFds, pid_t self, int fd) {
    bool ok = false;
    const qlonglong pid = listenPid.toLongLong(&ok);
    // LISTEN_PID names the intended process; a mismatch means the variables were inherited from
    // another one.
    if (!ok || pid != self) return std::nullopt;
    const int fds = listenFds.toInt(&ok);
    if (!ok || fds < 1) return std::nullopt;
    int type = 0, listening = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return std::nullopt;
    // getsockopt overwrites len with the size it returned, so it is set again before each call.
    len = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) return std::nullopt;
    sockaddr_storage addr{};
    len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.ss_family != AF_UNIX) return std::nullopt;
    // Children (openvpn, charon, the PRX core) must not hold the control socket.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

std::optional<int> takeActivatedSocket() {
    const QByteArray pid = qgetenv("LISTEN_PID");
    const QByteArray fds = qgetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    // The copies in pid and fds outlive the unsetenv calls.
    return activatedSocket(pid, fds, ::getpid());
}

}  // namespace tovar::tunneld
