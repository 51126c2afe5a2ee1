#pragma once

#include "core/clock.h"
#include "data/api/models/vpn_server.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>
#include <optional>

namespace tovar {

// Times a TCP handshake to each server, for sorting by speed and for health.
class LatencyProbe {
public:
    static constexpr Ms kConnectTimeout{1500};
    // At most this many probes in flight; the next starts as soon as one ends.
    static constexpr int kBatchSize = 6;

    explicit LatencyProbe(std::shared_ptr<Clock> clock);
    virtual ~LatencyProbe() = default;

    // Whole milliseconds to connect, or none (UDP-only server, no address, failure).
    // Virtual so that screen tests can time rows without a network.
    virtual QCoro::Task<std::optional<qint64>> measure(VpnServer server) const;
    // A TCP handshake can time it: a stream protocol with an address and a port.
    static bool canMeasure(const VpnServer& server);
    // Same length and order; a failed measurement keeps the previous latency.
    virtual QCoro::Task<QList<VpnServer>> measureAll(QList<VpnServer> rows) const;

private:
    std::shared_ptr<Clock> clock_;
};

}  // namespace tovar
