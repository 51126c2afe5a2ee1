/*
 * Runs the choice of which apps and domains go through the VPN. splitTunnel_ holds the mode, the
 * chosen processes and the bypassed domains; the rows come from installedApps_, narrowed by
 * kestoPassSearch_, and their ticks are worked out from the process list rather than stored.
 * Changes go through setModeSelection() in a detached coroutine. A tunnel already up keeps its old
 * settings until the next connection, which reconnectForKestoPass() can bring about.
 */
#include "state/app_state.h"

#include "core/async.h"
#include "ui/kesto_pass/desktop_app_model.h"

namespace tovar {

QString AppState::kestoPassModeLabel() const { return label(splitTunnel_.mode); }

// Label, icon and tone each test the same list for emptiness, so they must change together: two
// domains give "도메인 제외 2개" with "globeOff" and "accent".
QString AppState::kestoPassDomainLabelFor(const QStringList& bypassDomains) {
    if (bypassDomains.isEmpty()) return QStringLiteral("도메인 제외 없음");
    return QStringLiteral("도메인 제외 %1개").arg(bypassDomains.size());
}

QString AppState::kestoPassDomainIconFor(const QStringList& bypassDomains) {
    return bypassDomains.isEmpty() ? QStringLiteral("globe") : QStringLiteral("globeOff");
}

QString AppState::kestoPassDomainToneFor(const QStringList& bypassDomains) {
    return bypassDomains.isEmpty() ? QStringLiteral("textMuted") : QStringLiteral("accent");
}

QString AppState::kestoPassDomainLabel() const { return kestoPassDomainLabelFor(splitTunnel_.bypassDomains); }

QString AppState::kestoPassDomainIcon() const { return kestoPassDomainIconFor(splitTunnel_.bypassDomains); }

QString AppState::kestoPassDomainTone() const { return kestoPassDomainToneFor(splitTunnel_.bypassDomains); }

void AppState::loadAppsIfEmptyAsync() {
    // Stops a second load while one is running and keeps a list already found. An empty result
    // does not count as loaded, so a later call tries again.
    if (!installedApps_.isEmpty() || loadingApps_) return;
    startDetached(loadApps(), "loadApps");
}

}  // namespace tovar

namespace tovar {

// One shared process is enough. An app with processes a and b counts as chosen when only b is
// stored, and toggleKestoPassApp() relies on the same test to pick its direction.
bool AppState::appChosen(const SplitTunnelApp& app, const QStringList& processes) {
    for (const auto& p : app.processes)
        if (processes.contains(p)) return true;
    return false;
}

// A blank search matches every app. Otherwise the label or any process name may contain the text,
// in either case, so an app can be found by its executable too.
bool AppState::appMatches(const SplitTunnelApp& app, const QString& search) {
    const QString s = search.trimmed();
    if (s.isEmpty() || app.label.contains(s, Qt::CaseInsensitive)) return true;
    for (const auto& p : app.processes)
        if (p.contains(s, Qt::CaseInsensitive)) return true;
    return false;
}

QVariantList AppState::kestoPassModes() {
    QVariantList out;
    for (SplitTunnelMode m : {SplitTunnelMode::all, SplitTunnelMode::allowOnly, SplitTunnelMode::exclude})
        out << QVariantMap{{QStringLiteral("name"), name(m)}, {QStringLiteral("label"), label(m)}};
    return out;
}

// Ticked apps come first, and inside each group the order of installedApps_ is kept. A toggle can
// therefore move a row to the other group.
QVariantList AppState::kestoPassApps() const {
    QVariantList checked, rest;
    for (const auto& app : installedApps_) {
        if (!appMatches(app, kestoPassSearch_)) continue;
        const bool on = appChosen(app, splitTunnel_.processes);
        (on ? checked : rest) << QVariantMap{{QStringLiteral("id"), app.packageName},
                                             {QStringLiteral("label"), app.label},
                                             {QStringLiteral("icon"), app.icon},
                                             {QStringLiteral("initial"), app.label.left(1).toUpper()},
                                             {QStringLiteral("checked"), on}};
    }
    return checked + rest;
}

// Counts across all installed apps and ignores the search, so typing does not change the number.
// Stored processes that belong to no installed app are not counted.
int AppState::kestoPassCheckedCount() const {
    int n = 0;
    for (const auto& app : installedApps_) n += appChosen(app, splitTunnel_.processes) ? 1 : 0;
    return n;
}

// The order matters: mode "all" hides the list whatever it holds, and "loading" applies only while
// there are no rows, so a reload leaves existing ones in view. "noMatch" means apps exist but the
// search excludes them all.
QString AppState::kestoPassListState() const {
    if (splitTunnel_.mode == SplitTunnelMode::all) return QStringLiteral("hidden");
    if (loadingApps_ && installedApps_.isEmpty()) return QStringLiteral("loading");
    if (installedApps_.isEmpty()) return QStringLiteral("empty");
    for (const auto& app : installedApps_)
        if (appMatches(app, kestoPassSearch_)) return QStringLiteral("list");
    return QStringLiteral("noMatch");
}

QString AppState::kestoPassListText() const {
    const QString state = kestoPassListState();
    if (state == QLatin1String("loading")) return QStringLiteral("설치된 앱을 찾는 중…");
    if (state == QLatin1String("empty")) return QStringLiteral("이 기기에서 고를 수 있는 앱을 찾지 못했습니다.");
    if (state == QLatin1String("noMatch")) return QStringLiteral("검색어와 맞는 앱이 없습니다.");
    return {};
}

// The block request is awaited before switchTo() starts; the other way round, traffic could leave
// outside the tunnel during the change.
QCoro::Task<> AppState::reconnectForKestoPass() {
    if (!kestoPassReconnectOffered() || !selectedServer_) co_return;
    // The block holds through the gap, as on any switch of server.
    if (blockWhenDown_) co_await holdTrafficBlock(true);
    co_await switchTo(QStringLiteral("바뀐 케스토패스 설정으로 다시 연결 중…"));
}

void AppState::reconnectForKestoPassAsync() { startDetached(reconnectForKestoPass(), "reconnectForKestoPass"); }

QString AppState::kestoPassApplyLine() const {
    if (status_.isUp()) return QStringLiteral("변경 사항은 다음 연결부터 적용됩니다");
    if (splitTunnel_.mode == SplitTunnelMode::all) return QStringLiteral("모든 앱이 VPN을 사용합니다.");
    // Has to come before the texts for the two selective modes: with nothing ticked, both
    // "allowOnly" and "exclude" are described as all apps using the VPN.
    if (splitTunnel_.processes.isEmpty()) return QStringLiteral("고른 앱이 없으면 모든 앱이 VPN을 사용합니다.");
    if (splitTunnel_.mode == SplitTunnelMode::exclude) return QStringLiteral("체크한 앱은 VPN 없이 직접 연결합니다.");
    return QStringLiteral("체크한 앱만 VPN을 사용하고, 나머지는 직접 연결합니다.");
}

void AppState::setKestoPassModeByName(const QString& mode) {
    const SplitTunnelMode m = parseSplitTunnelMode(mode);
    // The round trip through name() rejects a string the parser mapped to some other mode, so an
    // unknown name cannot switch the mode.
    if (m == splitTunnel_.mode || name(m) != mode) return;
    // Each mode has its own remembered selection, so switching brings back that mode's apps
    // instead of carrying over the current ones. A mode with no entry yet starts with empty lists.
    const SplitSelection stored = splitTunnel_.storedSelections.value(name(m));
    startDetached(setModeSelection(m, stored.packages, stored.processes), "setKestoPassMode");
}

void AppState::toggleKestoPassApp(const QString& id) {
    if (splitTunnel_.mode == SplitTunnelMode::all) return;
    for (const auto& app : installedApps_) {
        if (app.packageName != id) continue;
        // Edits a copy and leaves the change of splitTunnel_ itself to setModeSelection().
        QStringList processes = splitTunnel_.processes;
        if (appChosen(app, processes)) {
            // Removes all of the app's processes, not just the one that matched; any left behind
            // would keep appChosen() true and the row ticked.
            for (const auto& p : app.processes) processes.removeAll(p);
        } else {
            // Another app may already have added a shared process, so the check keeps each name in
            // the list once.
            for (const auto& p : app.processes)
                if (!processes.contains(p)) processes << p;
        }
        startDetached(setModeSelection(splitTunnel_.mode, splitTunnel_.packages, processes), "toggleKestoPassApp");
        return;
    }
}

// Reuses the model the same way as serverModel(), with the same need for this object to be its
// parent.
QObject* AppState::kestoPassAppModel() {
    auto* model = findChild<DesktopAppModel*>(QString(), Qt::FindDirectChildrenOnly);
    return model ? model : new DesktopAppModel(this);
}

void AppState::setKestoPassSearch(const QString& text) {
    // Unchanged text returns early and spares the listeners a needless refresh. The text is stored
    // untrimmed, since appMatches() trims it when comparing.
    if (text == kestoPassSearch_) return;
    kestoPassSearch_ = text;
    notify();
}

}  // namespace tovar
