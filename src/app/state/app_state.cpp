/*
 * Builds the application controller from its collaborators and gives QML its way in. The
 * constructor fills gaps in the Platform with standard parts, and the start-up code then publishes
 * the object through setInstance(), from where create() hands it to the QML engine. The Async and
 * ByName entry points start a coroutine and return at once; its outcome reaches the screens
 * through fields and signals.
 */
#include "state/app_state.h"

#include "brand/brands.h"
#include "data/api/api_client.h"
#include "data/local/app_storage.h"
#include "data/local/credential_vault.h"
#include "domain/account/subscription.h"
#include "domain/engine/tunnel_engine.h"
#include "platform/method_channel.h"
#include "build_settings.h"
#include "core/async.h"
#include "domain/engine/tunnel_resolver_probe.h"
#include "domain/engine/tunnel_side_probe.h"
#include "services/latency_probe.h"

#include <QJSEngine>

namespace tovar {

namespace {
AppState* g_instance = nullptr;
}  // namespace

// The app catalogue, latency probe and resolver probe are not taken from the registry; they stay
// empty, and the constructor then chooses the standard ones.
AppState::Platform AppState::Platform::from(const PluginRegistry& r) {
    Platform p;
    p.clock = r.clock;
    p.secureStore = r.secureStore;
    p.preferences = r.preferences;
    p.deviceInfo = r.deviceInfo;
    p.packageInfo = r.packageInfo;
    p.messenger = r.messenger;
    p.resolver = r.resolver;
    p.networkFactory = r.networkFactory;
    p.systemEvents = r.systemEvents;
    return p;
}

// Members are initialised in the order the header declares them, so platform_ must stay declared
// before clock_, which reads it. Later code has to use clock_, since platform_.clock may be null.
AppState::AppState(std::shared_ptr<ApiClient> api, std::shared_ptr<TunnelEngine> engine,
                   std::shared_ptr<AppStorage> storage, Platform platform, QObject* parent)
    : QObject(parent),
      brand_(kestoBrand()),
      api_(std::move(api)),
      engine_(std::move(engine)),
      storage_(std::move(storage)),
      platform_(std::move(platform)),
      clock_(platform_.clock ? platform_.clock : std::make_shared<SystemClock>()) {
    appCatalog_ = platform_.appCatalog ? platform_.appCatalog : platformAppCatalog();
    latencyProbe_ = platform_.latencyProbe ? platform_.latencyProbe : std::make_shared<LatencyProbe>(clock_);
    auto factory = platform_.networkFactory ? platform_.networkFactory : [] { return new QNetworkAccessManager; };
    tunnelProbe_ = std::make_unique<TunnelSideProbe>(clock_, factory);
    // Without a resolver this probe stays null, as systemChannel_ does without a messenger, so
    // their users must allow for that.
    if (platform_.resolver)
        platformProbe_ = std::make_unique<PlatformTunnelProbe>(clock_, platform_.resolver, factory,
                                                               QString::fromUtf8(settings::kCaptivePortalHost));
    resolverProbe_ = platform_.resolverProbe ? platform_.resolverProbe : std::make_shared<TunnelResolverProbe>(clock_);
    if (platform_.messenger)
        systemChannel_ = std::make_unique<MethodChannel>(QStringLiteral("tovar/system"), platform_.messenger);
    watchSystemEvents();
}

AppState::~AppState() {
    renewalTimer_.cancel();
    tickerTimer_.cancel();
    connectWatchdog_.cancel();
    heartbeatTimer_.cancel();
    // Cleared only if it still points here, so destroying an old controller doesn't unpublish a
    // newer one.
    if (g_instance == this) g_instance = nullptr;
}

void AppState::setInstance(AppState* s) { g_instance = s; }
AppState* AppState::instance() { return g_instance; }

// The QML engine would otherwise take ownership of the singleton and delete an object that C++
// owns. Gives null until setInstance() has been called.
AppState* AppState::create(QQmlEngine*, QJSEngine*) {
    if (g_instance) QJSEngine::setObjectOwnership(g_instance, QJSEngine::CppOwnership);
    return g_instance;
}

void AppState::notify() { emit changed(); }

QString AppState::phaseName() const {
    // Between the redials the orb stays on the way, so a press stops the recovery.
    return redialling() && !status_.isMoving() ? name(TunnelPhase::preparing) : name(status_.phase);
}

// ---- QML entry points: start the operation and let the fields carry the result.

void AppState::retryBootstrapAsync() { startDetached(retryBootstrap(), "retryBootstrap"); }
void AppState::loginAsync(const QString& user, const QString& password) {
    // The values are passed as parameters, not captured: the lambda is gone when this statement
    // ends, while the coroutine frame keeps its own copies of the parameters across the wait.
    startDetached([](AppState* self, QString u, QString p) -> QCoro::Task<> {
        const auto error = co_await self->login(u, p);
        emit self->loginFinished(error.value_or(QString()));
    }(this, user, password), "login");
}
void AppState::logoutAsync() { startDetached(logout(), "logout"); }
void AppState::refreshServersAsync() { startDetached(refreshServers(), "refreshServers"); }
void AppState::toggleFavoriteAsync(const QString& id) { startDetached(toggleFavorite(id), "toggleFavorite"); }
void AppState::setServerTabByName(const QString& n) { startDetached(setServerTab(parseServerTab(n)), "setServerTab"); }
void AppState::setRegionFilterByName(const QString& n) {
    startDetached(setRegionFilter(parseRegionFilter(n)), "setRegionFilter");
}
void AppState::setServerSortByName(const QString& n) { startDetached(setServerSort(parseServerSort(n)), "setServerSort"); }
// The failure text this task returns is dropped here; a screen reads it from the notice instead.
void AppState::loadActiveDevicesAsync() { startDetached(loadActiveDevices(), "loadActiveDevices"); }

}  // namespace tovar
