#pragma once

#include "core/json.h"

#include <QString>

#include <memory>
#include <optional>

namespace tovar {

enum class TunnelStatusPhase { idle, preparing, connecting, connected, disconnecting, error };

QString tunnelStatusPhaseName(TunnelStatusPhase p);
std::optional<TunnelStatusPhase> parseTunnelStatusPhase(const QString& raw);

struct TunnelStatusSnapshot {
    TunnelStatusPhase phase = TunnelStatusPhase::idle;
    std::optional<QString> message;
    std::optional<QString> engine;
    bool coreAttached = false;
    qint64 since = 0;
    qint64 rx = 0;
    qint64 tx = 0;
    std::optional<QString> serverName;
    std::optional<QString> protocolName;
    bool operator==(const TunnelStatusSnapshot&) const = default;
};

// The snapshot's JSON file (`<group>.defaults.json`, 0600 in a 0700 folder): read once, kept in memory,
// written whole on every change. Keys it does not know are kept. A file that cannot be opened reads as
// empty and ignores writes; the next use tries again.
class SnapshotFile {
public:
    explicit SnapshotFile(QString path);
    TunnelStatusSnapshot read();
    void write(const TunnelStatusSnapshot& s);
    const QString& path() const { return path_; }

private:
    bool open();
    QString path_;
    std::optional<Json> values_;
};

// The nine-key status map of the channel; none is sent as "".
Json statusMap(const QString& phase, const std::optional<QString>& message, const QString& engine, bool coreAttached,
               qint64 since, qint64 rx, qint64 tx, const std::optional<QString>& serverName,
               const std::optional<QString>& protocolName);

}  // namespace tovar
