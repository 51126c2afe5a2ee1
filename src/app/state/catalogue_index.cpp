/*
 * Keeps the id look-ups and the visible rows derived from a server catalogue, and rebuilds them
 * only when needed. Staleness is judged by shared list storage, not by comparing rows, so a
 * detached copy with equal rows counts as a new list. When a row changes without changing how it
 * lists, adopt() and patchRow() carry the derived data over to the new list.
 */
#include "state/catalogue_index.h"

namespace tovar {

void CatalogueIndex::follow(const QList<VpnServer>& catalogue) {
    if (built_ && catalogue.isSharedWith(of_) && catalogue.size() == of_.size()) return;
    of_ = catalogue;
    built_ = true;
    firstById_.clear();
    prxKeyOfFirst_.clear();
    prxIdsByKey_.clear();
    firstById_.reserve(catalogue.size());
    for (qsizetype i = 0; i < catalogue.size(); ++i) {
        const VpnServer& row = catalogue[i];
        // With ids A, B, A the index keeps A at 0 and B at 1. prxFamily() likewise answers only
        // for an id whose first row is PRX, though later PRX duplicates still join the list of
        // their key.
        const bool first = !firstById_.contains(row.id);
        if (first) firstById_.insert(row.id, i);
        if (!isPrxRow(row)) continue;
        const QString key = physicalServerKey(row);
        if (first) prxKeyOfFirst_.insert(row.id, key);
        prxIdsByKey_[key].append(row.id);
    }
}

void CatalogueIndex::adopt(const QList<VpnServer>& previous, const QList<VpnServer>& next) {
    // An index made for an older list is rebuilt at its next look-up, as ever.
    if (built_ && previous.isSharedWith(of_) && previous.size() == of_.size() && next.size() == of_.size()) of_ = next;
}

QStringList CatalogueIndex::prxFamily(const QString& id) const {
    const auto key = prxKeyOfFirst_.constFind(id);
    if (key == prxKeyOfFirst_.cend()) return {};
    return prxIdsByKey_.value(*key);
}

bool VisibleCache::same(const Inputs& in) const {
    return in.catalogue.isSharedWith(of_.catalogue) && in.catalogue.size() == of_.catalogue.size() &&
           in.favoritesOnly == of_.favoritesOnly && in.prxMode == of_.prxMode &&
           in.regionFilter == of_.regionFilter && in.serverSort == of_.serverSort && in.serverTab == of_.serverTab &&
           // Favourites decide membership only when favourites-only is on.
           (!in.favoritesOnly || in.favoriteIds == of_.favoriteIds);
}

const QList<VpnServer>& VisibleCache::get(const Inputs& in) {
    if (valid_ && same(in)) return rows_;
    of_ = in;
    rows_ = visibleServers(in.favoriteIds, in.favoritesOnly, in.prxMode, in.regionFilter, in.catalogue, in.serverSort,
                           in.serverTab);
    valid_ = true;
    ++revision_;
    return rows_;
}

void VisibleCache::patchRow(const QList<VpnServer>& previous, const QList<VpnServer>& next, const VpnServer& row) {
    if (!valid_ || !previous.isSharedWith(of_.catalogue) || previous.size() != next.size()) return;
    // Without this the next get() would take the list for a new one, compute the rows again and
    // raise the revision.
    of_.catalogue = next;
    // There is no early exit, so each cached duplicate takes the new row; a row the filters left
    // out is simply not found.
    for (qsizetype i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == row.id && rows_[i].isCustom == row.isCustom) rows_[i] = row;
}

bool sameListing(const VpnServer& a, const VpnServer& b) {
    return a.id == b.id && a.isCustom == b.isCustom && a.name == b.name && a.protocol == b.protocol &&
           a.region == b.region && a.status == b.status && a.activeCount == b.activeCount &&
           a.hostActiveCount == b.hostActiveCount && a.maxUsers == b.maxUsers && a.transport == b.transport &&
           a.sort == b.sort && a.latencyMs == b.latencyMs;
}

}  // namespace tovar
