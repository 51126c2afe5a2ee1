#pragma once

#include "tunneld/net_guard.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <functional>

namespace tovar::tunneld {

// Looks names up off the main thread (Qt's lookup threads): the first kMaxNames distinct ones, all within
// deadlineMs; a name not answered by then has no addresses. done runs on context's thread, never after
// context is gone.
using NameAddresses = QHash<QString, QStringList>;
inline constexpr int kMaxNames = 16;
void lookUpNames(const QStringList& names, int deadlineMs, QObject* context, std::function<void(NameAddresses)> done);
// The names an engine's servers are given by (resolve collects them).
QStringList namesIn(const std::function<QList<GuardEndpoint>(const HostResolver&)>& endpoints);
// Answers from what lookUpNames found.
HostResolver resolverFrom(NameAddresses found);

// The servers an engine dials, so that the block can let exactly them through.
QList<GuardEndpoint> openVpnEndpoints(const QString& profile, const HostResolver& resolve);
QList<GuardEndpoint> ikev2Endpoints(const QString& server, const HostResolver& resolve);
QList<GuardEndpoint> singBoxEndpoints(const QString& config, const HostResolver& resolve);

}  // namespace tovar::tunneld
