/*
 * Carries the app's channel calls to the tunnel daemon and turns the daemon's session states into
 * the status maps the app reads. Tunnel configurations are found again by id through known_, with
 * the chosen one in packetTunnel, while IKEv2 uses the single personal one. A start fills a
 * configuration, saves it, reloads it and then starts its session; a stop asks for the end and
 * waits for it. All of these, and the observer fed by daemon events, share one stored snapshot,
 * which status() weighs against the session states to tell a wanted end from a failure.
 */
#include "host/host_tunnel_manager.h"

#include "core/formatters.h"
#include "build_settings.h"
#include "core/async.h"
#include "common/ipc_frame.h"
#include "host/keychain_store.h"
#include "host/tunnel_error.h"
#include "host/vpn_error_text.h"

#include <QStandardPaths>

#include <cmath>

#ifndef TOVAR_IKEV2_KEYCHAIN_SERVICE
// The service name startIkev2 hands to KeychainStore with its secrets, unless the build defines
// another.
#define TOVAR_IKEV2_KEYCHAIN_SERVICE "com.miranto.kesto.vpn.mac.ikev2"
#endif

namespace tovar {

namespace {

// A snapshot counts as IKEv2 only when its engine equals this text exactly; the test decides
// whether the personal session or the packet tunnel is followed.
const QString kIkev2Engine = QStringLiteral("ikev2-system");

// Arguments of the wrong type become an empty object, so the code behind sees absent keys and
// needs no type test of its own.
Json asMap(const Json& v) { return v.is_object() ? v : Json::object(); }

// None means missing or not a text. An empty text that is present comes back as an empty string,
// so a caller's value_or() does not replace it.
std::optional<QString> textOf(const Json& map, const char* key) {
    if (!map.is_object()) return std::nullopt;
    auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return std::nullopt;
    return fromStd(it->get<std::string>());
}

// Takes JSON numbers only, so the text "9090" gives none, unlike integerOf. A fraction is cut
// towards zero: 9090.7 gives 9090.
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
        // The whole trimmed text must be a decimal integer: " 42 " gives 42, while "4.5" and "42
        // kB" fail the conversion and give 0.
        const qint64 n = fromStd(v.get<std::string>()).trimmed().toLongLong(&ok, 10);
        return ok ? n : 0;
    }
    return 0;
}

// Turns an empty text into none, so that value_or() at the caller can put its fallback in place.
std::optional<QString> nonEmpty(QString s) {
    if (s.isEmpty()) return std::nullopt;
    return s;
}

// The value printed as text, trimmed; none for a missing or null value.
std::optional<QString> textFormOf(const Json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || it->is_null()) return std::nullopt;
    // Texts are taken directly because dumping them would add JSON quotes; other types go through
    // dumpJson, so a message sent as the number 5 still reaches the app as text.
    if (it->is_string()) return nonEmpty(fromStd(it->get<std::string>()).trimmed());
    return nonEmpty(fromStd(dumpJson(*it)).trimmed());
}

// Text of white space only counts as missing, which lets liveReply fall back to the name held in
// the snapshot.
std::optional<QString> trimmedTextOf(const Json& map, const char* key) {
    auto t = textOf(map, key);
    if (!t) return std::nullopt;
    return nonEmpty(t->trimmed());
}

bool busy(const DaemonConfig* c) { return c && isActive(c->status); }

// Starts from a fresh snapshot, so the start time, counters and names of the session that failed
// are not carried into the error.
TunnelStatusSnapshot errorSnapshot(QString message, std::optional<QString> engine) {
    TunnelStatusSnapshot s;
    s.phase = TunnelStatusPhase::error;
    s.message = nonEmpty(std::move(message));
    s.engine = std::move(engine);
    return s;
}

// For places where a missing text and an empty one mean the same, such as the id of a
// configuration not saved yet.
QString text(const Json& j, const char* key) { return textOf(j, key).value_or(QString()); }

Json saJson() { return Json{{"encryption", 4}, {"integrity", 3}, {"dh_group", 14}}; }  // AES-256, SHA-256, group 14

// Built outside the coroutines: g++ 12 rejects some literals inside them.
DaemonError notSaved() {
    // Raised on this side but shaped like the daemon's own refusal, so startSession can treat both
    // in one failure path.
    return DaemonError(QString::fromLatin1(kConfigErrorDomain), 1, QStringLiteral("VPN 설정이 저장되지 않았습니다."));
}

}  // namespace

// ---- configurations ---------------------------------------------------------

Json DaemonConfig::toJson() const {
    Json j{{"kind", tunnel ? "tunnel" : "personal"}, {"enabled", enabled}, {"description", toStd(description)}};
    // A configuration not saved yet goes out without an id, and save() takes the id from the
    // daemon's reply. An unset protocol is left out as well instead of being sent as null.
    if (!id.isEmpty()) j["id"] = toStd(id);
    if (!protocol.is_null()) j["protocol"] = protocol;
    return j;
}

// Takes over the daemon's copy. Id, enabled and description are replaced even when the reply lacks
// them, becoming empty or false; the protocol is handled differently for each kind.
void DaemonConfig::fromJson(const Json& c) {
    id = text(c, "id");
    // For a non-object the default iterator is only a placeholder: the is_object() test that opens
    // the next condition stops the evaluation before it is compared or read.
    const auto on = c.is_object() ? c.find("enabled") : Json::const_iterator();
    enabled = c.is_object() && on != c.end() && on->is_boolean() && on->get<bool>();
    description = text(c, "description");
    const Json p = c.is_object() ? c.value("protocol", Json()) : Json();
    if (!tunnel) {
        // The profile is written whole before every save; one that did not come keeps the last.
        if (p.is_object()) protocol = p;
        return;
    }
    // Null marks a tunnel without a usable profile. loadPacketTunnel skips such an entry, and
    // save() does not send one that has no id either.
    if (!p.is_object()) {
        protocol = nullptr;
        return;
    }
    const auto sleep = p.find("disconnect_on_sleep");
    const auto pc = p.find("provider_configuration");
    // Rebuilt from four known keys with fixed types, so later readers find provider_configuration
    // to be an object whenever protocol is one. Other keys of the reply are dropped here.
    protocol = Json{{"provider_bundle_identifier", toStd(text(p, "provider_bundle_identifier"))},
                    {"server_address", toStd(text(p, "server_address"))},
                    {"disconnect_on_sleep", sleep != p.end() && sleep->is_boolean() && sleep->get<bool>()},
                    {"provider_configuration", pc != p.end() && pc->is_object() ? *pc : Json::object()}};
}

// Takes the status and start time from a status reply or event, which share the same keys. The
// result says whether anything changed, so that callers notify once per change and not for each
// repeated report.
bool DaemonConfig::apply(const Json& s) {
    const auto st = s.is_object() ? numberOf(s, "status") : std::nullopt;
    // The enum is made from a number, so the range is held first: 3 is taken as it is, while 7, -1
    // or a missing status becomes 1.
    const auto next = SessionStatus(st && *st >= 0 && *st <= 5 ? int(*st) : 1);
    std::optional<QDateTime> date;
    if (s.is_object() && s.contains("connected_date") && s["connected_date"].is_number_integer())
        date = QDateTime::fromMSecsSinceEpoch(s["connected_date"].get<qint64>(), Qt::UTC);
    // A new start time alone counts as a change too: a session that reconnected between two
    // reports has the same status but another date. A report without a date clears the old one.
    const bool changed = next != status || date != connectedDate;
    status = next;
    connectedDate = date;
    return changed;
}

QString DaemonConfig::providerBundleIdentifier() const { return text(protocol, "provider_bundle_identifier"); }

// The snapshot directory is the miranto folder under the user's generic configuration location;
// the constructor adds the file name.
HostIdentity HostIdentity::fromBuild() {
    return HostIdentity{
        .bundleIdentifier = QString::fromUtf8(settings::kBundleId),
        .tunnelBundleIdentifier = QString::fromUtf8(settings::kTunnelBundleId),
        .appGroupIdentifier = QString::fromUtf8(settings::kAppGroupId),
        .displayName = QStringLiteral("MIRANTO"),
        .snapshotDirectory =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/miranto"),
    };
}

// The snapshot path is made from identity_ and appGroupIdentifier(), which reads identity_ too, so
// identity_ has to be declared before snapshot_ in the class. Daemon and clock are held as plain
// pointers and must outlive the manager.
HostTunnelManager::HostTunnelManager(DaemonClient* daemon, Clock* clock, HostIdentity identity)
    : daemon_(daemon), clock_(clock), identity_(std::move(identity)),
      snapshot_(identity_.snapshotDirectory + QLatin1Char('/') + appGroupIdentifier() + QStringLiteral(".defaults.json")) {
    // context_ is the receiver of all three connections, so they end when it is destroyed and no
    // signal reaches a manager that is gone.
    QObject::connect(daemon_, &DaemonClient::event, &context_, [this](const Json& ev) { onEvent(ev); });
    // While this is set, status() asks the daemon again instead of trusting the states held here,
    // and a failed status poll is answered with service_lost.
    QObject::connect(daemon_, &DaemonClient::lost, &context_, [this] { lost_ = true; });
    QObject::connect(daemon_, &DaemonClient::reconnected, &context_, [this] { lost_ = false; });
}

// ---- identifiers ------------------------------------------------------------

QString HostTunnelManager::tunnelBundleIdentifier() const {
    // start() writes this identifier into the configuration and loadPacketTunnel searches for it,
    // so both must get the same value. Without one of its own it is derived from the app's: "a.b"
    // gives "a.b.PacketTunnel".
    const QString t = identity_.tunnelBundleIdentifier.trimmed();
    if (!t.isEmpty()) return t;
    const QString bundle = identity_.bundleIdentifier.trimmed();
    return (bundle.isEmpty() ? QString::fromUtf8(settings::kBundleId) : bundle) + QStringLiteral(".PacketTunnel");
}

QString HostTunnelManager::displayName() const {
    return identity_.displayName.isEmpty() ? QStringLiteral("VPN") : identity_.displayName;
}

// Part of the snapshot's file name, so a different group reads and writes a different snapshot.
QString HostTunnelManager::appGroupIdentifier() const {
    const QString t = identity_.appGroupIdentifier.trimmed();
    return t.isEmpty() ? QString::fromUtf8(settings::kAppGroupId) : t;
}

// Built at the first need and then kept in a member, so the returned reference stays valid after
// the call and later failures reuse the same text.
const QString& HostTunnelManager::approvalMessage() {
    if (!approvalMessage_)
        // The daemon is missing, stopped, or refuses a user outside its group; the last is what a user can mend.
        approvalMessage_ = QStringLiteral("VPN 서비스를 사용할 수 없습니다. 이 사용자가 miranto 그룹에 없다면 터미널에서 "
                                          "sudo adduser $USER miranto 를 실행한 뒤 로그아웃했다가 다시 로그인해 주세요. "
                                          "그래도 같으면 ") +
                           Fmt::withObjectParticle(displayName()) + QStringLiteral(" 다시 설치해 주세요.");
    return *approvalMessage_;
}

QString HostTunnelManager::ikev2KeychainService() { return QStringLiteral(TOVAR_IKEV2_KEYCHAIN_SERVICE); }

// ---- channel ----------------------------------------------------------------

Json HostTunnelManager::capabilities() {
    // Fixed answers: the daemon is not asked, so the app gets them even while the daemon cannot be
    // reached.
    Json m = Json::object();
    m["ikev2"] = true;
    m["ikev2_userspace"] = false;
    m["ikev2_reason"] = "IKEv2는 VPN 서비스의 IKEv2 클라이언트로 연결합니다. AI 우회는 PRX 연결에서만 적용됩니다.";
    m["wide"] = true;
    m["prx"] = true;
    return m;
}

// Decides between the two packet tunnel kinds. " OVPN " gives wide; a missing or unknown name
// gives prx, so callers need to handle no third case.
QString HostTunnelManager::normaliseProtocol(const std::optional<QString>& protocol) {
    const QString p = protocol.value_or(QString()).trimmed().toLower();
    if (p == QLatin1String("openvpn") || p == QLatin1String("ovpn") || p == QLatin1String("wide"))
        return QStringLiteral("wide");
    return QStringLiteral("prx");
}

// Arguments are checked before any coroutine starts, and a malformed call is answered at once with
// its own error code. Work that needs the daemon runs in a coroutine that answers when it is done,
// so this function returns without waiting.
void HostTunnelManager::handleMethodCall(MethodCall call, MethodResult result) {
    const Json args = asMap(call.arguments);
    const QString& m = call.method;
    if (m == QLatin1String("capabilities")) {
        result.success(capabilities());
    } else if (m == QLatin1String("prepare")) {
        // The lambda captures nothing and gets what it needs as parameters: those are copied into
        // the coroutine's frame, while captures would die with the temporary lambda at the first
        // suspension. The catch is needed because nobody awaits this task, so an exception leaving
        // it would give the app no answer.
        [](HostTunnelManager* self, MethodResult r) -> QCoro::Task<> {
            try {
                co_await self->prepare();
                r.success(true);
            } catch (...) {
                r.error(QStringLiteral("prepare_failed"), errorText(std::current_exception()));
            }
        }(this, result);
    } else if (m == QLatin1String("start")) {
        const QString config = textOf(args, "config").value_or(QString());
        // A WIDE start may come without a config text, because providerConfiguration can take the
        // profile from the server map. For prx the config text is the only source, so an empty one
        // is refused here.
        if (config.isEmpty() && normaliseProtocol(textOf(args, "protocol")) != QLatin1String("wide")) {
            result.error(QStringLiteral("bad_config"), QStringLiteral("sing-box 설정이 비어 있습니다."));
            return;
        }
        [](HostTunnelManager* self, Json a, QString c, MethodResult r) -> QCoro::Task<> {
            try {
                r.success(co_await self->start(std::move(a), std::move(c)));
            } catch (...) {
                r.error(QStringLiteral("start_failed"), errorText(std::current_exception()));
            }
        }(this, args, config, result);
    } else if (m == QLatin1String("startIkev2")) {
        // The server map is required because the address and secrets are read from it. The whole
        // argument map goes along as well, since the split settings lie beside the server and not
        // inside it.
        auto it = args.find("server");
        if (it == args.end() || !it->is_object()) {
            result.error(QStringLiteral("bad_server"), QStringLiteral("서버 정보가 없습니다."));
            return;
        }
        [](HostTunnelManager* self, Json s, Json a, MethodResult r) -> QCoro::Task<> {
            try {
                r.success(co_await self->startIkev2(std::move(s), std::move(a)));
            } catch (...) {
                r.error(QStringLiteral("ikev2_failed"), errorText(std::current_exception()));
            }
        }(this, *it, args, result);
    } else if (m == QLatin1String("stop") || m == QLatin1String("status")) {
        const bool isStop = m == QLatin1String("stop");
        [](HostTunnelManager* self, bool stopping, MethodResult r) -> QCoro::Task<> {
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
                if (!stopping && self->serviceLost())
                    r.error(QStringLiteral("service_lost"), errorText(std::current_exception()));
                // Otherwise neither is meant to fail; still answer with a map that says what happened.
                else
                    r.success(statusMap(QStringLiteral("error"), errorText(std::current_exception()),
                                        QStringLiteral("prx"), false, 0, 0, 0, std::nullopt, std::nullopt));
            }
        }(this, isStop, result);
    } else if (m == QLatin1String("setTrafficBlock")) {
        // Only a real boolean is taken; 1 or "true" is refused, so a malformed call neither sets
        // nor lifts the block.
        auto it = args.find("enabled");
        if (it == args.end() || !it->is_boolean()) {
            result.error(QStringLiteral("bad_args"), QStringLiteral("차단 설정 값이 없습니다."));
            return;
        }
        // The daemon checks every name again; here only the shape is held.
        const auto hosts = args.find("hosts");
        // A missing or wrongly typed list becomes an empty one, and setTrafficBlock then sends no
        // hosts at all.
        const Json hostList = hosts != args.end() && hosts->is_array() ? *hosts : Json::array();
        [](HostTunnelManager* self, bool on, Json hosts, MethodResult r) -> QCoro::Task<> {
            try {
                r.success(co_await self->setTrafficBlock(on, std::move(hosts)));
            } catch (...) {
                r.error(QStringLiteral("block_failed"), errorText(std::current_exception()));
            }
        }(this, it->get<bool>(), hostList, result);
    } else if (m == QLatin1String("tunnelDns")) {
        // A failure is answered as a success with null, the same reply as when no session gave an
        // answer, so the app has one case to handle.
        [](HostTunnelManager* self, MethodResult r) -> QCoro::Task<> {
            Json reply;
            try {
                reply = co_await self->tunnelDns();
            } catch (...) {
                reply = Json();
            }
            r.success(std::move(reply));
        }(this, result);
    } else {
        result.notImplemented();
    }
}

// ---- packet tunnel ----------------------------------------------------------

// ---- the daemon's configurations and sessions -------------------------------

QCoro::Task<> HostTunnelManager::ensureDaemonAccess() {
    // One check at a time; a call meanwhile goes on without waiting for it.
    if (checkingAccess_) co_return;
    // Set before the first suspension, so a second call arriving while the first waits sees it. It
    // is cleared before the throw below; otherwise one failed check would turn off all later ones.
    checkingAccess_ = true;
    // Errors are turned into false inside the task, so a refused request and an unreachable daemon
    // do not throw past the line that clears the flag.
    QCoro::Task<bool> hello = [](DaemonClient* daemon) -> QCoro::Task<bool> {
        try {
            co_await daemon->request(QStringLiteral("hello"));
            co_return true;
        } catch (...) {
            co_return false;
        }
    }(daemon_);
    const auto answered = co_await clock_->withTimeout(std::move(hello), kAccessCheckTimeout);
    checkingAccess_ = false;
    // An empty result means the time ran out, and false means the request failed. Both end in the
    // same message for the user.
    if (!answered || !*answered) throw TunnelError(approvalMessage());
}

// Lists the tunnel configurations and brings each one's status up to date. A failing status
// request ends the whole load with its exception, so the caller gets either the full list or none.
QCoro::Task<std::vector<std::shared_ptr<DaemonConfig>>> HostTunnelManager::loadTunnelConfigs() {
    const Json params = Json{{"kind", "tunnel"}};
    const Json all = co_await daemon_->request(QStringLiteral("configs.list"), params);
    std::vector<ConfigRef> out;
    if (all.is_array())
        for (const auto& c : all) {
            const QString id = text(c, "id");
            // An id seen before gives the same object as long as someone still holds it, so
            // packetTunnel and running coroutines see the new values. known_ holds weak references
            // only and does not keep a configuration alive by itself.
            auto m = known_.value(id).lock();
            if (!m) {
                m = std::make_shared<DaemonConfig>(true);
                known_.insert(id, m);
            }
            m->fromJson(c);
            out.push_back(m);
        }
    for (auto& m : out) co_await refreshStatus(m);
    co_return out;
}

// Gives the configuration of this app's packet tunnel. Without reload the held one is returned
// with no request, its status being as fresh as the last event or reply.
QCoro::Task<std::shared_ptr<DaemonConfig>> HostTunnelManager::loadPacketTunnel(bool reload) {
    // QCoro 0.8 moves a non-const lvalue out on co_return: hand back copies of the member.
    if (!reload && packetTunnel) co_return ConfigRef(packetTunnel);
    const auto all = co_await loadTunnelConfigs();
    const QString wanted = tunnelBundleIdentifier();
    for (const auto& m : all) {
        // Configurations of other providers are passed over, and the first match wins. An entry
        // without a protocol object has no identifier to compare.
        if (m->protocol.is_object() && m->providerBundleIdentifier() == wanted) {
            packetTunnel = m;
            co_return ConfigRef(m);
        }
    }
    // Nothing suitable is stored, so an empty configuration stands in. It has no id until start()
    // fills it and save() sends it.
    packetTunnel = std::make_shared<DaemonConfig>(true);
    co_return ConfigRef(packetTunnel);
}

QCoro::Task<> HostTunnelManager::save(ConfigRef c) {
    // Nothing to keep yet: saving an empty configuration would only leave an orphan behind.
    if (c->tunnel && c->id.isEmpty() && c->protocol.is_null()) co_return;
    const Json params = Json{{"config", c->toJson()}};
    const Json r = co_await daemon_->request(QStringLiteral("configs.save"), params);
    // The id comes from the reply each time. A reply without one leaves it empty, and startSession
    // then fails with notSaved instead of starting something unknown.
    c->id = text(r, "id");
    // Registered so that events and later lists find this same object. The personal configuration
    // is not kept there; onEvent compares its id separately.
    if (c->tunnel && !c->id.isEmpty()) known_.insert(c->id, c);
}

// Replaces the local copy with what the daemon stored and then refreshes the status. The personal
// kind takes the first entry of the list; a tunnel is matched by id and stays as it was when the
// id is not listed.
QCoro::Task<> HostTunnelManager::reload(ConfigRef c) {
    const Json params = Json{{"kind", c->tunnel ? "tunnel" : "personal"}};
    const Json all = co_await daemon_->request(QStringLiteral("configs.list"), params);
    if (!c->tunnel) {
        if (all.is_array() && !all.empty()) c->fromJson(all[0]);
    } else if (all.is_array()) {
        for (const auto& one : all) {
            if (text(one, "id") != c->id) continue;
            // The daemon never returns the WIDE password; keep what this run set.
            Json keep = one;
            // Read before fromJson replaces the whole protocol. start() reloads right after
            // saving, so without this merge the password would be lost at once and a later save,
            // such as the one in prepare(), would send the profile without it.
            const Json& mine = c->protocol.is_object() ? c->protocol.value("provider_configuration", Json()) : Json();
            if (mine.is_object() && mine.contains("ovpn_password") && keep["protocol"].is_object() &&
                keep["protocol"].value("provider_configuration", Json()).is_object())
                keep["protocol"]["provider_configuration"]["ovpn_password"] = mine["ovpn_password"];
            c->fromJson(keep);
        }
    }
    co_await refreshStatus(c);
}

QCoro::Task<> HostTunnelManager::refreshStatus(ConfigRef c) {
    // Without an id the daemon has no session to ask about, and the status held here stays as it
    // is.
    if (c->id.isEmpty()) co_return;
    const Json params = Json{{"id", toStd(c->id)}};
    const Json s = co_await daemon_->request(QStringLiteral("connection.status"), params);
    if (c->apply(s)) statusChanged(c);
}

// Run once at registration, so that a session already running is noticed and reaches the observer.
// Failures are dropped, since later calls ask the daemon themselves; if the personal reload fails,
// the tunnels are not loaded in this pass.
QCoro::Task<> HostTunnelManager::refresh() {
    try {
        co_await reload(personal);
        co_await loadTunnelConfigs();
    } catch (...) {
    }
}

// Shared by both kinds of start; the configuration must have been saved. On success the reply is a
// normal status map, on failure the snapshot keeps the error and the exception goes on to the
// caller.
QCoro::Task<Json> HostTunnelManager::startSession(ConfigRef c, TunnelStatusSnapshot connecting) {
    // Written before the request, so a status poll meanwhile shows the connecting text, and an
    // early end is recognised as a failed attempt: the observer follows a disconnect only from the
    // connecting or connected phase.
    writeSnapshot(connecting);
    std::exception_ptr failure;
    try {
        if (c->id.isEmpty()) throw notSaved();
        const Json params = Json{{"id", toStd(c->id)}};
        co_await daemon_->request(QStringLiteral("connection.start"), params);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The next start looks the configuration up again.
        if (c->tunnel) packetTunnel.reset();
        // Stored as well as thrown: the exception answers this call, while the snapshot lets later
        // status polls still show the error once the session counts as ended.
        writeSnapshot(errorSnapshot(errorText(failure), connecting.engine));
        std::rethrow_exception(failure);
    }
    co_return co_await status();
}

// Sends the request without waiting for the reply; stop() watches the session state instead. Only
// the id is copied out of the configuration, so the reference need not outlive this call.
void HostTunnelManager::stopSession(const DaemonConfig& c) {
    if (c.id.isEmpty()) return;
    startDetached([](DaemonClient* daemon, Json params) -> QCoro::Task<> {
        try {
            co_await daemon->request(QStringLiteral("connection.stop"), params);
        } catch (const DaemonError& e) {
            // A daemon that is gone runs no tunnel to stop.
            if (e.domain != QLatin1String(ipc::kDaemonErrorDomain) || e.code != 2) throw;
        }
    }(daemon_, Json{{"id", toStd(c.id)}}), "stop tunnel");
}

// Sends a short message into a running session and gives back its raw answer. An unsaved
// configuration, a failed request, a reply without text data and a timeout all give none, so
// callers need only one fallback.
QCoro::Task<std::optional<QByteArray>> HostTunnelManager::askSession(ConfigRef c, QByteArray message) {
    if (c->id.isEmpty()) co_return std::nullopt;
    QCoro::Task<std::optional<QByteArray>> ask = [](DaemonClient* daemon, Json params) -> QCoro::Task<std::optional<QByteArray>> {
        try {
            const Json r = co_await daemon->request(QStringLiteral("connection.message"), params);
            if (r.is_object() && r.contains("data") && r["data"].is_string())
                co_return QByteArray::fromStdString(r["data"].get<std::string>());
        } catch (...) {
        }
        co_return std::nullopt;
    }(daemon_, Json{{"id", toStd(c->id)}, {"message", message.toStdString()}});
    // Two layers of optional: the outer one is empty when the time ran out, the inner one when the
    // session gave no usable answer. The lines below fold both into one.
    const auto answer = co_await clock_->withTimeout(std::move(ask), kProviderAnswerWait);
    if (!answer) co_return std::nullopt;
    co_return *answer;
}

QCoro::Task<bool> HostTunnelManager::setTrafficBlock(bool on, Json hosts) {
    Json params = Json::object();
    params["enabled"] = on;
    // Hosts are sent only when the block is turned on and the list has entries; lifting it needs
    // no list.
    if (on && hosts.is_array() && !hosts.empty()) params["hosts"] = std::move(hosts);
    const Json r = co_await daemon_->request(QStringLiteral("traffic.block"), params);
    const auto held = r.is_object() ? r.find("enabled") : Json::const_iterator();
    // True only when the daemon reports the state that was asked for. A reply without enabled is
    // read as the opposite: with on = true it counts as false, and false == true gives false. A
    // reply that is no object gives false too.
    co_return r.is_object() && (held == r.end() ? !on : held->is_boolean() && held->get<bool>()) == on;
}

// Applies a status pushed by the daemon to the configuration it belongs to. Other events, and ids
// no held configuration has, are ignored.
void HostTunnelManager::onEvent(const Json& ev) {
    if (text(ev, "event") != QLatin1String("status")) return;
    const QString id = text(ev, "id");
    // A personal configuration not saved yet has an empty id too, so without this test an event
    // lacking an id would be applied to it.
    if (id.isEmpty()) return;
    ConfigRef c = id == personal->id ? personal : known_.value(id).lock();
    if (c && c->apply(ev)) statusChanged(c);
}

// Makes the settings the tunnel provider receives, from the call's arguments, its server map and
// the config text. start() calls it before it changes the configuration, so an exception here
// leaves that one as loaded.
Json HostTunnelManager::providerConfiguration(const QString& kind, const Json& a, const Json& s, const QString& c) const {
    Json pc = Json::object();
    pc["server_name"] = toStd(textOf(s, "server_name").value_or(QString()));
    if (kind == QLatin1String("wide")) {
        pc["protocol"] = "openvpn";
        // The profile in the server map goes before the config argument, and the ovpn_ credentials
        // go before the xauth_ ones. The later source is used only when the earlier key is missing
        // or not a text.
        const QString profile = textOf(s, "ovpn_profile").value_or(c);
        const QString user = textOf(s, "ovpn_username").value_or(textOf(s, "xauth_username").value_or(QString()));
        const QString pass = textOf(s, "ovpn_password").value_or(textOf(s, "xauth_password").value_or(QString()));
        if (profile.trimmed().isEmpty())
            throw TunnelError(QStringLiteral("WIDE 프로파일(.ovpn)을 받지 못했습니다. 다시 연결해 주세요."));
        if (user.isEmpty() || pass.isEmpty())
            throw TunnelError(QStringLiteral("WIDE 접속 정보(아이디/비밀번호)를 받지 못했습니다. 다시 연결해 주세요."));
        pc["config"] = toStd(profile);
        pc["ovpn_username"] = toStd(user);
        pc["ovpn_password"] = toStd(pass);
        // The desktop apps this tunnel leaves out or keeps to; the daemon checks them again.
        pc["split_mode"] = toStd(textOf(a, "split_mode").value_or(QStringLiteral("all")));
        pc["processes"] = textListOf(a, "processes").value_or(Json::array());
        return pc;
    }
    // From here on the prx settings: each optional value gets a default, so the provider finds
    // every key present with a fixed type. A list with one element that is not a text is replaced
    // by an empty list.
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

// Checks that the daemon answers and that a stored tunnel is enabled, without starting anything. A
// tunnel already enabled is left alone.
QCoro::Task<> HostTunnelManager::prepare() {
    co_await ensureDaemonAccess();
    auto m = co_await loadPacketTunnel(true);
    if (m->enabled) co_return;
    m->enabled = true;
    // For a configuration freshly made by loadPacketTunnel this sends nothing, since it has
    // neither id nor protocol; the first start() stores it.
    co_await save(m);
}

// Starts a packet tunnel of either kind. The configuration is looked up afresh, so an existing one
// is updated under its id instead of a second one being added.
QCoro::Task<Json> HostTunnelManager::start(Json a, QString c) {
    co_await ensureDaemonAccess();
    auto m = co_await loadPacketTunnel(true);
    const Json s = asMap(a.contains("server") ? a["server"] : Json());
    std::optional<QString> p = textOf(a, "protocol");
    // The protocol in the arguments goes before the one in the server map; if both are missing,
    // prx is chosen.
    if (!p) p = textOf(s, "protocol");
    const QString kind = normaliseProtocol(p);

    const Json pc = providerConfiguration(kind, a, s, c);
    m->protocol = Json{{"provider_bundle_identifier", toStd(tunnelBundleIdentifier())},
                       {"server_address", toStd(textOf(s, "server_address").value_or(QStringLiteral("tovar")))},
                       {"disconnect_on_sleep", false},
                       {"provider_configuration", pc}};
    m->description = displayName();
    m->enabled = true;
    co_await save(m);
    // Has to follow the save, which supplies the id that reload matches on. Afterwards the object
    // holds what the daemon stored, together with the current status.
    co_await reload(m);

    TunnelStatusSnapshot snap;
    snap.phase = TunnelStatusPhase::connecting;
    snap.message = kind == QLatin1String("wide") ? QStringLiteral("WIDE 연결 중…") : QStringLiteral("연결 중…");
    snap.engine = kind;
    // providerConfiguration sets both keys as texts for either kind, so these reads cannot fail.
    // An empty server name is stored as none.
    snap.serverName = nonEmpty(fromStd(pc["server_name"].get<std::string>()));
    snap.protocolName = nonEmpty(fromStd(pc["protocol"].get<std::string>()));
    co_return co_await startSession(m, snap);
}

// Asks each running session to end, waits a limited time and answers with the resulting status.
QCoro::Task<Json> HostTunnelManager::stop() {
    TunnelStatusSnapshot s = readSnapshot();
    // Written before the stop requests, so the observer takes the coming disconnect as wanted and
    // does not look for an error. The other fields stay, above all the engine, by which status()
    // picks the session.
    s.phase = TunnelStatusPhase::disconnecting;
    writeSnapshot(s);

    // Both kinds are checked, since either may be running whatever the snapshot says. The plain
    // pointers are used only before the first co_await, so nothing can replace packetTunnel in
    // between.
    for (const DaemonConfig* c : {packetTunnel.get(), personal.get()})
        if (c && c->status != SessionStatus::Invalid && c->status != SessionStatus::Disconnected) stopSession(*c);
    // Sleeps first and then looks, at most kStopPolls times: with 3, the rounds are n = 0, 1 and
    // 2, and the last one ends the wait even if a session is still busy.
    for (int n = 0;; ++n) {
        co_await clock_->sleep(kStopPollInterval);
        bool tunnelBusy = false;
        try {
            // With a held configuration this makes no request: the loop sees the end through the
            // status that daemon events write into the shared object. A failed load counts as not
            // busy.
            auto m = co_await loadPacketTunnel(false);
            tunnelBusy = busy(m.get());
        } catch (...) {
        }
        if ((tunnelBusy || busy(personal.get())) && n != kStopPolls - 1) continue;
        break;
    }
    // A blank snapshot, also when the wait ran out. It has to come before status(), which would
    // otherwise read the disconnecting phase and ask why the session ended.
    writeSnapshot(TunnelStatusSnapshot{});
    co_return co_await status();
}

// ---- IKEv2 ------------------------------------------------------------------

QCoro::Task<Json> HostTunnelManager::startIkev2(Json S, Json split) {
    // Needs an address and either a shared key or a user with a password. These are checked before
    // anything is stored, so an incomplete server leaves the personal configuration untouched.
    const QString address = textOf(S, "server_address").value_or(QString()).trimmed();
    if (address.isEmpty())
        throw TunnelError(QStringLiteral("IKEv2 접속 주소를 받지 못했습니다. 다른 서버를 선택해 주세요."));

    const QString psk = textOf(S, "preshared_key").value_or(QString()).trimmed();
    const QString user = textOf(S, "xauth_username").value_or(QString()).trimmed();
    // Not trimmed like the key and the user name, because spaces at the ends may belong to a
    // password.
    const QString password = textOf(S, "xauth_password").value_or(QString());
    const bool haveCredentials = !user.isEmpty() && !password.isEmpty();
    if (psk.isEmpty() && !haveCredentials)
        throw TunnelError(QStringLiteral(
            "IKEv2 접속 정보(아이디/비밀번호)를 받지 못했습니다. 다른 서버를 선택하거나 다시 로그인해 주세요."));

    int authMethod = 0;  // 0 none, 2 shared secret
    QByteArray sharedSecretRef, passwordRef;
    QString username, localId;
    // A key alone gives method 2 and no user. Credentials alone give method 0, with the user as
    // local identifier too. With both, the method is 2, extended authentication is on and the
    // local identifier stays empty.
    if (!psk.isEmpty()) {
        authMethod = 2;
        // The profile carries only references, not the secrets. The address in the account name
        // gives each server its own entry, and the prefixes keep key and password apart.
        sharedSecretRef = co_await KeychainStore::persistentReference(daemon_, ikev2KeychainService(),
                                                                      QStringLiteral("psk-") + address, psk);
    }
    if (haveCredentials) {
        username = user;
        passwordRef = co_await KeychainStore::persistentReference(daemon_, ikev2KeychainService(),
                                                                  QStringLiteral("pw-") + address, password);
        if (psk.isEmpty()) localId = user;
    }

    // Before the new profile is set, so that the save below updates the stored personal
    // configuration under its id. In the other order the daemon's old profile would overwrite the
    // new one.
    co_await reload(personal);
    personal->protocol = Json{{"server_address", toStd(address)},
                              {"remote_identifier", toStd(address)},
                              {"local_identifier", toStd(localId)},
                              {"username", toStd(username)},
                              {"disconnect_on_sleep", false},
                              {"dpd_rate", 2},  // medium
                              {"split_mode", toStd(textOf(split, "split_mode").value_or(QStringLiteral("all")))},
                              {"processes", textListOf(split, "processes").value_or(Json::array())},
                              {"ike", saJson()},
                              {"child", saJson()},
                              {"auth_method", authMethod},
                              {"shared_secret_ref", sharedSecretRef.toStdString()},
                              {"use_extended_auth", haveCredentials},
                              {"password_ref", passwordRef.toStdString()}};
    personal->description = displayName();
    personal->enabled = true;
    co_await save(personal);
    co_await reload(personal);

    TunnelStatusSnapshot snap;
    snap.phase = TunnelStatusPhase::connecting;
    snap.message = QStringLiteral("IKEv2 협상 중…");
    // Makes status() and the observer follow the personal session; with another engine they would
    // look at the packet tunnel.
    snap.engine = kIkev2Engine;
    snap.serverName = nonEmpty(textOf(S, "server_name").value_or(QString()));
    co_return co_await startSession(personal, snap);
}

// ---- status -----------------------------------------------------------------

qint64 HostTunnelManager::sinceMillis(TunnelStatusSnapshot s, const DaemonConfig* config, const QString& engine) {
    // Gives the start time of a connected session in milliseconds: the daemon's date first, then
    // the snapshot's, then the current time. The choice is stored, so a duration shown in the app
    // does not restart at each poll.
    qint64 t = 0;
    const auto date = config ? config->connectedDate : std::nullopt;
    if (date && date->isValid())
        t = date->toMSecsSinceEpoch();
    else if (s.since >= 1)
        t = s.since;
    else
        t = clock_->now().toMSecsSinceEpoch();
    // Leaves out the write when nothing would change. With since 0 and no date at time 5000, the
    // first call stores 5000; the next one finds it, returns 5000 and writes nothing.
    if (s.phase == TunnelStatusPhase::connected && t == s.since && s.engine == engine) return t;
    s.phase = TunnelStatusPhase::connected;
    s.engine = engine;
    s.since = t;
    writeSnapshot(s);
    return t;
}

// Asks the running tunnel for its own view. The personal session is left out, as is a tunnel that
// is not up; an answer that is no JSON object counts as none.
QCoro::Task<std::optional<Json>> HostTunnelManager::liveProviderStatus(ConfigRef c) {
    if (!c || !c->tunnel) co_return std::nullopt;
    if (c->status != SessionStatus::Connected && c->status != SessionStatus::Reasserting) co_return std::nullopt;
    const auto answer = co_await askSession(c, QByteArrayLiteral("status"));
    if (!answer) co_return std::nullopt;
    Json j = parseJson(*answer);
    if (j.is_discarded() || !j.is_object()) co_return std::nullopt;
    co_return j;
}

// Finds the text that explains why an ended session ended. A timeout, a failed request and an end
// without a recorded error all give none.
QCoro::Task<std::optional<QString>> HostTunnelManager::lastDisconnectReason(ConfigRef c, std::optional<QString> engine) {
    if (!c || c->id.isEmpty()) co_return std::nullopt;
    // The answer belongs to a finished session, so nothing is asked while this one is still
    // starting, running or stopping.
    if (c->status != SessionStatus::Disconnected && c->status != SessionStatus::Invalid) co_return std::nullopt;
    QCoro::Task<std::optional<DaemonError>> ask = [](DaemonClient* daemon, Json params) -> QCoro::Task<std::optional<DaemonError>> {
        try {
            const Json r = co_await daemon->request(QStringLiteral("connection.last_error"), params);
            if (!r.is_object() || !r.contains("error") || !r["error"].is_object()) co_return std::nullopt;
            const Json& e = r["error"];
            co_return DaemonError(text(e, "domain"), numberOf(e, "code").value_or(0), text(e, "message"),
                                  textOf(e, "underlying"));
        } catch (...) {
        }
        co_return std::nullopt;
    }(daemon_, Json{{"id", toStd(c->id)}});
    const auto answer = co_await clock_->withTimeout(std::move(ask), kProviderAnswerWait);
    if (!answer || !*answer) co_return std::nullopt;
    const QString reason = disconnectMessage(std::make_exception_ptr(**answer), engine, displayName());
    // An empty text means there is nothing to show to the user; status() and followDisconnect then
    // treat the end as plain idle.
    if (reason.isEmpty()) co_return std::nullopt;
    co_return reason;
}

// Returns the DNS answer of the first connected session that gives a JSON object, trying the
// packet tunnel before the personal one, and null when neither does.
QCoro::Task<Json> HostTunnelManager::tunnelDns() {
    ConfigRef m;
    try {
        m = co_await loadPacketTunnel(false);
    } catch (...) {
        m.reset();
    }
    for (const ConfigRef& c : {m, ConfigRef(personal)}) {
        if (!c || c->status != SessionStatus::Connected) continue;
        const auto answer = co_await askSession(c, QByteArrayLiteral("dns"));
        if (!answer) continue;
        Json j = parseJson(*answer);
        if (j.is_object()) co_return j;
    }
    co_return Json();
}

// Answers from two sources: the sessions say what is running now, and the snapshot says what was
// wanted last and holds the texts and counters. An active session decides alone; once it has
// ended, the snapshot's phase tells an error from idle.
QCoro::Task<Json> HostTunnelManager::status() {
    // Statuses held from before the daemon went away say nothing: ask it again, and fail while it is gone.
    if (lost_) {
        co_await loadPacketTunnel(true);
        co_await reload(personal);
    }
    const TunnelStatusSnapshot S = readSnapshot();
    ConfigRef m;
    try {
        m = co_await loadPacketTunnel(false);
    } catch (...) {
        m.reset();
    }
    const auto I = m ? m->status : SessionStatus::Invalid;
    const auto K = personal->status;
    // The snapshot names the engine of the last start. Without one, an active personal session
    // means IKEv2 and anything else prx.
    const QString engine = S.engine ? *S.engine : (isActive(K) ? kIkev2Engine : QStringLiteral("prx"));
    const bool isIkev2 = engine == kIkev2Engine;
    // The named engine's own session counts while it is active; otherwise the other session's
    // state is taken. With prx, a connected tunnel and a disconnected personal session, the result
    // is connected.
    const auto P = isIkev2 ? (isActive(K) ? K : I) : (isActive(I) ? I : K);

    switch (P) {
    case SessionStatus::Connecting:
    case SessionStatus::Reasserting:
        co_return statusMap(QStringLiteral("connecting"), S.message.value_or(QStringLiteral("연결 중…")), engine, false,
                            0, 0, 0, S.serverName, S.protocolName);
    case SessionStatus::Connected:
        // liveProviderStatus answers only for tunnels, so for IKEv2 the message, counters and
        // names come from the snapshot.
        if (isIkev2) {
            const qint64 since = sinceMillis(S, personal.get(), engine);
            co_return statusMap(QStringLiteral("connected"), S.message, engine, S.coreAttached, since, S.rx, S.tx,
                                S.serverName, S.protocolName);
        }
        co_return co_await liveReply(S, m, engine);
    case SessionStatus::Disconnecting:
        co_return statusMap(QStringLiteral("disconnecting"), std::nullopt, engine, false, 0, 0, 0, std::nullopt,
                            std::nullopt);
    case SessionStatus::Invalid:
    case SessionStatus::Disconnected:
        break;
    default:
        co_return statusMap(QStringLiteral("idle"), std::nullopt, engine, false, 0, 0, 0, std::nullopt, std::nullopt);
    }

    // The session is over though the snapshot still expects it, so the daemon is asked why. A
    // reason is stored, and the next poll takes the error branch below without asking. Without a
    // reason the snapshot stays as it is, and the next poll asks again.
    if (S.phase == TunnelStatusPhase::connecting || S.phase == TunnelStatusPhase::connected ||
        S.phase == TunnelStatusPhase::disconnecting) {
        // g++ 12 destroys a temporary of ?: twice inside co_await: name the session first.
        const ConfigRef ended = isIkev2 ? personal : m;
        const auto r = co_await lastDisconnectReason(ended, engine);
        if (r) {
            writeSnapshot(errorSnapshot(*r, engine));
            co_return statusMap(QStringLiteral("error"), *r, engine, false, 0, 0, 0, std::nullopt, std::nullopt);
        }
        co_return statusMap(QStringLiteral("idle"), std::nullopt, engine, false, 0, 0, 0, std::nullopt, std::nullopt);
    }
    // An error stored by an earlier poll, the observer or a failed start stays visible until
    // another snapshot replaces it, as the next start or stop does.
    if (S.phase == TunnelStatusPhase::error)
        co_return statusMap(QStringLiteral("error"), S.message.value_or(QStringLiteral("VPN 오류가 발생했습니다.")),
                            engine, false, 0, 0, 0, std::nullopt, std::nullopt);
    co_return statusMap(QStringLiteral("idle"), std::nullopt, engine, false, 0, 0, 0, std::nullopt, std::nullopt);
}

// Builds the reply for a connected tunnel from the provider's own answer, filling gaps from the
// snapshot. Without an answer the tunnel still counts as connected, since the daemon reported it
// so.
QCoro::Task<Json> HostTunnelManager::liveReply(TunnelStatusSnapshot S, ConfigRef m, QString engine) {
    const auto R = co_await liveProviderStatus(m);
    if (!R) {
        const qint64 since = sinceMillis(S, m.get(), engine);
        co_return statusMap(QStringLiteral("connected"), S.message, engine, S.coreAttached, since, S.rx, S.tx,
                            S.serverName, S.protocolName);
    }
    const Json& r = *R;
    // A missing phase counts as connected. So does one other than the two tested below, because
    // the session itself is up.
    const QString phase = textOf(r, "phase").value_or(QStringLiteral("connected"));
    const auto message = textFormOf(r, "message");
    const qint64 rSince = r.contains("since") ? integerOf(r["since"]) : 0;
    const auto serverName = trimmedTextOf(r, "server_name") ? trimmedTextOf(r, "server_name") : S.serverName;
    const auto protocol = trimmedTextOf(r, "protocol") ? trimmedTextOf(r, "protocol") : S.protocolName;

    // The session can be up while the provider reports a failure. The error goes into the
    // snapshot, so its text is still there after the session ends.
    if (phase == QLatin1String("error")) {
        TunnelStatusSnapshot e;
        e.phase = TunnelStatusPhase::error;
        e.message = message.value_or(QStringLiteral("VPN 오류가 발생했습니다."));
        e.engine = engine;
        e.serverName = serverName;
        e.protocolName = protocol;
        writeSnapshot(e);
        co_return statusMap(QStringLiteral("error"), e.message, engine, false, 0, 0, 0, serverName, protocol);
    }
    if (phase == QLatin1String("connecting"))
        co_return statusMap(QStringLiteral("connecting"), message.value_or(QStringLiteral("연결 중…")), engine, false, 0,
                            0, 0, serverName, protocol);

    const bool core = r.contains("core_attached") && r["core_attached"].is_boolean() ? r["core_attached"].get<bool>() : true;
    const QString reportedEngine = textOf(r, "engine").value_or(QString());
    const QString liveEngine = reportedEngine.isEmpty() ? engine : reportedEngine;
    // The provider's own start time goes first when it is at least 1. Only without it does
    // sinceMillis choose one, which may also write the snapshot.
    const qint64 since = rSince >= 1 ? rSince : sinceMillis(S, m.get(), engine);
    const qint64 rx = r.contains("rx") ? integerOf(r["rx"]) : 0;
    const qint64 tx = r.contains("tx") ? integerOf(r["tx"]) : 0;
    Json live = statusMap(QStringLiteral("connected"), message, liveEngine, core, since, rx, tx, serverName, protocol);
    // The running core's control interface, so the app's probe reaches it after a restart of the window.
    // Passed through only, never kept in the snapshot.
    if (r.contains("control_port") && r["control_port"].is_number_integer()) {
        const qint64 port = r["control_port"].get<qint64>();
        // A value outside the range of TCP ports is left out, and the secret with it, as it is of
        // use only together with a port.
        if (port >= 1 && port <= 65535) {
            live["control_port"] = port;
            if (auto secret = textOf(r, "control_secret")) live["control_secret"] = toStd(*secret);
        }
    }
    co_return live;
}

// ---- observer ---------------------------------------------------------------

void HostTunnelManager::startObserving() { observing = true; }

void HostTunnelManager::statusChanged(const ConfigRef& c) {
    // Before startObserving() a change still updates the configuration's status, but the snapshot
    // and the listener are left alone.
    if (!observing) return;
    // The snapshot is brought up to date first, so a listener that asks for the status right away
    // does not read the old phase.
    handleStatusChange(c);
    if (onStatusChanged) onStatusChanged();
}

void HostTunnelManager::handleStatusChange(const ConfigRef& c) {
    const TunnelStatusSnapshot S = readSnapshot();
    const bool tunnel = c->tunnel;
    // When the snapshot names no engine, the kind of the changed configuration decides, so the
    // test below lets the change pass.
    const QString engine = S.engine ? *S.engine : (tunnel ? QStringLiteral("prx") : kIkev2Engine);
    // Drops a change of the session the snapshot is not about. With engine prx, the personal one
    // gives false != true and returns, while a tunnel gives false != false and goes on.
    if ((engine == kIkev2Engine) != !tunnel) return;

    switch (c->status) {
    case SessionStatus::Connected:
        // Only IKEv2 is recorded here; for a tunnel, liveReply does it when the app polls. A
        // snapshot already connected with a start time is left alone, so its since does not move.
        if (!tunnel && (S.phase != TunnelStatusPhase::connected || S.since == 0)) {
            TunnelStatusSnapshot n = S;
            n.phase = TunnelStatusPhase::connected;
            n.engine = engine;
            const auto date = c->connectedDate;
            n.since = date && date->isValid() ? date->toMSecsSinceEpoch()
                                              : (S.since >= 1 ? S.since : clock_->now().toMSecsSinceEpoch());
            writeSnapshot(n);
        }
        break;
    case SessionStatus::Disconnected:
        // Nobody asked for this end, as stop() would have set the disconnecting phase. Finding the
        // reason takes a request to the daemon, so it runs detached and reports later.
        if (S.phase == TunnelStatusPhase::connecting || S.phase == TunnelStatusPhase::connected) {
            startDetached(followDisconnect(c, engine), "status observer");
        } else if (S.phase == TunnelStatusPhase::disconnecting) {
            // The end that stop() asked for: only the engine is kept, and no reason is looked up.
            TunnelStatusSnapshot n;
            n.engine = S.engine;
            writeSnapshot(n);
        }
        break;
    default:
        break;
    }
}

// Records an unexpected end as an error or as idle. The daemon's answer can take a while, so
// everything known before the wait is checked again after it.
QCoro::Task<> HostTunnelManager::followDisconnect(ConfigRef c, QString engine) {
    const auto reason = co_await lastDisconnectReason(c, engine);
    // A new start or stop may have come during the wait. These three tests give up when the
    // session runs again, when the phase has moved on, or when the snapshot now belongs to the
    // other kind; otherwise an old error would overwrite the new state.
    if (c->status != SessionStatus::Disconnected && c->status != SessionStatus::Invalid) co_return;
    TunnelStatusSnapshot s2 = readSnapshot();
    if (s2.phase != TunnelStatusPhase::connecting && s2.phase != TunnelStatusPhase::connected) co_return;
    if ((s2.engine.value_or(engine) == kIkev2Engine) != !c->tunnel) co_return;
    // Without a reason the end is plain idle and the message is cleared. Server and protocol names
    // stay in the snapshot; the start time and counters are reset.
    s2.phase = reason ? TunnelStatusPhase::error : TunnelStatusPhase::idle;
    s2.message = reason;
    s2.coreAttached = false;
    s2.since = s2.rx = s2.tx = 0;
    writeSnapshot(s2);
    // A second notice: the one from statusChanged went out before the reason was known.
    if (onStatusChanged) onStatusChanged();
}

}  // namespace tovar
