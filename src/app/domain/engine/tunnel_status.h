#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tovar {

// Phases are compared by identity only; their order means nothing.
enum class TunnelPhase { idle, preparing, connecting, connected, tunnelReady, disconnecting, error, unsupported };

QString name(TunnelPhase phase);
TunnelPhase parseTunnelPhase(const QString& name, TunnelPhase fallback = TunnelPhase::idle);
// connected or tunnelReady
bool isUp(TunnelPhase phase);
// preparing, connecting or disconnecting
bool isMoving(TunnelPhase phase);

// Immutable: every change builds a new value.
struct TunnelStatus {
    TunnelPhase phase = TunnelPhase::idle;
    std::optional<QString> message;
    bool coreAttached = false;
    std::optional<QDateTime> since;
    qint64 rxBytes = 0;
    qint64 txBytes = 0;
    std::optional<QString> engine;
    bool verified = true;

    struct Changes {
        std::optional<TunnelPhase> phase = {};
        std::optional<QString> message = {};
        std::optional<QDateTime> since = {};
        std::optional<QString> engine = {};
        std::optional<bool> verified = {};
    };
    // A given value replaces the field; none keeps it, so nothing is ever cleared.
    TunnelStatus copyWith(Changes changes) const;

    // False only for the system IKEv2 client, which ignores the app's routing.
    bool bypassActive() const;
    bool isUp() const { return tovar::isUp(phase); }
    bool isMoving() const { return tovar::isMoving(phase); }

    // The reset value: phase idle, every other field at its default.
    static TunnelStatus idle() { return TunnelStatus{}; }

    bool operator==(const TunnelStatus&) const = default;
};

}  // namespace tovar
