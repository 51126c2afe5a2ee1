#include "state/app_state.h"

#include "core/async.h"
#include "data/api/api_client.h"
#include "data/api/api_failure.h"
#include "data/local/app_storage.h"
#include "data/local/credential_vault.h"
#include "data/local/device_identity.h"
#include "domain/engine/tunnel_engine.h"
#include "platform/method_channel.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace tovar {

namespace {
constexpr Ms kNoteStartupTimeout{4000};

QString demangled(const std::type_info& t) {
    int status = 0;
    // The result is malloc'ed memory that must be released with free. On failure it is null, which
    // free accepts, and the mangled name is used instead.
    char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
    QString out = (status == 0 && name) ? QString::fromUtf8(name) : QString::fromUtf8(t.name());
    std::free(name);
    return out;
}

// The text of an error as the boot error screen shows it.
QString errorText(const std::exception& e) {
    if (auto* api = dynamic_cast<const ApiException*>(&e)) return api->message;
    if (auto* pe = dynamic_cast<const PlatformException*>(&e)) return pe->message;
    return QString::fromUtf8(e.what());
}
}  // namespace

QCoro::Task<> AppState::bootstrap() {
    std::optional<std::pair<QString, QString>> failure;
    try {
        co_await bootstrapInternal();
    } catch (const std::exception& e) {
        // std::exception is polymorphic, so typeid on the reference names the type that was thrown
        // and not the base class.
        failure.emplace(demangled(typeid(e)), errorText(e));
    } catch (...) {
        failure.emplace(QStringLiteral("unknown"), QStringLiteral("unknown error"));
    }
    if (failure) reportBootFailure(failure->first, failure->second);
    if (booting_) {
        booting_ = false;
        notify();
    }
}

QCoro::Task<> AppState::retryBootstrap() {
    bootError_.reset();
    booting_ = true;
    notify();
    co_await bootstrap();
}

void AppState::reportBootFailure(const QString& typeName, const QString& text) {
    bootError_ = typeName + QStringLiteral(": ") + text;
    booting_ = false;
    startDetached(noteStartup(QStringLiteral("bootstrap failed: ") + *bootError_), "noteStartup");
    notify();
}

// Waits at most four seconds for the host and swallows every failure, so reporting a failed start
// cannot cause another one.
QCoro::Task<> AppState::noteStartup(QString text) {
    if (!systemChannel_) co_return;
    Json args = Json::object();
    args["message"] = text.toStdString();
    try {
        co_await clock_->withTimeout(systemChannel_->invokeMethod(QStringLiteral("noteStartup"), std::move(args)),
                                     kNoteStartupTimeout);
    } catch (...) {
        // The host keeps no journal; nothing to do about it.
    }
}

QCoro::Task<> AppState::refreshSystemFlags() { co_return; }

QCoro::Task<> AppState::bootstrapInternal() {
    deviceId_ = co_await storage_->ensureDeviceId();
    try {
        if (platform_.deviceInfo) deviceName_ = co_await DeviceIdentity::deviceName(platform_.deviceInfo);
    } catch (...) {
        deviceName_.reset();
    }

    splitTunnel_ = storage_->splitTunnel();
    splitTunnel_.bypassDomains = storage_->bypassDomains();
    serverTab_ = parseServerTab(storage_->serverTab());
    regionFilter_ = parseRegionFilter(storage_->regionFilter());
    serverSort_ = parseServerSort(storage_->serverSort());
    assignMode_ = parseServerAssignMode(storage_->assignMode());
    prxMode_ = parsePrxMode(storage_->prxMode());
    favoriteIds_ = storage_->favoriteServerIds();
    autoSwitchServer_ = storage_->autoSwitchServer();
    blockWhenDown_ = storage_->blockWhenDown();
    keepAwake_ = storage_->keepAwake();
    engine_->setKeepAwake(keepAwake_);
    // The host forgets with every run; a tunnel left up by the last one keeps its hold.
    if (keepAwake_) startDetached(tellHostKeepAwake(true), "keep awake");
    themeMode_ = storage_->themeMode();

    co_await seedKestoPass();
    co_await refreshSystemFlags();

    appVersion_ = QStringLiteral("1.0.0");
    try {
        if (platform_.packageInfo) {
            const auto info = co_await platform_.packageInfo->info();
            appVersion_ = info.version + QStringLiteral(" (") + info.buildNumber + QLatin1Char(')');
        }
    } catch (...) {
        appVersion_ = QStringLiteral("1.0.0");
    }

    api_->onReauthenticate = [this]() { return reauthenticate(); };
    api_->onSessionRenewed = [this](const AuthSession& s) { onSessionRenewed(s); };
    api_->updateToken(storage_->accessToken(), storage_->tokenExpiresAt());

    signedIn_ = storage_->accessToken().has_value();

    co_await engine_->initialize();
    status_ = co_await engine_->refresh();

    if (status_.isUp() || status_.isMoving()) startTicker();
    if (status_.isMoving()) armConnectWatchdog();

    booting_ = false;
    notify();

    if (!signedIn_) co_return;
    signedInUser_ = storage_->username();
    // The secure store (and the libraries behind it) waits until a password
    // or the auto-login state is asked for.
    hasSavedCredentials_ = true;
    savedCredentialsKnown_ = false;
    co_await api_->ensureFreshToken();
    scheduleTokenRenewal();
    restoreCachedServers();
    auto account = loadAccount();
    auto refresh = refreshServers();
    co_await std::move(account);
    co_await std::move(refresh);
    startDetached(loadSupport(), "loadSupport");
    startDetached(loadBypassLists(), "loadBypassLists");
    if (storage_->autoConnect() && selectedServer_) startDetached(connect(), "auto-connect");
}

QCoro::Task<> AppState::loadBypassLists() {
    if (!signedIn_) co_return;
    try {
        bypassLists_ = co_await api_->bypassLists();
        // Domains are added without duplicates: stored a and b with b and c from the service give
        // a, b, c. Packages, in contrast, replace the stored ones.
        QStringList merged = splitTunnel_.bypassDomains;
        for (const auto& d : bypassLists_->domains)
            if (!merged.contains(d)) merged << d;
        co_await storage_->setBypassDomains(merged);
        co_await storage_->setBypassPackages(bypassLists_->packages);
        // The config is read again after the awaits, so just its domains are replaced.
        SplitTunnelConfig next = splitTunnel_;
        next.bypassDomains = merged;
        splitTunnel_ = next;
        notify();
    } catch (const ApiException&) {
        // Nothing to show: the stored lists stay in use.
    }
}

QCoro::Task<> AppState::loadSupport() {
    try {
        support_ = co_await api_->support();
        notify();
    } catch (const ApiException&) {
    }
}

QCoro::Task<> AppState::loadAccount() {
    try {
        auto info = co_await api_->account();
        if (!info) co_return;
        account_ = info;
        // A missing or empty expiry does not overwrite the stored one.
        if (info->expiresAt && !info->expiresAt->isEmpty()) co_await storage_->setExpiresAt(info->expiresAt);
        notify();
    } catch (const ApiException&) {
    }
}

}  // namespace tovar
