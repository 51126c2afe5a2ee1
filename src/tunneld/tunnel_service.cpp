#include "tunneld/tunnel_service.h"

#include "tunneld/engines/openvpn_engine.h"
#include "tunneld/engines/singbox_engine.h"
#include "tunneld/engines/strongswan_engine.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUuid>

#include <sys/stat.h>

namespace tovar::tunneld {

namespace {
QString str(const Json& j, const char* key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

EngineError vpnError(int code, QString message) {
    return EngineError{QStringLiteral("NEVPNErrorDomain"), code, std::move(message)};
}

bool validId(const QString& id) { return !QUuid::fromString(id).isNull(); }
}  // namespace

TunnelService::TunnelService(ServiceSettings settings, QObject* parent)
    : QObject(parent),
      s_(std::move(settings)),
      secrets_(s_.stateDir + QStringLiteral("/secrets.json")),
      dns_(s_.stateDir, s_.resolverFile) {
    for (const QString& d : {s_.stateDir, s_.stateDir + QStringLiteral("/profiles"), s_.stateDir + QStringLiteral("/run")}) {
        QDir().mkpath(d);
        ::chmod(QFile::encodeName(d).constData(), 0700);
    }
    loadConfigs();
    dns_.restoreLeftovers();
    initAppRouting();
}

TunnelService::~TunnelService() { sessions_.clear(); }

void TunnelService::stopAll() {
    if (apps_) apps_->stop();
    for (auto& [id, s] : sessions_)
        if (s.engine) s.engine->stop();
}

void TunnelService::loadConfigs() {
    const QDir dir(s_.stateDir + QStringLiteral("/profiles"));
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const Json j = Json::parse(f.readAll().toStdString(), nullptr, false);
        if (!j.is_object() || !validId(str(j, "id"))) continue;
        configs_[str(j, "id")] = Config{j.value("owner", 0u), j.value("config", Json::object()), {}};
    }
}

bool TunnelService::persist(const QString& id) {
    const auto& c = configs_.at(id);
    QSaveFile f(s_.stateDir + QStringLiteral("/profiles/") + id + QStringLiteral(".json"));
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    f.write(QByteArray::fromStdString(Json{{"id", id.toStdString()}, {"owner", c.owner}, {"config", c.json}}.dump()));
    return f.commit();
}

Json TunnelService::publicConfig(const QString& id) const {
    Json j = configs_.at(id).json;
    j["id"] = id.toStdString();
    return j;
}

Json TunnelService::statusOf(const QString& id) const {
    auto it = sessions_.find(id);
    const Engine* e = it != sessions_.end() ? it->second.engine.get() : nullptr;
    const int st = e ? int(e->status()) : int(ConnStatus::Disconnected);
    const auto date = e ? e->connectedDate() : std::nullopt;
    return Json{{"status", st}, {"connected_date", date ? Json(date->toMSecsSinceEpoch()) : Json()}};
}

void TunnelService::announce(const QString& id) {
    auto c = configs_.find(id);
    if (c == configs_.end()) return;
    Json ev = statusOf(id);
    ev["event"] = "status";
    ev["id"] = id.toStdString();
    emit event(c->second.owner, ev);
}

void TunnelService::handle(uint uid, const QString& method, const Json& params, Reply reply) {
    const QString id = str(params, "id");
    auto owned = [&]() -> Config* {
        auto it = configs_.find(id);
        return it != configs_.end() && it->second.owner == uid ? &it->second : nullptr;
    };
    if (method == QLatin1String("hello")) {
        reply(Json{{"uid", uid}}, std::nullopt);
    } else if (method == QLatin1String("configs.list")) {
        const QString kind = str(params, "kind");
        Json out = Json::array();
        for (const auto& [cid, c] : configs_)
            if (c.owner == uid && str(c.json, "kind") == kind) out.push_back(publicConfig(cid));
        reply(out, std::nullopt);
    } else if (method == QLatin1String("configs.save")) {
        Json cfg = params.value("config", Json::object());
        const QString kind = str(cfg, "kind");
        if (!cfg.is_object() || (kind != QLatin1String("tunnel") && kind != QLatin1String("personal"))) {
            reply(nullptr, vpnError(1, QStringLiteral("VPN 설정이 올바르지 않습니다.")));
            return;
        }
        QString cid = str(cfg, "id");
        if (kind == QLatin1String("personal"))
            for (const auto& [k, c] : configs_)
                if (c.owner == uid && str(c.json, "kind") == kind) cid = k;
        auto existing = configs_.find(cid);
        if (!validId(cid) || (existing != configs_.end() && existing->second.owner != uid))
            cid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        cfg.erase("id");
        Config& c = configs_[cid];
        c.owner = uid;
        // The WIDE password stays in memory; a save without one keeps the last.
        if (cfg.contains("protocol") && cfg["protocol"].is_object() &&
            cfg["protocol"].contains("provider_configuration") && cfg["protocol"]["provider_configuration"].is_object()) {
            auto& pc = cfg["protocol"]["provider_configuration"];
            if (pc.contains("ovpn_password")) {
                c.widePassword = str(pc, "ovpn_password");
                pc.erase("ovpn_password");
            }
        }
        c.json = cfg;
        if (!persist(cid)) {
            reply(nullptr, vpnError(5, QStringLiteral("VPN 설정을 저장하지 못했습니다.")));
            return;
        }
        reply(publicConfig(cid), std::nullopt);
    } else if (method == QLatin1String("connection.start")) {
        start(uid, id, std::move(reply));
    } else if (method == QLatin1String("connection.stop")) {
        if (owned()) {
            auto it = sessions_.find(id);
            if (it != sessions_.end() && it->second.engine) it->second.engine->stop();
        }
        reply(Json::object(), std::nullopt);
    } else if (method == QLatin1String("connection.status")) {
        reply(owned() ? statusOf(id) : Json{{"status", 0}, {"connected_date", nullptr}}, std::nullopt);
    } else if (method == QLatin1String("connection.last_error")) {
        Json err = nullptr;
        if (owned()) {
            auto it = sessions_.find(id);
            if (it != sessions_.end() && it->second.lastError) err = it->second.lastError->toJson();
        }
        reply(Json{{"error", err}}, std::nullopt);
    } else if (method == QLatin1String("connection.message")) {
        Json data = nullptr;
        if (owned() && str(params, "message") == QLatin1String("status")) {
            auto it = sessions_.find(id);
            if (it != sessions_.end() && it->second.engine) {
                Json live = it->second.engine->liveStatus();
                live["dns"] = dns_.report(it->second.engine.get());
                data = live.dump();
            }
        } else if (owned() && str(params, "message") == QLatin1String("dns")) {
            auto it = sessions_.find(id);
            if (it != sessions_.end() && it->second.engine && it->second.engine->status() == ConnStatus::Connected)
                data = dns_.report(it->second.engine.get()).dump();
        }
        reply(Json{{"data", data}}, std::nullopt);
    } else if (method == QLatin1String("traffic.block")) {
        setTrafficBlock(uid, params, reply);
    } else if (method == QLatin1String("keychain.delete")) {
        reply(Json{{"status", secrets_.remove(uid, str(params, "service"), str(params, "account"))}}, std::nullopt);
    } else if (method == QLatin1String("keychain.add")) {
        reply(Json{{"status", secrets_.add(uid, str(params, "service"), str(params, "account"), str(params, "secret"))}},
              std::nullopt);
    } else if (method == QLatin1String("keychain.copy_ref")) {
        const auto ref = secrets_.reference(uid, str(params, "service"), str(params, "account"));
        reply(ref ? Json{{"status", 0}, {"ref", ref->toStdString()}} : Json{{"status", -25300}, {"ref", nullptr}},
              std::nullopt);
    } else {
        reply(nullptr, daemonError(QStringLiteral("알 수 없는 요청입니다.")));
    }
}

std::unique_ptr<Engine> TunnelService::makeEngine(const QString& id, std::optional<EngineError>* refused) {
    const Config& c = configs_.at(id);
    const Json proto = c.json.value("protocol", Json::object());
    const QString runDir = makeRunDir(s_.stateDir + QStringLiteral("/run"), id);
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
        if (!pskRef.isEmpty()) st.psk = secrets_.secretFor(c.owner, pskRef).value_or(QString());
        if (proto.value("use_extended_auth", false) && !pwRef.isEmpty())
            st.password = secrets_.secretFor(c.owner, pwRef).value_or(QString());
        if ((!pskRef.isEmpty() && st.psk.isEmpty()) || (!pwRef.isEmpty() && st.password.isEmpty())) {
            *refused = vpnError(1, QStringLiteral("VPN 설정이 가리키는 키체인 항목이 없습니다."));
            return nullptr;
        }
        return std::make_unique<StrongSwanEngine>(st);
    }
    const Json pc = proto.value("provider_configuration", Json::object());
    if (str(pc, "protocol") == QLatin1String("openvpn")) {
        OpenVpnSettings o;
        o.binary = s_.openVpnBinary;
        o.runDir = runDir;
        o.profile = str(pc, "config");
        o.username = str(pc, "ovpn_username");
        o.password = c.widePassword;
        o.serverName = str(pc, "server_name");
        return std::make_unique<OpenVpnEngine>(o);
    }
    SingBoxSettings sb;
    sb.binary = s_.singBoxBinary;
    sb.runDir = runDir;
    sb.config = str(pc, "config");
    sb.serverName = str(pc, "server_name");
    sb.protocol = str(pc, "protocol");
    return std::make_unique<SingBoxEngine>(sb);
}

void TunnelService::start(uint uid, const QString& id, Reply reply) {
    auto it = configs_.find(id);
    if (it == configs_.end() || it->second.owner != uid) {
        reply(nullptr, vpnError(1, QStringLiteral("VPN 설정을 찾지 못했습니다.")));
        return;
    }
    if (!it->second.json.value("enabled", false)) {
        reply(nullptr, vpnError(2, QStringLiteral("VPN 설정이 꺼져 있습니다.")));
        return;
    }
    // One tunnel at a time: a new start replaces whatever runs.
    for (auto& [sid, s] : sessions_)
        if (s.engine && s.engine->status() != ConnStatus::Disconnected) s.engine->stop();
    std::optional<EngineError> refused = readAppSelection(it->second);
    if (refused) {
        reply(nullptr, refused);
        return;
    }
    auto engine = makeEngine(id, &refused);
    if (!engine) {
        reply(nullptr, refused);
        return;
    }
    Session& session = sessions_[id];
    if (session.engine) session.engine.release()->deleteLater();
    session.lastError.reset();
    Engine* e = engine.get();
    session.engine = std::move(engine);
    connect(e, &Engine::changed, this, [this, id, e] {
        auto s = sessions_.find(id);
        if (s == sessions_.end() || s->second.engine.get() != e) return;
        if (e->status() == ConnStatus::Disconnected) s->second.lastError = e->lastError();
        // Names go to the tunnel before anyone hears it is connected.
        if (e->status() == ConnStatus::Connected) dns_.tunnelUp(e, e->tunnelDns());
        if (e->status() == ConnStatus::Disconnected) dns_.tunnelDown(e);
        followAppRouting(e);
        announce(id);
    });
    if (dns_.blocking()) dns_.setBlock(true, e->serverEndpoints());
    e->start([this, id, e, reply](std::optional<EngineError> err) {
        if (err) {
            auto s = sessions_.find(id);
            if (s != sessions_.end() && s->second.engine.get() == e) s->second.engine.release()->deleteLater();
            reply(nullptr, err);
            return;
        }
        reply(Json::object(), std::nullopt);
    });
}

}  // namespace tovar::tunneld
