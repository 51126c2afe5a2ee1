/*
 * Keeps the server list in servers_, and the row chosen from it, in step with the API, local
 * storage and the latency probe. Rows come from the stored cache or a refresh and are merged with
 * the custom servers; the selection is then matched against them again, because selectedServer_ is
 * a copy of a row that goes stale when the list is replaced. Latency results are laid over the
 * list afterwards. Tab, region, sort and favourite settings leave servers_ alone and only feed the
 * cached view that visible() returns.
 */
#include "state/app_state.h"

#include "core/async.h"
#include "data/api/api_client.h"
#include "data/api/api_failure.h"
#include "data/local/app_storage.h"
#include "services/latency_probe.h"

namespace tovar {

namespace {
// Doubles as a marker: a later successful refresh finds its own old notice by this prefix, so the
// text has to stay at the front of the message.
const QString kCatalogueFailed = QStringLiteral("서버 목록을 갱신하지 못했습니다.");
}  // namespace

QList<VpnServer> AppState::visible() const {
    return visibleCache_.get(
        {servers_, favoriteIds_, favoritesOnly_, prxMode_, regionFilter_, serverSort_, serverTab_});
}

// Calls visible() first so that the revision belongs to the current inputs, not to those of the
// last call.
quint64 AppState::visibleRevision() const {
    visible();
    return visibleCache_.revision();
}

QList<VpnServer> AppState::withLocal(const QList<VpnServer>& fetched) const {
    return mergeServerRows(storage_->customServers(), fetched);
}

// Storage and rows go in as parameters, not captures: the coroutine frame keeps its own copies,
// while the lambda object is gone once the statement ends.
void AppState::rememberServers(QList<VpnServer> fetched) {
    if (fetched.isEmpty()) return;
    // A cache that cannot be written only costs the next start its quick list.
    [](std::shared_ptr<AppStorage> storage, QList<VpnServer> rows) -> QCoro::Task<> {
        try {
            co_await storage->setCachedServers(rows);
        } catch (...) {
        }
    }(storage_, std::move(fetched));
}

QCoro::Task<> AppState::refreshServers() {
    // A call made during a running refresh returns at once and does not wait for its result.
    if (refreshingServers_) co_return;
    refreshingServers_ = true;
    notify();

    // Failures are carried out of the handlers in these variables, since C++ allows no co_await
    // inside a catch block.
    std::optional<ApiException> failure;
    std::exception_ptr other;
    try {
        const QList<VpnServer> fetched = co_await api_->fetchServers();
        rememberServers(fetched);
        servers_ = withLocal(fetched);
        keepSelection();
        co_await ensureVisibleServers();
        // Only the list's own failure goes; what sign-in had to say stays.
        if (notice_ && notice_->startsWith(kCatalogueFailed)) notice_.reset();
    } catch (const ApiException& e) {
        failure = e;
    } catch (...) {
        other = std::current_exception();
    }
    if (failure && !other) {
        try {
            if (failure->kind == ApiFailureKind::unauthorized || failure->status == 401) {
                co_await endSignIn();
                co_await storage_->setAccessToken(std::nullopt);
                co_await storage_->clearCachedServers();
            }
            notice_ = kCatalogueFailed + QStringLiteral(" (") + failure->message + QLatin1Char(')');
            // A list already on screen survives a failed refresh; only an empty one falls back to
            // the custom servers.
            if (servers_.isEmpty()) {
                servers_ = withLocal({});
                selectInitialServer();
            }
        } catch (...) {
            other = std::current_exception();
        }
    }
    // Reached on failure too, and before the rethrow, so an error cannot leave later refreshes
    // locked out.
    refreshingServers_ = false;
    notify();
    if (other) std::rethrow_exception(other);
    startDetached(measureLatencies(), "measureLatencies");
}

void AppState::restoreCachedServers() {
    if (!servers_.isEmpty()) return;
    const auto cached = storage_->cachedServers();
    if (cached.isEmpty()) return;
    servers_ = withLocal(cached);
    selectInitialServer();
    notify();
    startDetached(ensureVisibleServers(), "ensureVisibleServers");
}

void AppState::selectInitialServer() {
    // A stored id that is no longer in the list falls through to the automatic pick.
    if (const auto id = storage_->selectedServerId()) {
        for (const auto& row : std::as_const(servers_))
            if (row.id == *id) {
                selectedServer_ = row;
                return;
            }
    }
    selectedServer_ = autoPickServer(servers_);
}

// Compares isCustom as well as the id, so a custom row and a fetched one sharing an id are not
// swapped for each other.
void AppState::keepSelection() {
    if (selectedServer_) {
        for (const auto& row : std::as_const(servers_))
            if (row.id == selectedServer_->id && row.isCustom == selectedServer_->isCustom) {
                selectedServer_ = row;
                return;
            }
    }
    selectInitialServer();
}

QCoro::Task<> AppState::ensureVisibleServers() {
    // Filters are reset only when they hide everything: 12 rows with none visible resets them, an
    // empty list does not.
    if (servers_.isEmpty() || !visible().isEmpty()) co_return;
    serverTab_ = ServerTab::all;
    regionFilter_ = RegionFilter::all;
    favoritesOnly_ = false;
    co_await storage_->setServerTab(name(ServerTab::all));
    co_await storage_->setRegionFilter(name(RegionFilter::all));
}

QCoro::Task<> AppState::measureLatencies() {
    QList<VpnServer> candidates;
    for (const auto& row : std::as_const(servers_))
        if (!row.address.isEmpty() && row.port > 0) candidates << row;
    if (candidates.isEmpty()) co_return;
    // A count, not a flag, because a new refresh can start a second run while the first is still
    // measuring.
    ++latencyRuns_;
    notify();
    const QList<VpnServer> timed = co_await latencyProbe_->measureAll(candidates);
    --latencyRuns_;
    latenciesMeasured_ = true;
    const std::optional<QString> selectedId = selectedServer_ ? std::optional(selectedServer_->id) : std::nullopt;
    QHash<QString, qsizetype> firstTimed;
    firstTimed.reserve(timed.size());
    // The first result for an id wins: ids a, b, a give a→0 and b→1.
    for (qsizetype i = 0; i < timed.size(); ++i)
        if (!firstTimed.contains(timed[i].id)) firstTimed.insert(timed[i].id, i);
    QList<VpnServer> next;
    next.reserve(servers_.size());
    // Walks the present servers_, which may have been replaced during the wait; rows without a
    // result stay as they are.
    for (const auto& row : std::as_const(servers_)) {
        const auto it = firstTimed.constFind(row.id);
        next << (it != firstTimed.cend() ? timed[*it] : row);
    }
    servers_ = next;
    if (selectedId)
        for (const auto& row : std::as_const(servers_))
            if (row.id == *selectedId) selectedServer_ = row;
    notify();
}

QCoro::Task<> AppState::selectServer(VpnServer row) {
    selectedServer_ = row;
    assignMode_ = ServerAssignMode::fixed;
    notify();
    co_await storage_->setAssignMode(name(ServerAssignMode::fixed));
    co_await storage_->setSelectedServerId(row.id);
}

QCoro::Task<> AppState::setServerTab(ServerTab tab) {
    serverTab_ = tab;
    co_await storage_->setServerTab(name(tab));
    notify();
}

QCoro::Task<> AppState::setRegionFilter(RegionFilter filter) {
    regionFilter_ = filter;
    co_await storage_->setRegionFilter(name(filter));
    notify();
}

QCoro::Task<> AppState::setServerSort(ServerSort sort) {
    serverSort_ = sort;
    co_await storage_->setServerSort(name(sort));
    notify();
}

void AppState::toggleFavoritesOnly() {
    favoritesOnly_ = !favoritesOnly_;
    notify();
}

std::optional<VpnServer> AppState::serverById(const QString& id) const {
    // The index must follow servers_ before the look-up, as the position it returns is used
    // directly on that list.
    catalogueIndex_.follow(servers_);
    const qsizetype i = catalogueIndex_.firstById(id);
    if (i < 0) return std::nullopt;
    return servers_[i];
}

bool AppState::isFavorite(const QString& id) const {
    if (favoriteIds_.contains(id)) return true;
    catalogueIndex_.follow(servers_);
    for (const auto& twin : catalogueIndex_.prxFamily(id))
        if (favoriteIds_.contains(twin)) return true;
    return false;
}

// Returns the ids to remove when the favourite is switched off; an empty set means it is not a
// favourite yet.
QSet<QString> AppState::favoriteFamily(const QString& id, const QSet<QString>& favourites) const {
    catalogueIndex_.follow(servers_);
    const qsizetype i = catalogueIndex_.firstById(id);
    if (i >= 0 && isPrxRow(servers_[i])) {
        QSet<QString> family;
        for (const auto& twin : catalogueIndex_.prxFamily(id))
            if (favourites.contains(twin)) family.insert(twin);
        return family;
    }
    if (favourites.contains(id)) return {id};
    return {};
}

// Switching on adds just the given id, switching off removes every favoured twin, or isFavorite
// would still find one. With twins a, b, c and favourites a and c, toggling b removes both;
// toggling again adds only b.
QCoro::Task<> AppState::toggleFavorite(QString id) {
    QSet<QString> copy = favoriteIds_;
    const QSet<QString> family = favoriteFamily(id, copy);
    if (family.isEmpty())
        copy.insert(id);
    else
        for (const auto& f : family) copy.remove(f);
    favoriteIds_ = copy;
    co_await storage_->setFavoriteServerIds(copy);
    notify();
}

}  // namespace tovar
