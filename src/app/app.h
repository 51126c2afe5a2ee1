#pragma once

#include "app_gate.h"
#include "domain/split_tunnel/sing_box_config.h"
#include "platform/plugin_registry.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlEngine>

#include <chrono>
#include <memory>
#include <stdexcept>

class QQuickView;

namespace tovar {

class ApiClient;
class AppState;
class AppStorage;
class ClipboardAction;
class ScreenAction;
class Theme;
class TransientMessage;
class TunnelEngine;
class UpdateFlow;

// The preference store did not open in time.
struct StoreOpenTimeout : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The root of the UI: the gate, the retry of opening and what the start-up
// screens need. Owns the long-lived objects once they are built.
class StartupHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the start-up code")
    Q_MOC_INCLUDE("ui/common/clipboard_action.h")
    Q_MOC_INCLUDE("ui/common/screen_action.h")
    Q_MOC_INCLUDE("ui/common/transient_message.h")
    Q_MOC_INCLUDE("ui/updates/update_flow.h")
    Q_PROPERTY(StartupGate* gate READ gate CONSTANT)
    Q_PROPERTY(ScreenAction* retryAction READ retryAction CONSTANT)
    Q_PROPERTY(ClipboardAction* copyAction READ copyAction CONSTANT)
    Q_PROPERTY(ScreenAction* bootRetryAction READ bootRetryAction CONSTANT)
    Q_PROPERTY(TransientMessage* appMessage READ appMessage CONSTANT)
    Q_PROPERTY(UpdateFlow* updates READ updates CONSTANT)
public:
    static constexpr std::chrono::seconds kStoreOpenLimit{25};

    explicit StartupHost(PluginRegistry plugins, QObject* parent = nullptr);
    ~StartupHost() override;

    // Builds the controller and attaches it, or records the failure in the
    // gate. Never raises.
    QCoro::Task<> open();

    StartupGate* gate() { return &gate_; }
    ScreenAction* retryAction() const { return retry_; }
    ClipboardAction* copyAction() const { return copy_; }
    // Runs the controller's retryBootstrap.
    ScreenAction* bootRetryAction() const { return bootRetry_; }
    // The snack bar of the signed-in screens.
    TransientMessage* appMessage() const { return message_; }
    // The update dialog, the prompt at start and the banner's action.
    UpdateFlow* updates() const { return updates_; }
    AppState* state() const { return state_.get(); }
    Theme* theme() const { return theme_.get(); }
    const PluginRegistry& plugins() const { return plugins_; }

private:
    QCoro::Task<> retryBoot();

    PluginRegistry plugins_;
    std::shared_ptr<Clock> clock_;
    StartupGate gate_;
    std::unique_ptr<Theme> theme_;
    TransientMessage* message_ = nullptr;
    ClipboardAction* copy_ = nullptr;
    ScreenAction* retry_ = nullptr;
    ScreenAction* bootRetry_ = nullptr;
    UpdateFlow* updates_ = nullptr;
    SingBoxConfigBuilder builder_;
    std::shared_ptr<ApiClient> api_;
    std::shared_ptr<TunnelEngine> engine_;
    std::unique_ptr<AppState> state_;
};

// The library's entry: installs the start-up host as the view's root and
// opens. Completes after the first opening; the host lives as long as the view.
QCoro::Task<StartupHost*> main(PluginRegistry plugins, QQuickView* view);

// Where the view's QML lives.
QUrl startupHostUrl();

}  // namespace tovar
