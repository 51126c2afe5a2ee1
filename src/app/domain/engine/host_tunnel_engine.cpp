#include "domain/engine/host_tunnel_engine.h"

#include "domain/engine/tunnel_side_probe.h"
#include "domain/split_tunnel/sing_box_config.h"

#include <cmath>
#include <limits>

namespace tovar {

namespace {

const QString kReadyWithoutCore = QStringLiteral("터널 인터페이스는 준비되었지만 프로토콜 코어가 이 빌드에 없습니다.");
const QString kHostError = QStringLiteral("VPN 오류가 발생했습니다.");
const QString kServiceLost = QStringLiteral("VPN 확장과 연결이 끊어졌습니다. 다시 연결해 주세요.");
const QString kStopFailed = QStringLiteral("VPN을 종료하지 못했습니다.");

const QString kUnknownProtocol = QStringLiteral("알 수 없는 프로토콜입니다.");
const QString kNoWideEngine =
    QStringLiteral("이 기기에서는 WIDE(OpenVPN) 연결을 쓸 수 없습니다. PRX 또는 IKEv2로 연결해 주세요.");
const QString kNoBridge = QStringLiteral("이 기기에는 VPN 브리지가 없습니다.");
const QString kPermissionDenied = QStringLiteral("VPN 연결 권한이 허용되지 않았습니다.");

const QString kPrxConnecting = QStringLiteral("연결 중…");
const QString kPrxPermissionFailed = QStringLiteral("VPN 연결 권한을 허용하지 못했습니다. 잠시 후 다시 시도해 주세요.");
const QString kServiceSilent = QStringLiteral("VPN 확장이 응답하지 않습니다. 잠시 후 다시 시도해 주세요.");
const QString kPrxStartFailed = QStringLiteral("VPN을 시작하지 못했습니다.");

const QString kWideConnecting = QStringLiteral("WIDE 연결 중…");
const QString kWideNoProfile = QStringLiteral("WIDE 프로파일(.ovpn)을 받지 못했습니다. 다시 연결해 주세요.");
const QString kWideNoCredentials =
    QStringLiteral("WIDE 접속 정보(아이디/비밀번호)를 받지 못했습니다. 다시 연결해 주세요.");
const QString kWidePermissionFailed = QStringLiteral("VPN 연결 권한을 허용하지 못했습니다.");
const QString kWideSilent = QStringLiteral("WIDE 확장이 응답하지 않습니다. 잠시 후 다시 시도해 주세요.");
const QString kWideStartFailed = QStringLiteral("WIDE를 시작하지 못했습니다.");

const QString kIkev2Connecting = QStringLiteral("IKEv2 협상 중…");
const QString kIkev2NoDetails = QStringLiteral("IKEv2 접속 정보를 받지 못했습니다. 다른 서버를 선택해 주세요.");
const QString kIkev2Unavailable = QStringLiteral("이 기기에서는 IKEv2를 사용할 수 없습니다. PRX로 연결해 주세요.");
const QString kIkev2Connected = QStringLiteral(
    "시스템 IKEv2로 연결했습니다. 이 연결에서는 AI 우회가 적용되지 않습니다. AI 우회가 필요하면 PRX·WIDE를 선택해 "
    "주세요.");
const QString kIkev2StartFailed = QStringLiteral("IKEv2를 시작하지 못했습니다.");

TunnelStatus statusOf(TunnelPhase phase, std::optional<QString> message = std::nullopt) {
    TunnelStatus s;
    s.phase = phase;
    s.message = std::move(message);
    return s;
}

Json field(const Json& map, const char* key) {
    if (!map.is_object()) return nullptr;
    auto it = map.find(key);
    return it == map.end() ? Json(nullptr) : *it;
}

// The value's text form; none for null.
std::optional<QString> textOf(const Json& v) {
    if (v.is_null() || v.is_discarded()) return std::nullopt;
    if (v.is_string()) return fromStd(v.get<std::string>());
    return dumpJsonQ(v);
}

std::optional<QString> nonEmpty(const Json& v) {
    auto t = textOf(v);
    if (!t) return std::nullopt;
    QString s = t->trimmed();
    if (s.isEmpty()) return std::nullopt;
    return s;
}

std::optional<QString> nonEmpty(const QString& v) { return nonEmpty(Json(toStd(v))); }

qint64 toInt(const Json& v) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    if (v.is_number_unsigned()) {
        const auto u = v.get<quint64>();
        return u > static_cast<quint64>(kMax) ? kMax : static_cast<qint64>(u);
    }
    if (v.is_number_integer()) return v.get<qint64>();
    if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        if (!std::isfinite(d)) return 0;
        // Out-of-range values would make the conversion undefined.
        if (d >= 9223372036854775807.0) return kMax;
        if (d <= -9223372036854775808.0) return kMin;
        return static_cast<qint64>(d);
    }
    if (v.is_string()) {
        bool ok = false;
        const qint64 n = fromStd(v.get<std::string>()).trimmed().toLongLong(&ok, 10);
        return ok ? n : 0;
    }
    return 0;
}

Json stringList(const QStringList& list) {
    Json out = Json::array();
    for (const auto& s : list) out.push_back(toStd(s));
    return out;
}

}  // namespace

struct HostTunnelEngine::StatusEvents {
    struct Wake {
        ClockSignal signal;
        bool byEvent = false;
    };
    quint64 count = 0;
    std::weak_ptr<Wake> wake;
};

HostTunnelEngine::HostTunnelEngine(Clock& clock, MethodChannel channel, const SingBoxConfigBuilder& builder)
    : clock_(clock), channel_(std::move(channel)), builder_(builder), statusEvents_(std::make_shared<StatusEvents>()) {
    if (!channel_.messenger()) return;
    // Weak: the messenger may outlive the engine.
    std::weak_ptr<StatusEvents> weak = statusEvents_;
    MethodChannel(QString::fromLatin1(kStatusEventsChannel), channel_.messenger())
        .setMethodCallHandler([weak](MethodCall, MethodResult result) {
            if (auto events = weak.lock()) {
                ++events->count;
                if (auto w = events->wake.lock()) {
                    w->byEvent = true;
                    w->signal.fireOnce();
                }
            }
            result.success(nullptr);
        });
}

QCoro::Task<bool> HostTunnelEngine::awaitStatusEvent(quint64 seen, Ms limit) {
    auto events = statusEvents_;
    if (events->count != seen) co_return true;
    auto wake = std::make_shared<StatusEvents::Wake>();
    events->wake = wake;
    auto waiter = qCoro(&wake->signal, &ClockSignal::fired);
    TimerHandle timer = clock_.singleShot(std::max(limit, Ms(0)), [wake] { wake->signal.fireOnce(); });
    co_await std::move(waiter);
    timer.cancel();
    co_return wake->byEvent;
}

QCoro::Task<HostTunnelEngine::HostAnswer> HostTunnelEngine::call(QString method, Json arguments, Ms timeout) {
    HostAnswer answer;
    try {
        auto reply = co_await clock_.withTimeout(channel_.invokeMethod(method, std::move(arguments)), timeout);
        if (reply) {
            answer.value = std::move(*reply);
        } else {
            answer.kind = HostAnswer::TimedOut;
        }
    } catch (const PlatformException& e) {
        answer.kind = HostAnswer::PlatformError;
        answer.message = e.message;
    } catch (const MissingPluginException&) {
        answer.kind = HostAnswer::NoHandler;
    }
    co_return answer;
}

TunnelStatus HostTunnelEngine::mapStatus(const Json& map) const { return statusFromHostMap(map, clock_.now()); }

TunnelStatus HostTunnelEngine::statusFromHostMap(const Json& map, const QDateTime& now) {
    if (!map.is_object()) return TunnelStatus::idle();
    const QString phase = textOf(field(map, "phase")).value_or(QStringLiteral("idle"));
    const auto message = nonEmpty(field(map, "message"));
    const bool core = field(map, "core_attached") == Json(true);
    const auto engine = nonEmpty(field(map, "engine"));
    const qint64 rx = toInt(field(map, "rx"));
    const qint64 tx = toInt(field(map, "tx"));
    const qint64 since = toInt(field(map, "since"));
    auto startTime = [&] { return since >= 1 ? QDateTime::fromMSecsSinceEpoch(since) : now; };

    TunnelStatus s;
    if (phase == QLatin1String("connected")) {
        s.phase = TunnelPhase::connected;
        s.message = message;
        s.coreAttached = core;
        s.since = startTime();
        s.rxBytes = rx;
        s.txBytes = tx;
        s.engine = engine;
    } else if (phase == QLatin1String("ready")) {
        s.phase = TunnelPhase::tunnelReady;
        s.message = message.value_or(kReadyWithoutCore);
        s.since = startTime();
        s.rxBytes = rx;
        s.txBytes = tx;
        s.engine = engine;
    } else if (phase == QLatin1String("preparing")) {
        s = statusOf(TunnelPhase::preparing, message);
    } else if (phase == QLatin1String("connecting")) {
        s = statusOf(TunnelPhase::connecting, message);
    } else if (phase == QLatin1String("disconnecting")) {
        s = statusOf(TunnelPhase::disconnecting);
    } else if (phase == QLatin1String("error")) {
        s = statusOf(TunnelPhase::error, message.value_or(kHostError));
        s.engine = engine;
    } else {
        s = statusOf(TunnelPhase::idle, message);
    }
    return s;
}

TunnelStatus HostTunnelEngine::statusAfterChannelFailure() const {
    // A tunnel that was up stays up when one poll fails; only a dial in flight is lost.
    if (lastStatus_.isMoving()) return statusOf(TunnelPhase::error, kServiceLost);
    // A host that stays silent (its daemon died) no longer vouches for the tunnel.
    if (lastStatus_.isUp() && failedPolls_ >= kLostAfterFailedPolls) {
        TunnelStatus lost = statusOf(TunnelPhase::error, kServiceLost);
        lost.engine = lastStatus_.engine;
        return lost;
    }
    return lastStatus_;
}

// A core started by an earlier run of the window has its own control port and secret; the host tells
// them to the owner, and the probe asks that core from now on.
static void adoptRunningCore(const Json& map) {
    const Json port = field(map, "control_port");
    if (!port.is_number_integer() || port.get<qint64>() < 1 || port.get<qint64>() > 65535) return;
    const Json secret = field(map, "control_secret");
    TunnelSideProbe::setActivePort(int(port.get<qint64>()));
    TunnelSideProbe::setActiveSecret(secret.is_string() ? fromStd(secret.get<std::string>()) : QString());
}

QCoro::Task<TunnelStatus> HostTunnelEngine::readStatus() {
    const HostAnswer a = co_await call(QStringLiteral("status"), nullptr, kStatusTimeout);
    switch (a.kind) {
    case HostAnswer::Value:
        failedPolls_ = 0;
        if (field(a.value, "phase") == Json("connected")) adoptRunningCore(a.value);
        co_return mapStatus(a.value);
    case HostAnswer::NoHandler:
        failedPolls_ = 0;
        co_return TunnelStatus::idle();
    case HostAnswer::TimedOut:
    case HostAnswer::PlatformError:
        break;
    }
    ++failedPolls_;
    co_return statusAfterChannelFailure();
}

QCoro::Task<TunnelStatus> HostTunnelEngine::refresh() {
    const qint64 asked = generation_;
    const TunnelStatus read = co_await readStatus();
    // An answer that comes after a stop or a newer dial is about the tunnel before it.
    if (generation_ == asked) lastStatus_ = read;
    // A copy: QCoro moves from an lvalue given to co_return, which would empty the member.
    co_return TunnelStatus(lastStatus_);
}

QCoro::Task<> HostTunnelEngine::initialize() {
    if (initialized_) co_return;
    initialized_ = true;  // set first: a failed run is not repeated
    const HostAnswer a = co_await call(QStringLiteral("capabilities"), nullptr, kCapabilitiesTimeout);
    if (a.kind == HostAnswer::Value && a.value.is_object()) {
        ikev2Available_ = field(a.value, "ikev2") == Json(true);
        wideAvailable_ = field(a.value, "wide") == Json(true);
        const Json reason = field(a.value, "ikev2_reason");
        ikev2Reason_ = reason.is_string() ? nonEmpty(reason) : std::nullopt;
    }
    lastStatus_ = co_await readStatus();
}

QCoro::Task<> HostTunnelEngine::prepareForConnect() {
    prepareError_.reset();
    const HostAnswer a = co_await call(QStringLiteral("prepare"), nullptr, kPrepareTimeout);
    if (a.kind == HostAnswer::PlatformError) prepareError_ = nonEmpty(a.message);
}

QCoro::Task<TunnelStatus> HostTunnelEngine::disconnect() {
    ++generation_;
    lastStatus_ = lastStatus_.copyWith({.phase = TunnelPhase::disconnecting});
    const HostAnswer a = co_await call(QStringLiteral("stop"), nullptr, kStopTimeout);
    switch (a.kind) {
    case HostAnswer::Value: {
        const TunnelStatus mapped = mapStatus(a.value);
        lastStatus_ = mapped;
        // The host has been told to stop; a tunnel it still reports is on its way down.
        if (mapped.isUp() || mapped.isMoving()) lastStatus_ = TunnelStatus::idle();
        co_return TunnelStatus(lastStatus_);
    }
    case HostAnswer::TimedOut:
    case HostAnswer::NoHandler:
        lastStatus_ = TunnelStatus::idle();
        co_return TunnelStatus(lastStatus_);
    case HostAnswer::PlatformError:
        break;
    }
    lastStatus_ = statusOf(TunnelPhase::error, nonEmpty(a.message).value_or(kStopFailed));
    co_return TunnelStatus(lastStatus_);
}

SplitTunnelConfig HostTunnelEngine::desktopSplit(SplitTunnelConfig split) {
    split.packages.clear();
    QStringList cleaned;
    for (const QString& p : split.processes)
        if (!p.trimmed().isEmpty() && !cleaned.contains(p.trimmed())) cleaned << p.trimmed();
    split.processes = split.mode == SplitTunnelMode::all ? QStringList() : cleaned;
    return effectiveSplit(std::move(split));
}

SplitTunnelConfig HostTunnelEngine::effectiveSplit(SplitTunnelConfig split) {
    if (split.mode == SplitTunnelMode::all || !split.packages.isEmpty() || !split.processes.isEmpty()) return split;
    SplitTunnelConfig all;
    all.mode = SplitTunnelMode::all;
    all.bypassDomains = split.bypassDomains;
    all.storedSelections = split.storedSelections;
    return all;
}

QCoro::Task<TunnelStatus> HostTunnelEngine::awaitSettled(bool idleGrace, int attempts) {
    const qint64 generation = generation_;
    const int grace = idleGrace ? kIdleGracePolls : 0;
    int i = 0;
    TunnelStatus current = lastStatus_;
    auto waiting = [&](const TunnelStatus& s) {
        const bool moving = s.phase == TunnelPhase::connecting || s.phase == TunnelPhase::preparing;
        return moving || (s.phase == TunnelPhase::idle && i < grace);
    };
    quint64 seen = statusEvents_->count;
    while (i < attempts || i < grace) {
        // The poll's pace bounds the wait; a status event of the host ends it sooner.
        const Ms due = clock_.elapsed() + kPollInterval;
        bool early = false;
        while (co_await awaitStatusEvent(seen, due - clock_.elapsed())) {
            if (generation_ != generation) co_return TunnelStatus(lastStatus_);
            seen = statusEvents_->count;
            current = co_await readStatus();
            if (generation_ != generation) co_return TunnelStatus(lastStatus_);
            if (!waiting(current)) {
                early = true;
                break;
            }
        }
        if (early) co_return current;
        // A disconnect or a newer connect took over.
        if (generation_ != generation) co_return TunnelStatus(lastStatus_);
        seen = statusEvents_->count;
        current = co_await readStatus();
        if (waiting(current)) {
            ++i;
            continue;
        }
        co_return current;
    }
    co_return current;
}

TunnelStatus HostTunnelEngine::finish(TunnelStatus status) {
    lastStatus_ = status;
    return status;
}

QCoro::Task<std::optional<TunnelStatus>> HostTunnelEngine::prepareHost(QString lastFallback, QString silentMessage) {
    const HostAnswer a = co_await call(QStringLiteral("prepare"), nullptr, kPrepareTimeout);
    const auto earlier = prepareError_;
    prepareError_.reset();
    switch (a.kind) {
    case HostAnswer::Value:
        if (a.value == Json(true)) co_return std::nullopt;
        co_return statusOf(TunnelPhase::error, kPermissionDenied);
    case HostAnswer::PlatformError: {
        auto m = nonEmpty(a.message);
        if (!m) m = earlier;
        co_return statusOf(TunnelPhase::error, m.value_or(lastFallback));
    }
    case HostAnswer::TimedOut:
        co_return statusOf(TunnelPhase::error, silentMessage);
    case HostAnswer::NoHandler:
        break;
    }
    co_return statusOf(TunnelPhase::unsupported, kNoBridge);
}

QCoro::Task<TunnelStatus> HostTunnelEngine::startAndSettle(QString method, Json arguments, int attempts,
                                                            QString silentMessage, QString refusedFallback) {
    const HostAnswer a = co_await call(method, std::move(arguments), kStartTimeout);
    switch (a.kind) {
    case HostAnswer::Value: {
        TunnelStatus s = mapStatus(a.value);
        lastStatus_ = s;
        if (s.phase == TunnelPhase::connecting || s.phase == TunnelPhase::preparing || s.phase == TunnelPhase::idle)
            s = co_await awaitSettled(s.phase == TunnelPhase::idle, attempts);
        co_return s;
    }
    case HostAnswer::TimedOut:
        co_return statusOf(TunnelPhase::error, silentMessage);
    case HostAnswer::NoHandler:
        co_return statusOf(TunnelPhase::unsupported, kNoBridge);
    case HostAnswer::PlatformError:
        break;
    }
    co_return statusOf(TunnelPhase::error, nonEmpty(a.message).value_or(refusedFallback));
}

QCoro::Task<TunnelStatus> HostTunnelEngine::connect(QString connectionMode, QString deviceId, VpnServer server,
                                                     QString sessionId, SplitTunnelConfig split) {
    ++generation_;  // any earlier settle wait stops at its next poll
    switch (server.protocol) {
    case ServerProtocol::vless:
    case ServerProtocol::hysteria2:
        co_return co_await connectPrx(std::move(connectionMode), std::move(deviceId), std::move(server),
                                      std::move(sessionId), std::move(split));
    case ServerProtocol::openvpn:
        if (!wideAvailable_) co_return finish(statusOf(TunnelPhase::unsupported, kNoWideEngine));
        co_return co_await connectWide(std::move(deviceId), std::move(server), std::move(sessionId),
                                       std::move(split));
    case ServerProtocol::ikev2:
        co_return co_await connectIkev2(std::move(server), std::move(split));
    case ServerProtocol::unknown:
        break;
    }
    co_return finish(statusOf(TunnelPhase::unsupported, kUnknownProtocol));
}

QCoro::Task<TunnelStatus> HostTunnelEngine::connectPrx(QString connectionMode, QString deviceId, VpnServer server,
                                                        QString sessionId, SplitTunnelConfig split) {
    const qint64 mine = generation_;
    split = effectiveSplit(std::move(split));
    int clashPort = 0;
    QString config;
    try {
        clashPort = co_await SingBoxConfigBuilder::reserveClashPort();
        const bool korea = SingBoxConfigBuilder::isKorea(server);
        config = dumpJsonQ(builder_.build(clashPort, korea, server, split));
    } catch (const UnsupportedServerException& e) {
        co_return finish(statusOf(TunnelPhase::unsupported, e.message));
    }
    if (generation_ != mine) co_return superseded();
    lastStatus_ = statusOf(TunnelPhase::preparing);

    auto failed = co_await prepareHost(kPrxPermissionFailed, kServiceSilent);
    // The permission step may outlast a stop or a newer dial; no start may follow either.
    if (generation_ != mine) co_return superseded();
    if (failed) co_return finish(*failed);

    lastStatus_ = statusOf(TunnelPhase::connecting, kPrxConnecting);
    Json args;
    args["server"] = server.toEngineJson();
    args["split_mode"] = toStd(name(split.mode));
    args["packages"] = stringList(split.packages);
    args["session_id"] = toStd(sessionId);
    args["device_id"] = toStd(deviceId);
    args["connection_mode"] = toStd(connectionMode);
    args["bypass_domains"] = stringList(split.bypassDomains);
    args["config"] = toStd(config);
    args["clash_port"] = clashPort;
    args["keep_awake"] = keepAwake_;
    // The host's engine value (normally "prx") is kept as it is.
    co_return finish(co_await startAndSettle(QStringLiteral("start"), std::move(args), kPrxSettleAttempts, kServiceSilent,
                                             kPrxStartFailed));
}

QCoro::Task<TunnelStatus> HostTunnelEngine::connectWide(QString deviceId, VpnServer server, QString sessionId,
                                                         SplitTunnelConfig split) {
    const qint64 mine = generation_;
    const QString profile = server.ovpnProfile.value_or(QString()).trimmed();
    if (profile.isEmpty()) co_return finish(statusOf(TunnelPhase::unsupported, kWideNoProfile));
    // Only checked here; the credentials reach the host inside "server".
    const QString user = (server.ovpnUsername ? server.ovpnUsername : server.xauthUsername).value_or(QString()).trimmed();
    const QString password =
        (server.ovpnPassword ? server.ovpnPassword : server.xauthPassword).value_or(QString()).trimmed();
    if (user.isEmpty() || password.isEmpty())
        co_return finish(statusOf(TunnelPhase::unsupported, kWideNoCredentials));

    split = effectiveSplit(std::move(split));
    lastStatus_ = statusOf(TunnelPhase::preparing);

    auto failed = co_await prepareHost(kWidePermissionFailed, kWideSilent);
    if (generation_ != mine) co_return superseded();
    if (failed) co_return finish(*failed);

    lastStatus_ = statusOf(TunnelPhase::connecting, kWideConnecting);
    Json args;
    args["server"] = server.toEngineJson();
    args["protocol"] = "openvpn";
    args["config"] = toStd(profile);
    // The daemon picks apps by process only: mobile package ids alone leave every app in the tunnel.
    const SplitTunnelConfig desktop = desktopSplit(split);
    args["split_mode"] = toStd(name(desktop.mode));
    args["packages"] = stringList(split.packages);
    args["processes"] = stringList(desktop.processes);
    args["session_id"] = toStd(sessionId);
    args["device_id"] = toStd(deviceId);
    args["bypass_domains"] = stringList(split.bypassDomains);
    args["clash_port"] = 0;
    args["keep_awake"] = keepAwake_;
    TunnelStatus s = co_await startAndSettle(QStringLiteral("start"), std::move(args), kWideSettleAttempts,
                                             kWideSilent, kWideStartFailed);
    if (s.phase == TunnelPhase::connected)
        s = s.copyWith({.message = s.message.value_or(server.name), .engine = QStringLiteral("wide")});
    co_return finish(s);
}

QCoro::Task<TunnelStatus> HostTunnelEngine::connectIkev2(VpnServer server, SplitTunnelConfig split) {
    if (!server.hasConnectionDetails()) co_return finish(statusOf(TunnelPhase::unsupported, kIkev2NoDetails));
    if (!ikev2Available_)
        co_return finish(statusOf(TunnelPhase::unsupported, ikev2Reason_.value_or(kIkev2Unavailable)));

    // No "prepare": the daemon's IKEv2 client needs no packet tunnel set up first.
    lastStatus_ = statusOf(TunnelPhase::preparing);
    lastStatus_ = statusOf(TunnelPhase::connecting, kIkev2Connecting);
    Json args;
    args["server"] = server.toEngineJson();
    args["keep_awake"] = keepAwake_;
    // On this platform the daemon routes the chosen desktop apps of an IKEv2 tunnel too.
    const SplitTunnelConfig desktop = desktopSplit(std::move(split));
    args["split_mode"] = toStd(name(desktop.mode));
    args["processes"] = stringList(desktop.processes);
    TunnelStatus s = co_await startAndSettle(QStringLiteral("startIkev2"), std::move(args), kIkev2SettleAttempts,
                                             kServiceSilent, kIkev2StartFailed);
    // The system client ignores the app's routing; the message tells the user so.
    if (s.phase == TunnelPhase::connected || s.phase == TunnelPhase::connecting)
        s = s.copyWith({.message = kIkev2Connected, .engine = QStringLiteral("ikev2-system")});
    co_return finish(s);
}

}  // namespace tovar
