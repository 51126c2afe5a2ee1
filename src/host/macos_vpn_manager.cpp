/*
 * Answers the app's VPN method calls by driving two connections: a packet tunnel for the "prx" and
 * "wide" kinds, and the shared manager's IKEv2 connection. Both share one stored snapshot, and its
 * engine says which connection it speaks for. A start saves the configuration, loads it back,
 * writes a connecting snapshot, starts the session and answers with status, which merges the
 * snapshot with what the connections report. Once startObserving has run, status changes that
 * arrive between calls are worked into the snapshot too. State can change across a co_await, so
 * the code that follows a drop reads it again.
 */
#include "host/macos_vpn_manager.h"

#include "core/formatters.h"
#include "build_settings.h"
#include "core/async.h"
#include "host/keychain_store.h"
#include "host/macos_vpn_error.h"
#include "host/vpn_error_text.h"

#include <cmath>

#ifndef TOVAR_IKEV2_KEYCHAIN_SERVICE
// A build may define its own. The name is half the key of each stored secret, so after a change
// the items under the former name are no longer replaced and stay where they are.
#define TOVAR_IKEV2_KEYCHAIN_SERVICE "com.miranto.kesto.vpn.mac.ikev2"
#endif

namespace tovar {

namespace {

// Marks snapshots and replies of the personal connection. Stored snapshots are compared with this
// text to decide which connection they belong to, so it must not change while such snapshots
// exist.
const QString kIkev2Engine = QStringLiteral("ikev2-system");

// Anything that is not an object becomes an empty one, so the lookups that follow need no type
// check.
Json asMap(const Json& v) { return v.is_object() ? v : Json::object(); }

// None for a missing key or a value of another type. An empty text is returned as it is, so a
// caller's value_or does not replace it.
std::optional<QString> textOf(const Json& map, const char* key) {
    if (!map.is_object()) return std::nullopt;
    auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return std::nullopt;
    return fromStd(it->get<std::string>());
}

// Floats are cut toward zero, so 19090.9 gives 19090. NaN and infinity give none, because
// converting them to an integer is undefined.
std::optional<qint64> numberOf(const Json& map, const char* key) {
    if (!map.is_object()) return std::nullopt;
    auto it = map.find(key);
    if (it == map.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return static_cast<qint64>(d);
    }
    return it->get<qint64>();
}

// A list counts only when every element is a text.
std::optional<Json> textListOf(const Json& map, const char* key) {
    if (!map.is_object()) return std::nullopt;
    auto it = map.find(key);
    if (it == map.end() || !it->is_array()) return std::nullopt;
    for (const auto& e : *it)
        if (!e.is_string()) return std::nullopt;
    // An empty array passes the loop and comes back as an empty list, not as none.
    return *it;
}

// "Integer" of a provider answer: a number, or a decimal text; anything else 0.
qint64 integerOf(const Json& v) {
    if (v.is_number_integer()) return v.get<qint64>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        return std::isfinite(d) ? static_cast<qint64>(d) : 0;
    }
    if (v.is_string()) {
        bool ok = false;
        // The text " 1200 " gives 1200, while "12.5" or a number beyond 64 bits leaves ok false
        // and gives 0.
        const qint64 n = fromStd(v.get<std::string>()).trimmed().toLongLong(&ok, 10);
        return ok ? n : 0;
    }
    return 0;
}

// Makes empty and missing the same thing, so a caller's default applies to both.
std::optional<QString> nonEmpty(QString s) {
    if (s.isEmpty()) return std::nullopt;
    return s;
}

// The value printed as text, trimmed; none for a missing or null value.
std::optional<QString> textFormOf(const Json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return nonEmpty(fromStd(it->get<std::string>()).trimmed());
    // Numbers, booleans and nested values keep their JSON form: 503 becomes the text "503", where
    // textOf would give none.
    return nonEmpty(fromStd(dumpJson(*it)).trimmed());
}

std::optional<QString> trimmedTextOf(const Json& map, const char* key) {
    auto t = textOf(map, key);
    if (!t) return std::nullopt;
    return nonEmpty(t->trimmed());
}

// A missing connection reads as Invalid, so callers can compare statuses without a null check.
ne::VpnStatus statusOf(ne::VpnConnection* c) { return c ? c->status() : ne::VpnStatus::Invalid; }

// Disconnecting counts as busy as well, because stop waits until the sessions have ended and not
// merely begun to end.
bool busy(ne::VpnConnection* c) {
    const auto s = statusOf(c);
    return s == ne::VpnStatus::Connecting || s == ne::VpnStatus::Connected || s == ne::VpnStatus::Reasserting ||
           s == ne::VpnStatus::Disconnecting;
}

// The names, counters and start time of the failed session are left at their defaults. The engine
// is kept so that status goes on looking at the same connection.
TunnelStatusSnapshot errorSnapshot(QString message, std::optional<QString> engine) {
    TunnelStatusSnapshot s;
    s.phase = TunnelStatusPhase::error;
    s.message = nonEmpty(std::move(message));
    s.engine = std::move(engine);
    return s;
}

}  // namespace

MacosVpnManager::MacosVpnManager(HostPlatform platform) : p_(platform) {}

// ---- identifiers ------------------------------------------------------------

QString MacosVpnManager::tunnelBundleIdentifier() const {
    // A non-empty value from the bundle's information wins; otherwise the name is derived, so
    // com.example.app gives com.example.app.PacketTunnel. start writes this text into the
    // configuration and loadPacketTunnelManager finds stored managers by it, so both must get the
    // same value.
    const Json v = p_.foundation->infoValue(QStringLiteral("TunnelBundleIdentifier"));
    if (v.is_string()) {
        const QString t = fromStd(v.get<std::string>()).trimmed();
        if (!t.isEmpty()) return t;
    }
    const auto bundle = p_.foundation->bundleIdentifier();
    return (bundle ? *bundle : QString::fromUtf8(settings::kBundleId)) + QStringLiteral(".PacketTunnel");
}

QString MacosVpnManager::displayName() const {
    // The order matters: CFBundleName is looked at only when CFBundleDisplayName is not a text,
    // and "VPN" is left for when neither is.
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        const Json v = p_.foundation->infoValue(QString::fromLatin1(key));
        if (v.is_string()) return fromStd(v.get<std::string>());
    }
    return QStringLiteral("VPN");
}

// Unlike displayName this does not try CFBundleName. The result goes into messages shown to the
// user, not into the saved configuration.
QString MacosVpnManager::extensionDisplayName() const {
    const Json v = p_.foundation->infoValue(QStringLiteral("CFBundleDisplayName"));
    return v.is_string() ? fromStd(v.get<std::string>()) : QStringLiteral("VPN");
}

// Reading and writing the snapshot both find their defaults suite through this name, so a changed
// value means starting without the snapshot stored before.
QString MacosVpnManager::appGroupIdentifier() const {
    const Json v = p_.foundation->infoValue(QStringLiteral("AppGroupIdentifier"));
    if (v.is_string()) {
        const QString t = fromStd(v.get<std::string>()).trimmed();
        if (!t.isEmpty()) return t;
    }
    return QString::fromUtf8(settings::kAppGroupId);
}

// Built on first use and then kept, so the reference handed out stays good for as long as the
// manager lives.
const QString& MacosVpnManager::approvalMessage() {
    if (!approvalMessage_)
        // The daemon is missing, stopped, or refuses a user outside its group; the last is what a user can mend.
        approvalMessage_ = QStringLiteral("VPN 서비스를 사용할 수 없습니다. 이 사용자가 miranto 그룹에 없다면 터미널에서 "
                                          "sudo adduser $USER miranto 를 실행한 뒤 로그아웃했다가 다시 로그인해 주세요. "
                                          "그래도 같으면 ") +
                           Fmt::withObjectParticle(extensionDisplayName()) + QStringLiteral(" 다시 설치해 주세요.");
    return *approvalMessage_;
}

QString MacosVpnManager::ikev2KeychainService() { return QStringLiteral(TOVAR_IKEV2_KEYCHAIN_SERVICE); }

TunnelStatusSnapshot MacosVpnManager::readSnapshot() {
    // The namespace has to be spelled out: inside the class the plain name would find this member
    // instead of the free function.
    return tovar::readSnapshot(p_.foundation->defaultsSuite(appGroupIdentifier()));
}

void MacosVpnManager::writeSnapshot(const TunnelStatusSnapshot& s) {
    tovar::writeSnapshot(p_.foundation->defaultsSuite(appGroupIdentifier()), s);
}

// The callers that only look at the connection allow for null, by testing it or by going through
// statusOf and busy.
ne::VpnConnection* MacosVpnManager::sharedConnection() const {
    return p_.networkExtension->sharedVpnManager().connection();
}

// ---- channel ----------------------------------------------------------------

Json MacosVpnManager::capabilities() {
    // The values are fixed and nothing is asked of the daemon, so this answer comes even while the
    // daemon is down.
    Json m = Json::object();
    m["ikev2"] = true;
    m["ikev2_userspace"] = false;
    m["ikev2_reason"] = "IKEv2는 VPN 서비스의 IKEv2 클라이언트로 연결합니다. AI 우회는 PRX 연결에서만 적용됩니다.";
    m["wide"] = true;
    m["prx"] = true;
    return m;
}

// Case and outer spaces do not matter, so " OpenVPN " gives "wide". Anything else, a missing
// protocol included, gives "prx", so callers have just two kinds to handle.
QString MacosVpnManager::normaliseProtocol(const std::optional<QString>& protocol) {
    const QString p = protocol.value_or(QString()).trimmed().toLower();
    if (p == QLatin1String("openvpn") || p == QLatin1String("ovpn") || p == QLatin1String("wide"))
        return QStringLiteral("wide");
    return QStringLiteral("prx");
}

// Arguments are checked before a coroutine is started, and each path gives the result one answer.
// The coroutines are lambdas without captures on purpose: captures live in the lambda object,
// which is gone after the first suspension, while parameters are copied into the coroutine's
// frame. The returned task is dropped and the work runs on by itself. The manager is passed as a
// plain pointer, so it must outlive the calls in progress.
void MacosVpnManager::handleMethodCall(MethodCall call, MethodResult result) {
    const Json args = asMap(call.arguments);
    const QString& m = call.method;
    if (m == QLatin1String("capabilities")) {
        result.success(capabilities());
    } else if (m == QLatin1String("prepare")) {
        [](MacosVpnManager* self, MethodResult r) -> QCoro::Task<> {
            try {
                co_await self->prepare();
                r.success(true);
            } catch (...) {
                r.error(QStringLiteral("prepare_failed"), errorText(std::current_exception()));
            }
        }(this, result);
    } else if (m == QLatin1String("start")) {
        const QString config = textOf(args, "config").value_or(QString());
        // The wide kind may come without a config, because its profile can be in the server's
        // "ovpn_profile"; providerConfiguration checks that later.
        if (config.isEmpty() && normaliseProtocol(textOf(args, "protocol")) != QLatin1String("wide")) {
            result.error(QStringLiteral("bad_config"), QStringLiteral("sing-box 설정이 비어 있습니다."));
            return;
        }
        [](MacosVpnManager* self, Json a, QString c, MethodResult r) -> QCoro::Task<> {
            try {
                r.success(co_await self->start(std::move(a), std::move(c)));
            } catch (...) {
                r.error(QStringLiteral("start_failed"), errorText(std::current_exception()));
            }
        }(this, args, config, result);
    } else if (m == QLatin1String("startIkev2")) {
        auto it = args.find("server");
        if (it == args.end() || !it->is_object()) {
            result.error(QStringLiteral("bad_server"), QStringLiteral("서버 정보가 없습니다."));
            return;
        }
        // The whole argument map goes along as the split settings; startIkev2 reads only
        // "split_mode" and "processes" from it.
        [](MacosVpnManager* self, Json s, Json a, MethodResult r) -> QCoro::Task<> {
            try {
                r.success(co_await self->startIkev2(std::move(s), std::move(a)));
            } catch (...) {
                r.error(QStringLiteral("ikev2_failed"), errorText(std::current_exception()));
            }
        }(this, *it, args, result);
    } else if (m == QLatin1String("stop") || m == QLatin1String("status")) {
        const bool isStop = m == QLatin1String("stop");
        [](MacosVpnManager* self, bool stopping, MethodResult r) -> QCoro::Task<> {
            try {
                // g++ 12 miscompiles co_await inside ?: here; keep the two awaits apart.
                Json reply;
                if (stopping)
                    reply = co_await self->stop();
                else
                    reply = co_await self->status();
                r.success(std::move(reply));
            } catch (...) {
                // With the daemon gone there is no status to tell: the app counts the poll as unanswered.
                if (!stopping && self->p_.networkExtension->serviceLost())
                    r.error(QStringLiteral("service_lost"), errorText(std::current_exception()));
                // Otherwise neither is meant to fail; still answer with a map that says what happened.
                else
                    r.success(statusMap(QStringLiteral("error"), errorText(std::current_exception()),
                                        QStringLiteral("prx"), false, 0, 0, 0, std::nullopt, std::nullopt));
            }
        }(this, isStop, result);
    } else if (m == QLatin1String("setTrafficBlock")) {
        auto it = args.find("enabled");
        // A missing switch is refused and not read as off, which would lift a block nobody asked
        // to lift. A missing or misshapen host list, in contrast, simply becomes an empty one.
        if (it == args.end() || !it->is_boolean()) {
            result.error(QStringLiteral("bad_args"), QStringLiteral("차단 설정 값이 없습니다."));
            return;
        }
        // The daemon checks every name again; here only the shape is held.
        const auto hosts = args.find("hosts");
        const Json hostList = hosts != args.end() && hosts->is_array() ? *hosts : Json::array();
        [](MacosVpnManager* self, bool on, Json hosts, MethodResult r) -> QCoro::Task<> {
            try {
                r.success(co_await self->p_.networkExtension->setTrafficBlock(on, std::move(hosts)));
            } catch (...) {
                r.error(QStringLiteral("block_failed"), errorText(std::current_exception()));
            }
        }(this, it->get<bool>(), hostList, result);
    } else if (m == QLatin1String("tunnelDns")) {
        [](MacosVpnManager* self, MethodResult r) -> QCoro::Task<> {
            Json reply;
            try {
                reply = co_await self->tunnelDns();
            } catch (...) {
                // To the app a failed lookup looks the same as a tunnel without a report: null.
                reply = Json();
            }
            r.success(std::move(reply));
        }(this, result);
    } else {
        result.notImplemented();
    }
}

// ---- packet tunnel ----------------------------------------------------------

QCoro::Task<std::vector<std::shared_ptr<ne::TunnelProviderManager>>> MacosVpnManager::loadAllPacketTunnelManagers() {
    co_return co_await p_.networkExtension->loadAllFromPreferences();
}

// Without reload the manager already held is returned and nothing is asked. Otherwise the first
// stored manager whose provider matches tunnelBundleIdentifier is taken and held, and those of
// other providers or protocol types are passed over. When none matches, a new manager is made,
// which prepare or start then has to save.
QCoro::Task<std::shared_ptr<ne::TunnelProviderManager>> MacosVpnManager::loadPacketTunnelManager(bool reload) {
    // QCoro 0.8 moves a non-const lvalue out on co_return: hand back copies of the member.
    if (!reload && packetTunnelManager) co_return std::shared_ptr(packetTunnelManager);
    const auto all = co_await loadAllPacketTunnelManagers();
    const QString wanted = tunnelBundleIdentifier();
    for (const auto& m : all) {
        if (const auto* proto = std::get_if<ne::TunnelProviderProtocol>(&m->protocolConfiguration)) {
            if (proto->providerBundleIdentifier == wanted) {
                packetTunnelManager = m;
                co_return std::shared_ptr(m);
            }
        }
    }
    packetTunnelManager = p_.networkExtension->makeTunnelProviderManager();
    co_return std::shared_ptr(packetTunnelManager);
}

QCoro::Task<> MacosVpnManager::ensureExtensionActivated() {
    // The member being set means an activation is under way, so a second one is not begun beside
    // it.
    if (extensionActivator) co_return;
    auto activator = std::make_shared<SystemExtensionActivator>(tunnelBundleIdentifier(), p_.systemExtensions,
                                                                p_.clock, approvalMessage());
    extensionActivator = activator;
    // The failure is held back until the activator has been released. If the member stayed set
    // after a failed attempt, later calls would return at the check above and never activate
    // again.
    std::exception_ptr failure;
    try {
        co_await activator->activate(kActivationTimeout);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only this call's own activator is cleared; another one placed there during the wait is left
    // alone. The local pointer has kept this one alive until here.
    if (extensionActivator == activator) extensionActivator.reset();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> MacosVpnManager::prepare() {
    co_await ensureExtensionActivated();
    auto m = co_await loadPacketTunnelManager(true);
    // Nothing is saved when the manager is already enabled. The protocol configuration is left to
    // start.
    if (m->isEnabled) co_return;
    m->isEnabled = true;
    co_await m->saveToPreferences();
}

// Builds the map handed to the tunnel's provider from the start arguments (a), the server (s) and
// the config text (c). "server_name" and "protocol" must stay texts, because start reads them back
// with get<std::string>, which throws on any other type.
Json MacosVpnManager::providerConfiguration(const QString& kind, const Json& a, const Json& s, const QString& c) const {
    Json pc = Json::object();
    pc["server_name"] = toStd(textOf(s, "server_name").value_or(QString()));
    if (kind == QLatin1String("wide")) {
        pc["protocol"] = "openvpn";
        // The server's profile comes before the config text. The ovpn_ user name and password come
        // before the xauth_ ones, and each is looked up separately, so one of each sort can end up
        // together.
        const QString profile = textOf(s, "ovpn_profile").value_or(c);
        const QString user = textOf(s, "ovpn_username").value_or(textOf(s, "xauth_username").value_or(QString()));
        const QString pass = textOf(s, "ovpn_password").value_or(textOf(s, "xauth_password").value_or(QString()));
        // Only the test trims; the profile itself is passed on with its white space untouched.
        if (profile.trimmed().isEmpty())
            throw MacosVpnError(QStringLiteral("WIDE 프로파일(.ovpn)을 받지 못했습니다. 다시 연결해 주세요."));
        if (user.isEmpty() || pass.isEmpty())
            throw MacosVpnError(QStringLiteral("WIDE 접속 정보(아이디/비밀번호)를 받지 못했습니다. 다시 연결해 주세요."));
        pc["config"] = toStd(profile);
        pc["ovpn_username"] = toStd(user);
        pc["ovpn_password"] = toStd(pass);
        // The desktop apps this tunnel leaves out or keeps to; the daemon checks them again.
        pc["split_mode"] = toStd(textOf(a, "split_mode").value_or(QStringLiteral("all")));
        pc["processes"] = textListOf(a, "processes").value_or(Json::array());
        return pc;
    }
    // Each key is written even when its argument is missing, with a default such as "udp" or an
    // empty list, so the provider does not have to tell absent from unset.
    pc["protocol"] = toStd(textOf(s, "protocol").value_or(QStringLiteral("prx")));
    pc["config"] = toStd(c);
    pc["clash_port"] = numberOf(a, "clash_port").value_or(kDefaultClashPort);
    pc["session_id"] = toStd(textOf(a, "session_id").value_or(QString()));
    pc["device_id"] = toStd(textOf(a, "device_id").value_or(QString()));
    pc["split_mode"] = toStd(textOf(a, "split_mode").value_or(QStringLiteral("all")));
    pc["packages"] = textListOf(a, "packages").value_or(Json::array());
    pc["bypass_domains"] = textListOf(a, "bypass_domains").value_or(Json::array());
    pc["connection_mode"] = toStd(textOf(a, "connection_mode").value_or(QStringLiteral("udp")));
    return pc;
}

QCoro::Task<Json> MacosVpnManager::start(Json a, QString c) {
    co_await ensureExtensionActivated();
    auto m = co_await loadPacketTunnelManager(true);
    const Json s = asMap(a.contains("server") ? a["server"] : Json());
    // The arguments' protocol wins over the server's. With "ovpn" in the arguments, kind becomes
    // "wide": the provider is told "openvpn", while the snapshot's engine is "wide".
    std::optional<QString> p = textOf(a, "protocol");
    if (!p) p = textOf(s, "protocol");
    const QString kind = normaliseProtocol(p);

    ne::TunnelProviderProtocol proto;
    proto.providerBundleIdentifier = tunnelBundleIdentifier();
    proto.serverAddress = textOf(s, "server_address").value_or(QStringLiteral("tovar"));
    proto.disconnectOnSleep = false;
    // This throws when the wide profile or credentials are missing. It runs before the manager is
    // changed, so a refused start leaves the saved configuration as it was.
    proto.providerConfiguration = providerConfiguration(kind, a, s, c);

    m->protocolConfiguration = proto;
    m->localizedDescription = displayName();
    m->isEnabled = true;
    co_await m->saveToPreferences();
    // Read back after the save, so that the session starts from the configuration as it was
    // stored.
    co_await m->loadFromPreferences();

    TunnelStatusSnapshot snap;
    snap.phase = TunnelStatusPhase::connecting;
    snap.message = kind == QLatin1String("wide") ? QStringLiteral("WIDE 연결 중…") : QStringLiteral("연결 중…");
    snap.engine = kind;
    snap.serverName = nonEmpty(fromStd(proto.providerConfiguration["server_name"].get<std::string>()));
    snap.protocolName = nonEmpty(fromStd(proto.providerConfiguration["protocol"].get<std::string>()));
    // Written before the session starts, because status changes may arrive while it does.
    // handleStatusChange needs this engine to accept the tunnel's events, and it looks for the
    // reason of a drop only in the connecting and connected phases.
    writeSnapshot(snap);

    std::exception_ptr failure;
    try {
        co_await m->connection()->startVPNTunnel();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The manager held is let go, so the next lookup loads the stored ones again instead of
        // reusing the one that failed.
        packetTunnelManager.reset();
        writeSnapshot(errorSnapshot(errorText(failure), kind));
        std::rethrow_exception(failure);
    }
    co_return co_await status();
}

QCoro::Task<Json> MacosVpnManager::stop() {
    TunnelStatusSnapshot s = readSnapshot();
    // This phase has to be stored before the sessions are stopped. It tells the observer that the
    // coming drop is wanted, so handleStatusChange clears the snapshot instead of looking for a
    // reason.
    s.phase = TunnelStatusPhase::disconnecting;
    writeSnapshot(s);

    // Both connections are stopped whatever engine the snapshot names; sessions that are invalid
    // or already down are left alone.
    if (packetTunnelManager) {
        auto* c = packetTunnelManager->connection();
        const auto st = statusOf(c);
        if (st != ne::VpnStatus::Invalid && st != ne::VpnStatus::Disconnected) c->stopVPNTunnel();
    }
    if (auto* k = sharedConnection()) {
        const auto st = k->status();
        if (st != ne::VpnStatus::Invalid && st != ne::VpnStatus::Disconnected) k->stopVPNTunnel();
    }
    // Each round sleeps first and then checks both sessions. With kStopPolls at 3 the rounds would
    // be n = 0, 1 and 2, and the last one ends the loop even if a session is still busy. A failed
    // load counts as a tunnel that is not busy, so then only the shared connection can prolong the
    // wait.
    for (int n = 0;; ++n) {
        co_await p_.clock->sleep(kStopPollInterval);
        bool tunnelBusy = false;
        try {
            auto m = co_await loadPacketTunnelManager(false);
            tunnelBusy = busy(m ? m->connection() : nullptr);
        } catch (...) {
        }
        if ((tunnelBusy || busy(sharedConnection())) && n != kStopPolls - 1) continue;
        break;
    }
    // A fresh snapshot removes the message, names and counters of the ended session, so the status
    // asked for next carries nothing over from it.
    writeSnapshot(TunnelStatusSnapshot{});
    co_return co_await status();
}

// ---- IKEv2 ------------------------------------------------------------------

QCoro::Task<Json> MacosVpnManager::startIkev2(Json S, Json split) {
    const QString address = textOf(S, "server_address").value_or(QString()).trimmed();
    if (address.isEmpty())
        throw MacosVpnError(QStringLiteral("IKEv2 접속 주소를 받지 못했습니다. 다른 서버를 선택해 주세요."));

    ne::Ikev2Protocol proto;
    proto.serverAddress = address;
    proto.remoteIdentifier = address;
    proto.disconnectOnSleep = false;
    proto.deadPeerDetectionRate = 2;
    proto.splitMode = textOf(split, "split_mode").value_or(QStringLiteral("all"));
    proto.processes = textListOf(split, "processes").value_or(Json::array());

    const QString psk = textOf(S, "preshared_key").value_or(QString()).trimmed();
    const QString user = textOf(S, "xauth_username").value_or(QString()).trimmed();
    // The password is taken exactly as it came, since spaces can be part of it, while the key and
    // the user name are trimmed.
    const QString password = textOf(S, "xauth_password").value_or(QString());
    const bool haveCredentials = !user.isEmpty() && !password.isEmpty();
    if (psk.isEmpty() && !haveCredentials)
        throw MacosVpnError(QStringLiteral(
            "IKEv2 접속 정보(아이디/비밀번호)를 받지 못했습니다. 다른 서버를 선택하거나 다시 로그인해 주세요."));

    if (!psk.isEmpty()) {
        proto.authenticationMethod = 2;
        // The configuration gets a reference and not the secret itself. The address in the account
        // name gives each server its own item, and the prefix keeps key and password apart. A
        // keychain failure is thrown from here, before the manager is touched.
        proto.sharedSecretReference = co_await KeychainStore::persistentReference(
            p_.keychain, ikev2KeychainService(), QStringLiteral("psk-") + address, psk);
    }
    if (haveCredentials) {
        proto.username = user;
        proto.useExtendedAuthentication = true;
        proto.passwordReference = co_await KeychainStore::persistentReference(
            p_.keychain, ikev2KeychainService(), QStringLiteral("pw-") + address, password);
        // With a key alone the method is 2. With both, it stays 2 and the user name and password
        // are added as extended authentication. With credentials alone it is 0, and the user name
        // also serves as the local identifier.
        if (psk.isEmpty()) {
            proto.authenticationMethod = 0;
            proto.localIdentifier = user;
        }
    }

    ne::VpnManager& m = p_.networkExtension->sharedVpnManager();
    // Loading comes before the fields are set, so that what is stored cannot overwrite the new
    // values.
    co_await m.loadFromPreferences();
    m.protocolConfiguration = proto;
    m.localizedDescription = displayName();
    m.isEnabled = true;
    co_await m.saveToPreferences();
    co_await m.loadFromPreferences();

    TunnelStatusSnapshot snap;
    snap.phase = TunnelStatusPhase::connecting;
    snap.message = QStringLiteral("IKEv2 협상 중…");
    // Takes the snapshot over from an earlier packet tunnel. With "prx" still in it,
    // handleStatusChange would ignore the events of this session.
    snap.engine = kIkev2Engine;
    snap.serverName = nonEmpty(textOf(S, "server_name").value_or(QString()));
    writeSnapshot(snap);

    std::exception_ptr failure;
    try {
        co_await m.connection()->startVPNTunnel();
    } catch (...) {
        failure = std::current_exception();
    }
    // There is no held manager to let go here, unlike in start, because the shared one is fetched
    // from the platform each time.
    if (failure) {
        writeSnapshot(errorSnapshot(errorText(failure), kIkev2Engine));
        std::rethrow_exception(failure);
    }
    co_return co_await status();
}

// ---- status -----------------------------------------------------------------

qint64 MacosVpnManager::sinceMillis(TunnelStatusSnapshot s, ne::VpnConnection* connection, const QString& engine) {
    // Chooses the session's start time: the connection's own date first, then the time in the
    // snapshot, then now. The snapshot comes in by value, so the caller's copy keeps its old time.
    qint64 t = 0;
    const auto date = connection ? connection->connectedDate() : std::nullopt;
    if (date && date->isValid())
        t = date->toMSecsSinceEpoch();
    else if (s.since >= 1)
        t = s.since;
    else
        t = p_.clock->now().toMSecsSinceEpoch();
    // Storing the choice keeps the time steady between polls. With no date and since at 0, a first
    // call at 5000 stores and returns 5000; the next call finds 5000 in the snapshot and returns
    // it without writing again.
    if (s.phase == TunnelStatusPhase::connected && t == s.since && s.engine == engine) return t;
    s.phase = TunnelStatusPhase::connected;
    s.engine = engine;
    s.since = t;
    writeSnapshot(s);
    return t;
}

QCoro::Task<std::optional<Json>> MacosVpnManager::liveProviderStatus(QPointer<ne::VpnConnection> c) {
    // Only a packet tunnel that is connected or reasserting is asked. None stands for every way of
    // getting no usable answer, from a wait that ran out to a reply that is not a JSON object, and
    // liveReply then falls back to the snapshot.
    if (!c || !c->isTunnelProviderSession()) co_return std::nullopt;
    const auto st = c->status();
    if (st != ne::VpnStatus::Connected && st != ne::VpnStatus::Reasserting) co_return std::nullopt;
    // Errors are caught inside the question itself, so a provider that fails looks like one that
    // gave no answer. The QPointer becomes null if the connection is destroyed.
    QCoro::Task<std::optional<QByteArray>> ask = [](QPointer<ne::VpnConnection> conn) -> QCoro::Task<std::optional<QByteArray>> {
        try {
            if (conn) co_return co_await conn->sendProviderMessage(QByteArrayLiteral("status"));
        } catch (...) {
        }
        co_return std::nullopt;
    }(c);
    const auto answer = co_await p_.clock->withTimeout(std::move(ask), kProviderAnswerWait);
    // The outer optional is empty when the wait ran out, the inner one when the question failed or
    // brought nothing.
    if (!answer || !*answer) co_return std::nullopt;
    Json j = parseJson(**answer);
    if (j.is_discarded() || !j.is_object()) co_return std::nullopt;
    co_return j;
}

QCoro::Task<std::optional<QString>> MacosVpnManager::lastDisconnectReason(QPointer<ne::VpnConnection> c,
                                                                          std::optional<QString> engine) {
    if (!c) co_return std::nullopt;
    const auto st = c->status();
    // The reason is asked for only once the session is down. None can also mean that the wait ran
    // out or that the error gave no text, and callers then treat the drop as an ordinary end.
    if (st != ne::VpnStatus::Disconnected && st != ne::VpnStatus::Invalid) co_return std::nullopt;
    QCoro::Task<std::optional<ne::PlatformError>> ask =
        [](QPointer<ne::VpnConnection> conn) -> QCoro::Task<std::optional<ne::PlatformError>> {
        try {
            if (conn) co_return co_await conn->fetchLastDisconnectError();
        } catch (...) {
        }
        co_return std::nullopt;
    }(c);
    const auto answer = co_await p_.clock->withTimeout(std::move(ask), kProviderAnswerWait);
    if (!answer || !*answer) co_return std::nullopt;
    // The fetched error is a plain value, so it is wrapped as an exception, the form
    // disconnectMessage takes.
    const QString text = disconnectMessage(std::make_exception_ptr(**answer), engine, extensionDisplayName());
    if (text.isEmpty()) co_return std::nullopt;
    co_return text;
}

QCoro::Task<Json> MacosVpnManager::tunnelDns() {
    std::shared_ptr<ne::TunnelProviderManager> m;
    try {
        m = co_await loadPacketTunnelManager(false);
    } catch (...) {
        // A failed load is not the end of the lookup: the shared connection can still be asked.
        m.reset();
    }
    // The packet tunnel is asked first, and the first answer that is a JSON object is returned. A
    // connection that is not up, stays silent or answers with something else is passed over. Each
    // has its own time limit, so the questions can take up to twice kProviderAnswerWait.
    for (QPointer<ne::VpnConnection> c : {QPointer<ne::VpnConnection>(m ? m->connection() : nullptr),
                                          QPointer<ne::VpnConnection>(sharedConnection())}) {
        if (!c || c->status() != ne::VpnStatus::Connected) continue;
        QCoro::Task<std::optional<QByteArray>> ask = [](QPointer<ne::VpnConnection> conn) -> QCoro::Task<std::optional<QByteArray>> {
            try {
                if (conn) co_return co_await conn->resolverReport();
            } catch (...) {
            }
            co_return std::nullopt;
        }(c);
        const auto answer = co_await p_.clock->withTimeout(std::move(ask), kProviderAnswerWait);
        if (!answer || !*answer) continue;
        Json j = parseJson(**answer);
        if (j.is_object()) co_return j;
    }
    co_return Json();
}

// The engine chooses whose status counts, and that status chooses the reply, with the snapshot
// filling in text, names and counters. Only when the session is down does the snapshot's phase
// decide between idle and error.
QCoro::Task<Json> MacosVpnManager::status() {
    // Statuses held from before the daemon went away say nothing: ask it again, and fail while it is gone.
    if (p_.networkExtension->serviceLost()) {
        // Unlike the load further down, these two are not caught: their failure has to reach
        // handleMethodCall, which answers "service_lost" while the daemon stays away.
        co_await loadPacketTunnelManager(true);
        co_await p_.networkExtension->sharedVpnManager().loadFromPreferences();
    }
    const TunnelStatusSnapshot S = readSnapshot();
    std::shared_ptr<ne::TunnelProviderManager> m;
    try {
        m = co_await loadPacketTunnelManager(false);
    } catch (...) {
        m.reset();
    }
    ne::VpnConnection* mc = m ? m->connection() : nullptr;
    ne::VpnConnection* kc = sharedConnection();
    const auto I = statusOf(mc);
    const auto K = statusOf(kc);
    // Without a stored engine, an active personal connection means IKEv2 and anything else means
    // "prx".
    const QString engine = S.engine ? *S.engine : (ne::isActive(K) ? kIkev2Engine : QStringLiteral("prx"));
    const bool isIkev2 = engine == kIkev2Engine;
    // The engine's own connection comes first as long as it is active. With no engine stored, I
    // Disconnected and K Connected, the engine becomes IKEv2 and P is Connected.
    const auto P = isIkev2 ? (ne::isActive(K) ? K : I) : (ne::isActive(I) ? I : K);

    switch (P) {
    case ne::VpnStatus::Connecting:
    case ne::VpnStatus::Reasserting:
        co_return statusMap(QStringLiteral("connecting"), S.message.value_or(QStringLiteral("연결 중…")), engine, false,
                            0, 0, 0, S.serverName, S.protocolName);
    case ne::VpnStatus::Connected:
        // An IKEv2 session has no provider that could be asked for live values, so message and
        // counters come from the snapshot.
        if (isIkev2) {
            const qint64 since = sinceMillis(S, kc, engine);
            co_return statusMap(QStringLiteral("connected"), S.message, engine, S.coreAttached, since, S.rx, S.tx,
                                S.serverName, S.protocolName);
        }
        co_return co_await liveReply(S, m, engine);
    case ne::VpnStatus::Disconnecting:
        co_return statusMap(QStringLiteral("disconnecting"), std::nullopt, engine, false, 0, 0, 0, std::nullopt,
                            std::nullopt);
    case ne::VpnStatus::Invalid:
    case ne::VpnStatus::Disconnected:
        break;
    default:
        co_return statusMap(QStringLiteral("idle"), std::nullopt, engine, false, 0, 0, 0, std::nullopt, std::nullopt);
    }

    // The session is down, but the snapshot still speaks of one in use. A reason that is found is
    // stored as an error, so later polls report it without asking again. Without a reason the
    // reply is idle and the snapshot stays as it is, so the next poll asks once more.
    if (S.phase == TunnelStatusPhase::connecting || S.phase == TunnelStatusPhase::connected ||
        S.phase == TunnelStatusPhase::disconnecting) {
        QPointer<ne::VpnConnection> conn(isIkev2 ? kc : mc);
        const auto r = co_await lastDisconnectReason(conn, engine);
        if (r) {
            writeSnapshot(errorSnapshot(*r, engine));
            co_return statusMap(QStringLiteral("error"), *r, engine, false, 0, 0, 0, std::nullopt, std::nullopt);
        }
        co_return statusMap(QStringLiteral("idle"), std::nullopt, engine, false, 0, 0, 0, std::nullopt, std::nullopt);
    }
    if (S.phase == TunnelStatusPhase::error)
        co_return statusMap(QStringLiteral("error"), S.message.value_or(QStringLiteral("VPN 오류가 발생했습니다.")),
                            engine, false, 0, 0, 0, std::nullopt, std::nullopt);
    co_return statusMap(QStringLiteral("idle"), std::nullopt, engine, false, 0, 0, 0, std::nullopt, std::nullopt);
}

QCoro::Task<Json> MacosVpnManager::liveReply(TunnelStatusSnapshot S, std::shared_ptr<ne::TunnelProviderManager> m,
                                             QString engine) {
    // The connection may be destroyed while its provider is being asked. The QPointer is null
    // then, which sinceMillis accepts.
    QPointer<ne::VpnConnection> mc(m ? m->connection() : nullptr);
    const auto R = co_await liveProviderStatus(mc);
    // Silence is not taken for a lost tunnel, since the session itself was reported as connected;
    // the reply is made from the snapshot instead.
    if (!R) {
        const qint64 since = sinceMillis(S, mc.data(), engine);
        co_return statusMap(QStringLiteral("connected"), S.message, engine, S.coreAttached, since, S.rx, S.tx,
                            S.serverName, S.protocolName);
    }
    const Json& r = *R;
    // A missing phase counts as connected, and so does any text other than "error" and
    // "connecting".
    const QString phase = textOf(r, "phase").value_or(QStringLiteral("connected"));
    const auto message = textFormOf(r, "message");
    const qint64 rSince = r.contains("since") ? integerOf(r["since"]) : 0;
    const auto serverName = trimmedTextOf(r, "server_name") ? trimmedTextOf(r, "server_name") : S.serverName;
    const auto protocol = trimmedTextOf(r, "protocol") ? trimmedTextOf(r, "protocol") : S.protocolName;

    if (phase == QLatin1String("error")) {
        TunnelStatusSnapshot e;
        e.phase = TunnelStatusPhase::error;
        e.message = message.value_or(QStringLiteral("VPN 오류가 발생했습니다."));
        e.engine = engine;
        e.serverName = serverName;
        e.protocolName = protocol;
        // Stored so that the error outlasts the session: once the tunnel is down, status finds the
        // error phase and repeats this message.
        writeSnapshot(e);
        co_return statusMap(QStringLiteral("error"), e.message, engine, false, 0, 0, 0, serverName, protocol);
    }
    if (phase == QLatin1String("connecting"))
        co_return statusMap(QStringLiteral("connecting"), message.value_or(QStringLiteral("연결 중…")), engine, false, 0,
                            0, 0, serverName, protocol);

    // A provider that does not mention its core, or gives something other than a boolean, counts
    // as having it attached.
    const bool core = r.contains("core_attached") && r["core_attached"].is_boolean() ? r["core_attached"].get<bool>() : true;
    const QString reportedEngine = textOf(r, "engine").value_or(QString());
    const QString liveEngine = reportedEngine.isEmpty() ? engine : reportedEngine;
    // The provider's own start time is used when it is at least 1 and is not stored. Only without
    // one is sinceMillis called, which may write the snapshot.
    const qint64 since = rSince >= 1 ? rSince : sinceMillis(S, mc.data(), engine);
    const qint64 rx = r.contains("rx") ? integerOf(r["rx"]) : 0;
    const qint64 tx = r.contains("tx") ? integerOf(r["tx"]) : 0;
    Json live = statusMap(QStringLiteral("connected"), message, liveEngine, core, since, rx, tx, serverName, protocol);
    // The running core's control interface, so the app's probe reaches it after a restart of the window.
    // Passed through only, never kept in the snapshot.
    if (r.contains("control_port") && r["control_port"].is_number_integer()) {
        const qint64 port = r["control_port"].get<qint64>();
        // The secret goes along only with a usable port: a port of 0 or 70000 leaves both keys out
        // of the reply.
        if (port >= 1 && port <= 65535) {
            live["control_port"] = port;
            if (auto secret = textOf(r, "control_secret")) live["control_secret"] = toStd(*secret);
        }
    }
    co_return live;
}

// ---- observer ---------------------------------------------------------------

void MacosVpnManager::startObserving() {
    // Connecting twice would run the handler twice for each change.
    if (observing) return;
    observing = true;
    // With context_ as the receiver, Qt drops the connection when the manager is destroyed, so the
    // captured this is not used afterwards. The snapshot is brought up to date before
    // onStatusChanged runs, so a listener that reads it sees the new state.
    QObject::connect(p_.networkExtension, &ne::NetworkExtension::statusDidChange, &context_,
                     [this](ne::VpnConnection* c) {
                         handleStatusChange(c);
                         if (onStatusChanged) onStatusChanged();
                     });
}

void MacosVpnManager::handleStatusChange(ne::VpnConnection* connection) {
    if (!connection) return;
    const TunnelStatusSnapshot S = readSnapshot();
    const bool tunnel = connection->isTunnelProviderSession();
    const QString engine = S.engine ? *S.engine : (tunnel ? QStringLiteral("prx") : kIkev2Engine);
    // Events of the connection the snapshot does not speak for are ignored. With engine "wide" and
    // an event from the personal connection, the left side is false and the right side true, so it
    // returns; with an event from the packet tunnel both are false and it goes on.
    if ((engine == kIkev2Engine) != !tunnel) return;

    switch (connection->status()) {
    case ne::VpnStatus::Connected:
        // Only the personal connection is recorded here; a packet tunnel is marked connected when
        // status asks for it. A snapshot that is already connected and has a start time is left
        // alone, so a reconnect does not restart the clock.
        if (!tunnel && (S.phase != TunnelStatusPhase::connected || S.since == 0)) {
            TunnelStatusSnapshot n = S;
            n.phase = TunnelStatusPhase::connected;
            n.engine = engine;
            const auto date = connection->connectedDate();
            n.since = date && date->isValid() ? date->toMSecsSinceEpoch()
                                              : (S.since >= 1 ? S.since : p_.clock->now().toMSecsSinceEpoch());
            writeSnapshot(n);
        }
        break;
    case ne::VpnStatus::Disconnected:
        // stop would have stored the disconnecting phase, so this drop was not asked for and its
        // reason is wanted. Fetching it takes a wait, which a signal handler cannot do, so it runs
        // on its own.
        if (S.phase == TunnelStatusPhase::connecting || S.phase == TunnelStatusPhase::connected) {
            startDetached(followDisconnect(QPointer<ne::VpnConnection>(connection), engine, tunnel),
                          "status observer");
        } else if (S.phase == TunnelStatusPhase::disconnecting) {
            // A drop that was asked for: everything but the engine is cleared, and no reason is
            // looked for.
            TunnelStatusSnapshot n;
            n.engine = S.engine;
            writeSnapshot(n);
        }
        break;
    default:
        break;
    }
}

// Completes an unexpected drop once its reason is known. A new start or a stop may have happened
// during the wait, so connection, status, phase and engine are all checked again; without that, an
// old drop could overwrite the state of a newer session.
QCoro::Task<> MacosVpnManager::followDisconnect(QPointer<ne::VpnConnection> connection, QString engine, bool tunnel) {
    const auto reason = co_await lastDisconnectReason(connection, engine);
    if (!connection) co_return;
    const auto st = connection->status();
    if (st != ne::VpnStatus::Disconnected && st != ne::VpnStatus::Invalid) co_return;
    TunnelStatusSnapshot s2 = readSnapshot();
    if (s2.phase != TunnelStatusPhase::connecting && s2.phase != TunnelStatusPhase::connected) co_return;
    if ((s2.engine.value_or(engine) == kIkev2Engine) != !tunnel) co_return;
    // With a reason the drop is an error, without one plain idle. The server and protocol names
    // stay, while the start time and counters go back to 0.
    s2.phase = reason ? TunnelStatusPhase::error : TunnelStatusPhase::idle;
    s2.message = reason;
    s2.coreAttached = false;
    s2.since = s2.rx = s2.tx = 0;
    writeSnapshot(s2);
    // The observer's own callback may have run before this write, so listeners are told once more.
    if (onStatusChanged) onStatusChanged();
}

}  // namespace tovar
