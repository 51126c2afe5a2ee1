/*
 * Forwards the panel icon's reads and actions to AppState through a guarded pointer, so once that
 * object is gone the view is a default one and the actions do nothing.
 */
#include "tunnel_control.h"

#include "state/app_state.h"

namespace tovar {

AppStateControl::AppStateControl(AppState* state, QObject* parent) : TunnelControl(parent), state_(state) {
    connect(state, &AppState::changed, this, &TunnelControl::changed);
}

TunnelView AppStateControl::view() const { return state_ ? TunnelView::of(*state_) : TunnelView{}; }

void AppStateControl::toggle() {
    if (state_) state_->toggleConnectionAsync();
}

void AppStateControl::liftBlock() {
    if (state_) state_->setBlockWhenDownAsync(false);
}

QCoro::Task<> AppStateControl::stop() {
    QPointer<AppState> s = state_;
    // Without this test the toggle could start a connect.
    if (s && (s->status().isUp() || s->status().isMoving())) co_await s->toggleConnection();
}

}  // namespace tovar
