/*
 * Works out the state headline and the rows the server list shows. The rows are cached in shown_:
 * both readers call refreshShown() first, which filters visible() again only when its revision or
 * the search text has moved.
 */
#include "state/app_state.h"

#include "domain/servers/server_options.h"
#include "ui/home/connect_orb_state.h"

namespace tovar {

bool AppState::internetBlocked() const {
    // A connection that is up, moving or being dialled rules the block out, so it is reported only
    // while nothing is under way.
    return trafficBlocked_ && !status_.isUp() && !status_.isMoving() && !connectInFlight_;
}

QString AppState::stateHeadline() const {
    return ConnectOrbState::headline(status_.phase, status_.verified, internetBlocked());
}

void AppState::setServerSearch(const QString& text) {
    if (text == serverSearch_) return;
    serverSearch_ = text;
    notify();
}

void AppState::refreshShown() const {
    const quint64 rev = visibleRevision();
    if (rev == shown_.visibleRevision && serverSearch_ == shown_.search) return;
    shown_.visibleRevision = rev;
    shown_.search = serverSearch_;
    const QList<VpnServer> all = visible();
    // Trimming serves only this blank test: a search of two spaces lists all rows, while " a"
    // reaches matchesSearch() with its space.
    if (serverSearch_.trimmed().isEmpty()) {
        shown_.rows = all;
    } else {
        shown_.rows.clear();
        for (const VpnServer& row : all)
            if (matchesSearch(row, serverSearch_)) shown_.rows << row;
    }
    ++shown_.revision;
}

QList<VpnServer> AppState::shownServers() const {
    refreshShown();
    return shown_.rows;
}

quint64 AppState::shownRevision() const {
    refreshShown();
    return shown_.revision;
}

}  // namespace tovar
