#include "tunneld/tunnel_service.h"

#include "tunneld/engines/openvpn_engine.h"
#include "tunneld/engines/openvpn_profile.h"
#include "tunneld/engines/singbox_document.h"
#include "tunneld/engines/singbox_engine.h"
#include "tunneld/engines/strongswan_engine.h"
#include "tunneld/journal.h"
#include "tunneld/request_fields.h"

#include "common/json_depth.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QFile>
#include <QSaveFile>
#include <QUuid>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace tovar::tunneld {

namespace {
// For values already checked: never throws, empty when absent or of another type.
QString str(const Json& j, const char* key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}
// Returns a copy, so nested calls such as obj(obj(cfg, "protocol"), "provider_configuration") do
// not refer into a temporary that is gone.
Json obj(const Json& j, const char* key) {
    if (!j.is_object()) return Json::object();
    auto it = j.find(key);
    return it != j.end() && it->is_object() ? *it : Json::object();
}
// Absent counts as false, so a configuration saved without "enabled" cannot be started.
bool flag(const Json& j, const char* key) {
    if (!j.is_object()) return false;
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

// The codes used below are 1 for a missing configuration or keychain item, 2 for one that is
// switched off and 5 for a failed write.
EngineError vpnError(int code, QString message) {
    return EngineError{QStringLiteral("NEVPNErrorDomain"), code, std::move(message)};
}

// Catches line breaks, tabs and NUL among others; letters beyond ASCII pass.
bool hasControl(const QString& s) {
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    return false;
}
}  // namespace

// The values read here are thrown away; what matters is that a wrong type or size throws. It runs
// on requests and on files read back, which is why later code can use str, obj and flag, which
// stay silent about errors.
void TunnelService::checkConfig(const Json& cfg) {
    if (!cfg.is_object()) throw FieldError(QStringLiteral("VPN 설정이 올바르지 않습니다."));
    const QString kind = textField(cfg, "kind");
    if (kind != QLatin1String("tunnel") && kind != QLatin1String("personal"))
        throw FieldError(QStringLiteral("VPN 설정이 올바르지 않습니다."));
    boolField(cfg, "enabled");
    textField(cfg, "id");
    textField(cfg, "description");
    const Json& proto = objectField(cfg, "protocol");
    textField(proto, "server_address");
    boolField(proto, "disconnect_on_sleep");
    // Personal configurations end at the return below, so provider fields are neither required nor
    // checked for them.
    if (kind == QLatin1String("personal")) {
        for (const char* k : {"server_address", "remote_identifier", "local_identifier", "username"})
            if (hasControl(textField(proto, k)))
                throw FieldError(QStringLiteral("IKEv2 설정의 '%1' 값에 쓸 수 없는 문자가 있습니다.").arg(QLatin1String(k)));
        textField(proto, "shared_secret_ref");
        textField(proto, "password_ref");
        boolField(proto, "use_extended_auth");
        intField(proto, "dpd_rate");
        intField(proto, "auth_method");
        objectField(proto, "ike");
        objectField(proto, "child");
        return;
    }
    textField(proto, "provider_bundle_identifier");
    const Json& pc = objectField(proto, "provider_configuration");
    for (const char* k : {"protocol", "server_name", "ovpn_username", "ovpn_password"}) textField(pc, k);
    // Holds a whole profile or document, which the default limit of 1024 bytes would refuse.
    textField(pc, "config", kMaxConfigBytes);
}

TunnelService::TunnelService(ServiceSettings settings, QObject* parent)
    : QObject(parent),
      s_(std::move(settings)),
      instanceTag_(instanceTag(s_.stateDir)),
      secrets_(s_.stateDir + QStringLiteral("/secrets.json")),
      dns_(s_.stateDir, s_.resolverFile, instanceTag_) {
    for (const QString& d : {s_.stateDir, s_.stateDir + QStringLiteral("/profiles"), s_.stateDir + QStringLiteral("/run")}) {
        QDir().mkpath(d);
        ::chmod(QFile::encodeName(d).constData(), 0700);
    }
    if (s_.cleanUpLeftovers) cleanUpAfterEarlierDaemon();
    loadConfigs();
    // The block first: the table an earlier run left is replaced, never lifted in between.
    restoreBlock();
    dns_.restoreLeftovers();
    initAppRouting();
}

// Works in three steps: find processes that mention the run folder, end them, then delete their
// network devices and session folders. The processes go first, so that none is still using a
// device or folder being removed.
void TunnelService::cleanUpAfterEarlierDaemon() {
    const QString run = s_.stateDir + QStringLiteral("/run");
    // Engines an earlier daemon started name files in its run folder on their command line or in their environment.
    const QString canonical = QDir(run).canonicalPath();
    // canonicalPath is empty when the folder does not exist. The mark would then be a single
    // slash, which nearly every process has in its command line or environment, and they would all
    // be killed.
    if (canonical.isEmpty() || canonical == QLatin1String("/")) return;
    // The trailing slash keeps a sibling folder such as run2 from matching.
    const QByteArray mark = QFile::encodeName(canonical) + '/';
    std::vector<pid_t> left;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        // Entries of /proc that are not processes, such as sys, fail the conversion and are
        // skipped.
        const pid_t p = pid_t(pid.toInt(&ok));
        if (!ok || p == ::getpid()) continue;
        for (const char* what : {"cmdline", "environ"}) {
            QFile f(QStringLiteral("/proc/%1/%2").arg(pid, QLatin1String(what)));
            if (f.open(QIODevice::ReadOnly) && f.read(1 << 20).contains(mark)) {
                left.push_back(p);
                // One match is enough; going on could list the same process twice.
                break;
            }
        }
    }
    for (pid_t p : left) ::kill(p, SIGTERM);
    // Waits at most 40 times 50 ms, that is 2 s, and stops early once all are gone. Signal 0
    // delivers nothing and only tells whether the process still exists.
    for (int i = 0; i < 40 && !left.empty(); ++i) {
        std::erase_if(left, [](pid_t p) { return ::kill(p, 0) != 0; });
        if (!left.empty()) QThread::msleep(50);
    }
    for (pid_t p : left) ::kill(p, SIGKILL);
    // A tun device of a core that was killed outright stays behind.
    static const QRegularExpression ifname(QStringLiteral("^[A-Za-z0-9_.-]{1,15}$"));
    const QDir dir(run);
    for (const QString& session : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile doc(dir.filePath(session) + QStringLiteral("/sing-box.json"));
        if (doc.size() < (4 << 20) && doc.open(QIODevice::ReadOnly)) {
            const Json j = ipc::parseBoundedJson<Json>(doc.readAll().toStdString());
            const QString name = SingBoxEngine::tunNameOf(j);
            // The name comes from a file and becomes an argument of ip and part of a path, so it
            // must look like an interface name of at most 15 characters and belong to a device
            // that exists.
            if (ifname.match(name).hasMatch() && QFileInfo::exists(QStringLiteral("/sys/class/net/") + name)) {
                QProcess ip;
                ip.start(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("delete"), QStringLiteral("dev"), name});
                ip.waitForFinished(3000);
            }
        }
        // Comes last because the document in this folder is where the device name is read from.
        QDir(dir.filePath(session)).removeRecursively();
    }
}

// Destroys the engines while dns_ and configs_ still exist; otherwise the order would depend on
// how the members are declared.
TunnelService::~TunnelService() { sessions_.clear(); }

// Only asks the engines to stop and leaves the sessions in place; main keeps the event loop going
// for a while afterwards.
void TunnelService::stopAll() {
    if (apps_) apps_->stop();
    for (auto& [id, s] : sessions_)
        if (s.engine) s.engine->stop();
}

// Each file stands alone: one that fails a check is skipped and the rest still load.
void TunnelService::loadConfigs() {
    const QDir dir(s_.stateDir + QStringLiteral("/profiles"));
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        const QString id = name.chopped(5);
        if (!isExactId(id)) continue;
        QFile f(dir.filePath(name));
        // save limits the configuration itself to kMaxConfigBytes; the file adds the id and owner
        // around it, and twice the limit leaves room for them.
        if (f.size() > 2 * kMaxConfigBytes || !f.open(QIODevice::ReadOnly)) continue;
        const Json j = ipc::parseBoundedJson<Json>(f.readAll().toStdString());
        try {
            // The id inside must match the file name, so a copy under another name is not taken
            // for a second configuration.
            if (textField(j, "id") != id) continue;
            // The fallback of -1 makes a file without an owner fail the next check; 0 would have
            // given it to root.
            const qint64 owner = intField(j, "owner", -1);
            if (owner < 0 || owner > qint64(UINT32_MAX)) continue;
            const Json& cfg = objectField(j, "config");
            checkConfig(cfg);
            // The OpenVPN password is not in the file, so after a restart it is empty until the
            // owner saves it again.
            configs_[id] = Config{uint(owner), cfg, {}};
        } catch (const FieldError&) {
            continue;
        }
    }
}

// The id becomes part of the path, so it must have passed isExactId or be freshly generated.
// QSaveFile replaces the old file only at commit, so a failed write leaves the earlier one whole.
bool TunnelService::persist(const QString& id, const Config& c) {
    QSaveFile f(s_.stateDir + QStringLiteral("/profiles/") + id + QStringLiteral(".json"));
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray data = QByteArray::fromStdString(
        Json{{"id", id.toStdString()}, {"owner", c.owner}, {"config", c.json}}.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (f.write(data) != data.size()) return false;
    return f.commit();
}

// Puts back the id that save strips from the stored JSON. The id must exist, since at throws
// otherwise. widePassword lies outside the JSON and so is not returned.
Json TunnelService::publicConfig(const QString& id) const {
    Json j = configs_.at(id).json;
    j["id"] = id.toStdString();
    return j;
}

// An id with no session, or whose engine has been released, reads as disconnected with a null
// date.
Json TunnelService::statusOf(const QString& id) const {
    auto it = sessions_.find(id);
    const Engine* e = it != sessions_.end() ? it->second.engine.get() : nullptr;
    const int st = e ? int(e->status()) : int(ConnStatus::Disconnected);
    const auto date = e ? e->connectedDate() : std::nullopt;
    return Json{{"status", st}, {"connected_date", date ? Json(date->toMSecsSinceEpoch()) : Json()}};
}

// Takes the status at the moment of sending and addresses it to the configuration's owner, even
// when root started the tunnel.
void TunnelService::announce(const QString& id) {
    auto c = configs_.find(id);
    if (c == configs_.end()) return;
    Json ev = statusOf(id);
    ev["event"] = "status";
    ev["id"] = id.toStdString();
    emit event(c->second.owner, ev);
}

void TunnelService::handle(uint uid, const QString& method, const Json& params, Reply reply) {
    // Every failure of one request becomes its error reply; the daemon goes on serving.
    auto once = std::make_shared<bool>(false);
    // All copies of the callback share one flag, so the first answer wins. If dispatch has replied
    // and then throws, the error reply from the catch is dropped.
    Reply answer = [reply = std::move(reply), once](Json result, std::optional<EngineError> err) {
        if (*once) return;
        *once = true;
        reply(std::move(result), std::move(err));
    };
    try {
        if (!params.is_object()) throw FieldError(QStringLiteral("요청의 형식이 올바르지 않습니다."));
        dispatch(uid, method, params, answer);
    } catch (const FieldError& e) {
        // FieldError derives from std::exception, so it must be caught first for its own message
        // to reach the client.
        answer(nullptr, daemonError(e.message()));
    } catch (const std::exception&) {
        answer(nullptr, daemonError(QStringLiteral("요청을 처리하지 못했습니다.")));
    }
}

void TunnelService::dispatch(uint uid, const QString& method, const Json& params, const Reply& reply) {
    const QString id = textField(params, "id");
    // Gives null both for an unknown id and for one of another user, so callers cannot tell the
    // two apart.
    auto owned = [&]() -> Config* {
        if (!isExactId(id)) return nullptr;
        auto it = configs_.find(id);
        return it != configs_.end() && it->second.owner == uid ? &it->second : nullptr;
    };
    if (method == QLatin1String("hello")) {
        reply(Json{{"uid", uid}}, std::nullopt);
    } else if (method == QLatin1String("configs.list")) {
        const QString kind = textField(params, "kind");
        Json out = Json::array();
        for (const auto& [cid, c] : configs_)
            if (c.owner == uid && str(c.json, "kind") == kind) out.push_back(publicConfig(cid));
        reply(out, std::nullopt);
    } else if (method == QLatin1String("configs.save")) {
        save(uid, objectField(params, "config"), reply);
    } else if (method == QLatin1String("connection.start")) {
        start(uid, id, reply);
    } else if (method == QLatin1String("connection.stop")) {
        // Configurations are their owner's, so only the starter of a tunnel or root reaches it.
        if (uid == 0 ? configs_.count(id) > 0 : owned() != nullptr) {
            auto it = sessions_.find(id);
            if (it != sessions_.end() && it->second.engine) it->second.engine->stop();
        }
        // The reply is the same whether or not something was running; the outcome shows in the
        // status events.
        reply(Json::object(), std::nullopt);
    } else if (method == QLatin1String("connection.status")) {
        reply(owned() ? statusOf(id) : Json{{"status", 1}, {"connected_date", nullptr}}, std::nullopt);
    } else if (method == QLatin1String("connection.last_error")) {
        Json err = nullptr;
        if (owned()) {
            auto it = sessions_.find(id);
            if (it != sessions_.end() && it->second.lastError) err = it->second.lastError->toJson();
        }
        reply(Json{{"error", err}}, std::nullopt);
    } else if (method == QLatin1String("connection.message")) {
        Json data = nullptr;
        const QString message = textField(params, "message");
        if (owned() && message == QLatin1String("status")) {
            auto it = sessions_.find(id);
            if (it != sessions_.end() && it->second.engine) {
                Json live = it->second.engine->liveStatus();
                live["dns"] = dns_.report(it->second.engine.get());
                // The status travels as a string of JSON inside the JSON reply, so the client has
                // to parse it separately.
                data = live.dump(-1, ' ', false, Json::error_handler_t::replace);
            }
        } else if (owned() && message == QLatin1String("dns")) {
            auto it = sessions_.find(id);
            if (it != sessions_.end() && it->second.engine && it->second.engine->status() == ConnStatus::Connected)
                data = dns_.report(it->second.engine.get()).dump(-1, ' ', false, Json::error_handler_t::replace);
        }
        reply(Json{{"data", data}}, std::nullopt);
    } else if (method == QLatin1String("traffic.block")) {
        setTrafficBlock(uid, params, reply);
    } else if (method == QLatin1String("keychain.delete")) {
        reply(Json{{"status", secrets_.remove(uid, textField(params, "service"), textField(params, "account"))}}, std::nullopt);
    } else if (method == QLatin1String("keychain.add")) {
        const QString service = textField(params, "service"), account = textField(params, "account");
        // The field limit is 16 times 8 KiB, or 128 KiB, so that a secret slightly too long
        // reaches the check below and gets its precise message instead of the general field error.
        const QString secret = textField(params, "secret", 16 * SecretStore::kMaxSecretBytes);
        if (secret.toUtf8().size() > SecretStore::kMaxSecretBytes) {
            reply(nullptr, daemonError(QStringLiteral("VPN 비밀 정보가 너무 깁니다 (%1바이트까지).").arg(SecretStore::kMaxSecretBytes)));
            return;
        }
        // Asked here because add does not enforce the number of items.
        if (!secrets_.roomFor(uid)) {
            reply(nullptr, daemonError(QStringLiteral("저장할 수 있는 VPN 비밀 정보의 수(%1개)를 넘었습니다.")
                                           .arg(SecretStore::kMaxItemsPerOwner)));
            return;
        }
        reply(Json{{"status", secrets_.add(uid, service, account, secret)}}, std::nullopt);
    } else if (method == QLatin1String("keychain.copy_ref")) {
        const auto ref = secrets_.reference(uid, textField(params, "service"), textField(params, "account"));
        reply(ref ? Json{{"status", 0}, {"ref", ref->toStdString()}} : Json{{"status", -25300}, {"ref", nullptr}},
              std::nullopt);
    } else {
        reply(nullptr, daemonError(QStringLiteral("알 수 없는 요청입니다.")));
    }
}

void TunnelService::save(uint uid, const Json& config, const Reply& reply) {
    checkConfig(config);
    if (auto why = appSelectionProblem(config)) {
        reply(nullptr, daemonError(*why));
        return;
    }
    Json cfg = config;
    const QString kind = str(cfg, "kind");
    const Json pc0 = obj(obj(cfg, "protocol"), "provider_configuration");
    if (kind == QLatin1String("tunnel")) {
        if (str(pc0, "protocol") == QLatin1String("openvpn")) {
            if (auto why = openVpnProfileProblem(str(pc0, "config"))) {
                reply(nullptr, daemonError(*why));
                return;
            }
        } else if (auto why = str(pc0, "config").isEmpty() ? std::nullopt : singBoxDocumentProblem(str(pc0, "config"))) {
            reply(nullptr, daemonError(*why));
            return;
        }
    }
    // The id names a file: only one of ours, never the caller's text.
    QString cid = str(cfg, "id");
    if (kind == QLatin1String("personal"))
        for (const auto& [k, c] : configs_)
            if (c.owner == uid && str(c.json, "kind") == kind) cid = k;
    auto existing = configs_.find(cid);
    if (!isExactId(cid) || existing == configs_.end() || existing->second.owner != uid) {
        int mine = 0;
        for (const auto& [k, c] : configs_) mine += c.owner == uid;
        if (mine >= kMaxConfigsPerOwner) {
            reply(nullptr, daemonError(QStringLiteral("저장할 수 있는 VPN 설정의 수(%1개)를 넘었습니다.").arg(kMaxConfigsPerOwner)));
            return;
        }
        do cid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        while (configs_.count(cid));
        existing = configs_.end();
    }
    cfg.erase("id");
    Config next = existing != configs_.end() ? existing->second : Config{};
    next.owner = uid;
    // The WIDE password stays in memory; a save without one keeps the last.
    if (cfg.contains("protocol") && cfg["protocol"].contains("provider_configuration")) {
        auto& pc = cfg["protocol"]["provider_configuration"];
        if (pc.contains("ovpn_password")) {
            next.widePassword = str(pc, "ovpn_password");
            pc.erase("ovpn_password");
        }
    }
    next.json = cfg;
    if (next.json.dump(-1, ' ', false, Json::error_handler_t::replace).size() > size_t(kMaxConfigBytes)) {
        reply(nullptr, daemonError(QStringLiteral("VPN 설정이 너무 큽니다.")));
        return;
    }
    if (!persist(cid, next)) {
        reply(nullptr, vpnError(5, QStringLiteral("VPN 설정을 저장하지 못했습니다.")));
        return;
    }
    configs_[cid] = std::move(next);
    reply(publicConfig(cid), std::nullopt);
}

// Copies everything the engine needs out of the configuration, which must exist. On failure it
// returns null and fills refused.
std::unique_ptr<Engine> TunnelService::makeEngine(const QString& id, std::optional<EngineError>* refused) {
    const Config& c = configs_.at(id);
    const Json proto = obj(c.json, "protocol");
    const QString runDir = makeRunDir(s_.stateDir + QStringLiteral("/run"), id);
    if (runDir.isEmpty()) {
        *refused = daemonError(QStringLiteral("연결에 필요한 작업 폴더를 만들지 못했습니다."));
        return nullptr;
    }
    if (str(c.json, "kind") == QLatin1String("personal")) {
        StrongSwanSettings st;
        st.charonBinary = s_.charonBinary;
        st.runDir = runDir;
        st.serverAddress = str(proto, "server_address");
        st.remoteIdentifier = str(proto, "remote_identifier");
        st.localIdentifier = str(proto, "local_identifier");
        st.username = str(proto, "username");
        const QString pskRef = str(proto, "shared_secret_ref");
        const QString pwRef = str(proto, "password_ref");
        // Looked up under the configuration's owner, so a reference to another user's item finds
        // nothing. A missing item becomes an empty string, which the check below turns into an
        // error.
        if (!pskRef.isEmpty()) st.psk = secrets_.secretFor(c.owner, pskRef).value_or(QString());
        if (flag(proto, "use_extended_auth") && !pwRef.isEmpty())
            st.password = secrets_.secretFor(c.owner, pwRef).value_or(QString());
        if ((!pskRef.isEmpty() && st.psk.isEmpty()) || (!pwRef.isEmpty() && st.password.isEmpty())) {
            *refused = vpnError(1, QStringLiteral("VPN 설정이 가리키는 키체인 항목이 없습니다."));
            return nullptr;
        }
        return std::make_unique<StrongSwanEngine>(st);
    }
    const Json pc = obj(proto, "provider_configuration");
    if (str(pc, "protocol") == QLatin1String("openvpn")) {
        OpenVpnSettings o;
        o.binary = s_.openVpnBinary;
        o.runDir = runDir;
        o.profile = str(pc, "config");
        o.username = str(pc, "ovpn_username");
        // Comes from memory, since save removes it from the JSON.
        o.password = c.widePassword;
        o.serverName = str(pc, "server_name");
        return std::make_unique<OpenVpnEngine>(o);
    }
    // Reached by every tunnel whose protocol is not openvpn; the protocol name is passed on
    // unchecked.
    SingBoxSettings sb;
    sb.binary = s_.singBoxBinary;
    sb.runDir = runDir;
    sb.config = str(pc, "config");
    sb.serverName = str(pc, "server_name");
    sb.protocol = str(pc, "protocol");
    return std::make_unique<SingBoxEngine>(sb);
}

void TunnelService::logStart(const QString& id, uint uid, const Config& c) {
    const Json proto = obj(c.json, "protocol");
    const Json pc = obj(proto, "provider_configuration");
    if (str(c.json, "kind") == QLatin1String("personal"))
        journal::tunnelStarting(id, uid, QStringLiteral("IKEv2"), str(proto, "server_address"));
    else if (str(pc, "protocol") == QLatin1String("openvpn"))
        journal::tunnelStarting(id, uid, QStringLiteral("WIDE"), str(pc, "server_name"));
    else
        journal::tunnelStarting(id, uid, QStringLiteral("PRX ") + journal::clean(str(pc, "protocol"), 16), str(pc, "server_name"));
}

void TunnelService::logStatus(const QString& id, const Engine* e) {
    if (e->status() == ConnStatus::Connected) {
        journal::tunnelUp(id, e->tunnelDns().interface);
    } else if (e->status() == ConnStatus::Disconnected) {
        if (const auto err = e->lastError())
            journal::tunnelFailed(id, err->message, err->code, e->engineOutput());
        else
            journal::tunnelStopped(id);
    }
}

void TunnelService::start(uint uid, const QString& id, Reply reply) {
    auto it = isExactId(id) ? configs_.find(id) : configs_.end();
    if (it == configs_.end() || it->second.owner != uid) {
        reply(nullptr, vpnError(1, QStringLiteral("VPN 설정을 찾지 못했습니다.")));
        return;
    }
    if (!flag(it->second.json, "enabled")) {
        reply(nullptr, vpnError(2, QStringLiteral("VPN 설정이 꺼져 있습니다.")));
        return;
    }
    // One tunnel at a time: a new start replaces whatever runs, but only its starter (or root) may.
    for (auto& [sid, s] : sessions_)
        if (uid != 0 && s.engine && s.engine->status() != ConnStatus::Disconnected && s.startedBy != uid) {
            reply(nullptr, daemonError(QStringLiteral("다른 사용자가 연결한 VPN 이 사용 중입니다. 그 연결이 끝난 뒤 다시 시도해 주세요.")));
            return;
        }
    // A start refused leaves the tunnel that runs alone.
    std::optional<AppSelection> selection;
    std::optional<EngineError> refused = readAppSelection(it->second, &selection);
    if (refused) {
        reply(nullptr, refused);
        return;
    }
    auto engine = makeEngine(id, &refused);
    if (!engine) {
        reply(nullptr, refused);
        return;
    }
    for (auto& [sid, s] : sessions_)
        if (s.engine && s.engine->status() != ConnStatus::Disconnected) s.engine->stop();
    appSelection_ = std::move(selection);
    appOwner_ = it->second.owner;
    appServer_ = str(obj(it->second.json, "protocol"), "server_address");
    Session& session = sessions_[id];
    if (session.engine) session.engine.release()->deleteLater();
    session.lastError.reset();
    session.startedBy = uid;
    Engine* e = engine.get();
    session.engine = std::move(engine);
    connect(e, &Engine::changed, this, [this, id, e] {
        auto s = sessions_.find(id);
        if (s == sessions_.end() || s->second.engine.get() != e) return;
        if (e->status() == ConnStatus::Disconnected) s->second.lastError = e->lastError();
        // Names go to the tunnel before anyone hears it is connected.
        if (e->status() == ConnStatus::Connected) dns_.tunnelUp(e, e->tunnelDns());
        if (e->status() == ConnStatus::Disconnected) dns_.tunnelDown(e);
        if (e->status() == ConnStatus::Reasserting) dns_.tunnelReasserting(e);
        logStatus(id, e);
        if (auto failed = followAppRouting(e)) {
            s->second.lastError = failed;
            e->failWith(*failed);
        }
        announce(id);
    });
    logStart(id, uid, it->second);
    lookUpTunnelServers(e);
    e->start([this, id, e, reply](std::optional<EngineError> err) {
        if (err) {
            journal::tunnelFailed(id, err->message, err->code, {});
            auto s = sessions_.find(id);
            if (s != sessions_.end() && s->second.engine.get() == e) s->second.engine.release()->deleteLater();
            reply(nullptr, err);
            return;
        }
        reply(Json::object(), std::nullopt);
    });
}

}  // namespace tovar::tunneld
