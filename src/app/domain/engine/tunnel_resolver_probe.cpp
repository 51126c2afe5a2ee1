#include "domain/engine/tunnel_resolver_probe.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QRandomGenerator>
#include <QUdpSocket>

#include <algorithm>
#include <vector>

namespace tovar {

namespace {
constexpr qsizetype kMaxAddressText = 45;
constexpr qsizetype kMaxName = 253;
constexpr qsizetype kMaxLabel = 63;
constexpr qsizetype kHeader = 12;
constexpr int kReadLimit = 4096;

bool hostNameChar(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_');
}

// The question's name in wire form; empty for something that is no host name.
QByteArray wireName(QString name) {
    name = name.trimmed();
    if (name.endsWith(QLatin1Char('.'))) name.chop(1);
    if (name.isEmpty() || name.size() > kMaxName) return {};
    QByteArray out;
    for (const QString& label : name.split(QLatin1Char('.'))) {
        if (label.isEmpty() || label.size() > kMaxLabel || !std::all_of(label.begin(), label.end(), hostNameChar))
            return {};
        out.append(char(label.size()));
        out.append(label.toLatin1());
    }
    out.append('\0');
    return out;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
}  // namespace

TunnelResolverProbe::TunnelResolverProbe(std::shared_ptr<Clock> clock, quint16 port, bool loopbackCounts)
    : clock_(std::move(clock)), port_(port), loopbackCounts_(loopbackCounts) {}

QList<QHostAddress> TunnelResolverProbe::usable(const QStringList& reported) const {
    QList<QHostAddress> out;
    for (const QString& text : reported) {
        if (out.size() >= kMaxServers) break;
        // Only an address as such: no names to resolve, no scope, no port.
        if (text.isEmpty() || text.size() > kMaxAddressText) continue;
        if (!std::all_of(text.begin(), text.end(), [](QChar c) {
                return c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char(':') ||
                       (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
            }))
            continue;
        QHostAddress a;
        if (!a.setAddress(text)) continue;
        bool mapped = false;
        const quint32 v4 = a.toIPv4Address(&mapped);
        if (mapped) a = QHostAddress(v4);
        const bool v4Wildcard = a.protocol() == QAbstractSocket::IPv4Protocol && (v4 >> 24) == 0;
        if (a.protocol() != QAbstractSocket::IPv4Protocol && a.protocol() != QAbstractSocket::IPv6Protocol) continue;
        if (v4Wildcard || a == QHostAddress(QHostAddress::AnyIPv6) || a.isMulticast() || a.isBroadcast() ||
            a.isLinkLocal())
            continue;
        if (a.isLoopback() && !loopbackCounts_) continue;
        if (!out.contains(a)) out << a;
    }
    return out;
}

QByteArray TunnelResolverProbe::query(quint16 id, const QString& name) {
    QByteArray q;
    q.append(char(id >> 8));
    q.append(char(id & 0xff));
    // A standard query with recursion wanted; one question.
    q.append("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    const QByteArray wire = wireName(name);
    // Without a usable name the root's servers are asked for: every resolver answers that.
    q.append(wire.isEmpty() ? QByteArray(1, '\0') : wire);
    q.append(wire.isEmpty() ? QByteArray("\x00\x02\x00\x01", 4) : QByteArray("\x00\x01\x00\x01", 4));
    return q;
}

bool TunnelResolverProbe::answersQuery(const QByteArray& reply, const QByteArray& query) {
    if (reply.size() < kHeader || query.size() < kHeader) return false;
    if (reply[0] != query[0] || reply[1] != query[1]) return false;
    const auto flags = uchar(reply[2]);
    // A response, to a standard query.
    if (!(flags & 0x80) || ((flags >> 3) & 0x0f) != 0) return false;
    const int questions = (uchar(reply[4]) << 8) | uchar(reply[5]);
    // A refusal or a format error may come back without the question; otherwise it must be ours.
    if (questions == 0) return (uchar(reply[3]) & 0x0f) != 0;
    if (questions != 1 || reply.size() < query.size()) return false;
    for (qsizetype i = kHeader; i < query.size(); ++i)
        if (lowerAscii(reply[i]) != lowerAscii(query[i])) return false;
    return true;
}

QCoro::Task<bool> TunnelResolverProbe::answers(QList<QHostAddress> servers, QString name, Ms timeout) const {
    if (servers.isEmpty()) co_return false;
    const QByteArray q = query(quint16(QRandomGenerator::global()->bounded(0x10000)), name);
    struct Run {
        bool answered = false;
        std::vector<bool> out;  // per resolver: unreachable
        void gone(size_t i, ClockSignal* done) {
            if (out[i]) return;
            out[i] = true;
            if (std::all_of(out.begin(), out.end(), [](bool b) { return b; })) done->fireOnce();
        }
    };
    auto run = std::make_shared<Run>();
    run->out.assign(size_t(servers.size()), false);
    // Both live until the event loop is back: the wait below resumes inside their signals.
    auto* done = new ClockSignal;
    QPointer<ClockSignal> guard(done);
    std::vector<QUdpSocket*> sockets;
    auto waiter = qCoro(done, &ClockSignal::fired);
    TimerHandle limit = clock_->singleShot(timeout, [guard] {
        if (guard) guard->fireOnce();
    });
    for (size_t i = 0; i < size_t(servers.size()); ++i) {
        const QHostAddress server = servers[qsizetype(i)];
        // One socket per resolver: each binds the family of its own address.
        auto* socket = new QUdpSocket;
        socket->setProxy(QNetworkProxy::NoProxy);
        sockets.push_back(socket);
        const quint16 port = port_;
        QObject::connect(socket, &QUdpSocket::readyRead, done, [socket, done, server, port, q, run] {
            while (socket->hasPendingDatagrams()) {
                QByteArray buffer(kReadLimit, '\0');
                QHostAddress from;
                quint16 fromPort = 0;
                const qint64 n = socket->readDatagram(buffer.data(), buffer.size(), &from, &fromPort);
                if (n < 0) break;
                buffer.truncate(n);
                // Only the resolver asked, from its own port, with the answer to this very query.
                if (fromPort != port || !from.isEqual(server, QHostAddress::TolerantConversion)) continue;
                if (!answersQuery(buffer, q)) continue;
                run->answered = true;
                done->fireOnce();
                return;
            }
        });
        // Once every resolver is known unreachable (refused, no route) the wait ends early.
        QObject::connect(socket, &QAbstractSocket::errorOccurred, done, [done, run, i](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::TemporaryError) run->gone(i, done);
        });
        if (socket->writeDatagram(q, server, port_) != q.size()) run->gone(i, done);
    }
    co_await std::move(waiter);
    limit.cancel();
    for (QUdpSocket* s : sockets) {
        QObject::disconnect(s, nullptr, done, nullptr);
        s->abort();
        s->deleteLater();
    }
    done->deleteLater();
    co_return run->answered;
}

}  // namespace tovar
