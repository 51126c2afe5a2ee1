#pragma once

#include <QSet>
#include <QString>

namespace tovar::tunneld {

// The inodes of the sockets a process holds open (its /proc/<pid>/fd links).
QSet<quint64> socketInodesOf(int pid);

// Ends the TCP and UDP sockets (IPv4 and IPv6, this network namespace) among
// `inodes` through sock_diag's SOCK_DESTROY, except those already made in the
// cgroup `keepCgroup` (its id; 0 keeps none). A TCP peer gets a reset, the
// holder an error, so the app opens a new socket, which takes its new path.
// Answers how many were ended; `unsupported` is set when the kernel has no
// SOCK_DESTROY (built without CONFIG_INET_DIAG_DESTROY).
struct DestroyResult {
    int destroyed = 0;
    int failed = 0;
    bool unsupported = false;
};
DestroyResult destroySockets(const QSet<quint64>& inodes, quint64 keepCgroup);

// The id the kernel gives a cgroup v2 directory (its inode number), or 0.
quint64 cgroupId(const QString& dir);

}  // namespace tovar::tunneld
