/*
 * Keeps the app's settings, session and server lists in a preference store, under keys that carry
 * the brand's segment. Getters read the store directly and turn missing or unreadable values into
 * a default, an empty list or no value, so callers need no error path for them. Setters return a
 * task that must be awaited to learn of a failed write. Lists and configs are stored as JSON text
 * and go through storedDocument on the way back. Only the device id is also held in a member,
 * filled by ensureDeviceId. clearSession removes the session keys and the server cache together.
 */
#include "data/local/app_storage.h"

#include "brand/brands.h"
#include "core/ids.h"

#include <QRegularExpression>

#include <algorithm>
#include <exception>

namespace tovar {

namespace {
const QString kAll = QStringLiteral("all");

// A stored row from an older or foreign writer must not take the list down with it.
std::optional<VpnServer> serverFrom(const Json& m) {
    try {
        return VpnServer::fromJson(m);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<QDateTime> parseIsoDateTime(const QString& text) {
    // Writers elsewhere may add microseconds; Qt reads at most milliseconds.
    static const QRegularExpression kFraction(QStringLiteral(R"(^(.*T\d\d:\d\d:\d\d\.\d{3})\d+(.*)$)"));
    QString t = text.trimmed();
    // Keeps three fraction digits and whatever follows the rest: a text ending in
    // "T10:20:30.123456Z" becomes one ending in "T10:20:30.123Z". With exactly three digits the
    // pattern does not match and the text passes unchanged.
    const auto m = kFraction.match(t);
    if (m.hasMatch()) t = m.captured(1) + m.captured(2);
    // Text with no zone is read as local time, which fits what isoLocalText writes.
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid()) return std::nullopt;
    return dt;
}
}  // namespace

// Only the storage segment is taken from the brand, so the object does not depend on the brand's
// lifetime.
AppStorage::AppStorage(PreferenceStorePtr store, const BrandConfig& brand, std::shared_ptr<Clock> clock)
    : store_(std::move(store)), segment_(brand.storageSegment), clock_(std::move(clock)) {}

// The shared pointers are taken by value so that they live in the coroutine while it is suspended
// on the opener.
QCoro::Task<std::shared_ptr<AppStorage>> AppStorage::open(std::shared_ptr<PreferenceStoreOpener> opener,
                                                         std::shared_ptr<Clock> clock) {
    PreferenceStorePtr store = co_await opener->open();
    co_return std::make_shared<AppStorage>(std::move(store), kestoBrand(), std::move(clock));
}

// Stored values are found by this exact text, so a change to the format leaves all earlier
// settings unread.
QString AppStorage::key(const QString& name) const { return QStringLiteral("tovar.") + segment_ + u'.' + name; }
// Does not follow the key() format: there is no "tovar." prefix, and the segment comes last.
QString AppStorage::deviceIdKey() const { return QStringLiteral("device_id_v1_") + segment_; }

QString AppStorage::isoLocalText(const QDateTime& t) {
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Treats a stored empty string like a missing key, so textOr falls back in both cases.
std::optional<QString> AppStorage::nonEmptyText(const QString& name) const {
    auto v = store_->getString(key(name));
    if (!v || v->isEmpty()) return std::nullopt;
    return v;
}

QString AppStorage::textOr(const QString& name, const QString& fallback) const {
    return nonEmptyText(name).value_or(fallback);
}

// Keeps empty text out of the store: no value and an empty string both delete the key. The
// parameters are values, not references, because the callers' locals are gone while the task may
// still be suspended.
QCoro::Task<> AppStorage::writeOrRemove(QString name, std::optional<QString> v) {
    if (!v || v->isEmpty())
        co_await store_->remove(key(name));
    else
        co_await store_->setString(key(name), *v);
}

std::optional<Json> AppStorage::storedDocument(const QString& name) const {
    const auto text = nonEmptyText(name);
    if (!text) return std::nullopt;
    Json doc = parseJson(*text);
    // Text that is not valid JSON counts as not stored. The type of the document is not checked
    // here, so callers test for an array or object themselves.
    if (doc.is_discarded()) return std::nullopt;
    return doc;
}

// ---- device id

QCoro::Task<QString> AppStorage::ensureDeviceId() {
    // After the first success the member answers and the store is not asked again.
    if (!deviceId_.isEmpty()) co_return QString(deviceId_);
    QString id = store_->getString(deviceIdKey()).value_or(QString()).trimmed();
    // The text was trimmed first, so a stored id made only of spaces is replaced too.
    if (id.isEmpty()) {
        id = newUuidV4();
        // Stored before the member is set: if the write throws, deviceId_ stays empty and the next
        // call starts over.
        co_await store_->setString(deviceIdKey(), id);
    }
    if (deviceId_.isEmpty()) deviceId_ = id;
    QString result = deviceId_;  // co_return of a member would move out of it
    co_return result;
}

// ---- session

std::optional<QString> AppStorage::accessToken() const { return nonEmptyText(QStringLiteral("access_token")); }
QCoro::Task<> AppStorage::setAccessToken(std::optional<QString> token) {
    return writeOrRemove(QStringLiteral("access_token"), std::move(token));
}

std::optional<QDateTime> AppStorage::tokenExpiresAt() const {
    const auto text = nonEmptyText(QStringLiteral("token_expires_at"));
    if (!text) return std::nullopt;
    // A damaged date looks the same to the caller as no date.
    return parseIsoDateTime(*text);
}
QCoro::Task<> AppStorage::setTokenExpiresAt(std::optional<QDateTime> at) {
    std::optional<QString> text;
    // An invalid date leaves the text unset, so writeOrRemove deletes the key instead of storing
    // something unreadable.
    if (at && at->isValid()) text = isoLocalText(*at);
    return writeOrRemove(QStringLiteral("token_expires_at"), std::move(text));
}

std::optional<QString> AppStorage::username() const { return nonEmptyText(QStringLiteral("username")); }
QCoro::Task<> AppStorage::setUsername(QString name) {
    // A name of only spaces becomes empty after trimming and so removes the key.
    return writeOrRemove(QStringLiteral("username"), name.trimmed());
}

// Plain text handed back as stored, unlike tokenExpiresAt, which is parsed into a date.
std::optional<QString> AppStorage::expiresAt() const { return nonEmptyText(QStringLiteral("expires_at")); }
QCoro::Task<> AppStorage::setExpiresAt(std::optional<QString> text) {
    return writeOrRemove(QStringLiteral("expires_at"), std::move(text));
}

// ---- catalogue

std::optional<QString> AppStorage::selectedServerId() const {
    // Reads the raw value because the id may be stored as a number as well as text: 42 gives "42".
    // Other types leave the id empty and count as no selection.
    const auto v = store_->value(key(QStringLiteral("selected_server_id")));
    if (!v) return std::nullopt;
    QString id;
    if (v->is_string())
        id = fromStd(v->get<std::string>());
    else if (v->is_number_unsigned())
        id = QString::number(v->get<quint64>());
    else if (v->is_number_integer())
        id = QString::number(v->get<qint64>());
    if (id.isEmpty()) return std::nullopt;
    return id;
}
QCoro::Task<> AppStorage::setSelectedServerId(QString id) {
    return writeOrRemove(QStringLiteral("selected_server_id"), std::move(id));
}

QList<VpnServer> AppStorage::cachedServers() const {
    QList<VpnServer> out;
    const auto doc = storedDocument(QStringLiteral("servers_cache"));
    if (!doc || !doc->is_array()) return out;
    for (const auto& e : *doc) {
        if (!e.is_object()) continue;
        auto row = serverFrom(e);
        // Rows that are not objects, fail to parse or have a blank id are skipped one by one; the
        // rest of the list is kept.
        if (row && !row->id.trimmed().isEmpty()) out << *row;
    }
    return out;
}

QCoro::Task<> AppStorage::setCachedServers(QList<VpnServer> rows) {
    if (rows.isEmpty()) co_return;
    Json arr = Json::array();
    // Only the list form is stored, so addresses and credentials do not reach the cache.
    for (const auto& r : rows) arr.push_back(r.toListJson());
    co_await store_->setString(key(QStringLiteral("servers_cache")), fromStd(dumpJson(arr)));
    // Written after the rows, so if storing them throws, the old time stays with the old cache.
    co_await store_->setString(key(QStringLiteral("servers_cached_at")), isoLocalText(clock_->now()));
}

QCoro::Task<> AppStorage::clearCachedServers() {
    co_await store_->remove(key(QStringLiteral("servers_cache")));
    co_await store_->remove(key(QStringLiteral("servers_cached_at")));
}

QList<VpnServer> AppStorage::customServers() const {
    QList<VpnServer> out;
    const auto doc = storedDocument(QStringLiteral("custom_servers"));
    if (!doc || !doc->is_array()) return out;
    for (const auto& e : *doc) {
        // Unlike cachedServers, no entry is dropped: one that is not an object or fails to parse
        // becomes a default row, so row n still matches entry n of the stored array.
        VpnServer row = serverFrom(e.is_object() ? e : Json::object()).value_or(VpnServer{});
        // Catalogue values mean nothing for a custom row, so whatever the entry held is reset.
        // With no latency and a load of 0, health() reports comfortable.
        row.region.clear();
        row.status = QStringLiteral("available");
        row.activeCount = 0;
        row.hostActiveCount = 0;
        row.sort = 0;
        row.maxUsers.reset();
        row.latencyMs.reset();
        row.isCustom = true;
        out << row;
    }
    return out;
}

QSet<QString> AppStorage::favoriteServerIds() const {
    QSet<QString> out;
    // Blank ids are dropped, but the others are kept exactly as stored, without trimming.
    for (const auto& id : store_->getStringList(key(QStringLiteral("favorite_servers"))).value_or(QStringList()))
        if (!id.trimmed().isEmpty()) out.insert(id);
    return out;
}

QCoro::Task<> AppStorage::setFavoriteServerIds(QSet<QString> ids) {
    // Sorted so that the same set always gives the same file.
    QStringList list(ids.begin(), ids.end());
    std::sort(list.begin(), list.end());
    return store_->setStringList(key(QStringLiteral("favorite_servers")), std::move(list));
}

// ---- list and dial choices

QString AppStorage::serverTab() const { return textOr(QStringLiteral("server_tab"), kAll); }
QCoro::Task<> AppStorage::setServerTab(QString v) { return store_->setString(key(QStringLiteral("server_tab")), std::move(v)); }
QString AppStorage::regionFilter() const { return textOr(QStringLiteral("region_filter"), kAll); }
QCoro::Task<> AppStorage::setRegionFilter(QString v) {
    return store_->setString(key(QStringLiteral("region_filter")), std::move(v));
}
QString AppStorage::serverSort() const { return textOr(QStringLiteral("server_sort"), QStringLiteral("basic")); }
QCoro::Task<> AppStorage::setServerSort(QString v) { return store_->setString(key(QStringLiteral("server_sort")), std::move(v)); }
QString AppStorage::assignMode() const { return textOr(QStringLiteral("assign_mode"), QStringLiteral("fixed")); }
QCoro::Task<> AppStorage::setAssignMode(QString v) { return store_->setString(key(QStringLiteral("assign_mode")), std::move(v)); }

QString AppStorage::prxMode() const {
    // A non-empty new value wins, so once setPrxMode has stored one, the older key no longer
    // matters.
    if (auto v = nonEmptyText(QStringLiteral("prx_mode"))) return *v;
    // Older builds kept only a transport choice; "tcp" there still means TCP only.
    const auto legacy = store_->getString(key(QStringLiteral("connection_mode")));
    // A missing old value compares unequal to "tcp" and gives "auto", as does any other text.
    return legacy == QStringLiteral("tcp") ? QStringLiteral("tcp") : QStringLiteral("auto");
}
QCoro::Task<> AppStorage::setPrxMode(QString v) { return store_->setString(key(QStringLiteral("prx_mode")), std::move(v)); }

QString AppStorage::themeMode() const { return textOr(QStringLiteral("theme_mode"), QStringLiteral("dark")); }
QCoro::Task<> AppStorage::setThemeMode(QString v) { return store_->setString(key(QStringLiteral("theme_mode")), std::move(v)); }

bool AppStorage::autoSwitchServer() const {
    return store_->getBool(key(QStringLiteral("auto_switch_server"))).value_or(false);
}
QCoro::Task<> AppStorage::setAutoSwitchServer(bool v) {
    return store_->setBool(key(QStringLiteral("auto_switch_server")), v);
}
bool AppStorage::notificationsEnabled() const {
    // The one switch here that is on when nothing is stored; the other flags read as false.
    return store_->getBool(key(QStringLiteral("notifications_enabled"))).value_or(true);
}
QCoro::Task<> AppStorage::setNotificationsEnabled(bool v) {
    return store_->setBool(key(QStringLiteral("notifications_enabled")), v);
}
bool AppStorage::launchAtLogin() const { return store_->getBool(key(QStringLiteral("launch_at_login"))).value_or(false); }
QCoro::Task<> AppStorage::setLaunchAtLogin(bool v) { return store_->setBool(key(QStringLiteral("launch_at_login")), v); }
bool AppStorage::blockWhenDown() const {
    return store_->getBool(key(QStringLiteral("block_when_vpn_down"))).value_or(false);
}
QCoro::Task<> AppStorage::setBlockWhenDown(bool v) { return store_->setBool(key(QStringLiteral("block_when_vpn_down")), v); }
bool AppStorage::keepAwake() const { return store_->getBool(key(QStringLiteral("keep_awake"))).value_or(false); }
QCoro::Task<> AppStorage::setKeepAwake(bool v) { return store_->setBool(key(QStringLiteral("keep_awake")), v); }
bool AppStorage::autoConnect() const { return store_->getBool(key(QStringLiteral("auto_connect"))).value_or(false); }
bool AppStorage::splitSeeded() const { return store_->getBool(key(QStringLiteral("split_seeded"))).value_or(false); }
// A one-way mark: nothing in this class sets it back to false, and clearSession leaves it alone.
QCoro::Task<> AppStorage::markSplitSeeded() { return store_->setBool(key(QStringLiteral("split_seeded")), true); }

// ---- split tunnel and bypass lists

SplitTunnelConfig AppStorage::splitTunnel() const {
    const auto doc = storedDocument(QStringLiteral("split_tunnel"));
    if (!doc || !doc->is_object()) return SplitTunnelConfig{};
    // Valid JSON may still have content that fromJson rejects by throwing; the default config is
    // used then, as for a missing document.
    try {
        return SplitTunnelConfig::fromJson(*doc);
    } catch (const std::exception&) {
        return SplitTunnelConfig{};
    }
}
QCoro::Task<> AppStorage::setSplitTunnel(SplitTunnelConfig config) {
    // Stored as JSON text in a string value, which is the form storedDocument expects.
    return store_->setString(key(QStringLiteral("split_tunnel")), fromStd(dumpJson(config.toJson())));
}

QStringList AppStorage::bypassDomains() const {
    return store_->getStringList(key(QStringLiteral("bypass_domains"))).value_or(QStringList());
}
QCoro::Task<> AppStorage::setBypassDomains(QStringList domains) {
    return store_->setStringList(key(QStringLiteral("bypass_domains")), std::move(domains));
}
QCoro::Task<> AppStorage::setBypassPackages(QStringList packages) {
    return store_->setStringList(key(QStringLiteral("bypass_packages")), std::move(packages));
}

// ---- update prompt memory

QString AppStorage::updatePromptedAt() const {
    // Empty means nothing is stored or an empty text was; this getter does not tell the two apart.
    return store_->getString(key(QStringLiteral("update_prompted_at"))).value_or(QString());
}
QCoro::Task<> AppStorage::setUpdatePromptedAt(QString v) {
    return store_->setString(key(QStringLiteral("update_prompted_at")), std::move(v));
}
QString AppStorage::updatePromptedVersion() const {
    return store_->getString(key(QStringLiteral("update_prompted_version"))).value_or(QString());
}
QCoro::Task<> AppStorage::setUpdatePromptedVersion(QString v) {
    return store_->setString(key(QStringLiteral("update_prompted_version")), std::move(v));
}

QCoro::Task<> AppStorage::clearSession() {
    // The steps run in order and a remove that throws ends the task, leaving the later keys in
    // place. The access token therefore goes first.
    co_await store_->remove(key(QStringLiteral("access_token")));
    co_await store_->remove(key(QStringLiteral("expires_at")));
    co_await store_->remove(key(QStringLiteral("token_expires_at")));
    co_await store_->remove(key(QStringLiteral("selected_server_id")));
    co_await clearCachedServers();
}

}  // namespace tovar
