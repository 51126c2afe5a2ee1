/*
 * Groups the controller's getters into QObject views that QML binds to, one for each concern. The
 * views hold no copy of the data for their getters, which forward to state(); StateView keeps the
 * last value a listener saw and compares it after each AppState::changed(). TOVAR_VIEW_PROPERTY
 * adds a NOTIFY and so joins that comparison, while TOVAR_VIEW_CONSTANT has none and is skipped.
 * AppState makes a view when it is first asked for and is its parent, so the view is deleted with
 * the controller. No property has a WRITE, so QML changes values through the controller instead.
 */
#pragma once

#include "state/app_state.h"
#include "state/state_view.h"

#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>

namespace tovar {

// The orb, its headline and status line, the home header: what a stats tick moves.
class ConnectionView : public StateView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("read through AppState.connection")
    TOVAR_VIEW_PROPERTY(QString, phase, phaseName())
    TOVAR_VIEW_PROPERTY(QString, stateHeadline, stateHeadline())
    TOVAR_VIEW_PROPERTY(QString, statusLine, statusLine())
    TOVAR_VIEW_PROPERTY(bool, statusLineIsError, statusLineIsError())
    TOVAR_VIEW_PROPERTY(bool, statusVerified, statusVerified())
    TOVAR_VIEW_PROPERTY(QString, elapsedText, elapsedText())
    TOVAR_VIEW_PROPERTY(QString, dialTargetLabel, dialTargetLabel())
    TOVAR_VIEW_PROPERTY(QString, headerSubtitle, headerSubtitle())
    TOVAR_VIEW_PROPERTY(bool, internetBlocked, internetBlocked())
public:
    // `state` must not be null, as the getters dereference it. The body calls start() here and not
    // in StateView: while the base constructor runs, metaObject() is still StateView's own, so the
    // loop over the subclass's properties would find nothing to watch and no binding would wake.
    explicit ConnectionView(AppState* state);
};

// The catalogue's tabs, filters, search and rows.
class ServerListView : public StateView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("read through AppState.serverList")
    TOVAR_VIEW_CONSTANT(QObject*, serverModel, serverModel())
    TOVAR_VIEW_PROPERTY(QString, assignMode, assignModeName())
    TOVAR_VIEW_PROPERTY(QString, serverTab, serverTabName())
    TOVAR_VIEW_PROPERTY(QString, regionChipLabel, regionChipLabel())
    TOVAR_VIEW_PROPERTY(QString, sortChipLabel, sortChipLabel())
    TOVAR_VIEW_PROPERTY(QVariantList, regionOptions, regionOptions())
    TOVAR_VIEW_PROPERTY(QVariantList, sortOptions, sortOptions())
    TOVAR_VIEW_PROPERTY(int, visibleCount, visibleCount())
    TOVAR_VIEW_PROPERTY(QString, visibleCountLabel, visibleCountLabel())
    TOVAR_VIEW_PROPERTY(QString, serverListPlaceholder, serverListPlaceholder())
    TOVAR_VIEW_PROPERTY(bool, refreshingServers, refreshingServers())
    TOVAR_VIEW_PROPERTY(bool, favoritesOnly, favoritesOnly())
    TOVAR_VIEW_PROPERTY(QString, serverSearch, serverSearch())
public:
    // serverModel has no NOTIFY, so a binding would miss a different pointer; the model has to
    // report row changes itself. regionOptions and sortOptions are built and compared as whole
    // lists after each changed(), but only while something is connected to their signals.
    explicit ServerListView(AppState* state);
};

// Start-up, sign-in, the account screen and the device manager.
class AccountView : public StateView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("read through AppState.account")
    TOVAR_VIEW_PROPERTY(QString, rootPage, rootPage())
    TOVAR_VIEW_PROPERTY(bool, booting, booting())
    TOVAR_VIEW_PROPERTY(QString, bootError, bootErrorText())
    TOVAR_VIEW_PROPERTY(bool, signedIn, signedIn())
    TOVAR_VIEW_PROPERTY(bool, loggingIn, loggingIn())
    TOVAR_VIEW_PROPERTY(QString, username, username())
    TOVAR_VIEW_PROPERTY(QString, accountName, accountName())
    TOVAR_VIEW_PROPERTY(QString, accountSummary, accountSummary())
    TOVAR_VIEW_PROPERTY(QString, accountFooter, accountFooter())
    TOVAR_VIEW_PROPERTY(QString, deviceUsageLabel, deviceUsageLabel())
    TOVAR_VIEW_PROPERTY(QString, deviceFooter, deviceFooter())
    TOVAR_VIEW_PROPERTY(bool, loadingSessions, loadingSessions())
    TOVAR_VIEW_PROPERTY(QVariantList, deviceRows, deviceRows())
    TOVAR_VIEW_PROPERTY(QString, deviceEmptyTitle, deviceEmptyTitle())
    TOVAR_VIEW_PROPERTY(QString, deviceEmptyLine, deviceEmptyLine())
public:
    // Properties are watched in the order they are declared, so rootPageChanged is emitted before
    // signedInChanged when both move. A handler woken by the first already reads the new signedIn,
    // because the getter asks the controller and not the stored value.
    explicit AccountView(AppState* state);
};

// The settings screen's cards and pickers.
class SettingsView : public StateView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("read through AppState.settings")
    TOVAR_VIEW_PROPERTY(QString, themeMode, themeMode())
    TOVAR_VIEW_PROPERTY(QString, themeModeLabel, themeModeLabel())
    TOVAR_VIEW_PROPERTY(QVariantList, themeOptions, themeOptions())
    TOVAR_VIEW_PROPERTY(bool, autoSwitchServer, autoSwitchServer())
    TOVAR_VIEW_PROPERTY(QString, autoSwitchSubtitle, autoSwitchSubtitle())
    TOVAR_VIEW_PROPERTY(QString, deviceCardSubtitle, deviceCardSubtitle())
    TOVAR_VIEW_PROPERTY(QString, prxModeLabel, prxModeLabel())
    TOVAR_VIEW_PROPERTY(QString, prxModeDescription, prxModeDescription())
    TOVAR_VIEW_PROPERTY(QVariantList, prxModeOptions, prxModeOptions())
    TOVAR_VIEW_PROPERTY(bool, notificationsEnabled, notificationsEnabled())
    TOVAR_VIEW_PROPERTY(QString, notificationsSubtitle, notificationsSubtitle())
    TOVAR_VIEW_PROPERTY(bool, launchAtLogin, launchAtLogin())
    TOVAR_VIEW_PROPERTY(QString, launchAtLoginSubtitle, launchAtLoginSubtitle())
    TOVAR_VIEW_PROPERTY(bool, blockWhenDown, blockWhenDown())
    TOVAR_VIEW_PROPERTY(QString, blockWhenDownSubtitle, blockWhenDownSubtitle())
    TOVAR_VIEW_PROPERTY(bool, keepAwake, keepAwake())
    TOVAR_VIEW_PROPERTY(QString, keepAwakeSubtitle, keepAwakeSubtitle())
public:
    // A switch and its subtitle are compared separately. If blockWhenDown goes from false to true,
    // blockWhenDownChanged is emitted, and blockWhenDownSubtitleChanged follows only if that text
    // differs too. A new setting therefore needs a property for each value shown.
    explicit SettingsView(AppState* state);
};

// 케스토패스: the mode, the domain card, the app list.
class KestoPassView : public StateView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("read through AppState.kestoPass")
    TOVAR_VIEW_CONSTANT(QObject*, appModel, kestoPassAppModel())
    TOVAR_VIEW_CONSTANT(QVariantList, modes, kestoPassModes())
    TOVAR_VIEW_PROPERTY(QString, summary, kestoPassSummary())
    TOVAR_VIEW_PROPERTY(QString, mode, kestoPassMode())
    TOVAR_VIEW_PROPERTY(QString, modeLabel, kestoPassModeLabel())
    TOVAR_VIEW_PROPERTY(QString, domainLabel, kestoPassDomainLabel())
    TOVAR_VIEW_PROPERTY(QString, domainIcon, kestoPassDomainIcon())
    TOVAR_VIEW_PROPERTY(QString, domainTone, kestoPassDomainTone())
    TOVAR_VIEW_PROPERTY(QString, search, kestoPassSearch())
    TOVAR_VIEW_PROPERTY(QVariantList, apps, kestoPassApps())
    TOVAR_VIEW_PROPERTY(QString, listState, kestoPassListState())
    TOVAR_VIEW_PROPERTY(QString, listText, kestoPassListText())
    TOVAR_VIEW_PROPERTY(QString, applyLine, kestoPassApplyLine())
    TOVAR_VIEW_PROPERTY(bool, reconnectOffered, kestoPassReconnectOffered())
public:
    // The short names are this view's own: `mode` reads kestoPassMode() and notifies through
    // modeChanged. `modes` is constant and must stay the same list, whereas `apps` is compared
    // again after each changed(). With no listener its last value is dropped, and the next
    // connection reads a fresh one to compare with.
    explicit KestoPassView(AppState* state);
};

// The support screen and the app check.
class SupportView : public StateView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("read through AppState.support")
    TOVAR_VIEW_CONSTANT(QVariantList, faqItems, faqItems())
    TOVAR_VIEW_CONSTANT(QObject*, diagnosticsModel, diagnosticsModel())
    TOVAR_VIEW_CONSTANT(QString, diagnosticsCopiedMessage, diagnosticsCopiedMessage())
    TOVAR_VIEW_PROPERTY(QString, supportTitle, supportTitle())
    TOVAR_VIEW_PROPERTY(QString, supportBody, supportBody())
    TOVAR_VIEW_PROPERTY(QString, supportEmail, supportEmail())
    TOVAR_VIEW_PROPERTY(QString, supportAccountName, supportAccountName())
    TOVAR_VIEW_PROPERTY(QString, kakaoId, kakaoId())
    TOVAR_VIEW_PROPERTY(QString, kakaoCopiedMessage, kakaoCopiedMessage())
    TOVAR_VIEW_PROPERTY(QString, wechatId, wechatId())
    TOVAR_VIEW_PROPERTY(QString, wechatCopyLabel, wechatCopyLabel())
    TOVAR_VIEW_PROPERTY(QString, wechatCopiedMessage, wechatCopiedMessage())
    TOVAR_VIEW_PROPERTY(QString, supportFooter, supportFooter())
    TOVAR_VIEW_PROPERTY(bool, diagnosing, diagnosing())
    TOVAR_VIEW_PROPERTY(QString, diagnoseButtonLabel, diagnoseButtonLabel())
    TOVAR_VIEW_PROPERTY(QString, diagnosticsPlaceholder, diagnosticsPlaceholder())
public:
    // The FAQ, the diagnostics model and diagnosticsCopiedMessage are constants, so a binding
    // reads them without ever being woken. The contact texts, including the other two copied
    // messages, are watched and may change while the screen is open. Should a constant start to
    // vary, it has to become a TOVAR_VIEW_PROPERTY.
    explicit SupportView(AppState* state);
};

// The running version and the update check.
class UpdatesView : public StateView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("read through AppState.updates")
    TOVAR_VIEW_PROPERTY(QString, versionSubtitle, versionSubtitle())
    TOVAR_VIEW_PROPERTY(QStringList, versionDialogLines, versionDialogLines())
    TOVAR_VIEW_PROPERTY(bool, checkingUpdate, checkingUpdate())
    TOVAR_VIEW_PROPERTY(bool, updateOffered, updateOffered())
    TOVAR_VIEW_PROPERTY(QString, updateReadyVersion, updateReadyVersionText())
    TOVAR_VIEW_PROPERTY(QString, updateBadgeLabel, updateBadgeLabel())
    TOVAR_VIEW_PROPERTY(QString, updateCheckLabel, updateCheckLabel())
public:
    // updateReadyVersion reads updateReadyVersionText(), so the two names differ on purpose of the
    // binding. versionDialogLines is compared line by line in order, which means that moving a
    // line counts as a change just as editing one does.
    explicit UpdatesView(AppState* state);
};

}  // namespace tovar
