#include "state/app_state.h"

#include "core/async.h"
#include "core/ids.h"
#include "data/api/api_client.h"
#include "data/api/api_failure.h"
#include "data/api/models/connection_grant.h"
#include "data/local/app_storage.h"
#include "domain/engine/tunnel_engine.h"

namespace tovar {

namespace {
constexpr Ms kConnectIdleWait{15'000};
constexpr Ms kWatchdog{60'000};
constexpr Ms kCancelStopLimit{8'000};
constexpr Ms kDisconnectLimit{10'000};
constexpr Ms kLateCheck{700};
constexpr Ms kRegistrationRetry{400};
constexpr Ms kTick{1'000};
const QString kSignInNeeded = QStringLiteral("로그인이 필요합니다.");
const QString kBlockFailed = QStringLiteral("VPN 끊김 시 차단을 켜지 못했습니다. 차단 없이 연결합니다.");
}  // namespace

QCoro::Task<> AppState::toggleConnection() {
    // A recovery between its dials is stopped like a dial.
    if (status_.isMoving() || redialling()) {
        co_await cancelConnect();
        co_await holdTrafficBlock(false);
    } else if (status_.isUp()) {
        co_await disconnect();
        co_await holdTrafficBlock(false);
    } else {
        co_await connect();
    }
}

QCoro::Task<> AppState::connect() {
    auto target = dialTarget();
    if (!target) {
        lastError_ = QStringLiteral("접속할 서버를 선택해 주세요.");
        notify();
        co_return;
    }
    // The automatic pick is what the server bar names while the dial runs, and what is dialled.
    if (assignMode_ == ServerAssignMode::auto_) selectedServer_ = target;
    TunnelStatus preparing;
    preparing.phase = TunnelPhase::preparing;
    preparing.message = target->name + QStringLiteral(" 연결 준비 중…");
    status_ = preparing;
    lastError_.reset();
    notice_.reset();
    notify();

    // Every dial with the setting on holds the block, recovery's and the automatic pick's too:
    // a tunnel brought up without it would leak at its next drop.
    bool blockRefused = false;
    if (blockWhenDown_ && !trafficBlocked_) {
        const qint64 stops = stopRequests_;
        co_await holdTrafficBlock(true);
        if (stopRequests_ != stops || !signedIn_) {
            // The stop or sign-out lifted the block before it was in place.
            co_await holdTrafficBlock(false);
            if (stopRequests_ == stops) {
                status_ = TunnelStatus::idle();
                notify();
            }
            co_return;
        }
        blockRefused = !trafficBlocked_;
    }

    if (connectInFlight_) {
        const qint64 stops = stopRequests_;
        if (!co_await awaitConnectIdle()) {
            // The other dial is stuck; this one takes over, and the stuck one may start nothing more.
            engine_->abandonDial();
            connectInFlight_ = false;
            activeConnectEpoch_ = 0;
            signalConnectIdle();
        }
        // A stop during the wait ends this connect too; the stop has set what is shown.
        if (stopRequests_ != stops) co_return;
        if (!signedIn_) {
            status_ = TunnelStatus::idle();
            notify();
            co_return;
        }
    }
    target = dialTarget();
    if (!target) {
        status_ = TunnelStatus::idle();
        lastError_ = QStringLiteral("접속할 서버를 선택해 주세요.");
        notify();
        co_return;
    }
    connectInFlight_ = true;
    const qint64 epoch = ++connectEpoch_;
    activeConnectEpoch_ = epoch;
    lastError_.reset();
    notice_.reset();

    std::exception_ptr error;
    try {
        co_await connectWithFallback(*target, epoch);
    } catch (...) {
        error = std::current_exception();
    }
    if (activeConnectEpoch_ == epoch) {
        connectInFlight_ = false;
        activeConnectEpoch_ = 0;
        signalConnectIdle();
        // The dial's end is news of its own (the tray and the notices read it); a recovery's try is
        // not, its end is told when the recovery ends.
        if (!redialling()) notify();
        if (std::exchange(recovery_.eventDuringDial, false)) onWorldChanged();
    }
    if (error) std::rethrow_exception(error);
    // Said after the dial, which clears the notice of an earlier attempt.
    if (blockRefused && !lastError_) {
        notice_ = kBlockFailed;
        notify();
    }
    // The dial itself went through; the choice that could not be stored still reaches the caller.
    if (auto failed = std::exchange(storeFailure_, nullptr)) std::rethrow_exception(failed);
}

// Returns true once no dial is in flight and false when one is still running after 15 seconds. The
// flag is checked again after each signal, because another waiter may have started a dial first.
QCoro::Task<bool> AppState::awaitConnectIdle() {
    const Ms deadline = clock_->elapsed() + kConnectIdleWait;
    while (connectInFlight_) {
        // The deadline is fixed for the whole wait: if a signal comes after 6 seconds and a new
        // dial has begun, the next round gets the remaining 9.
        const Ms remaining = deadline - clock_->elapsed();
        if (remaining <= Ms(0)) co_return false;
        // Waiters share one signal, and each holds its own reference, so it outlives the moment
        // signalConnectIdle drops the member.
        if (!connectIdleSignal_) connectIdleSignal_ = std::make_shared<ClockSignal>();
        auto signal = connectIdleSignal_;
        const bool done = co_await clock_->withTimeout(
            [](std::shared_ptr<ClockSignal> s) -> QCoro::Task<> { co_await qCoro(s.get(), &ClockSignal::fired); }(signal),
            remaining);
        // The dial may have ended just as the time ran out, so the flag has the last word.
        if (!done) co_return !connectInFlight_;
    }
    co_return true;
}

void AppState::signalConnectIdle() {
    // The member is emptied before the emit, so a resumed waiter that has to wait again creates a
    // new signal and does not join one that has already fired.
    auto signal = std::move(connectIdleSignal_);
    connectIdleSignal_.reset();
    if (signal) emit signal->fired();
}

QString AppState::dialStageLabel(ServerProtocol protocol, const QString& name) {
    switch (protocol) {
    case ServerProtocol::ikev2:
        return name + QStringLiteral(" 프로파일 준비 · 로그인 중…");
    case ServerProtocol::openvpn:
        return name + QStringLiteral(" WIDE 협상 중…");
    default:
        return name + QStringLiteral(" 터널 협상 중…");
    }
}

void AppState::replaceServer(const VpnServer& s) {
    QList<VpnServer> next;
    next.reserve(servers_.size());
    bool listsAlike = true;
    for (const auto& row : std::as_const(servers_)) {
        const bool match = row.id == s.id && row.isCustom == s.isCustom;
        if (match) listsAlike = listsAlike && sameListing(row, s);
        next << (match ? s : row);
    }
    const QList<VpnServer> previous = std::exchange(servers_, next);
    // A grant adds connection details only: the list, its look-ups and its
    // rows stay as they are instead of being made again for every row.
    if (listsAlike) {
        catalogueIndex_.adopt(previous, servers_);
        visibleCache_.patchRow(previous, servers_, s);
    }
    if (selectedServer_ && selectedServer_->id == s.id) selectedServer_ = s;
}

bool AppState::dialCurrent(qint64 epoch) const { return epoch == connectEpoch_ && signedIn_; }

QCoro::Task<std::optional<QString>> AppState::connectOnce(VpnServer server, qint64 epoch) {
    uncheckedStatus_.reset();
    if (epoch != connectEpoch_) co_return std::nullopt;
    if (!signedIn_) co_return kSignInNeeded;
    if (server.protocol == ServerProtocol::unknown) co_return QStringLiteral("기타: 알 수 없는 프로토콜입니다.");
    status_ = status_.copyWith({.phase = TunnelPhase::preparing, .message = server.name + QStringLiteral(" 연결 정보 확인 중…")});
    notify();

    const QString deviceId = co_await ensureDeviceId();
    if (epoch != connectEpoch_) co_return std::nullopt;
    QString sessionId = newUuidV4();
    const bool udp = server.protocol == ServerProtocol::hysteria2 ||
                     (server.protocol != ServerProtocol::vless && server.protocol != ServerProtocol::hysteria2 &&
                      prxMode_ != PrxMode::tcp);
    const QString mode = udp ? QStringLiteral("udp") : QStringLiteral("tcp");

    if (!server.isCustom) {
        auto release = releaseRegisteredSession();
        startDetached(engine_->prepareForConnect(), "prepareForConnect");
        co_await std::move(release);
        if (epoch != connectEpoch_) co_return std::nullopt;

        std::optional<ConnectionGrant> grant;
        std::optional<ApiException> remembered;
        for (int attempt = 0; attempt < 2 && !grant; ++attempt) {
            if (attempt > 0) {
                co_await clock_->sleep(kRegistrationRetry);
                if (epoch != connectEpoch_) co_return std::nullopt;
            }
            std::optional<ApiException> failure;
            try {
                grant = co_await api_->connectSession(mode, deviceId, server, sessionId);
            } catch (const ApiException& e) {
                failure = e;
            }
            if (failure) {
                if (failure->kind == ApiFailureKind::unauthorized || failure->status == 401) {
                    co_await endSignIn();
                    co_await storage_->setAccessToken(std::nullopt);
                    co_return QStringLiteral("세션을 등록하지 못했습니다: ") + failure->message;
                }
                remembered = failure;
            }
        }
        if (!dialCurrent(epoch)) {
            // Registered for a dial that is over: the session goes again at once.
            if (grant && grant->sessionId && !grant->sessionId->isEmpty())
                startDetached(releaseSession(*grant->sessionId), "release session");
            co_return epoch == connectEpoch_ ? std::optional(kSignInNeeded) : std::nullopt;
        }
        if (!grant) {
            if (remembered) co_return QStringLiteral("세션을 등록하지 못했습니다: ") + remembered->message;
            co_return QStringLiteral("서버 접속 정보를 받지 못했습니다. 잠시 후 다시 시도해 주세요.");
        }
        if (grant->sessionId && !grant->sessionId->isEmpty()) {
            registeredSessionId_ = grant->sessionId;
            sessionId = *grant->sessionId;
        }
        heartbeatInterval_ = grant->heartbeatInterval();
        if (grant->isDialable()) {
            server = grant->mergeInto(server);
            replaceServer(server);
        } else if (!server.hasConnectionDetails()) {
            co_return QStringLiteral("서버 주소를 받지 못했습니다. 다른 서버를 선택해 주세요.");
        }
    }

    status_ = status_.copyWith({.phase = TunnelPhase::preparing, .message = dialStageLabel(server.protocol, server.name)});
    notify();

    const std::optional<QString> mine = registeredSessionId_;
    const TunnelStatus result = co_await engine_->connect(mode, deviceId, server, sessionId, splitTunnel_);
    if (!dialCurrent(epoch)) {
        // A connect that took over has registered its own session by now; only ours may go.
        if (mine && registeredSessionId_ == mine) startDetached(releaseRegisteredSession(), "release session");
        // A tunnel the host brought up for this dial after all is stopped, unless a newer dial owns the host.
        if ((result.isUp() || result.isMoving()) && activeConnectEpoch_ == epoch)
            co_await stopNativeQuietly();
        if (epoch != connectEpoch_) co_return std::nullopt;
        status_ = TunnelStatus::idle();
        notify();
        co_return kSignInNeeded;
    }
    if (result.phase == TunnelPhase::error || result.phase == TunnelPhase::idle) {
        startDetached(releaseRegisteredSession(), "release session");
        co_await stopNativeQuietly();
    }
    status_ = result;
    if (!result.isUp() && result.phase != TunnelPhase::connecting && result.phase != TunnelPhase::preparing) {
        status_ = TunnelStatus::idle();
        notify();
        co_return result.message.value_or(QStringLiteral("연결하지 못했습니다."));
    }
    // Up is not yet carrying: until its check passes the window says checking, never "연결 성공".
    if (result.isUp() && dialChecksTunnel(server.protocol)) {
        uncheckedStatus_ = result;
        status_ = result.copyWith({.phase = TunnelPhase::connecting, .message = QStringLiteral("통신 확인 중…")});
    }
    selectedServer_ = server;
    connectedServer_ = server;
    splitChangedSinceConnect_ = false;
    if (assignMode_ == ServerAssignMode::fixed) {
        try {
            co_await storage_->setSelectedServerId(server.id);
        } catch (...) {
            // The tunnel is up: finish its path first, report the failure when the connect ends.
            storeFailure_ = std::current_exception();
        }
    }
    lastError_.reset();
    startTicker();
    startHeartbeat(sessionId);
    co_await refreshSystemFlags();
    notify();
    co_return std::nullopt;
}

// For a tunnel that is up, explains a missing bypass in notice_ and ends the watchdog; in other
// states it just notifies.
void AppState::settledConnected() {
    if (status_.isUp()) {
        if (!status_.bypassActive()) {
            QString text = QStringLiteral("시스템 IKEv2 연결 — AI 우회가 필요하면 PRX·WIDE를 선택해 주세요.");
            if (const auto reason = ikev2BypassFailure())
                text += QStringLiteral(" (우회 엔진 실패: ") + *reason + QLatin1Char(')');
            notice_ = text;
        }
        connectWatchdog_.cancel();
    }
    notify();
}

// Takes the reason from the status message: the text after the marker, without closing brackets
// and full stops at its end. "timeout)." becomes "timeout"; nothing left counts as no reason.
std::optional<QString> AppState::ikev2BypassFailure() const {
    static const QString marker = QStringLiteral("우회 엔진 실패:");
    const QString message = status_.message.value_or(QString());
    const int at = message.indexOf(marker);
    if (at < 0) return std::nullopt;
    QString rest = message.mid(at + marker.size()).trimmed();
    while (rest.endsWith(QLatin1Char(')')) || rest.endsWith(QLatin1Char('.'))) rest = rest.left(rest.size() - 1).trimmed();
    if (rest.isEmpty()) return std::nullopt;
    return rest;
}

void AppState::armConnectWatchdog() {
    // There is one watch at a time, and arming it again restarts the minute.
    connectWatchdog_.cancel();
    connectWatchdog_ = clock_->singleShot(kWatchdog, [this] { startDetached(connectTimedOut(), "connect watchdog"); });
}

QCoro::Task<> AppState::connectTimedOut() {
    if (!status_.isMoving()) co_return;
    const TunnelStatus now = co_await engine_->refresh();
    if (now.isUp()) {
        // Still under its traffic check: up, but nothing has said it carries.
        status_ = uncheckedStatus_ || checkingDial_ == connectEpoch_ ? now.copyWith({.verified = false}) : now;
    } else {
        // The dial is over: its stop leaves the engine nothing to start, and no later entry may run unwatched.
        ++connectEpoch_;
        try {
            co_await clock_->withTimeout(engine_->disconnect(), kCancelStopLimit);
        } catch (...) {
        }
        TunnelStatus failed;
        failed.phase = TunnelPhase::error;
        status_ = failed;
        lastError_ = QStringLiteral("연결이 응답하지 않아 중단했습니다. 다른 서버를 선택하거나 다시 연결해 주세요.");
        stopHeartbeat();
    }
    settledConnected();
}

// Stops the engine and never returns a moving status. A timeout, an exception or an answer that is
// still moving becomes idle, so the UI cannot stay on a stop without end.
QCoro::Task<TunnelStatus> AppState::engineDisconnectWithin(Ms limit) {
    std::optional<TunnelStatus> r;
    try {
        r = co_await clock_->withTimeout(engine_->disconnect(), limit);
    } catch (...) {
        r.reset();
    }
    TunnelStatus out = r.value_or(TunnelStatus::idle());
    if (out.isMoving()) out = TunnelStatus::idle();
    co_return out;
}

// Ends a dial that is under way. Both counters rise before the first await, so the running
// connectOnce drops its result and connects or switches waiting for it give up as well.
QCoro::Task<> AppState::cancelConnect() {
    const qint64 mine = ++connectEpoch_;
    ++stopRequests_;
    connectWatchdog_.cancel();
    stopTicker();
    stopHeartbeat();
    startDetached(releaseRegisteredSession(), "release session");
    TunnelStatus stopping;
    stopping.phase = TunnelPhase::disconnecting;
    status_ = stopping;
    lastError_.reset();
    notice_ = QStringLiteral("연결을 중지했습니다.");
    notify();

    status_ = co_await engineDisconnectWithin(kCancelStopLimit);
    connectedFor_ = Ms(0);
    notify();

    // A host that finished bringing the tunnel up after the stop still gets stopped.
    clock_->singleShot(kLateCheck, [this, mine] {
        // State and epoch are passed as parameters so that they live in the coroutine frame after
        // the timer callback has returned.
        startDetached([](AppState* self, qint64 epoch) -> QCoro::Task<> {
            // A later dial or cancel has raised the epoch, and the tunnel is then no longer this
            // cancel's to stop.
            if (self->connectEpoch_ != epoch) co_return;
            try {
                const TunnelStatus late = co_await self->engine_->refresh();
                if (!late.isUp() && !late.isMoving()) co_return;
                co_await self->clock_->withTimeout(self->engine_->disconnect(), kCancelStopLimit);
                self->status_ = TunnelStatus::idle();
                self->notify();
            } catch (...) {
            }
        }(this, mine), "late stop check");
    });
}

// Stops the tunnel and ends connects that wait for an earlier dial. It does not raise
// connectEpoch_; a caller that must also end a running dial does that itself, as logout does.
QCoro::Task<> AppState::disconnect(bool announce) {
    ++stopRequests_;
    connectWatchdog_.cancel();
    co_await stopTunnel(announce);
}

QCoro::Task<> AppState::stopTunnel(bool announce) {
    // With announce off the shown status stays until the engine has stopped, which keeps the
    // preparing text of switchTo visible.
    if (announce && status_.phase != TunnelPhase::disconnecting) {
        status_ = status_.copyWith({.phase = TunnelPhase::disconnecting, .message = QStringLiteral("연결 해제 중…")});
        notify();
    }
    stopTicker();
    stopHeartbeat();
    // The release begins here but is awaited after the engine has stopped, so a slow service does
    // not delay the end of the tunnel.
    auto release = releaseRegisteredSession();
    status_ = co_await engineDisconnectWithin(kDisconnectLimit);
    connectedFor_ = Ms(0);
    co_await std::move(release);
    co_await refreshSystemFlags();
    notify();
}

// Leaves status_ alone, for dials that set the outcome themselves.
QCoro::Task<> AppState::stopNativeQuietly() {
    try {
        co_await clock_->withTimeout(engine_->disconnect(), kDisconnectLimit);
    } catch (...) {
    }
}

QCoro::Task<> AppState::releaseRegisteredSession() {
    // The id is taken out before the await, so two overlapping calls cannot release the same
    // session twice.
    const auto id = std::exchange(registeredSessionId_, std::nullopt);
    if (!id || id->isEmpty()) co_return;
    co_await releaseSession(*id);
}

QCoro::Task<> AppState::releaseSession(QString id) {
    // Failures are swallowed so that ending a tunnel does not hinge on the service.
    try {
        co_await api_->disconnectSession(id);
    } catch (...) {
    }
}

QCoro::Task<> AppState::switchTo(QString text) {
    // Both are read first, because status_ is overwritten just below and would no longer tell
    // which kind of stop is needed.
    const bool wasMoving = status_.isMoving();
    const bool wasUp = status_.isUp();
    TunnelStatus preparing;
    preparing.phase = TunnelPhase::preparing;
    preparing.message = text;
    status_ = preparing;
    lastError_.reset();
    notice_.reset();
    notify();
    if (wasMoving)
        co_await cancelConnect();
    else if (wasUp)
        co_await disconnect(false);
    // Taken after the stop above, which raises the count itself; taken earlier, the switch would
    // end itself. A timeout of the wait needs no handling here, since connect waits again and then
    // takes over.
    const qint64 stops = stopRequests_;
    co_await awaitConnectIdle();
    // A stop or a sign-out while the earlier dial winds down ends the switch.
    if (stopRequests_ != stops) co_return;
    if (!signedIn_) {
        status_ = TunnelStatus::idle();
        notify();
        co_return;
    }
    co_await connect();
}

QCoro::Task<> AppState::connectTo(VpnServer server) {
    selectedServer_ = server;
    assignMode_ = ServerAssignMode::fixed;
    // The stores run detached so that they do not hold up the dial.
    startDetached(storage_->setAssignMode(name(ServerAssignMode::fixed)), "store assign mode");
    startDetached(storage_->setSelectedServerId(server.id), "store selection");
    // The block is requested before switchTo stops the old tunnel, to cover the gap until the new
    // one is up.
    if (blockWhenDown_) co_await holdTrafficBlock(true);
    co_await switchTo(server.name + QStringLiteral(" 연결 준비 중…"));
}

QCoro::Task<> AppState::switchConnection(VpnServer server) {
    co_await switchTo(server.name + QStringLiteral(" 서버로 자동 전환 중…"));
}

QCoro::Task<> AppState::setAssignMode(ServerAssignMode mode) {
    const bool wasAuto = assignMode_ == ServerAssignMode::auto_;
    assignMode_ = mode;
    co_await storage_->setAssignMode(name(mode));
    notify();
    if (mode != ServerAssignMode::auto_) co_return;
    // A running or coming tunnel stays: the mode is for the next dial.
    if (status_.isUp() || status_.isMoving() || connectInFlight_) co_return;
    std::optional<QString> exclude;
    if (wasAuto && selectedServer_) exclude = physicalServerKey(*selectedServer_);
    const auto pick = autoPickServer(dialPool(), exclude);
    if (!pick) co_return;
    selectedServer_ = pick;
    co_await storage_->setSelectedServerId(pick->id);
    notify();
    co_await connect();
}

QCoro::Task<> AppState::setAutoSwitchServer(bool on) {
    autoSwitchServer_ = on;
    co_await storage_->setAutoSwitchServer(on);
    notify();
}

void AppState::startTicker() {
    tickerTimer_.cancel();
    tickCount_ = 0;
    rxBytes_ = status_.rxBytes;
    txBytes_ = status_.txBytes;
    tickerTimer_ = clock_->periodic(kTick, [this] {
        // The duration is computed from the start time and not counted up, so late or missed ticks
        // cause no drift.
        if (status_.since) connectedFor_ = Ms(status_.since->msecsTo(clock_->now()));
        // Ticks 3, 6, 9 and so on poll the engine, while the shown duration moves every second.
        if (++tickCount_ % 3 == 0) startDetached(refreshTunnelStats(), "tunnel stats");
        notify();
    });
}

void AppState::stopTicker() {
    tickerTimer_.cancel();
}

QCoro::Task<> AppState::refreshTunnelStats() {
    const qint64 epoch = connectEpoch_;
    const qint64 generation = engine_->generation();
    const TunnelStatus fresh = co_await engine_->refresh();
    // A late answer about a tunnel stopped or replaced meanwhile changes nothing of the current one.
    if (epoch != connectEpoch_ || generation != engine_->generation()) co_return;
    rxBytes_ = fresh.rxBytes;
    txBytes_ = fresh.txBytes;
    // Only the dial settles a dial: what it shows, its watchdog and its session are its own until it ends.
    if (connectInFlight_) {
        notify();
        co_return;
    }
    TunnelStatus next = fresh;
    if (!next.since) next.since = status_.since;
    next.verified = status_.verified ? fresh.verified : false;
    // A host that names nothing (the daemon's WIDE status) leaves the dial's words on screen, not the idle hint.
    if (!next.message && next.isUp() && status_.isUp()) next.message = status_.message;
    status_ = next;
    if (fresh.phase == TunnelPhase::error) {
        stopHeartbeat();
        connectWatchdog_.cancel();
        // No tunnel is left for the session the service holds.
        startDetached(releaseRegisteredSession(), "release session");
    } else if (fresh.isUp() && connectWatchdog_.isActive()) {
        settledConnected();
    }
    notify();
}

// Replaces an earlier heartbeat; an empty id only stops it. The id is captured by value, so the
// beats keep naming the session they were started for.
void AppState::startHeartbeat(const QString& sessionId) {
    stopHeartbeat();
    if (sessionId.isEmpty()) return;
    heartbeatTimer_ = clock_->periodic(heartbeatInterval_, [this, sessionId] {
        // The shared pointer keeps the client alive for a beat that is still under way.
        startDetached([](std::shared_ptr<ApiClient> api, QString id) -> QCoro::Task<> {
            co_await api->heartbeat(id);
        }(api_, sessionId), "heartbeat");
    });
}

void AppState::stopHeartbeat() {
    heartbeatTimer_.cancel();
}

}  // namespace tovar
