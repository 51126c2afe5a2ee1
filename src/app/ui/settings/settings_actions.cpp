/*
 * Connects the settings page to the update flow. The two entry points ending in On take QML
 * objects, look up the AppState instance and cast the flow, then call the typed versions, which
 * tests can feed directly. Dialogs and checks run as detached coroutines, so the callers return
 * before these finish.
 */
#include "ui/settings/settings_actions.h"

#include "core/async.h"
#include "services/update_checker.h"
#include "state/app_state.h"
#include "ui/updates/update_flow.h"

#include <QQuickWindow>

namespace tovar {

QCoro::Task<> SettingsActions::checkThenOffer(QPointer<AppState> state, QPointer<UpdateFlow> flow,
                                              std::function<bool()> shown) {
    // A second tap while a check runs would otherwise offer the old result.
    if (!state || state->checkingUpdate()) co_return;
    co_await state->checkForUpdate();
    // The page, the flow or the state may have gone during the await, so everything tested before
    // it is tested again.
    if (!state || !flow || !shown()) co_return;
    const auto result = state->updateResult();
    if (!result || !result->info || !state->updateAvailable()) co_return;
    co_await flow->showDialog(*result->info);
}

bool SettingsActions::offerLastUpdate(AppState* state, UpdateFlow* flow) {
    if (!state || !flow || !state->updateOffered()) return false;
    startDetached(flow->showDialog(*state->updateResult()->info), "update dialog from settings");
    return true;
}

bool SettingsActions::isShown(const QPointer<QQuickItem>& item) {
    if (!item || !item->window() || !item->window()->isVisible()) return false;
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (!i->isVisible()) return false;
    return true;
}

void SettingsActions::checkForUpdateOn(QQuickItem* page, QObject* flow) {
    QPointer<QQuickItem> p(page);
    // The lambda holds a QPointer, not the raw page: if the page is destroyed during the check,
    // isShown() sees null and answers false.
    startDetached(checkThenOffer(AppState::instance(), qobject_cast<UpdateFlow*>(flow), [p] { return isShown(p); }),
                  "update check from settings");
}

bool SettingsActions::offerLastUpdateOn(QObject* flow) {
    return offerLastUpdate(AppState::instance(), qobject_cast<UpdateFlow*>(flow));
}

}  // namespace tovar
