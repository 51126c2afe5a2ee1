#pragma once

#include <QByteArrayView>
#include <QString>

namespace tovar::tunneld {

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
