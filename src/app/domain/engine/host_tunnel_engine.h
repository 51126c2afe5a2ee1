#pragma once

#include "core/clock.h"
#include "domain/engine/tunnel_engine.h"
#include "platform/method_channel.h"

#include <optional>

namespace tovar {

class SingBoxConfigBuilder;

// The engine over the host channel "tovar/vpn". It lives for the whole run.
class HostTunnelEngine final : public TunnelEngine {
public:
    static constexpr Ms kCapabilitiesTimeout{6000};
    static constexpr Ms kStatusTimeout{4000};
    static constexpr Ms kStopTimeout{12000};
    static constexpr Ms kPrepareTimeout{20000};
    static constexpr Ms kStartTimeout{12000};
    static constexpr Ms kPollInterval{250};
    // Polls a start reply of "idle" is given before it is believed.
    static constexpr int kIdleGracePolls = 20;
    static constexpr int kPrxSettleAttempts = 12;
    static constexpr int kWideSettleAttempts = 60;
    static constexpr int kIkev2SettleAttempts = 40;
    // Unanswered status polls in a row after which a tunnel that was up counts as lost with the host.
    static constexpr int kLostAfterFailedPolls = 2;
    // The host calls "statusChanged" here when it sees the tunnel's status
    // change; a settle wait then reads the status at once instead of at its
    // next poll.
    static constexpr const char* kStatusEventsChannel = "tovar/vpn_status";

    // The builder must outlive the engine.
    HostTunnelEngine(Clock& clock, MethodChannel channel, const SingBoxConfigBuilder& builder);

    QCoro::Task<> initialize() override;
    QCoro::Task<TunnelStatus> refresh() override;
    QCoro::Task<> prepareForConnect() override;
    QCoro::Task<TunnelStatus> connect(QString connectionMode, QString deviceId, VpnServer server, QString sessionId,
                                      SplitTunnelConfig split) override;
    QCoro::Task<TunnelStatus> disconnect() override;
    void abandonDial() override { ++generation_; }

    bool keepAwake() const { return keepAwake_; }
    void setKeepAwake(bool on) override { keepAwake_ = on; }
    bool initialized() const { return initialized_; }
    const TunnelStatus& lastStatus() const { return lastStatus_; }
    qint64 generation() const override { return generation_; }
    bool ikev2Available() const { return ikev2Available_; }
    const std::optional<QString>& ikev2Reason() const { return ikev2Reason_; }
    bool wideAvailable() const { return wideAvailable_; }
    const std::optional<QString>& prepareError() const { return prepareError_; }

    // A per-app mode with no app chosen routes everything through the tunnel.
    static SplitTunnelConfig effectiveSplit(SplitTunnelConfig split);
    // The selection as the daemon applies it: processes only, cleaned; none chosen is `all`.
    static SplitTunnelConfig desktopSplit(SplitTunnelConfig split);

    // A status map as the host sends it; `now` stands in for a start time the host did not give.
    static TunnelStatus statusFromHostMap(const Json& map, const QDateTime& now);

private:
    struct HostAnswer {
        enum Kind { Value, TimedOut, PlatformError, NoHandler } kind = Value;
        Json value;
        QString message;  // of an error reply
    };
    // Channel failures become an answer; anything else propagates.
    QCoro::Task<HostAnswer> call(QString method, Json arguments, Ms timeout);

    TunnelStatus mapStatus(const Json& map) const;
    QCoro::Task<TunnelStatus> readStatus();
    TunnelStatus statusAfterChannelFailure() const;
    QCoro::Task<TunnelStatus> awaitSettled(bool idleGrace, int attempts = kPrxSettleAttempts);
    struct StatusEvents;
    // True when a status event came (or had come since `seen`), false after `limit`.
    QCoro::Task<bool> awaitStatusEvent(quint64 seen, Ms limit);

    // None when the host allowed the VPN, otherwise the failure to report.
    QCoro::Task<std::optional<TunnelStatus>> prepareHost(QString lastFallback, QString silentMessage);
    // Sends a start method, maps its reply and waits for it to settle.
    QCoro::Task<TunnelStatus> startAndSettle(QString method, Json arguments, int attempts, QString silentMessage,
                                             QString refusedFallback);

    QCoro::Task<TunnelStatus> connectPrx(QString connectionMode, QString deviceId, VpnServer server,
                                         QString sessionId, SplitTunnelConfig split);
    QCoro::Task<TunnelStatus> connectWide(QString deviceId, VpnServer server, QString sessionId,
                                          SplitTunnelConfig split);
    QCoro::Task<TunnelStatus> connectIkev2(VpnServer server, SplitTunnelConfig split);

    TunnelStatus finish(TunnelStatus status);
    // What a dial answers when a stop or a newer dial came while it waited: no tunnel of its own.
    // lastStatus is left to the newer operation.
    static TunnelStatus superseded() { return TunnelStatus::idle(); }

    Clock& clock_;
    MethodChannel channel_;
    const SingBoxConfigBuilder& builder_;

    bool keepAwake_ = false;
    bool initialized_ = false;
    TunnelStatus lastStatus_;
    qint64 generation_ = 0;
    bool ikev2Available_ = true;
    std::optional<QString> ikev2Reason_;
    bool wideAvailable_ = false;
    std::optional<QString> prepareError_;
    int failedPolls_ = 0;
    std::shared_ptr<StatusEvents> statusEvents_;
};

}  // namespace tovar
