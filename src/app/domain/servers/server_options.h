#pragma once

#include "data/api/models/vpn_server.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tovar {

// `auto` is a keyword, so that member carries a trailing underscore; its stored name is "auto".
enum class ServerTab { all, prx, ikev2, wide };
enum class RegionFilter { all, singapore, korea, hongkong, japan, usa, other };
enum class ServerSort { basic, fastest, usersAsc, usersDesc, nameAsc };
enum class ServerAssignMode { auto_, fixed };
enum class PrxMode { auto_, udp, tcp };

// Member names, as stored.
QString name(ServerTab v);
QString name(RegionFilter v);
QString name(ServerSort v);
QString name(ServerAssignMode v);
QString name(PrxMode v);

// Exact, case-sensitive match of a member name; anything else gives the fallback
// (all / all / basic / fixed / auto).
ServerTab parseServerTab(const QString& s);
RegionFilter parseRegionFilter(const QString& s);
ServerSort parseServerSort(const QString& s);
ServerAssignMode parseServerAssignMode(const QString& s);
PrxMode parsePrxMode(const QString& s);

QString label(RegionFilter v);
QString label(ServerSort v);
QString label(PrxMode v);
QString description(PrxMode v);
// "지역:전체", "정렬:기본순".
QString chipLabel(RegionFilter v);
QString chipLabel(ServerSort v);

bool matches(RegionFilter f, const VpnServer& row);
bool matches(ServerTab t, const VpnServer& row);
// Every word of `query` (case and width folded) occurs in the row's name, region, country (its code, Korean and
// English names) or protocol; an empty query matches every row.
bool matchesSearch(const VpnServer& row, const QString& query);

bool isPrxProtocol(ServerProtocol p);
bool isPrxRow(const VpnServer& row);
// 3 comfortable, 2 smooth, 1 fair.
int healthRank(const VpnServer& row);

QString countryCodeOf(const VpnServer& row);
QString physicalServerKey(const VpnServer& row);
bool samePhysicalServer(const VpnServer& a, const VpnServer* b);
bool samePhysicalServer(const VpnServer& a, const std::optional<VpnServer>& b);
bool protocolsShareProduct(ServerProtocol p, ServerProtocol q);
// Trailing decimal digits of the trimmed text, or empty.
QString prxNumber(const QString& text);
std::optional<VpnServer> prxTwin(const QList<VpnServer>& catalogue, const VpnServer& row, ServerProtocol wanted);

QList<VpnServer> dedupePrxServers(const QList<VpnServer>& rows, PrxMode prxMode);
QList<VpnServer> visibleServers(const QSet<QString>& favoriteIds, bool favoritesOnly, PrxMode prxMode,
                                RegionFilter regionFilter, const QList<VpnServer>& catalogue,
                                ServerSort serverSort, ServerTab serverTab);

// Picks an index in [0, n). The default draws from one process-wide generator
// seeded by the platform.
using RandomIndex = std::function<qsizetype(qsizetype n)>;
qsizetype autoPickRandomIndex(qsizetype n);

std::optional<VpnServer> autoPickServer(const QList<VpnServer>& rows,
                                        const std::optional<QString>& excludeKey = std::nullopt,
                                        const RandomIndex& random = autoPickRandomIndex);

// Fetched rows then custom rows, sorted by `sort`, then name.
QList<VpnServer> mergeServerRows(const QList<VpnServer>& custom, const QList<VpnServer>& fetched);

}  // namespace tovar
