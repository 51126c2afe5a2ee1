#include "state/app_state.h"

#include "core/async.h"
#include "data/local/app_storage.h"
#include "domain/engine/tunnel_engine.h"
#include "domain/servers/server_options.h"
#include "platform/method_channel.h"

namespace tovar {

namespace {
// After a wake the network is often not back yet; the check waits this long for it.
constexpr Ms kNetworkWait{20'000};
constexpr Ms kNetworkPoll{500};
// Down this long with automatic switching on: another server.
constexpr Ms kSwitchAfter{30'000};
// With automatic switching off the same server is tried again for this long.
constexpr Ms kGiveUpAfter{60'000};
constexpr Ms kRetryPause{5'000};
constexpr Ms kHostCallLimit{4'000};
}  // namespace

bool AppState::networkOnline() const { return platform_.systemEvents && platform_.systemEvents->online(); }

QString AppState::recoveryText() { return QStringLiteral("네트워크가 바뀌어 다시 연결하는 중…"); }

QString AppState::keepAwakeSubtitle() const {
    return keepAwake_ ? QStringLiteral("켜짐 · VPN 연결 중에는 시스템이 잠들지 않습니다")
                      : QStringLiteral("꺼짐 · 시스템 설정에 따라 잠들 수 있습니다");
}

QCoro::Task<> AppState::setKeepAwake(bool on) {
    keepAwake_ = on;
    engine_->setKeepAwake(on);
    co_await storage_->setKeepAwake(on);
    notify();
    // A tunnel already running keeps (or drops) its hold at once, not at the next start.
    startDetached(tellHostKeepAwake(on), "keep awake");
}

void AppState::setKeepAwakeAsync(bool on) { startDetached(setKeepAwake(on), "setKeepAwake"); }

QCoro::Task<> AppState::tellHostKeepAwake(bool on) {
    if (!platform_.messenger) co_return;
    auto channel = std::make_shared<MethodChannel>(QStringLiteral("tovar/vpn"), platform_.messenger);
    Json args = Json::object();
    args["on"] = on;
    try {
        co_await clock_->withTimeout(
            [](std::shared_ptr<MethodChannel> ch, Json a) -> QCoro::Task<> {
                co_await ch->invokeMethod(QStringLiteral("keepAwake"), std::move(a));
            }(channel, std::move(args)),
            kHostCallLimit);
    } catch (...) {
        // An older host without the hold: nothing to do.
    }
}

void AppState::watchSystemEvents() {
    SystemEvents* events = platform_.systemEvents.get();
    if (!events) return;
    QObject::connect(events, &SystemEvents::resumed, this, [this] { onWorldChanged(); });
    QObject::connect(events, &SystemEvents::networkChanged, this, [this] { onWorldChanged(); });
}

void AppState::onWorldChanged() {
    if (!signedIn_) return;
    // A dial's own checks may not look at the tunnel again (a WIDE dial has none): the latest
    // event waits for the dial to end.
    if (connectInFlight_) {
        recovery_.eventDuringDial = true;
        return;
    }
    // A tunnel reported broken by the ticker is still one the user wants, until they stop it.
    const bool established = status_.isUp() || (status_.phase == TunnelPhase::error && tickerTimer_.isActive());
    if (!established) return;
    // A second change while the first is still being checked starts the check again.
    const qint64 run = ++recovery_.run;
    recovery_.running = true;
    recovery_.connectEpoch = connectEpoch_;
    startDetached(recoverTunnel(run), "recover tunnel");
}

bool AppState::recoveryWanted(qint64 run) const {
    return run == recovery_.run && signedIn_ && connectEpoch_ == recovery_.connectEpoch;
}

QCoro::Task<bool> AppState::waitForNetwork(qint64 run) {
    const Ms until = clock_->elapsed() + kNetworkWait;
    while (!platform_.systemEvents->online()) {
        if (clock_->elapsed() >= until) co_return false;
        co_await clock_->sleep(kNetworkPoll);
        if (!recoveryWanted(run)) co_return false;
    }
    co_return true;
}

QCoro::Task<> AppState::recoverTunnel(qint64 run) {
    struct Done {
        AppState* self;
        qint64 run;
        ~Done() {
            if (self->recovery_.run != run) return;
            self->recovery_.running = false;
            self->recovery_.sameServerOnly = false;
            self->recovery_.pausing = false;
            self->recovery_.target.reset();
            // What was shown as one redial is shown as it is.
            self->notify();
        }
    } done{this, run};
    const auto stillUp = [this] {
        return status_.isUp() || (status_.phase == TunnelPhase::error && tickerTimer_.isActive());
    };

    co_await waitForNetwork(run);
    if (!recoveryWanted(run) || !stillUp()) co_return;

    // The engine's own word first, then a probe through the tunnel that fits it.
    const TunnelStatus now = co_await engine_->refresh();
    if (!recoveryWanted(run) || !stillUp()) co_return;
    bool alive = now.isUp();
    if (alive) {
        const auto carries = co_await tunnelCarriesTraffic();
        if (!recoveryWanted(run) || !stillUp()) co_return;
        // A core that no longer answers after a wake is as good as gone.
        alive = carries.value_or(false);
    }
    if (alive) co_return;  // it carries traffic: nothing changes on screen

    // What was connected, not a row clicked since.
    const std::optional<VpnServer> lost = connectedServer_ ? connectedServer_ : selectedServer_;
    if (!lost) co_return;
    recovery_.target = lost;
    const Ms downSince = clock_->elapsed();

    // Stop what is left of the old tunnel, then dial through the normal connect path.
    TunnelStatus preparing;
    preparing.phase = TunnelPhase::preparing;
    preparing.message = recoveryText();
    status_ = preparing;
    lastError_.reset();
    notice_.reset();
    notify();
    co_await disconnect(false);
    if (!recoveryWanted(run)) co_return;

    // Another server, as the automatic switch does, once the lost one has had its half minute.
    const auto switchAway = [](AppState* self, VpnServer from) -> QCoro::Task<> {
        QStringList machine{from.id};
        const QString key = physicalServerKey(from);
        for (const auto& row : std::as_const(self->servers_))
            if (physicalServerKey(row) == key) machine << row.id;
        const auto other = self->alternativeServer(machine, from.protocol);
        if (!other) co_return self->endRecoveryPause();
        self->recovery_.pausing = false;
        self->selectedServer_ = *other;
        co_await self->switchConnection(*other);
    };
    const auto downFor = [this, downSince] { return clock_->elapsed() - downSince; };

    for (;;) {
        const qint64 before = connectEpoch_;
        // Within the first half minute only the lost server is dialled, whatever the switch setting.
        recovery_.sameServerOnly = true;
        co_await connect();
        recovery_.sameServerOnly = false;
        // A connect of our own adds one to the epoch; a stop or another connect adds more.
        if (run != recovery_.run || !signedIn_ || connectEpoch_ - before > 1) co_return;
        if (status_.isUp() || status_.isMoving()) co_return;
        recovery_.connectEpoch = connectEpoch_;

        if (autoSwitchServer_ && downFor() >= kSwitchAfter) co_return co_await switchAway(this, *lost);
        if (!autoSwitchServer_ && downFor() >= kGiveUpAfter) co_return;
        const Ms pause = autoSwitchServer_ ? std::min(kRetryPause, kSwitchAfter - downFor()) : kRetryPause;
        // The pause belongs to the recovery: the screen keeps saying so, and a press stops it as it stops a dial.
        recovery_.failure = std::exchange(lastError_, std::nullopt);
        recovery_.pausing = true;
        TunnelStatus waiting;
        waiting.phase = TunnelPhase::preparing;
        waiting.message = recoveryText();
        status_ = waiting;
        notify();
        co_await clock_->sleep(pause);
        // A stop, a logout or a dial of the user's moved the epoch and owns the screen now; a session
        // the service refused meanwhile moved nothing, and the pause ends here.
        if (!recoveryWanted(run)) {
            if (run == recovery_.run && connectEpoch_ == recovery_.connectEpoch) endRecoveryPause();
            co_return;
        }
        if (autoSwitchServer_ && downFor() >= kSwitchAfter) co_return co_await switchAway(this, *lost);
        recovery_.pausing = false;
    }
}

void AppState::endRecoveryPause() {
    if (!std::exchange(recovery_.pausing, false)) return;
    status_ = TunnelStatus::idle();
    lastError_ = std::exchange(recovery_.failure, std::nullopt);
    notify();
}

}  // namespace tovar
