/*
 * Ties the tray, the notices and the autostart entry to whichever AppState is current. attach()
 * passes the host's state to setState(), again at each gate change, and syncAutostart() then
 * brings the entry in line with the login setting.
 */
#include "desktop_integration.h"

#include "app.h"
#include "state/app_state.h"

namespace tovar {

DesktopIntegration::DesktopIntegration(Parts parts, QObject* parent)
    : QObject(parent),
      notices_(std::move(parts.notifier), std::move(parts.clock),
               [this] { return state_ && state_->notificationsEnabled(); }),
      tray_(parts.window, parts.trayAvailable, std::move(parts.hooks)),
      autostart_(std::move(parts.autostartPath), std::move(parts.program)) {
    tray_.setNotifications(&notices_);
}

void DesktopIntegration::attach(StartupHost* host) {
    if (!host) return;
    setState(host->state());
    connect(host->gate(), &StartupGate::changed, this, [this, h = QPointer<StartupHost>(host)] {
        if (h) setState(h->state());
    });
}

void DesktopIntegration::setState(AppState* state) {
    if (state == state_) return;
    if (state_) disconnect(state_, nullptr, this, nullptr);
    state_ = state;
    // The tray is handed a raw pointer, so it must let go before reset() destroys the old control.
    tray_.setControl(nullptr);
    control_.reset(state ? new AppStateControl(state) : nullptr);
    tray_.setControl(control_.get());
    if (!state_) return;
    connect(state_, &AppState::changed, this, &DesktopIntegration::syncAutostart);
    syncAutostart();
}

void DesktopIntegration::syncAutostart() {
    if (!state_) return;
    const bool want = state_->launchAtLogin();
    if (want == autostart_.present()) return;
    if (!autostart_.apply(want)) qWarning("the autostart entry could not be changed");
}

}  // namespace tovar
