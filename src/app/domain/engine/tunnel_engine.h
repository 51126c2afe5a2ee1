#pragma once

#include "data/api/models/vpn_server.h"
#include "domain/engine/tunnel_status.h"
#include "domain/split_tunnel/split_tunnel_config.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace tovar {

// The app's only path to the VPN. A tunnel failure is never raised: it comes
// back as a status with phase error or unsupported and a Korean message.
class TunnelEngine {
public:
    virtual ~TunnelEngine() = default;

    // Learns the host's capabilities and the current status; does its work once per run.
    virtual QCoro::Task<> initialize() = 0;
    virtual QCoro::Task<TunnelStatus> refresh() = 0;
    // Asks the host to get the VPN configuration and permission ready.
    virtual QCoro::Task<> prepareForConnect() = 0;
    // connectionMode is "udp" or "tcp".
    virtual QCoro::Task<TunnelStatus> connect(QString connectionMode, QString deviceId, VpnServer server,
                                              QString sessionId, SplitTunnelConfig split) = 0;
    virtual QCoro::Task<TunnelStatus> disconnect() = 0;
    // Asks the host, with every later start, to keep the system awake while the tunnel runs.
    virtual void setKeepAwake(bool on) { (void)on; }
    // The controller gave up on the dial in flight: it sends nothing more to the host.
    virtual void abandonDial() {}
    // Moves with every dial and stop; a status read across a move is about a tunnel that is gone.
    virtual qint64 generation() const { return 0; }
};

}  // namespace tovar
