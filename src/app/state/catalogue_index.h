#pragma once

#include "data/api/models/vpn_server.h"
#include "domain/servers/server_options.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace tovar {

// Look-ups over one catalogue list, rebuilt only when the controller replaces
// the list. The list is held (shared, not copied), so a later list can never
// be mistaken for it.
class CatalogueIndex {
public:
    // Rebuilds when `catalogue` is not the list the index was made for.
    void follow(const QList<VpnServer>& catalogue);
    // `next` is `previous` with rows changed only where no look-up reads
    // (sameListing): an index made for `previous` moves over as it is.
    void adopt(const QList<VpnServer>& previous, const QList<VpnServer>& next);

    // Index of the first row with this id, or -1.
    qsizetype firstById(const QString& id) const { return firstById_.value(id, -1); }
    // Ids of the PRX rows that share the physical key of the PRX row `id`;
    // empty when `id` is not a PRX row.
    QStringList prxFamily(const QString& id) const;

private:
    QList<VpnServer> of_;
    bool built_ = false;
    QHash<QString, qsizetype> firstById_;
    QHash<QString, QString> prxKeyOfFirst_;     // id → physical key, PRX rows only
    QHash<QString, QStringList> prxIdsByKey_;  // physical key → ids of its PRX rows
};

// The visible list, computed again only when its inputs changed.
class VisibleCache {
public:
    struct Inputs {
        QList<VpnServer> catalogue;
        QSet<QString> favoriteIds;
        bool favoritesOnly = false;
        PrxMode prxMode = PrxMode::auto_;
        RegionFilter regionFilter = RegionFilter::all;
        ServerSort serverSort = ServerSort::basic;
        ServerTab serverTab = ServerTab::all;
    };
    const QList<VpnServer>& get(const Inputs& in);
    // Goes up whenever the rows are computed again; a patch keeps it.
    quint64 revision() const { return revision_; }
    // The catalogue moved from `previous` to `next` by replacing `row`, which
    // lists as before (sameListing): the cached rows take it in place.
    void patchRow(const QList<VpnServer>& previous, const QList<VpnServer>& next, const VpnServer& row);

private:
    bool same(const Inputs& in) const;
    bool valid_ = false;
    Inputs of_;
    QList<VpnServer> rows_;
    quint64 revision_ = 0;
};

// Whether two rows list alike: every field a filter, a sort, a look-up or a
// list row reads is equal (they may differ in connection details).
bool sameListing(const VpnServer& a, const VpnServer& b);

}  // namespace tovar
