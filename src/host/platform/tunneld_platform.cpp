/*
 * Implements the VPN, system extension and keychain interfaces as requests to the daemon, and the
 * preferences as local JSON files. Managers cross the socket through toJson and fromJson, and the
 * id the daemon returns on the first save ties a manager to its connection and to later status
 * events. A status arrives either as the answer to refreshStatus or through onEvent; both pass it
 * to apply, whose result decides whether statusDidChange is emitted. Managers loaded or saved
 * earlier are found again by id, so callers holding one see it updated in place.
 */
#include "host/platform/tunneld_platform.h"

#include "build_settings.h"
#include "core/async.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

namespace tovar::ne {

namespace {
// Gives an empty string when j is no object, the key is missing or its value is not a string, so
// callers can read optional fields without checking first.
QString text(const Json& j, const char* key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}
Json saJson(const IkeSecurityAssociationParameters& p) {
    return Json{{"encryption", p.encryptionAlgorithm}, {"integrity", p.integrityAlgorithm}, {"dh_group", p.diffieHellmanGroup}};
}
// The fallbacks 4, 3 and 14 repeat the defaults of the struct, so a missing object and an empty
// one give the same parameters. Change them in both places.
IkeSecurityAssociationParameters saFrom(const Json& j) {
    IkeSecurityAssociationParameters p;
    if (!j.is_object()) return p;
    p.encryptionAlgorithm = j.value("encryption", 4);
    p.integrityAlgorithm = j.value("integrity", 3);
    p.diffieHellmanGroup = j.value("dh_group", 14);
    return p;
}
// Built outside the coroutines: g++ 12 rejects some literals inside them.
PlatformError notSaved() {
    return PlatformError(QString::fromLatin1(kVpnErrorDomain), 1, QStringLiteral("VPN 설정이 저장되지 않았습니다."));
}
PlatformError noSession() { return PlatformError(QStringLiteral("NETunnelProviderErrorDomain"), 1, QStringLiteral("no session")); }
}  // namespace

// The tunnel flag marks a packet-tunnel session; without it sendProviderMessage refuses to send.
TunneldConnection::TunneldConnection(TunneldClient* client, bool tunnel, QObject* parent)
    : VpnConnection(parent), client_(client), tunnel_(tunnel) {}

// Takes over a status reply or event and tells whether anything changed. A new connected date
// alone counts as a change, and a missing one clears the date held.
bool TunneldConnection::apply(const Json& s) {
    const int st = s.value("status", 1);
    // Only 0 to 5 are values of VpnStatus. A 3 becomes Connected, while a 7 or a missing status
    // becomes Disconnected.
    const auto status = VpnStatus(st >= 0 && st <= 5 ? st : 1);
    std::optional<QDateTime> date;
    if (s.contains("connected_date") && s["connected_date"].is_number_integer())
        date = QDateTime::fromMSecsSinceEpoch(s["connected_date"].get<qint64>(), Qt::UTC);
    const bool changed = status != status_ || date != connectedDate_;
    status_ = status;
    connectedDate_ = date;
    return changed;
}

QCoro::Task<> TunneldConnection::startVPNTunnel() {
    // The id is empty until the configuration has been saved, and the daemon knows a connection
    // only by that id.
    if (id.isEmpty()) throw notSaved();
    const Json params = Json{{"id", toStd(id)}};
    co_await client_->request(QStringLiteral("connection.start"), params);
}

void TunneldConnection::stopVPNTunnel() {
    if (id.isEmpty()) return;
    // The interface is synchronous, so the request runs detached and the caller does not learn its
    // outcome. The client and the parameters are passed as arguments because a coroutine copies
    // those into its frame, while captures would die with the temporary lambda.
    startDetached([](TunneldClient* client, Json params) -> QCoro::Task<> {
        try {
            co_await client->request(QStringLiteral("connection.stop"), params);
        } catch (const PlatformError& e) {
            // A daemon that is gone runs no tunnel to stop.
            if (e.domain != QLatin1String(ipc::kDaemonErrorDomain) || e.code != 2) throw;
        }
    }(client_, Json{{"id", toStd(id)}}), "stop tunnel");
}

// None covers both a configuration that was never saved and a reply without an error object. A
// request that fails throws instead, so the two cases stay apart.
QCoro::Task<std::optional<PlatformError>> TunneldConnection::fetchLastDisconnectError() {
    if (id.isEmpty()) co_return std::nullopt;
    const Json params = Json{{"id", toStd(id)}};
    const Json r = co_await client_->request(QStringLiteral("connection.last_error"), params);
    if (!r.contains("error") || !r["error"].is_object()) co_return std::nullopt;
    const Json& e = r["error"];
    co_return PlatformError(text(e, "domain"), e.value("code", 0), text(e, "message"));
}

QCoro::Task<std::optional<QByteArray>> TunneldConnection::sendProviderMessage(QByteArray message) {
    // Needs a saved configuration and a packet tunnel; the personal connection is built with
    // tunnel_ false and ends here.
    if (id.isEmpty() || !tunnel_) throw noSession();
    const Json params = Json{{"id", toStd(id)}, {"message", message.toStdString()}};
    const Json r = co_await client_->request(QStringLiteral("connection.message"), params);
    if (!r.contains("data") || !r["data"].is_string()) co_return std::nullopt;
    co_return QByteArray::fromStdString(r["data"].get<std::string>());
}

// Sends the message "dns" over the same daemon method as sendProviderMessage, but without the
// tunnel_ check, so personal connections can ask too. An unsaved one gives none instead of
// throwing.
QCoro::Task<std::optional<QByteArray>> TunneldConnection::resolverReport() {
    if (id.isEmpty()) co_return std::nullopt;
    Json params = Json::object();
    params["id"] = toStd(id);
    params["message"] = std::string("dns");
    const Json r = co_await client_->request(QStringLiteral("connection.message"), params);
    if (!r.contains("data") || !r["data"].is_string()) co_return std::nullopt;
    co_return QByteArray::fromStdString(r["data"].get<std::string>());
}

QCoro::Task<bool> TunneldNetworkExtension::setTrafficBlock(bool on, Json hosts) {
    Json params = Json::object();
    params["enabled"] = on;
    // Hosts go along only when the block is switched on and there are some; switching it off sends
    // the flag alone.
    if (on && hosts.is_array() && !hosts.empty()) params["hosts"] = std::move(hosts);
    const Json r = co_await client_->request(QStringLiteral("traffic.block"), params);
    // The fallback is the opposite of what was asked, so a reply without "enabled" counts as
    // failure: for on = true it reads false, and false == true gives false.
    co_return r.is_object() && r.value("enabled", !on) == on;
}

// ---- managers ---------------------------------------------------------------

TunneldTunnelManager::TunneldTunnelManager(TunneldNetworkExtension* n) : ne_(n), conn(n->client(), true) {}

Json TunneldTunnelManager::toJson() const {
    Json j{{"kind", "tunnel"}, {"enabled", isEnabled}, {"description", toStd(localizedDescription)}};
    // Left out until the daemon has assigned an id, which saveToPreferences then stores from the
    // reply.
    if (!conn.id.isEmpty()) j["id"] = toStd(conn.id);
    if (const auto* p = std::get_if<TunnelProviderProtocol>(&protocolConfiguration))
        j["protocol"] = Json{{"provider_bundle_identifier", toStd(p->providerBundleIdentifier)},
                             {"server_address", toStd(p->serverAddress)},
                             {"disconnect_on_sleep", p->disconnectOnSleep},
                             {"provider_configuration", p->providerConfiguration}};
    return j;
}

// Overwrites every field from the daemon's entry. Without a protocol object the configuration is
// reset to empty, unlike the personal manager, which keeps the one it has.
void TunneldTunnelManager::fromJson(const Json& c) {
    conn.id = text(c, "id");
    isEnabled = c.value("enabled", false);
    localizedDescription = text(c, "description");
    const Json p = c.value("protocol", Json());
    if (p.is_object()) {
        TunnelProviderProtocol proto;
        proto.providerBundleIdentifier = text(p, "provider_bundle_identifier");
        proto.serverAddress = text(p, "server_address");
        proto.disconnectOnSleep = p.value("disconnect_on_sleep", false);
        proto.providerConfiguration = p.value("provider_configuration", Json::object());
        protocolConfiguration = proto;
    } else {
        protocolConfiguration = std::monostate{};
    }
}

QCoro::Task<> TunneldTunnelManager::saveToPreferences() {
    // Nothing to keep yet: saving an empty configuration would only leave an orphan behind.
    if (conn.id.isEmpty() && std::holds_alternative<std::monostate>(protocolConfiguration)) co_return;
    const Json params = Json{{"config", toJson()}};
    const Json r = co_await ne_->client()->request(QStringLiteral("configs.save"), params);
    conn.id = text(r, "id");
    // Registered under its new id, so that the next loadAllFromPreferences updates this object
    // instead of making a second one, and status events reach it.
    ne_->remember(shared_from_this());
}

// Fetches the whole tunnel list and picks the entry with this id. When none matches, the fields
// stay as they are.
QCoro::Task<> TunneldTunnelManager::loadFromPreferences() {
    const Json params = Json{{"kind", "tunnel"}};
    const Json all = co_await ne_->client()->request(QStringLiteral("configs.list"), params);
    for (const auto& c : all)
        if (text(c, "id") == conn.id) {
            // The daemon never returns the WIDE password; keep what this run set.
            Json keep = c;
            // Must be copied before fromJson, which replaces the whole protocol and the password
            // with it. Edited in a copy because the list is const.
            if (const auto* p = std::get_if<TunnelProviderProtocol>(&protocolConfiguration))
                if (p->providerConfiguration.contains("ovpn_password") && keep["protocol"].is_object())
                    keep["protocol"]["provider_configuration"]["ovpn_password"] = p->providerConfiguration["ovpn_password"];
            fromJson(keep);
        }
    co_await ne_->refreshStatus(&conn);
}

TunneldPersonalManager::TunneldPersonalManager(TunneldNetworkExtension* n) : ne_(n), conn(n->client(), false) {}

// The shared secret and the password appear here only as references; the secrets themselves are
// sent by the keychain's addItem.
Json TunneldPersonalManager::toJson() const {
    Json j{{"kind", "personal"}, {"enabled", isEnabled}, {"description", toStd(localizedDescription)}};
    if (!conn.id.isEmpty()) j["id"] = toStd(conn.id);
    if (const auto* p = std::get_if<Ikev2Protocol>(&protocolConfiguration))
        j["protocol"] = Json{{"server_address", toStd(p->serverAddress)},
                             {"remote_identifier", toStd(p->remoteIdentifier)},
                             {"local_identifier", toStd(p->localIdentifier)},
                             {"username", toStd(p->username)},
                             {"disconnect_on_sleep", p->disconnectOnSleep},
                             {"dpd_rate", p->deadPeerDetectionRate},
                             {"split_mode", toStd(p->splitMode)},
                             {"processes", p->processes},
                             {"ike", saJson(p->ikeSecurityAssociationParameters)},
                             {"child", saJson(p->childSecurityAssociationParameters)},
                             {"auth_method", p->authenticationMethod},
                             {"shared_secret_ref", p->sharedSecretReference.toStdString()},
                             {"use_extended_auth", p->useExtendedAuthentication},
                             {"password_ref", p->passwordReference.toStdString()}};
    return j;
}

void TunneldPersonalManager::fromJson(const Json& c) {
    conn.id = text(c, "id");
    isEnabled = c.value("enabled", false);
    localizedDescription = text(c, "description");
    const Json p = c.value("protocol", Json());
    // Id, enabled flag and description are already updated here; the protocol held in memory
    // stays.
    if (!p.is_object()) return;
    Ikev2Protocol proto;
    proto.serverAddress = text(p, "server_address");
    proto.remoteIdentifier = text(p, "remote_identifier");
    proto.localIdentifier = text(p, "local_identifier");
    proto.username = text(p, "username");
    proto.disconnectOnSleep = p.value("disconnect_on_sleep", false);
    proto.deadPeerDetectionRate = p.value("dpd_rate", 2);
    // An entry without a split mode reads as "all", the default of the struct, so the field is
    // never left empty.
    proto.splitMode = text(p, "split_mode").isEmpty() ? QStringLiteral("all") : text(p, "split_mode");
    if (p.contains("processes") && p["processes"].is_array()) proto.processes = p["processes"];
    proto.ikeSecurityAssociationParameters = saFrom(p.value("ike", Json()));
    proto.childSecurityAssociationParameters = saFrom(p.value("child", Json()));
    proto.authenticationMethod = p.value("auth_method", 0);
    proto.sharedSecretReference = text(p, "shared_secret_ref").toUtf8();
    proto.useExtendedAuthentication = p.value("use_extended_auth", false);
    proto.passwordReference = text(p, "password_ref").toUtf8();
    protocolConfiguration = proto;
}

// Unlike a tunnel, this is sent even without a protocol. It needs no remember call, since the
// extension owns the one personal manager and onEvent checks it directly.
QCoro::Task<> TunneldPersonalManager::saveToPreferences() {
    const Json params = Json{{"config", toJson()}};
    const Json r = co_await ne_->client()->request(QStringLiteral("configs.save"), params);
    conn.id = text(r, "id");
}

QCoro::Task<> TunneldPersonalManager::loadFromPreferences() {
    const Json params = Json{{"kind", "personal"}};
    const Json all = co_await ne_->client()->request(QStringLiteral("configs.list"), params);
    // There is one personal configuration, so just the first entry is read. An empty list changes
    // nothing, not even the id.
    if (all.is_array() && !all.empty()) fromJson(all[0]);
    co_await ne_->refreshStatus(&conn);
}

// ---- network extension --------------------------------------------------------

TunneldNetworkExtension::TunneldNetworkExtension(TunneldClient* client, QObject* parent)
    : NetworkExtension(parent), client_(client), personal_(this) {
    connect(client_, &TunneldClient::event, this, &TunneldNetworkExtension::onEvent);
    // Set when the socket drops and cleared when a later request opens it again; the client does
    // not reconnect on its own.
    connect(client_, &TunneldClient::lost, this, [this] { lost_ = true; });
    connect(client_, &TunneldClient::reconnected, this, [this] { lost_ = false; });
}

QCoro::Task<> TunneldNetworkExtension::refreshStatus(TunneldConnection* c) {
    if (c->id.isEmpty()) co_return;
    // The connection belongs to a manager that may be destroyed while the reply is awaited. The
    // guard turns null then, and the reply is dropped.
    QPointer<TunneldConnection> guard(c);
    const Json params = Json{{"id", toStd(c->id)}};
    const Json s = co_await client_->request(QStringLiteral("connection.status"), params);
    if (guard && guard->apply(s)) emit statusDidChange(guard.data());
}

// A best-effort reload that reports no errors. If loading the personal configuration throws, the
// tunnels are not loaded either.
QCoro::Task<> TunneldNetworkExtension::refresh() {
    try {
        co_await personal_.loadFromPreferences();
        co_await loadAllFromPreferences();
    } catch (...) {
    }
}

QCoro::Task<std::vector<std::shared_ptr<TunnelProviderManager>>> TunneldNetworkExtension::loadAllFromPreferences() {
    const Json params = Json{{"kind", "tunnel"}};
    const Json all = co_await client_->request(QStringLiteral("configs.list"), params);
    std::vector<std::shared_ptr<TunnelProviderManager>> out;
    std::vector<std::shared_ptr<TunneldTunnelManager>> fresh;
    for (const auto& c : all) {
        const QString id = text(c, "id");
        // known_ holds weak references, so it keeps no manager alive. An id never seen and one
        // whose manager is gone both give null here, and a new manager takes the entry.
        auto m = known_.value(id).lock();
        if (!m) {
            m = std::make_shared<TunneldTunnelManager>(this);
            known_.insert(id, m);
        }
        m->fromJson(c);
        out.push_back(m);
        fresh.push_back(m);
    }
    // Statuses are asked for one after another once the list is read. fresh keeps the concrete
    // type, needed to reach conn, and holds the managers alive across the waits.
    for (auto& m : fresh) co_await refreshStatus(&m->conn);
    co_return out;
}

void TunneldNetworkExtension::remember(const std::shared_ptr<TunneldTunnelManager>& m) {
    if (!m->conn.id.isEmpty()) known_.insert(m->conn.id, m);
}

// Not entered in known_ yet, as it has no id; saving it does that.
std::shared_ptr<TunnelProviderManager> TunneldNetworkExtension::makeTunnelProviderManager() {
    return std::make_shared<TunneldTunnelManager>(this);
}

// Status events carry the same fields as a connection.status reply, so apply reads both. Other
// events and ids that match no living manager are ignored.
void TunneldNetworkExtension::onEvent(const Json& ev) {
    if (text(ev, "event") != QLatin1String("status")) return;
    const QString id = text(ev, "id");
    TunneldConnection* c = nullptr;
    if (id == personal_.conn.id) c = &personal_.conn;
    else if (auto m = known_.value(id).lock()) c = &m->conn;
    if (c && c->apply(ev)) emit statusDidChange(c);
}

}  // namespace tovar::ne

namespace tovar::sysext {

// There is nothing to install, so the identifier is unused and a "hello" request tests whether the
// daemon answers this user. The call returns before the answer is in; the delegate hears of it
// later.
void TunneldSystemExtensions::submitActivationRequest(QString, std::weak_ptr<RequestDelegate> delegate) {
    [](ne::TunneldClient* client, std::weak_ptr<RequestDelegate> d) -> QCoro::Task<> {
        bool ok = false;
        try {
            co_await client->request(QStringLiteral("hello"));
            ok = true;
        } catch (...) {
        }
        // Locked only after the wait, so a delegate released in the meantime is neither kept alive
        // nor called.
        auto del = d.lock();
        if (!del) co_return;
        // Not installed, not running, or refusing this user: the user has to act.
        if (ok)
            del->requestDidFinish(0);
        else
            del->requestNeedsUserApproval();
    }(client_, delegate);
}

}  // namespace tovar::sysext

namespace tovar::sec {

// The keychain calls report failures as status codes and do not throw. A reply without a status
// gives kErrSecInternalComponent, while any exception, be it an unreachable daemon or an error
// reply, gives kErrSecNotAvailable.
QCoro::Task<qint32> TunneldKeychain::deleteItems(ItemQuery q) {
    try {
        const Json params = Json{{"service", toStd(q.service)}, {"account", toStd(q.account)}};
        const Json r = co_await client_->request(QStringLiteral("keychain.delete"), params);
        co_return r.value("status", kErrSecInternalComponent);
    } catch (...) {
        co_return kErrSecNotAvailable;
    }
}

QCoro::Task<qint32> TunneldKeychain::addItem(ItemQuery q, QByteArray secret) {
    try {
        const Json params = Json{{"service", toStd(q.service)}, {"account", toStd(q.account)}, {"secret", secret.toStdString()}};
        const Json r = co_await client_->request(QStringLiteral("keychain.add"), params);
        co_return r.value("status", kErrSecInternalComponent);
    } catch (...) {
        co_return kErrSecNotAvailable;
    }
}

QCoro::Task<CopyResult> TunneldKeychain::copyPersistentReference(ItemQuery q) {
    try {
        const Json params = Json{{"service", toStd(q.service)}, {"account", toStd(q.account)}};
        const Json r = co_await client_->request(QStringLiteral("keychain.copy_ref"), params);
        CopyResult out;
        out.status = r.value("status", kErrSecInternalComponent);
        // The reference is set only when the reply holds one as a string, so callers have to check
        // it as well as the status.
        if (r.contains("ref") && r["ref"].is_string()) out.persistentReference = QByteArray::fromStdString(r["ref"].get<std::string>());
        co_return out;
    } catch (...) {
        co_return CopyResult{kErrSecNotAvailable, std::nullopt};
    }
}

}  // namespace tovar::sec

namespace tovar::fnd {

namespace {
// Reads its file once, when built, and serves values from memory. setValue changes memory only;
// synchronize writes all values back, so changes another process made to the file since then are
// not seen and get overwritten.
class JsonFileSuite : public DefaultsSuite {
public:
    explicit JsonFileSuite(QString path) : path_(std::move(path)) {
        QFile f(path_);
        if (f.open(QIODevice::ReadOnly)) {
            Json j = parseJson(f.readAll());
            // A file that is missing, unreadable or not a JSON object leaves the suite empty
            // instead of failing.
            if (j.is_object()) values_ = std::move(j);
        }
    }
    Json value(const QString& key) const override {
        auto it = values_.find(toStd(key));
        return it == values_.end() ? Json() : *it;
    }
    void setValue(const QString& key, Json v) override { values_[toStd(key)] = std::move(v); }
    bool synchronize() override {
        // QSaveFile writes to a temporary file and replaces the real one on commit, so a failed
        // write leaves the old contents in place and makes commit return false.
        QSaveFile f(path_);
        if (!f.open(QIODevice::WriteOnly)) return false;
        // Set before the contents are written, so the values are at no time readable by other
        // users.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        f.write(QByteArray::fromStdString(dumpJson(values_)));
        return f.commit();
    }

private:
    QString path_;
    Json values_ = Json::object();
};
}  // namespace

// An empty directory selects the "miranto" folder in the user's configuration location; any other
// is used as given.
LocalFoundation::LocalFoundation(QString directory) : dir_(std::move(directory)) {
    if (dir_.isEmpty())
        dir_ = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/miranto");
}

std::shared_ptr<DefaultsSuite> LocalFoundation::defaultsSuite(const QString& name) {
    // The name becomes part of a file name, so it may hold no slash and must start with a letter
    // or digit: "group.app" passes, "../app" does not. The length is 1 to 128 characters.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$"));
    if (!safe.match(name).hasMatch()) return nullptr;
    // One suite per name is kept open and shared, so all its users see the same values in memory.
    // If the directory cannot be made, the entry stays null and the next call tries again.
    auto& s = open_[name];
    if (s) return s;
    if (!QDir().mkpath(dir_)) return nullptr;
    QFile::setPermissions(dir_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    s = std::make_shared<JsonFileSuite>(dir_ + QLatin1Char('/') + name + QStringLiteral(".defaults.json"));
    return s;
}

// Answers from the build settings for a fixed set of keys; any other key gives null.
Json LocalFoundation::infoValue(const QString& key) const {
    if (key == QLatin1String("TunnelBundleIdentifier")) return settings::kTunnelBundleId;
    if (key == QLatin1String("AppGroupIdentifier")) return settings::kAppGroupId;
    if (key == QLatin1String("CFBundleDisplayName") || key == QLatin1String("CFBundleName")) return "MIRANTO";
    if (key == QLatin1String("CFBundleShortVersionString")) return settings::kVersion;
    return Json();
}

std::optional<QString> LocalFoundation::bundleIdentifier() const { return QString::fromUtf8(settings::kBundleId); }

}  // namespace tovar::fnd
