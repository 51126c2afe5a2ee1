#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

namespace tovar::tunneld {

// The mark the daemon's own route questions carry: per-app rules leave it to the main table.
inline constexpr quint32 kDaemonRouteMark = 0x6d6a0000;

// The interface the kernel routes `address` through, rules included, asked
// over rtnetlink as `ip route get` does; empty when there is no route or the
// answer is not one. No process is started.
QString routeDevice(const QString& address);

// Whether a kernel IPsec policy sends every IPv4 destination into a tunnel (`ip -o xfrm policy` output):
// such a tunnel is full though it has no interface. The first asks the kernel.
bool ipsecCoversEveryIpv4();
bool policiesCoverEveryIpv4(QByteArrayView ipXfrmPolicies);

// The output interface index of the kernel's answer to request `seq`, or 0.
// Reads only whole messages and attributes inside the bytes received.
int routeAnswerInterface(QByteArrayView answer, quint32 seq);

}  // namespace tovar::tunneld
