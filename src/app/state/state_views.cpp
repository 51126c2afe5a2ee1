#include "state/state_views.h"

#include <QMetaProperty>

namespace tovar {

StateView::StateView(AppState* state) : QObject(state), state_(state) {
    QObject::connect(state, &AppState::changed, this, &StateView::refresh);
}

void StateView::start() {
    const QMetaObject* mo = metaObject();
    watched_.clear();
    for (int i = StateView::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i)
        if (mo->property(i).hasNotifySignal()) watched_.push_back({i, mo->property(i).read(this)});
}

void StateView::refresh() {
    const QMetaObject* mo = metaObject();
    // By index: a binding woken here may make the controller notify again, which refreshes in place.
    for (size_t i = 0; i < watched_.size(); ++i) {
        const QMetaProperty p = mo->property(watched_[i].property);
        QVariant now = p.read(this);
        if (now == watched_[i].last) continue;
        watched_[i].last = std::move(now);
        p.notifySignal().invoke(this, Qt::DirectConnection);
    }
}

ConnectionView::ConnectionView(AppState* state) : StateView(state) { start(); }
ServerListView::ServerListView(AppState* state) : StateView(state) { start(); }
AccountView::AccountView(AppState* state) : StateView(state) { start(); }
SettingsView::SettingsView(AppState* state) : StateView(state) { start(); }
KestoPassView::KestoPassView(AppState* state) : StateView(state) { start(); }
SupportView::SupportView(AppState* state) : StateView(state) { start(); }
UpdatesView::UpdatesView(AppState* state) : StateView(state) { start(); }

namespace {
// Made on first use, as the list models are: a controller no screen reads computes nothing for one.
template <typename View>
View* viewOf(AppState* state) {
    auto* view = state->findChild<View*>(QString(), Qt::FindDirectChildrenOnly);
    return view ? view : new View(state);
}
}  // namespace

ConnectionView* AppState::connectionView() { return viewOf<ConnectionView>(this); }
ServerListView* AppState::serverListView() { return viewOf<ServerListView>(this); }
AccountView* AppState::accountView() { return viewOf<AccountView>(this); }
SettingsView* AppState::settingsView() { return viewOf<SettingsView>(this); }
KestoPassView* AppState::kestoPassView() { return viewOf<KestoPassView>(this); }
SupportView* AppState::supportView() { return viewOf<SupportView>(this); }
UpdatesView* AppState::updatesView() { return viewOf<UpdatesView>(this); }

}  // namespace tovar
