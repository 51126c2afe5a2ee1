#pragma once

#include "tunneld/dns_config.h"

#include <QString>
#include <QStringList>

// What the daemon tells the system journal (its standard error under the service manager): one line per
// tunnel start, stop and failure, block change and DNS change. Never a secret; text that came from a
// client is cleaned first, so it cannot forge a line of its own.
namespace tovar::tunneld::journal {

// Control characters become spaces and the text is cut at max characters.
QString clean(const QString& text, int max = 120);
// A configuration id as the lines show it (its first eight characters).
QString shortId(const QString& id);

void tunnelStarting(const QString& id, uint uid, const QString& kind, const QString& server);
void tunnelUp(const QString& id, const QString& interface);
void tunnelStopped(const QString& id);
// The reason and the engine's last lines of its own output.
void tunnelFailed(const QString& id, const QString& reason, int code, const QStringList& engineOutput);
void block(bool on, uint uid);
void dnsApplied(const QString& backend, const TunnelDns& dns);
void dnsRestored(const QString& backend);

}  // namespace tovar::tunneld::journal
