#pragma once

#include "brand/brand_config.h"
#include "core/clock.h"
#include "data/api/models/vpn_server.h"
#include "domain/split_tunnel/split_tunnel_config.h"
#include "platform/preference_store.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tovar {

// Everything that survives a restart, over the platform preference store.
// Getters answer from the store's memory; setters complete when the store
// accepted the write, and its errors reach the caller.
class AppStorage {
public:
    AppStorage(PreferenceStorePtr store, const BrandConfig& brand, std::shared_ptr<Clock> clock);

    static QCoro::Task<std::shared_ptr<AppStorage>> open(std::shared_ptr<PreferenceStoreOpener> opener,
                                                         std::shared_ptr<Clock> clock);

    // "tovar.<segment>.<name>"
    QString key(const QString& name) const;
    QString deviceIdKey() const;

    // Never empty; created and written on first use, then fixed for good.
    QCoro::Task<QString> ensureDeviceId();

    std::optional<QString> accessToken() const;
    QCoro::Task<> setAccessToken(std::optional<QString> token);
    std::optional<QDateTime> tokenExpiresAt() const;
    QCoro::Task<> setTokenExpiresAt(std::optional<QDateTime> at);
    std::optional<QString> username() const;
    QCoro::Task<> setUsername(QString name);
    std::optional<QString> expiresAt() const;
    QCoro::Task<> setExpiresAt(std::optional<QString> text);

    std::optional<QString> selectedServerId() const;
    QCoro::Task<> setSelectedServerId(QString id);

    QList<VpnServer> cachedServers() const;
    // An empty list writes nothing: the previous cache stays.
    QCoro::Task<> setCachedServers(QList<VpnServer> rows);
    QCoro::Task<> clearCachedServers();
    QList<VpnServer> customServers() const;

    QSet<QString> favoriteServerIds() const;
    QCoro::Task<> setFavoriteServerIds(QSet<QString> ids);

    QString serverTab() const;
    QCoro::Task<> setServerTab(QString v);
    QString regionFilter() const;
    QCoro::Task<> setRegionFilter(QString v);
    QString serverSort() const;
    QCoro::Task<> setServerSort(QString v);
    QString assignMode() const;
    QCoro::Task<> setAssignMode(QString v);
    QString prxMode() const;
    QCoro::Task<> setPrxMode(QString v);
    QString themeMode() const;
    QCoro::Task<> setThemeMode(QString v);

    bool autoSwitchServer() const;
    QCoro::Task<> setAutoSwitchServer(bool v);
    bool blockWhenDown() const;
    QCoro::Task<> setBlockWhenDown(bool v);
    bool keepAwake() const;
    QCoro::Task<> setKeepAwake(bool v);
    bool autoConnect() const;
    // Desktop notices: on unless turned off. Start at login: off unless turned on.
    bool notificationsEnabled() const;
    QCoro::Task<> setNotificationsEnabled(bool v);
    bool launchAtLogin() const;
    QCoro::Task<> setLaunchAtLogin(bool v);
    bool splitSeeded() const;
    QCoro::Task<> markSplitSeeded();

    SplitTunnelConfig splitTunnel() const;
    QCoro::Task<> setSplitTunnel(SplitTunnelConfig config);

    QStringList bypassDomains() const;
    QCoro::Task<> setBypassDomains(QStringList domains);
    QCoro::Task<> setBypassPackages(QStringList packages);

    QString updatePromptedAt() const;
    QCoro::Task<> setUpdatePromptedAt(QString v);
    QString updatePromptedVersion() const;
    QCoro::Task<> setUpdatePromptedVersion(QString v);

    // Token, expiries, selection and the server cache; the device id, the user
    // name and every choice stay.
    QCoro::Task<> clearSession();

    // Local date-time as stored: milliseconds, no zone.
    static QString isoLocalText(const QDateTime& t);

private:
    std::optional<QString> nonEmptyText(const QString& name) const;
    QString textOr(const QString& name, const QString& fallback) const;
    QCoro::Task<> writeOrRemove(QString name, std::optional<QString> v);
    std::optional<Json> storedDocument(const QString& name) const;

    PreferenceStorePtr store_;
    QString segment_;
    std::shared_ptr<Clock> clock_;
    QString deviceId_;
};

}  // namespace tovar
