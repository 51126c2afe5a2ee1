#pragma once

#include "core/clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tovar {

// Asks the resolvers a tunnel brought (its pushed DNS) one query over UDP. Any answer to
// that query, even "no such name" or a refusal, came back through the tunnel, so it proves
// the path without depending on a host outside. Never throws.
class TunnelResolverProbe {
public:
    static constexpr int kMaxServers = 3;

    // port and loopbackCounts exist for tests; a tunnel's resolver is never the machine itself.
    explicit TunnelResolverProbe(std::shared_ptr<Clock> clock, quint16 port = 53, bool loopbackCounts = false);

    // The resolvers of a host's report worth asking: plain IPv4 or IPv6 addresses that can
    // sit on the far side (no wildcard, multicast, broadcast, link-local or loopback), at most
    // kMaxServers, in the report's order. Anything else in the report is ignored.
    QList<QHostAddress> usable(const QStringList& reported) const;

    // True when one of servers answers a query for name within timeout.
    QCoro::Task<bool> answers(QList<QHostAddress> servers, QString name, Ms timeout) const;

    // The query for name (type A, recursion wanted); a name that is no host name asks for the root.
    static QByteArray query(quint16 id, const QString& name);
    // Whether reply answers exactly that query: the same id and question, marked as a response.
    static bool answersQuery(const QByteArray& reply, const QByteArray& query);

private:
    std::shared_ptr<Clock> clock_;
    quint16 port_;
    bool loopbackCounts_;
};

}  // namespace tovar
