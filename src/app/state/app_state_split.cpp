/*
 * Holds the split-tunnel choice and the list of installed apps. A change of mode goes through the
 * three-argument setModeSelection(), which updates memory, stores the result, flags a running
 * tunnel as out of step and notifies. The summaries read that same configuration and flag.
 */
#include "state/app_state.h"

#include "data/local/app_storage.h"

namespace tovar {

QCoro::Task<> AppState::seedKestoPass() {
    if (storage_->splitSeeded()) co_return;
    // Only an untouched configuration is seeded. The mark below is set either way, so a user's own
    // choice is not replaced later; if the seeding throws, the mark is not set.
    if (splitTunnel_.mode == SplitTunnelMode::all && splitTunnel_.packages.isEmpty())
        co_await setModeSelection(SplitTunnelMode::exclude, kestoPassSeedPackages());
    co_await storage_->markSplitSeeded();
}

QCoro::Task<> AppState::setModeSelection(SplitTunnelMode mode, QStringList packages) {
    co_await setModeSelection(mode, std::move(packages), QStringList());
}

QCoro::Task<> AppState::setModeSelection(SplitTunnelMode mode, QStringList packages, QStringList processes) {
    QMap<QString, SplitSelection> selections = splitTunnel_.storedSelections;
    // `all` has no selection to remember. Switching from exclude with package a to all empties the
    // active lists, but storedSelections still holds a under exclude.
    if (mode != SplitTunnelMode::all) selections.insert(name(mode), SplitSelection{packages, processes});
    SplitTunnelConfig next = splitTunnel_;
    next.mode = mode;
    next.packages = mode == SplitTunnelMode::all ? QStringList() : packages;
    next.processes = mode == SplitTunnelMode::all ? QStringList() : processes;
    next.storedSelections = selections;
    splitTunnel_ = next;
    co_await storage_->setSplitTunnel(next);
    markSplitChanged();
    notify();
}

void AppState::markSplitChanged() {
    // With no tunnel up there is no running connection for the change to differ from.
    if (status_.isUp()) splitChangedSinceConnect_ = true;
}

// Mobile package ids pick nothing on a desktop, so the summary counts the desktop apps alone.
static SplitTunnelConfig desktopView(SplitTunnelConfig c) {
    c.packages.clear();
    return c;
}

QString AppState::kestoPassSummaryText() const { return tovar::kestoPassSummaryText(desktopView(splitTunnel_)); }

QString AppState::kestoPassSummary() const {
    return tovar::kestoPassSummary(desktopView(splitTunnel_), splitChangedSinceConnect_);
}

QCoro::Task<> AppState::loadApps() {
    // One load at a time: a call during a running load returns without waiting for it.
    if (loadingApps_) co_return;
    loadingApps_ = true;
    notify();
    bool failed = false;
    try {
        installedApps_ = co_await appCatalog_->list();
    } catch (...) {
        failed = true;
    }
    if (failed) {
        installedApps_.clear();
        notice_ = QStringLiteral("앱 목록을 불러오지 못했습니다.");
    }
    loadingApps_ = false;
    notify();
}

}  // namespace tovar
