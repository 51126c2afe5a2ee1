#pragma once

#include "tunneld/net_guard.h"

#include <QStringList>

#include <functional>

namespace tovar::tunneld {

// A name's literal addresses; the daemon asks the system resolver.
using HostResolver = std::function<QStringList(const QString& name)>;
QStringList systemResolve(const QString& name);

// The servers an engine dials, so that the block can let exactly them through.
QList<GuardEndpoint> openVpnEndpoints(const QString& profile, const HostResolver& resolve);
QList<GuardEndpoint> ikev2Endpoints(const QString& server, const HostResolver& resolve);
QList<GuardEndpoint> singBoxEndpoints(const QString& config, const HostResolver& resolve);

}  // namespace tovar::tunneld
