#include "state/app_state.h"

#include "core/async.h"

namespace tovar {

QString AppState::kestoPassModeLabel() { return label(SplitTunnelMode::all); }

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
    if (!installedApps_.isEmpty() || loadingApps_) return;
    startDetached(loadApps(), "loadApps");
}

}  // namespace tovar
