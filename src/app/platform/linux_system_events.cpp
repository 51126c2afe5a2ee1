#include "platform/linux_system_events.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QNetworkInterface>
#include <QSocketNotifier>

#include <algorithm>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovar {

namespace {
// One change is often several notices (link, address, routes): they are read as one.
constexpr Ms kSettle{800};
constexpr Ms kLookAgain{2000};
const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kNetworkManager = QStringLiteral("org.freedesktop.NetworkManager");
}  // namespace

LinuxSystemEvents::LinuxSystemEvents(std::shared_ptr<Clock> clock, QObject* parent)
    : SystemEvents(parent), clock_(std::move(clock)) {
    fingerprint_ = currentFingerprint();
    watchKernel();
    // A carrier change is not always announced: a slow look now and then catches what the notices missed.
    poll_ = clock_->periodic(kLookAgain, [this] { rescan(false); });
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    bus.connect(kLogin, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    if (auto* names = bus.interface(); names && names->isServiceRegistered(kNetworkManager))
        bus.connect(kNetworkManager, QStringLiteral("/org/freedesktop/NetworkManager"),
                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), this,
                    SLOT(onNetworkManagerChanged(QString, QVariantMap, QStringList)));
}

LinuxSystemEvents::~LinuxSystemEvents() {
    debounce_.cancel();
    poll_.cancel();
    if (netlink_ >= 0) ::close(netlink_);
}

QString LinuxSystemEvents::currentFingerprint() {
    QStringList parts;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        const auto flags = i.flags();
        // A tunnel's own interface is point-to-point; it must not count as the network under it.
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack) || flags.testFlag(QNetworkInterface::IsPointToPoint))
            continue;
        for (const QNetworkAddressEntry& e : i.addressEntries()) {
            const QHostAddress a = e.ip();
            // Temporary IPv6 addresses come and go by themselves; the network stays the same.
            if (a.isLoopback() || a.isLinkLocal() || e.isTemporary()) continue;
            parts << i.name() + QLatin1Char(' ') + a.toString() + QLatin1Char('/') + QString::number(e.prefixLength());
        }
    }
    std::sort(parts.begin(), parts.end());
    return parts.join(QLatin1Char(','));
}

void LinuxSystemEvents::watchKernel() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return;
    }
    netlink_ = fd;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drainKernel(); });
}

void LinuxSystemEvents::drainKernel() {
    // Only that something changed matters; what changed is read afresh.
    char buffer[8192];
    while (::recv(netlink_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    rescanSoon();
}

void LinuxSystemEvents::rescanSoon() {
    debounce_.cancel();
    debounce_ = clock_->singleShot(kSettle, [this] {
        const bool force = std::exchange(forcePending_, false);
        rescan(force);
    });
}

void LinuxSystemEvents::rescan(bool force) {
    const QString now = currentFingerprint();
    if (now == fingerprint_ && !force) return;
    fingerprint_ = now;
    emit networkChanged();
}

void LinuxSystemEvents::onPrepareForSleep(bool start) {
    if (start)
        emit aboutToSleep();
    else
        emit resumed();
}

void LinuxSystemEvents::onNetworkManagerChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
    if (interface != kNetworkManager || !changed.contains(QStringLiteral("PrimaryConnection"))) return;
    // A new primary connection is a new network even when the addresses look alike.
    forcePending_ = true;
    rescanSoon();
}

}  // namespace tovar
