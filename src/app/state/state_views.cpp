#include "state/state_views.h"

#include <QMetaMethod>
#include <QMetaProperty>

namespace tovar {

StateView::StateView(AppState* state) : QObject(state), state_(state) {
    QObject::connect(state, &AppState::changed, this, &StateView::refresh);
}

void StateView::start() {
    const QMetaObject* mo = metaObject();
    watched_.clear();
    for (int i = StateView::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i)
        if (mo->property(i).hasNotifySignal()) watched_.push_back({i, {}, false});
}

// A listener reads the value as it connects: that is the value to compare with.
void StateView::connectNotify(const QMetaMethod& signal) {
    const QMetaObject* mo = metaObject();
    for (Watched& w : watched_)
        if (!w.known && mo->property(w.property).notifySignal() == signal) {
            w.last = mo->property(w.property).read(this);
            w.known = true;
        }
}

void StateView::refresh() {
    const QMetaObject* mo = metaObject();
    // By index: a binding woken here may make the controller notify again, which refreshes in place.
    for (size_t i = 0; i < watched_.size(); ++i) {
        const QMetaProperty p = mo->property(watched_[i].property);
        const QMetaMethod signal = p.notifySignal();
        // A value nobody shows is not worth reading (some build lists): it is read again once someone listens.
        if (!isSignalConnected(signal)) {
            watched_[i].known = false;
            watched_[i].last = QVariant();
            continue;
        }
        QVariant now = p.read(this);
        if (watched_[i].known && now == watched_[i].last) continue;
        // Unknown: the listener came without a word; telling it once more is harmless.
        watched_[i].last = std::move(now);
        watched_[i].known = true;
        signal.invoke(this, Qt::DirectConnection);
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
