#pragma once

#include <QByteArray>

#include <optional>
#include <sys/types.h>

namespace tovar::tunneld {

// The first socket the service manager passed (LISTEN_PID, LISTEN_FDS), when
// it is a listening Unix stream socket meant for this process.
// fd is where the first passed socket sits: 3 but in tests.
std::optional<int> activatedSocket(const QByteArray& listenPid, const QByteArray& listenFds, pid_t self, int fd = 3);
// The same from the environment; clears the variables so engines do not inherit them.
std::optional<int> takeActivatedSocket();

}  // namespace tovar::tunneld
