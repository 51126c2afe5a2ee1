/*
 * Asks the kernel which interface traffic to an address would leave by, and whether outgoing IPsec
 * policies cover every IPv4 destination. For the first, routeDevice builds one route request by
 * hand, sends it on a short-lived netlink socket, has routeAnswerInterface read the reply and
 * turns the index into a name. For the second, the output of the ip tool is searched as text.
 * Failures come back as an empty string, 0 or false, so a caller cannot tell "no" from "could not
 * ask".
 */
#include "tunneld/route_query.h"

#include "tunneld/dns_config.h"

#include <QHostAddress>
#include <QProcess>
#include <QtEndian>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tovar::tunneld {

namespace {
constexpr quint32 kSeq = 1;
// One route answer is a few hundred bytes; anything longer is not read.
constexpr int kAnswerBytes = 8192;
}  // namespace

int routeAnswerInterface(QByteArrayView answer, quint32 seq) {
    // Copied so that the headers are aligned whatever the caller's buffer is.
    alignas(nlmsghdr) char bytes[kAnswerBytes];
    if (answer.size() <= 0 || answer.size() > kAnswerBytes) return 0;
    std::memcpy(bytes, answer.data(), size_t(answer.size()));
    int left = int(answer.size());
    const auto* h = reinterpret_cast<const nlmsghdr*>(bytes);
    // The first message is the answer; an error or anything else means no route.
    if (!NLMSG_OK(h, left) || h->nlmsg_seq != seq || h->nlmsg_type != RTM_NEWROUTE ||
        h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return 0;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(h));
    int attrLeft = int(RTM_PAYLOAD(h));
    for (const auto* at = RTM_RTA(route); RTA_OK(at, attrLeft); at = RTA_NEXT(at, attrLeft)) {
        // The size is checked before the copy below, which reads exactly one int.
        if (at->rta_type != RTA_OIF || RTA_PAYLOAD(at) != sizeof(int)) continue;
        int index = 0;
        std::memcpy(&index, RTA_DATA(at), sizeof index);
        return index > 0 ? index : 0;
    }
    return 0;
}

QString routeDevice(const QString& address) {
    const QHostAddress a(address);
    const bool v6 = a.protocol() == QAbstractSocket::IPv6Protocol;
    if (!v6 && a.protocol() != QAbstractSocket::IPv4Protocol) return {};
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return {};
    // Without a limit a reply that never comes would block the calling thread for good; after one
    // second recvfrom() fails and the result is empty.
    const timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    struct {
        nlmsghdr header;
        rtmsg route;
        alignas(NLMSG_ALIGNTO) char attributes[RTA_SPACE(16) + RTA_SPACE(4)];
    } request{};
    const int length = v6 ? 16 : 4;
    // For IPv4 this is 28 + 8 + 8 = 44 bytes, for IPv6 28 + 20 + 8 = 56, which fills the struct.
    // With IPv4 the unused tail is not sent.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_SPACE(length) + RTA_SPACE(4);
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = kSeq;
    request.route.rtm_family = v6 ? AF_INET6 : AF_INET;
    request.route.rtm_dst_len = quint8(length * 8);
    auto* dst = reinterpret_cast<rtattr*>(request.attributes);
    dst->rta_type = RTA_DST;
    dst->rta_len = RTA_LENGTH(length);
    if (v6) {
        const Q_IPV6ADDR bytes = a.toIPv6Address();
        std::memcpy(RTA_DATA(dst), bytes.c, 16);
    } else {
        // toIPv4Address() gives host byte order, while the kernel expects the address in network
        // order.
        const quint32 be = qToBigEndian(a.toIPv4Address());
        std::memcpy(RTA_DATA(dst), &be, 4);
    }
    // Placed right behind the destination, whose padded size depends on the family. The mark makes
    // the lookup follow the policy rules that apply to packets carrying it.
    auto* mark = reinterpret_cast<rtattr*>(request.attributes + RTA_SPACE(length));
    mark->rta_type = RTA_MARK;
    mark->rta_len = RTA_LENGTH(4);
    std::memcpy(RTA_DATA(mark), &kDaemonRouteMark, 4);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int index = 0;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        ssize_t(request.header.nlmsg_len)) {
        char answer[kAnswerBytes];
        sockaddr_nl from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC makes the call return the full length of the message even when it did not fit,
        // so a cut answer shows up as n above kAnswerBytes.
        const ssize_t n = ::recvfrom(fd, answer, sizeof answer, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Only the kernel's own answer, whole, counts.
        if (n > 0 && n <= kAnswerBytes && fromLength == sizeof from && from.nl_pid == 0)
            index = routeAnswerInterface(QByteArrayView(answer, n), kSeq);
    }
    ::close(fd);
    char name[IF_NAMESIZE] = {};
    // The name lookup can still fail when the interface has gone since the answer.
    if (index <= 0 || !::if_indextoname(unsigned(index), name)) return {};
    const QString device = QString::fromLatin1(name);
    return validInterfaceName(device) ? device : QString();
}

bool policiesCoverEveryIpv4(QByteArrayView text) {
    for (const QByteArray& line : text.toByteArray().split('\n')) {
        const QByteArray l = line.simplified();
        if (l.contains(" dst 0.0.0.0/0 ") && l.contains(" dir out ") && !l.contains(" action block")) return true;
    }
    return false;
}

bool ipsecCoversEveryIpv4() {
    QProcess p;
    p.start(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("xfrm"), QStringLiteral("policy"), QStringLiteral("list"),
                                   QStringLiteral("dir"), QStringLiteral("out")});
    // A tool that is absent, fails or takes over three seconds counts as no cover.
    if (!p.waitForFinished(3000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return false;
    return policiesCoverEveryIpv4(p.readAllStandardOutput().left(1 << 20));
}

}  // namespace tovar::tunneld
