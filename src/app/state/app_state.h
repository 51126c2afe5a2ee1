#pragma once

#include "brand/brand_config.h"
#include "core/clock.h"
#include "data/api/models/account_info.h"
#include "data/api/models/auth_session.h"
#include "data/api/models/config_models.h"
#include "data/api/models/session_info.h"
#include "data/api/models/vpn_server.h"
#include "domain/engine/tunnel_status.h"
#include "domain/servers/server_options.h"
#include "domain/split_tunnel/app_catalog.h"
#include "domain/split_tunnel/split_tunnel_config.h"
#include "platform/plugin_registry.h"
#include "state/catalogue_index.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QQmlEngine>
#include <QSet>

#include <chrono>
#include <exception>
#include <map>
#include <set>
#include <memory>
#include <optional>

namespace tovar {

class ApiClient;
class AppStorage;
class CredentialVault;
class LatencyProbe;
class TunnelSideProbe;
class PlatformTunnelProbe;
class TunnelResolverProbe;
class TunnelEngine;
class ApiException;
class MethodChannel;
class ConnectionView;
class ServerListView;
class AccountView;
class SettingsView;
class KestoPassView;
class SupportView;
class UpdatesView;

// The one application controller. Screens call its operations and read its
// fields through one view per concern (state_views.h); every visible change
// ends with one changed() notification, which the views turn into theirs.
class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_MOC_INCLUDE("state/state_views.h")
    Q_PROPERTY(tovar::ConnectionView* connection READ connectionView CONSTANT)
    Q_PROPERTY(tovar::ServerListView* serverList READ serverListView CONSTANT)
    Q_PROPERTY(tovar::AccountView* account READ accountView CONSTANT)
    Q_PROPERTY(tovar::SettingsView* settings READ settingsView CONSTANT)
    Q_PROPERTY(tovar::KestoPassView* kestoPass READ kestoPassView CONSTANT)
    Q_PROPERTY(tovar::SupportView* support READ supportView CONSTANT)
    Q_PROPERTY(tovar::UpdatesView* updates READ updatesView CONSTANT)

public:
    // What the controller reaches besides the three long-lived collaborators.
    struct Platform {
        std::shared_ptr<Clock> clock;
        std::shared_ptr<SecureStore> secureStore;
        std::shared_ptr<PreferenceStoreOpener> preferences;
        std::shared_ptr<DeviceInfo> deviceInfo;
        std::shared_ptr<PackageInfo> packageInfo;
        BinaryMessenger* messenger = nullptr;
        std::shared_ptr<AppCatalog> appCatalog;      // none: the platform's catalogue
        std::shared_ptr<LatencyProbe> latencyProbe;  // none: the standard probe
        std::shared_ptr<Resolver> resolver;
        std::function<QNetworkAccessManager*()> networkFactory;
        std::shared_ptr<SystemEvents> systemEvents;  // none: nothing is watched
        std::shared_ptr<TunnelResolverProbe> resolverProbe;  // none: the standard probe (port 53)
        static Platform from(const PluginRegistry& r);
    };
    // What the app check masks: values that are no words anywhere, passwords only standing alone.
    struct KnownSecrets {
        QStringList anywhere;
        QStringList whole;
    };

    AppState(std::shared_ptr<ApiClient> api, std::shared_ptr<TunnelEngine> engine,
             std::shared_ptr<AppStorage> storage, Platform platform, QObject* parent = nullptr);
    ~AppState() override;

    // What QML binds to, one object per concern, made on first use.
    ConnectionView* connectionView();
    ServerListView* serverListView();
    AccountView* accountView();
    SettingsView* settingsView();
    KestoPassView* kestoPassView();
    SupportView* supportView();
    UpdatesView* updatesView();

    // The instance QML sees; set by the start-up code before any view loads.
    static void setInstance(AppState* s);
    static AppState* instance();
    static AppState* create(QQmlEngine*, QJSEngine*);

    // ---- boot (the bootstrap and its failure path)
    QCoro::Task<> bootstrap();
    QCoro::Task<> retryBootstrap();
    void reportBootFailure(const QString& typeName, const QString& text);
    QCoro::Task<> noteStartup(QString text);
    QCoro::Task<> refreshSystemFlags();
    QCoro::Task<> loadBypassLists();
    QCoro::Task<> loadSupport();
    QCoro::Task<> loadAccount();

    // ---- sign-in and token renewal
    // None on success, else the text to show.
    QCoro::Task<std::optional<QString>> login(QString user, QString password);
    QCoro::Task<> logout();
    CredentialVault& vault();

    // ---- catalogue
    QCoro::Task<> refreshServers();
    QCoro::Task<> measureLatencies();
    QList<VpnServer> visible() const;
    // Changes whenever visible() is computed again (not when a row only gains connection details).
    quint64 visibleRevision() const;
    QCoro::Task<> selectServer(VpnServer row);
    QCoro::Task<> setServerTab(ServerTab tab);
    QCoro::Task<> setRegionFilter(RegionFilter filter);
    QCoro::Task<> setServerSort(ServerSort sort);
    void toggleFavoritesOnly();
    bool isFavorite(const QString& id) const;
    QCoro::Task<> toggleFavorite(QString id);

    // ---- split tunnel
    QCoro::Task<> loadApps();
    QString kestoPassSummary() const;
    QCoro::Task<> setModeSelection(SplitTunnelMode mode, QStringList packages);
    // The same with the desktop processes of that selection.
    QCoro::Task<> setModeSelection(SplitTunnelMode mode, QStringList packages, QStringList processes);

    // ---- connection
    QCoro::Task<> toggleConnection();
    QCoro::Task<> connect();
    QCoro::Task<> cancelConnect();
    QCoro::Task<> disconnect(bool announce = true);
    QCoro::Task<> connectTo(VpnServer server);
    QCoro::Task<> setAssignMode(ServerAssignMode mode);
    QCoro::Task<> setAutoSwitchServer(bool on);
    // The server connect dials; in automatic mode it may pick (and remember) one.
    std::optional<VpnServer> dialTarget();
    QList<VpnServer> dialOrder(const VpnServer& target) const;
    static QString dialStageLabel(ServerProtocol protocol, const QString& name);

    // ---- account and devices
    QString username() const;
    std::optional<QString> expiresAt() const;
    bool hasExpiry() const;
    QString expiryLabel() const;
    QString deviceUsageLabel() const;
    QString accountSummary() const;
    QString autoLoginLabel() const;
    // The failure text (also set as the notice), or none when the list came.
    QCoro::Task<std::optional<QString>> loadActiveDevices();
    QCoro::Task<std::optional<QString>> forceDisconnectDevice(SessionInfo s);
    bool isThisDevice(const SessionInfo& s) const;

    // ---- home screen labels
    std::optional<qint64> remainingDays() const;
    QString remainingShortLabel() const;
    QString connectionLabel() const;
    QString headerSubtitle() const;

    // ---- fields (read by screens and tests)
    const BrandConfig& brand() const { return brand_; }
    bool booting() const { return booting_; }
    const std::optional<QString>& bootError() const { return bootError_; }
    QString bootErrorText() const { return bootError_.value_or(QString()); }
    QString appVersion() const { return appVersion_; }
    const std::optional<QString>& deviceId() const { return deviceId_; }
    const std::optional<QString>& deviceName() const { return deviceName_; }

    bool signedIn() const { return signedIn_; }
    const std::optional<AuthSession>& session() const { return session_; }
    const std::optional<QString>& signedInUser() const { return signedInUser_; }
    const std::optional<AccountInfo>& account() const { return account_; }
    // Until the vault is first read, a signed-in start assumes the login
    // saved at sign-in is there; asking starts that read.
    bool hasSavedCredentials() const;
    bool loggingIn() const { return loggingIn_; }
    bool registeredAsAndroid() const { return registeredAsAndroid_; }
    bool renewalArmed() const { return renewalTimer_.isActive(); }
    const QList<SessionInfo>& activeSessions() const { return activeSessions_; }
    bool loadingSessions() const { return loadingSessions_; }

    const QList<VpnServer>& servers() const { return servers_; }
    const std::optional<VpnServer>& selectedServer() const { return selectedServer_; }
    ServerTab serverTab() const { return serverTab_; }
    RegionFilter regionFilter() const { return regionFilter_; }
    ServerSort serverSort() const { return serverSort_; }
    ServerAssignMode assignMode() const { return assignMode_; }
    PrxMode prxMode() const { return prxMode_; }
    const QSet<QString>& favoriteIds() const { return favoriteIds_; }
    bool favoritesOnly() const { return favoritesOnly_; }
    bool autoSwitchServer() const { return autoSwitchServer_; }
    bool refreshingServers() const { return refreshingServers_; }
    // A latency run is under way; one has ended since the start.
    bool measuringLatencies() const { return latencyRuns_ > 0; }
    bool latenciesMeasured() const { return latenciesMeasured_; }

    const TunnelStatus& status() const { return status_; }
    QString phaseName() const;
    std::chrono::milliseconds connectedFor() const { return connectedFor_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    QString lastErrorText() const { return lastError_.value_or(QString()); }
    const std::optional<QString>& notice() const { return notice_; }
    QString noticeText() const { return notice_.value_or(QString()); }
    const std::optional<QString>& registeredSessionId() const { return registeredSessionId_; }
    bool tickerRunning() const { return tickerTimer_.isActive(); }
    bool watchdogArmed() const { return connectWatchdog_.isActive(); }
    bool heartbeatRunning() const { return heartbeatTimer_.isActive(); }
    bool connectInFlight() const { return connectInFlight_; }
    qint64 connectEpoch() const { return connectEpoch_; }
    std::chrono::seconds heartbeatInterval() const { return heartbeatInterval_; }
    qint64 rxBytes() const { return rxBytes_; }
    qint64 txBytes() const { return txBytes_; }

    const SplitTunnelConfig& splitTunnel() const { return splitTunnel_; }
    const std::optional<BypassLists>& bypassLists() const { return bypassLists_; }
    const QList<SplitTunnelApp>& installedApps() const { return installedApps_; }
    bool loadingApps() const { return loadingApps_; }
    bool splitChangedSinceConnect() const { return splitChangedSinceConnect_; }

    const std::optional<SupportInfo>& support() const { return support_; }
    QString themeMode() const { return themeMode_; }

    // Test hooks: put a field as the service would have left it.
    void setAccountForTest(std::optional<AccountInfo> a) { account_ = std::move(a); }
    void setActiveSessionsForTest(QList<SessionInfo> s) { activeSessions_ = std::move(s); }
    void setSelectedServerForTest(std::optional<VpnServer> s) { selectedServer_ = std::move(s); }

    // Test access to the collaborators.
    ApiClient& api() const { return *api_; }
    AppStorage& storage() const { return *storage_; }
    TunnelEngine& engine() const { return *engine_; }
    Clock& clock() const { return *clock_; }

    // ---- screen views and entry points (app_state_qml.cpp)
    // "splash", "bootError", "shell" or "login": what the root page shows.
    QString rootPage() const;
    static QString rootPageFor(bool booting, bool hasBootError, bool signedIn);
    // The first of error, notice and tunnel message that has text, else the hint while idle (nothing
    // while up or on the way). A stage text that starts with `serverName` (which the server bar above
    // already shows) loses it; an error stays whole.
    static QString statusLineFor(const std::optional<QString>& lastError, const std::optional<QString>& notice,
                                 const std::optional<QString>& message, const QString& serverName = {},
                                 TunnelPhase phase = TunnelPhase::idle);
    static QString deviceFooterFor(const std::optional<QString>& deviceId, const QString& appVersion);
    QString assignModeName() const;
    QString serverTabName() const;
    QString regionFilterName() const;
    QString serverSortName() const;
    QString regionChipLabel() const;
    QString sortChipLabel() const;
    // One entry per member: name, label, current.
    QVariantList regionOptions() const;
    QVariantList sortOptions() const;
    // The visible rows, kept in step with changed().
    QObject* serverModel();
    int visibleCount() const;
    QString visibleCountLabel() const;
    QString serverListPlaceholder() const;
    QString dialTargetLabel();
    QString statusLine() const;
    bool statusLineIsError() const;
    bool statusVerified() const { return status_.verified; }
    QString elapsedText() const;
    QString deviceFooter() const;
    QString supportTitle() const;
    QString supportBody() const;
    QString supportEmail() const;

    Q_INVOKABLE void toggleConnectionAsync();
    Q_INVOKABLE void setAssignModeByName(const QString& name);
    Q_INVOKABLE void selectServerById(const QString& id);
    Q_INVOKABLE void connectToId(const QString& id);
    Q_INVOKABLE bool isFavoriteId(const QString& id) const { return isFavorite(id); }
    // Answers with savedPasswordLoaded when the vault holds a password.
    Q_INVOKABLE void loadSavedPasswordAsync();
    Q_SIGNAL void savedPasswordLoaded(const QString& password);

    // ---- diagnostics
    // The app check: replaces diagnostics() when the whole pass is done.
    QCoro::Task<> runDiagnostics();
    // The plain-text record for support; never carries a token, password, key or node id.
    QString diagnosticsReport() const;
    QList<struct DiagnosticEntry> diagnostics() const;
    bool diagnosing() const { return diagnosing_; }
    QString startupJournal() const { return startupJournal_; }
    // Whether the tunnel core can be asked directly: only an up tunnel with its core attached.
    static bool coreProbeAvailable(bool up, bool coreAttached, const QString& engine);
    Q_INVOKABLE void runDiagnosticsAsync();
    Q_INVOKABLE QString diagnosticsReportText() const { return diagnosticsReport(); }

    // ---- updates
    QCoro::Task<> checkForUpdate();
    QCoro::Task<bool> shouldPromptFor(struct UpdateInfo info);
    QCoro::Task<> markUpdatePrompted(UpdateInfo info);
    std::optional<struct UpdateCheckResult> updateResult() const;
    bool checkingUpdate() const { return checkingUpdate_; }
    bool startupUpdatePrompted() const { return startupUpdatePrompted_; }
    void setStartupUpdatePrompted(bool on) { startupUpdatePrompted_ = on; }
    bool updateAvailable() const;
    // An update is available and the last check has its information (what the dialog needs).
    bool updateOffered() const;
    std::optional<QString> updateReadyVersion() const;
    QString updateReadyVersionText() const { return updateReadyVersion().value_or(QString()); }
    // appVersion ("1.0.0" when unset) without its build part.
    QString plainVersion() const;
    QString updateCheckLabel() const;
    QString updateStatusLabel() const;
    // The checker of the brand's update bases, made on first use; tests and other builds may replace it.
    class UpdateChecker& updateChecker();
    void setUpdateChecker(std::shared_ptr<UpdateChecker> checker);
    Q_INVOKABLE void checkForUpdateAsync();

    // ---- support screen (QML)
    QString supportAccountName() const;
    // The service's ids, else the brand's.
    QString kakaoId() const;
    QString kakaoCopiedMessage() const;
    QString wechatId() const;
    QString wechatCopyLabel() const;
    QString wechatCopiedMessage() const;
    QString supportFooter() const;
    QVariantList faqItems() const;
    QString diagnoseButtonLabel() const;
    QString diagnosticsPlaceholder() const;
    // The app check's rows, kept in step with changed().
    QObject* diagnosticsModel();
    QString diagnosticsCopiedMessage() const;

    // ---- 케스토패스 screen (QML)
    // The label of the stored mode.
    QString kestoPassModeLabel() const;
    static QString kestoPassDomainLabelFor(const QStringList& bypassDomains);
    // An icon name and a Theme colour role.
    static QString kestoPassDomainIconFor(const QStringList& bypassDomains);
    static QString kestoPassDomainToneFor(const QStringList& bypassDomains);
    QString kestoPassDomainLabel() const;
    QString kestoPassDomainIcon() const;
    QString kestoPassDomainTone() const;
    int installedAppCount() const { return int(installedApps_.size()); }
    // Starts loadApps only while the list is empty and no load runs.
    Q_INVOKABLE void loadAppsIfEmptyAsync();
    // The desktop app choice: the mode, the apps of the list and the line under it.
    QObject* kestoPassAppModel();
    QString kestoPassMode() const { return name(splitTunnel_.mode); }
    // Name and label of each mode; constant, so the segments keep their focus.
    static QVariantList kestoPassModes();
    QString kestoPassSearch() const { return kestoPassSearch_; }
    // Matching apps, the checked ones first: id, label, icon, checked.
    QVariantList kestoPassApps() const;
    // "hidden" (mode all), "loading", "empty", "noMatch" or "list".
    QString kestoPassListState() const;
    QString kestoPassListText() const;
    QString kestoPassApplyLine() const;
    int kestoPassCheckedCount() const;
    // An app counts as chosen when one of its process names is in the selection.
    static bool appChosen(const SplitTunnelApp& app, const QStringList& processes);
    static bool appMatches(const SplitTunnelApp& app, const QString& search);
    Q_INVOKABLE void setKestoPassModeByName(const QString& mode);
    Q_INVOKABLE void toggleKestoPassApp(const QString& id);
    Q_INVOKABLE void setKestoPassSearch(const QString& text);
    // A tunnel up from before a change: one press stops it and dials the same server with the new choice.
    bool kestoPassReconnectOffered() const { return status_.isUp() && splitChangedSinceConnect_; }
    QCoro::Task<> reconnectForKestoPass();
    Q_INVOKABLE void reconnectForKestoPassAsync();

    // ---- account screen and device manager (QML)
    static QString accountNameFor(const QString& username);
    static QString accountFooterFor(const QString& appVersion, const QString& brandName);
    // The row's title: its own name, else this device's name or "이 기기", else "다른 기기".
    static QString deviceNameFor(const SessionInfo& s, bool mine, const std::optional<QString>& ownName);
    // Family, time since the start and, for another device without an id, the warning.
    static QString deviceDetailFor(const SessionInfo& s, bool mine, const QDateTime& now);
    static QString deviceEmptyTitleFor(bool loading);
    QString accountName() const { return accountNameFor(username()); }
    QString accountFooter() const;
    // One map per session: the session's own fields and what its row shows.
    QVariantList deviceRows() const;
    QVariantMap deviceRowOf(const SessionInfo& s) const;
    static SessionInfo sessionOfRow(const QVariantMap& row);
    QString deviceEmptyTitle() const { return deviceEmptyTitleFor(loadingSessions_); }
    QString deviceEmptyLine() const;
    // The device manager's end of a session: this device's tunnel first, then
    // the service, then a fresh list; the text to show.
    QCoro::Task<QString> forceStopDevice(SessionInfo s);
    // Answered by deviceStopFinished, devicesReloaded and logoutFinished.
    Q_INVOKABLE void forceStopDeviceAsync(const QVariantMap& row);
    Q_INVOKABLE void reloadDevicesAsync();
    Q_INVOKABLE void logoutFromScreenAsync();
    Q_SIGNAL void deviceStopFinished(const QString& text);
    Q_SIGNAL void devicesReloaded(const QString& error);
    Q_SIGNAL void logoutFinished();

    // ---- settings screen (QML)
    // Applies from the next connect: a running tunnel is left as it is.
    QCoro::Task<> setPrxMode(PrxMode mode);
    // "system", "light" or "dark"; anything else is drawn dark.
    QCoro::Task<> setThemeMode(QString mode);
    QString autoSwitchSubtitle() const;
    QString deviceCardSubtitle() const;
    QString prxModeName() const;
    QString prxModeLabel() const;
    QString prxModeDescription() const;
    // One entry per mode, in menu order: name, label, description, current.
    QVariantList prxModeOptions() const;
    static QString themeModeLabelFor(const QString& mode);
    QString themeModeLabel() const { return themeModeLabelFor(themeMode_); }
    // The picker's rows: value, label, current (no row is current for an unknown mode).
    QVariantList themeOptions() const;
    // The running version ("1.0.0" when unknown) as shown to the user.
    QString shownVersion() const;
    QString versionSubtitle() const;
    QStringList versionDialogLines() const;
    // An update is newer than this app and the last check said where it is.
    QString updateBadgeLabel() const;
    Q_INVOKABLE void setAutoSwitchServerAsync(bool on);
    Q_INVOKABLE void setPrxModeByName(const QString& name);
    Q_INVOKABLE void setThemeModeAsync(const QString& mode);

    // ---- desktop notices and start at login (settings cards; the host acts on them)
    bool notificationsEnabled() const;
    QString notificationsSubtitle() const;
    bool launchAtLogin() const;
    QString launchAtLoginSubtitle() const;
    QCoro::Task<> setNotificationsEnabled(bool on);
    QCoro::Task<> setLaunchAtLogin(bool on);
    Q_INVOKABLE void setNotificationsEnabledAsync(bool on);
    Q_INVOKABLE void setLaunchAtLoginAsync(bool on);
    // ---- block while the VPN is down (settings card and the daemon's guard)
    bool blockWhenDown() const { return blockWhenDown_; }
    QString blockWhenDownSubtitle() const;
    // The host confirmed that everything but the tunnel is blocked.
    bool trafficBlocked() const { return trafficBlocked_; }
    // Off lifts a block in place at once; on takes hold at the next connect (or now, while connected).
    QCoro::Task<> setBlockWhenDown(bool on);
    Q_INVOKABLE void setBlockWhenDownAsync(bool on);
    // From the start of a dial until the user disconnects, signs out or quits.
    QCoro::Task<> holdTrafficBlock(bool on);
    // The service refused the session: signed out, and the block goes with it.
    QCoro::Task<> endSignIn();

private:
    bool blockWhenDown_ = false;
    bool trafficBlocked_ = false;

public:
    // ---- what the home window says of the state (app_state_window.cpp)
    // The block holds and no tunnel is up or on the way: nothing reaches the internet.
    bool internetBlocked() const;
    // The state beside the orb (the orb itself names its action).
    QString stateHeadline() const;
    QString serverSearch() const { return serverSearch_; }
    Q_INVOKABLE void setServerSearch(const QString& text);
    // The visible rows the search leaves: what the list shows and counts. The
    // dial pool stays visible(), so typing never changes what 서버 자동 picks.
    QList<VpnServer> shownServers() const;
    // Moves whenever shownServers() is computed again.
    quint64 shownRevision() const;

private:
    struct ShownCache {
        quint64 visibleRevision = ~quint64(0);
        QString search;
        QList<VpnServer> rows;
        quint64 revision = 0;
    };
    void refreshShown() const;
    QString serverSearch_;
    mutable ShownCache shown_;

public:
    // ---- surviving sleep and network changes (app_state_recovery.cpp)
    bool keepAwake() const { return keepAwake_; }
    QString keepAwakeSubtitle() const;
    // Stored, handed to the engine for the next start and to the host at once.
    QCoro::Task<> setKeepAwake(bool on);
    Q_INVOKABLE void setKeepAwakeAsync(bool on);
    // A tunnel is being checked, or dialled again, after a wake or a network change.
    bool recovering() const { return recovery_.running; }
    // How many checks wakes and changes have started, counting those that ended at once.
    qint64 recoveryChecks() const { return recovery_.run; }
    // The lost tunnel is being dialled again (or between two tries): shown as one dial until recovery ends.
    bool redialling() const { return recovery_.running && recovery_.target && !status_.isUp(); }
    // What the platform's watcher says; false when nothing is watched.
    bool networkOnline() const;
    static QString recoveryText();

private:
    void watchSystemEvents();
    void onWorldChanged();
    QCoro::Task<> recoverTunnel(qint64 run);
    QCoro::Task<bool> waitForNetwork(qint64 run);
    bool recoveryWanted(qint64 run) const;
    QCoro::Task<> tellHostKeepAwake(bool on);
    bool keepAwake_ = false;
    struct Recovery {
        qint64 run = 0;           // bumped by every event that starts a check
        bool running = false;
        qint64 connectEpoch = 0;  // what connects may have done meanwhile is compared with this
        bool sameServerOnly = false;  // the connect path's own switch to another server waits
        std::optional<VpnServer> target;  // the lost tunnel's server, which its dials go to
        bool pausing = false;             // between two of its dials
        std::optional<QString> failure;   // the last dial's error, kept out of sight while pausing
        bool eventDuringDial = false;     // a wake or change came while a dial ran: check once it ends
    } recovery_;
    // The server of the last tunnel that came up.
    std::optional<VpnServer> connectedServer_;
    // Leaves the pause between redials for the idle screen, with the last dial's error.
    void endRecoveryPause();

signals:
    void changed();
    // The answer of loginAsync: empty on success, else the text to show.
    void loginFinished(const QString& error);

public:
    // Start-and-forget forms for QML.
    Q_INVOKABLE void retryBootstrapAsync();
    Q_INVOKABLE void loginAsync(const QString& user, const QString& password);
    Q_INVOKABLE void logoutAsync();
    Q_INVOKABLE void refreshServersAsync();
    Q_INVOKABLE void toggleFavoriteAsync(const QString& id);
    Q_INVOKABLE void toggleFavoritesOnlyAsync() { toggleFavoritesOnly(); }
    Q_INVOKABLE void setServerTabByName(const QString& name);
    Q_INVOKABLE void setRegionFilterByName(const QString& name);
    Q_INVOKABLE void setServerSortByName(const QString& name);
    Q_INVOKABLE void loadActiveDevicesAsync();

    void notify();

private:
    QCoro::Task<> bootstrapInternal();
    QCoro::Task<AuthSession> loginRequest(QString deviceId, QString deviceName, QString password, QString username);
    QCoro::Task<std::optional<AuthSession>> reauthenticate();
    void onSessionRenewed(const AuthSession& s);
    void scheduleTokenRenewal();
    QCoro::Task<> renewTick();
    QCoro::Task<QString> ensureDeviceId();
    QCoro::Task<QString> readDeviceName();

    QList<VpnServer> withLocal(const QList<VpnServer>& fetched) const;
    void rememberServers(QList<VpnServer> fetched);
    void restoreCachedServers();
    void selectInitialServer();
    void keepSelection();
    QCoro::Task<> ensureVisibleServers();
    std::optional<VpnServer> serverById(const QString& id) const;
    QSet<QString> favoriteFamily(const QString& id, const QSet<QString>& favourites) const;

    QCoro::Task<> seedKestoPass();
    void markSplitChanged();
    QString kestoPassSummaryText() const;

    void startTicker();
    void stopTicker();
    QCoro::Task<> refreshTunnelStats();
    void armConnectWatchdog();
    QCoro::Task<> connectTimedOut();
    void stopHeartbeat();
    QCoro::Task<> releaseRegisteredSession();
    QCoro::Task<TunnelStatus> engineDisconnectWithin(std::chrono::milliseconds limit);
    void settledConnected();
    std::optional<QString> ikev2BypassFailure() const;
    QCoro::Task<bool> awaitConnectIdle();
    void signalConnectIdle();
    void replaceServer(const VpnServer& s);
    QCoro::Task<std::optional<QString>> connectOnce(VpnServer server, qint64 epoch);
    // The dial of this epoch may still change what is shown: no stop, newer dial or sign-out came.
    bool dialCurrent(qint64 epoch) const;
    // disconnect without ending a connect: the fallback's stop between entries, watchdog kept.
    QCoro::Task<> stopTunnel(bool announce = true);
    QCoro::Task<> releaseSession(QString id);
    QCoro::Task<> stopNativeQuietly();
    QCoro::Task<> switchTo(QString text);
    QCoro::Task<> switchConnection(VpnServer server);
    void startHeartbeat(const QString& sessionId);

    // The visible servers, or the whole catalogue when none are visible.
    QList<VpnServer> dialPool() const;
    static std::optional<VpnServer> poolMatch(const QList<VpnServer>& list, const VpnServer& s);
    QCoro::Task<> connectWithFallback(VpnServer target, qint64 epoch);
    std::optional<VpnServer> alternativeServer(const QStringList& tried, ServerProtocol protocol) const;
    QCoro::Task<std::optional<bool>> tunnelCarriesTraffic();
    // Whether the running tunnel has a core whose control interface answers the traffic check.
    bool hasControlCore() const;
    // A PRX or bypass tunnel just brought up: it is shown as checking, not as connected, until the
    // dial's traffic check has spoken.
    bool dialChecksTunnel(ServerProtocol protocol) const;
    // The resolvers the running tunnel brought, as the host reports them; none when it says nothing.
    QCoro::Task<QList<QHostAddress>> tunnelResolvers();
    QCoro::Task<bool> platformTunnelProbe();
    QCoro::Task<QString> tunnelFailureDetail();

    // ---- diagnostics and updates
    QString tunnelSummary() const;
    static QString probeCause(const struct TunnelProbeResult& proxy, const TunnelProbeResult& dns);
    QCoro::Task<DiagnosticEntry> checkDns();
    QCoro::Task<DiagnosticEntry> resolverEntry(Json report);
    QCoro::Task<std::optional<DiagnosticEntry>> checkWideProfile();
    QCoro::Task<QString> wideCoreWords();
    QCoro::Task<std::optional<DiagnosticEntry>> checkIkev2Engines();
    QCoro::Task<std::optional<QString>> persistedIkev2Failure();
    QCoro::Task<DiagnosticEntry> checkStartupJournal();
    QCoro::Task<QList<DiagnosticEntry>> tunnelChecks();
    QCoro::Task<KnownSecrets> knownSecrets();

    // Held by pointer so this header needs none of their definitions.
    std::shared_ptr<const QList<DiagnosticEntry>> diagnostics_;
    bool diagnosing_ = false;
    QString startupJournal_;
    std::shared_ptr<const UpdateCheckResult> updateResult_;
    bool checkingUpdate_ = false;
    bool startupUpdatePrompted_ = false;
    std::shared_ptr<UpdateChecker> updateChecker_;

    // collaborators
    BrandConfig brand_;
    std::shared_ptr<ApiClient> api_;
    std::shared_ptr<TunnelEngine> engine_;
    std::shared_ptr<AppStorage> storage_;
    Platform platform_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<AppCatalog> appCatalog_;
    std::shared_ptr<LatencyProbe> latencyProbe_;
    std::unique_ptr<MethodChannel> systemChannel_;
    std::unique_ptr<TunnelSideProbe> tunnelProbe_;
    std::unique_ptr<PlatformTunnelProbe> platformProbe_;
    std::shared_ptr<TunnelResolverProbe> resolverProbe_;
    std::unique_ptr<CredentialVault> vaultCache_;

    // boot and device
    bool booting_ = true;
    std::optional<QString> bootError_;
    QString appVersion_;
    std::optional<QString> deviceId_;
    std::optional<QString> deviceName_;

    // account and session
    bool signedIn_ = false;
    std::optional<AuthSession> session_;
    std::optional<QString> signedInUser_;
    std::optional<AccountInfo> account_;
    bool hasSavedCredentials_ = false;
    // Whether hasSavedCredentials_ comes from the vault, or is still assumed
    // (the start leaves the secure store alone until it is needed).
    bool savedCredentialsKnown_ = true;
    bool savedCredentialsChecking_ = false;
    QCoro::Task<> checkSavedCredentials();
    void learnSavedCredentials(bool saved);
    bool loggingIn_ = false;
    bool registeredAsAndroid_ = false;
    TimerHandle renewalTimer_;
    QList<SessionInfo> activeSessions_;
    bool loadingSessions_ = false;

    // catalogue and choices
    QList<VpnServer> servers_;
    std::optional<VpnServer> selectedServer_;
    ServerTab serverTab_ = ServerTab::all;
    RegionFilter regionFilter_ = RegionFilter::all;
    ServerSort serverSort_ = ServerSort::basic;
    ServerAssignMode assignMode_ = ServerAssignMode::fixed;
    PrxMode prxMode_ = PrxMode::auto_;
    QSet<QString> favoriteIds_;
    QStringList favoriteOrder_;  // insertion order of favoriteIds_, as stored
    bool favoritesOnly_ = false;
    bool autoSwitchServer_ = false;
    bool refreshingServers_ = false;
    int latencyRuns_ = 0;
    bool latenciesMeasured_ = false;
    std::optional<VpnServer> autoPick_;
    mutable CatalogueIndex catalogueIndex_;
    mutable VisibleCache visibleCache_;

    // tunnel and connection
    TunnelStatus status_ = TunnelStatus::idle();
    std::chrono::milliseconds connectedFor_{0};
    std::optional<QString> lastError_;
    std::optional<QString> notice_;
    TimerHandle tickerTimer_;
    TimerHandle connectWatchdog_;
    TimerHandle heartbeatTimer_;
    qint64 tickCount_ = 0;
    qint64 rxBytes_ = 0;
    qint64 txBytes_ = 0;
    std::optional<QString> registeredSessionId_;
    bool connectInFlight_ = false;
    qint64 connectEpoch_ = 0;
    qint64 activeConnectEpoch_ = 0;
    // Counts cancels, disconnects and sign-outs; a connect waiting for an earlier one ends when it moves.
    qint64 stopRequests_ = 0;
    // Moved by every logout; a silent re-login started before one is discarded.
    qint64 signOuts_ = 0;
    // A store failure of a connect's success path, raised once the connect has finished.
    std::exception_ptr storeFailure_;
    std::shared_ptr<ClockSignal> connectIdleSignal_;
    std::map<QString, ServerProtocol> preferredProtocol_;
    std::map<QString, std::set<ServerProtocol>> failedProtocols_;
    // What the host reported for the tunnel connectOnce brought up, held back until its check passes.
    std::optional<TunnelStatus> uncheckedStatus_;
    // The epoch whose traffic check is running, 0 when none is.
    qint64 checkingDial_ = 0;
    std::chrono::seconds heartbeatInterval_{25};

    // split tunnelling
    SplitTunnelConfig splitTunnel_;
    std::optional<BypassLists> bypassLists_;
    QList<SplitTunnelApp> installedApps_;
    bool loadingApps_ = false;
    bool splitChangedSinceConnect_ = false;
    QString kestoPassSearch_;

    // support, appearance
    std::optional<SupportInfo> support_;
    QString themeMode_ = QStringLiteral("dark");
    // A choice made in this run; none: what the store holds.
    std::optional<bool> notificationsChoice_;
    std::optional<bool> launchAtLoginChoice_;
};

}  // namespace tovar
