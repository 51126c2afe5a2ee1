/*
 * Chooses which server entry to dial and works through the alternatives until a tunnel is
 * accepted. dialTarget picks the server, dialOrder lists the transports to try on it, and
 * connectWithFallback dials them in turn, asking tunnelCarriesTraffic before it settles a
 * connection whose status is still held in uncheckedStatus_. When that list is used up it may try
 * one other server, and otherwise stops the tunnel and goes idle. Each dial carries an epoch;
 * after an await it compares this with connectEpoch_ and leaves shared state alone once a newer
 * dial has taken over. preferredProtocol_ and failedProtocols_ carry what was learned about a
 * server into the next dial.
 */
#include "state/app_state.h"

#include "build_settings.h"
#include "core/async.h"
#include "domain/engine/tunnel_resolver_probe.h"
#include "domain/engine/tunnel_side_probe.h"
#include "platform/method_channel.h"

#include <algorithm>

namespace tovar {

namespace {
// The core brings its device up a moment before its control port listens: asked again soon at first,
// then less often, for as long as before.
constexpr Ms kReachBudget{3000};
constexpr Ms kReachFirstPause{10};
constexpr Ms kReachPause{500};
constexpr int kProxyTries = 3;
constexpr Ms kProxyTimeout{6000};
constexpr Ms kProxyPause{700};
constexpr int kPlatformTries = 3;
constexpr Ms kPlatformPause{1200};
constexpr Ms kResolverWait{2000};
constexpr Ms kHostReportWait{4000};
// More entries than any tunnel pushes; the rest of a longer list is not read.
constexpr std::size_t kReportEntries = 8;
// Counted in bytes of the UTF-8 text, as it is compared with std::string::size.
constexpr std::size_t kReportEntryLength = 64;
constexpr int kDetailLimit = 90;

// Marks the dial's traffic check as running for as long as it is in scope.
struct CheckScope {
    // Refers to the owner's field, which must outlive the scope; zero stands for no check running.
    qint64& running;
    qint64 epoch;
    CheckScope(qint64& r, qint64 e) : running(r), epoch(e) { running = e; }
    ~CheckScope() {
        // Clears only its own mark. If the check of epoch 7 ends after dial 8 has written 8, the
        // field keeps 8.
        if (running == epoch) running = 0;
    }
    CheckScope(const CheckScope&) = delete;
    CheckScope& operator=(const CheckScope&) = delete;
};

}  // namespace

// Matches by physicalServerKey and not by id, so another entry with the same key is found too. It
// returns the list's row, not the server passed in.
std::optional<VpnServer> AppState::poolMatch(const QList<VpnServer>& list, const VpnServer& s) {
    const QString key = physicalServerKey(s);
    for (const auto& row : list)
        if (physicalServerKey(row) == key) return row;
    return std::nullopt;
}

// A filter that hides everything must not leave the dial without servers, so the full list is used
// then.
QList<VpnServer> AppState::dialPool() const {
    const QList<VpnServer> shown = visible();
    return shown.isEmpty() ? servers_ : shown;
}

// A recovery bound to one server comes first, then the user's own choice. In automatic mode the
// current server is kept while the tunnel is up or moving, or while the pool still has it.
std::optional<VpnServer> AppState::dialTarget() {
    if (recovery_.sameServerOnly && recovery_.target) return recovery_.target;
    if (assignMode_ != ServerAssignMode::auto_) return selectedServer_;
    const QList<VpnServer> pool = dialPool();
    if (selectedServer_) {
        if (status_.isUp() || status_.isMoving()) return selectedServer_;
        if (poolMatch(pool, *selectedServer_)) return selectedServer_;
    }
    // The earlier pick is reused as long as the pool has a match, so repeated dials do not hop
    // between servers. Only a new pick overwrites autoPick_.
    if (autoPick_)
        if (auto row = poolMatch(pool, *autoPick_)) return row;
    auto pick = autoPickServer(pool);
    if (!pick) return selectedServer_;
    autoPick_ = pick;
    return pick;
}

// Gives at least one entry, as missing twins fall back to the target itself. Protocols outside the
// PRX family have nothing to switch to and are returned alone.
QList<VpnServer> AppState::dialOrder(const VpnServer& target) const {
    if (!isPrxProtocol(target.protocol)) return {target};
    QList<VpnServer> order;
    // prxTwin never answers the row itself, and its digit fallback may name
    // another machine: a row that already speaks the wanted transport is dialled as it is.
    const auto rowFor = [&](ServerProtocol wanted) {
        return target.protocol == wanted ? target : prxTwin(servers_, target, wanted).value_or(target);
    };
    switch (prxMode_) {
    case PrxMode::tcp:
        order << rowFor(ServerProtocol::vless);
        break;
    case PrxMode::udp:
        order << rowFor(ServerProtocol::hysteria2);
        break;
    case PrxMode::auto_: {
        const auto udp = target.protocol == ServerProtocol::hysteria2
                             ? std::optional(target)
                             : prxTwin(servers_, target, ServerProtocol::hysteria2);
        const auto tcp = target.protocol == ServerProtocol::vless ? std::optional(target)
                                                                   : prxTwin(servers_, target, ServerProtocol::vless);
        if (udp) order << *udp;
        // The twin lookups can both end at one row; comparing ids keeps it from being dialled
        // twice.
        if (tcp && (!udp || tcp->id != udp->id)) order << *tcp;
        if (order.isEmpty()) order << target;
        break;
    }
    }
    const QString key = physicalServerKey(target);
    // Moves the transport that worked on this server before to the front and leaves the others in
    // their order.
    if (auto it = preferredProtocol_.find(key); it != preferredProtocol_.end() && order.size() > 1 &&
                                                order.first().protocol != it->second) {
        for (int i = 0; i < order.size(); ++i)
            if (order[i].protocol == it->second) {
                order.move(i, 0);
                break;
            }
    }
    // Runs after the preference step, so a recorded failure outweighs it. With vless preferred,
    // hysteria2, vless becomes vless, hysteria2; if vless has also failed, it goes back to the
    // end. When both have failed, the order stays as it was.
    if (auto it = failedProtocols_.find(key); it != failedProtocols_.end() && !it->second.empty() && order.size() >= 2) {
        QList<VpnServer> fine, failed;
        for (const auto& row : order) (it->second.count(row.protocol) ? failed : fine) << row;
        order = fine + failed;
    }
    return order;
}

// Ends in one of three ways: settled on a connection, idle with lastError_ set, or left early
// because the epoch is out of date. target is taken by value, since it is still needed after many
// suspensions.
QCoro::Task<> AppState::connectWithFallback(VpnServer target, qint64 epoch) {
    const QList<VpnServer> order = dialOrder(target);
    const QString key = physicalServerKey(target);
    QStringList tried;
    armConnectWatchdog();

    for (int i = 0; i < order.size(); ++i) {
        const VpnServer x = order[i];
        if (epoch != connectEpoch_) co_return;
        tried << x.id;
        if (i > 0) {
            status_ = status_.copyWith(
                {.phase = TunnelPhase::preparing, .message = QStringLiteral("연결이 되지 않아 다른 방식으로 전환합니다…")});
            notify();
        }
        const auto err = co_await connectOnce(x, epoch);
        if (epoch != connectEpoch_) co_return;
        if (err) {
            lastError_ = err;
            // Signed out under the dial: no other entry or server can register either.
            if (!signedIn_) break;
            continue;
        }
        // Taking the status out empties the field, so a later attempt cannot pick up this one's.
        // If nothing was held, the connection is settled without a traffic check.
        if (const auto held = std::exchange(uncheckedStatus_, std::nullopt)) {
            const TunnelStatus s0 = *held;
            const CheckScope checking(checkingDial_, epoch);
            const auto carries = co_await tunnelCarriesTraffic();
            if (epoch != connectEpoch_) co_return;
            // No answer from the core differs from a failed check: the tunnel is kept but marked
            // as unverified, and no transport is recorded as failed.
            if (!carries) {
                status_ = s0.copyWith(
                    {.message = QStringLiteral("통신 확인 도구에 연결하지 못했습니다 (코어 상태 API 응답 없음)"), .verified = false});
                settledConnected();
                co_return;
            }
            if (!*carries) {
                const QString detail = co_await tunnelFailureDetail();
                if (epoch != connectEpoch_) co_return;
                if (isPrxProtocol(x.protocol)) failedProtocols_[key].insert(x.protocol);
                if (i + 1 < order.size()) {
                    lastError_ = productLabel(x.protocol) + QLatin1Char('(') + label(x.protocol) +
                                 QStringLiteral(") 연결로는 통신이 되지 않아 다른 방식으로 전환합니다 · ") + detail;
                    // The tunnel that carries nothing is taken down before the next entry is
                    // dialled. The epoch is compared again at the top of the loop.
                    co_await stopTunnel();
                    continue;
                }
                // In automatic mode the tunnel is stopped and another server may be tried. With a
                // transport fixed by the user it stays up, unverified, and the reason is shown.
                if (prxMode_ == PrxMode::auto_) {
                    lastError_ = x.name + QStringLiteral(" 서버로는 통신이 되지 않습니다 · ") + detail;
                    co_await stopTunnel();
                    break;
                }
                lastError_ = QStringLiteral("연결은 되었지만 통신이 확인되지 않습니다 · ") + detail;
                status_ = s0.copyWith({.message = QStringLiteral("통신 확인 안 됨 · ") + detail, .verified = false});
                settledConnected();
                co_return;
            }
            status_ = s0.copyWith({.verified = true});
        }
        if (isPrxProtocol(x.protocol)) {
            // Remembered only when a later entry succeeded; if the first one works, the order
            // needs no correction. Success also clears an earlier failure of this transport.
            if (i > 0) preferredProtocol_[key] = x.protocol;
            if (auto it = failedProtocols_.find(key); it != failedProtocols_.end()) it->second.erase(x.protocol);
        }
        settledConnected();
        co_return;
    }

    if (epoch != connectEpoch_) co_return;
    // One other server at most is tried, and only if switching is enabled, the user is signed in
    // and recovery is not bound to the same server.
    if (autoSwitchServer_ && signedIn_ && !recovery_.sameServerOnly) {
        if (const auto alt = alternativeServer(tried, target.protocol)) {
            status_ = status_.copyWith(
                {.phase = TunnelPhase::preparing, .message = alt->name + QStringLiteral(" 서버로 자동 전환합니다…")});
            notify();
            const auto err = co_await connectOnce(*alt, epoch);
            if (epoch != connectEpoch_) co_return;
            if (!err) {
                const auto held = std::exchange(uncheckedStatus_, std::nullopt);
                const CheckScope checking(checkingDial_, epoch);
                // Unlike in the loop, the check runs even when no status was held.
                const auto carries = co_await tunnelCarriesTraffic();
                if (epoch != connectEpoch_) co_return;
                if (carries && *carries) {
                    if (held) status_ = held->copyWith({.verified = true});
                    settledConnected();
                    co_return;
                }
                // A core that does not answer its check is up, but nothing says it carries.
                if (!carries) {
                    status_ = held.value_or(status_).copyWith(
                        {.message = QStringLiteral("통신 확인 도구에 연결하지 못했습니다 (코어 상태 API 응답 없음)"), .verified = false});
                    settledConnected();
                    co_return;
                }
                const QString detail = co_await tunnelFailureDetail();
                if (epoch != connectEpoch_) co_return;
                lastError_ = alt->name + QStringLiteral(" 서버로도 통신이 되지 않습니다 · ") + detail +
                             QStringLiteral("\n다른 서버를 선택해 주세요.");
                co_await stopTunnel();
                if (epoch != connectEpoch_) co_return;
            } else {
                lastError_ = err;
            }
        }
    }
    // Reached only by the current dial with no connection left to keep. lastError_ survives the
    // change to idle, so the reason stays available.
    connectWatchdog_.cancel();
    co_await stopNativeQuietly();
    status_ = TunnelStatus::idle();
    if (!lastError_) lastError_ = QStringLiteral("연결하지 못했습니다.");
    notify();
}

// Picks among entries not tried yet whose protocol is known, and prefers those of the same product
// as the failed target. Only if there are none does the choice widen to the other products.
std::optional<VpnServer> AppState::alternativeServer(const QStringList& tried, ServerProtocol protocol) const {
    const QList<VpnServer> pool = dialPool();
    QList<VpnServer> candidates, same;
    for (const auto& row : pool)
        if (row.protocol != ServerProtocol::unknown && !tried.contains(row.id)) candidates << row;
    if (candidates.isEmpty()) return std::nullopt;
    for (const auto& row : candidates)
        if (protocolsShareProduct(row.protocol, protocol)) same << row;
    return autoPickServer(same.isEmpty() ? candidates : same);
}

// Passes true for the up flag, so the answer depends only on the core and engine and not on the
// tunnel's phase.
bool AppState::hasControlCore() const {
    return coreProbeAvailable(true, status_.coreAttached, status_.engine.value_or(QString()));
}

bool AppState::dialChecksTunnel(ServerProtocol protocol) const {
    const bool checkable = protocol == ServerProtocol::vless || protocol == ServerProtocol::hysteria2 ||
                           protocol == ServerProtocol::ikev2;
    // The daemon calls a WIDE or system IKEv2 process a core too, but only a PRX or bypass core can be asked.
    return checkable && hasControlCore();
}

// Has three results: true when traffic passes, false when the checks fail, and empty when the core
// could not be reached within kReachBudget.
QCoro::Task<std::optional<bool>> AppState::tunnelCarriesTraffic() {
    if (hasControlCore()) {
        const Ms until = clock_->elapsed() + kReachBudget;
        Ms pause = kReachFirstPause;
        while (!co_await tunnelProbe_->isReachable()) {
            // The time is tested only after a failed question, so the core is asked at least once.
            if (clock_->elapsed() >= until) co_return std::nullopt;
            co_await clock_->sleep(pause);
            // Waits 10, 20, 40, 80, 160 and 320 ms, then 500 instead of 640, and stays at 500.
            pause = std::min(pause * 2, kReachPause);
        }
        // One success is enough. The pause also follows the last failure, so if each try uses its
        // full time, false comes after 3 × (6000 + 700) = 20100 ms.
        for (int i = 0; i < kProxyTries; ++i) {
            const auto r = co_await tunnelProbe_->checkProxy(kProxyTimeout);
            if (r.ok) co_return true;
            co_await clock_->sleep(kProxyPause);
        }
        co_return false;
    }
    // Without a core the tunnel's own resolvers speak for it: the portal host is nothing the tunnel
    // provides, and a network that blocks it says nothing of the tunnel.
    const QList<QHostAddress> resolvers = co_await tunnelResolvers();
    const QString name = QString::fromUtf8(settings::kDnsTestHost);
    for (int i = 0; i < kPlatformTries; ++i) {
        if (!resolvers.isEmpty() && co_await resolverProbe_->answers(resolvers, name, kResolverWait)) co_return true;
        if (co_await platformTunnelProbe()) co_return true;
        co_await clock_->sleep(kPlatformPause);
    }
    co_return false;
}

// Gives an empty list whenever the host has no usable report; the caller then skips the resolver
// question.
QCoro::Task<QList<QHostAddress>> AppState::tunnelResolvers() {
    if (!platform_.messenger) co_return {};
    auto channel = std::make_shared<MethodChannel>(QStringLiteral("tovar/vpn"), platform_.messenger);
    std::optional<Json> report;
    try {
        // The channel is a parameter and not a capture: parameters are moved into the coroutine
        // frame, while captures would stay in the temporary lambda and be gone when the call
        // resumes.
        report = co_await clock_->withTimeout(
            [](std::shared_ptr<MethodChannel> ch) -> QCoro::Task<Json> {
                co_return co_await ch->invokeMethod(QStringLiteral("tunnelDns"), nullptr);
            }(channel),
            kHostReportWait);
    } catch (...) {
        // A host without the report: the portal host alone decides.
        co_return {};
    }
    if (!report || !report->is_object()) co_return {};
    const auto it = report->find("servers");
    if (it == report->end() || !it->is_array()) co_return {};
    QStringList texts;
    for (std::size_t i = 0; i < it->size() && i < kReportEntries; ++i) {
        const Json& v = (*it)[i];
        // get_ref reads the size without a copy, so an overlong entry is dropped before it is
        // duplicated.
        if (v.is_string() && v.get_ref<const std::string&>().size() <= kReportEntryLength)
            texts << QString::fromStdString(v.get<std::string>());
    }
    co_return resolverProbe_->usable(texts);
}

// Without a probe the answer is false, the same as a failed one, both for the dial and for the
// diagnostics.
QCoro::Task<bool> AppState::platformTunnelProbe() {
    if (!platformProbe_) co_return false;
    co_return co_await platformProbe_->run();
}

QCoro::Task<QString> AppState::tunnelFailureDetail() {
    const TunnelProbeResult p = co_await tunnelProbe_->checkProxy();
    std::optional<TunnelProbeResult> q;
    // Stops at the first host that fails, so q holds that failure. If both resolve, the proxy
    // check's detail is used.
    for (const QString& host : {QString::fromUtf8(settings::kDnsTestHost), QString::fromUtf8(settings::kCaptivePortalHost)}) {
        q = co_await tunnelProbe_->resolve(host);
        if (!q->ok) break;
    }
    QString raw = (q && !q->ok ? q->detail : p.detail).trimmed();
    const QString low = raw.toLower();
    QString cause;
    if (low.contains(QLatin1String("connection refused")))
        cause = QStringLiteral("서버 포트가 닫혀 있습니다");
    else if (low.contains(QLatin1String("timeout")) || low.contains(QLatin1String("deadline")))
        cause = QStringLiteral("서버 응답이 없습니다");
    else if (low.contains(QLatin1String("no route")) || low.contains(QLatin1String("unreachable")))
        cause = QStringLiteral("서버에 닿지 않습니다");
    else if (low.contains(QStringLiteral("코어 응답 없음")))
        cause = QStringLiteral("코어 상태 API에 답이 없습니다");
    else
        cause = p.detail.trimmed();
    if (raw.isEmpty()) raw = p.detail.trimmed();
    if (cause.isEmpty()) co_return QStringLiteral("원인 확인 실패");
    // Avoids repeating the cause in brackets when it is the raw text itself. Longer raw text is
    // cut to 90 characters plus an ellipsis.
    if (!raw.isEmpty() && raw != cause) {
        if (raw.size() > kDetailLimit) raw = raw.left(kDetailLimit) + QStringLiteral("…");
        co_return cause + QStringLiteral(" (") + raw + QLatin1Char(')');
    }
    co_return cause;
}

}  // namespace tovar
