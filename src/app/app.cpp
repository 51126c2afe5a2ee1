/*
 * Builds the UI's long-lived objects in two steps. The StartupHost constructor makes what the
 * start-up screens need, while open() makes the storage, client, engine and controller, and may be
 * run again after a failure. Each attempt ends in the gate, with either the controller attached or
 * the error recorded. main() loads the view before it awaits open(), so the screens can follow the
 * gate while opening goes on.
 */
#include "app.h"

#include "brand/brands.h"
#include "core/async.h"
#include "core/stack_trace.h"
#include "data/api/api_client.h"
#include "data/local/app_storage.h"
#include "domain/engine/engine_factory.h"
#include "state/app_state.h"
#include "ui/common/clipboard_action.h"
#include "ui/common/screen_action.h"
#include "ui/common/transient_message.h"
#include "ui/theme/theme.h"
#include "ui/updates/update_flow.h"

#include <QQmlEngine>
#include <QQuickView>


namespace tovar {


StartupHost::StartupHost(PluginRegistry plugins, QObject* parent)
    : QObject(parent),
      plugins_(std::move(plugins)),
      clock_(plugins_.clock ? plugins_.clock : std::make_shared<SystemClock>()) {
    // Written back so that users of the registry share the clock chosen here.
    plugins_.clock = clock_;
    theme_ = std::make_unique<Theme>(clock_);
    Theme::install(theme_.get());
    // Made first, as the copy action and the update flow are handed this pointer.
    message_ = new TransientMessage(clock_, this);
    copy_ = new ClipboardAction(plugins_.clipboard, message_, this);
    retry_ = new ScreenAction([this] { return open(); }, this);
    bootRetry_ = new ScreenAction([this] { return retryBoot(); }, this);
    updates_ = new UpdateFlow(plugins_.clipboard, plugins_.urlLauncher, message_, this);
}

StartupHost::~StartupHost() {
    // Members are destroyed after this body, so the global pointer is cleared while state_ is
    // still alive, and only if it points to this host's controller.
    if (AppState::instance() == state_.get()) AppState::setInstance(nullptr);
}

QCoro::Task<> StartupHost::open() {
    // At most one controller is ever attached.
    if (gate_.state()) co_return;
    try {
        auto storage = co_await clock_->withTimeout(AppStorage::open(plugins_.preferences, clock_),
                                                    std::chrono::duration_cast<Ms>(kStoreOpenLimit));
        if (!storage || !*storage)
            throw StoreOpenTimeout("저장 공간을 " + std::to_string(kStoreOpenLimit.count()) +
                                   "초 안에 열지 못했습니다");
        auto api = std::make_shared<ApiClient>(clock_, plugins_.networkFactory);
        std::shared_ptr<TunnelEngine> engine(createTunnelEngine(*clock_, plugins_.messenger, builder_));
        auto state = std::make_unique<AppState>(api, engine, *storage, AppState::Platform::from(plugins_));
        // Members are set only once everything is built, so a throw above leaves them as they were
        // for the next attempt.
        api_ = std::move(api);
        engine_ = std::move(engine);
        state_ = std::move(state);
        updates_->setState(state_.get());
        AppState::setInstance(state_.get());
        // Comes last because attach() emits changed() at once, and observers may then use the
        // state set just above.
        gate_.attach(state_.get());
    } catch (...) {
        gate_.fail(StartupError::from(std::current_exception()), currentStackTrace());
        co_return;
    }
    // Its failures are the controller's to show.
    startDetached(state_->bootstrap(), "bootstrap");
}

QCoro::Task<> StartupHost::retryBoot() {
    if (state_) co_await state_->retryBootstrap();
}

QUrl startupHostUrl() { return QUrl(QStringLiteral("qrc:/Tovar/ui/shell/StartupHostView.qml")); }

QCoro::Task<StartupHost*> main(PluginRegistry plugins, QQuickView* view) {
    // The messenger in the registry is the binding to the host; it exists
    // before anything here can call a channel.
    auto* host = new StartupHost(std::move(plugins), view);
    view->engine()->addImportPath(QStringLiteral("qrc:/"));
    view->setTitle(kestoBrand().displayName);
    view->setColor(kestoBrand().backgroundColor);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    // Initial properties apply when the root object is created, so they must be set before
    // setSource().
    view->setInitialProperties({{QStringLiteral("host"), QVariant::fromValue(host)}});
    view->setSource(startupHostUrl());
    // Desktop windows have no system bars to style.
    co_await host->open();
    co_return host;
}

}  // namespace tovar
