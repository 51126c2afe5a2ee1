/*
 * Subscribes to the kernel's link group on a non-blocking netlink socket and turns each batch of
 * waiting messages into one changed() signal; if the socket or the bind fails, fd_ stays -1 and no
 * signal ever comes.
 */
#include "tunneld/link_watch.h"

#include <QSocketNotifier>

#include <cerrno>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovar::tunneld {

LinkWatch::LinkWatch(QObject* parent) : QObject(parent) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &LinkWatch::drain);
}

LinkWatch::~LinkWatch() {
    // The notifier is a child object and outlives this body, so it must stop watching before the
    // descriptor is closed.
    if (notifier_) notifier_->setEnabled(false);
    if (fd_ >= 0) ::close(fd_);
}

void LinkWatch::drain() {
    // Only that something changed matters: the owner reads the device's state afresh. A full queue
    // (ENOBUFS) means the same.
    char buffer[8192];
    while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0 || errno == ENOBUFS) {
    }
    emit changed();
}

}  // namespace tovar::tunneld
