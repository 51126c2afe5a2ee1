/*
 * Holds the rules that turn a server catalogue into what the user sees and what gets dialled: enum
 * texts, region and search matching, twin merging, sorting and automatic choice. Two functions
 * carry most of it: countryCodeOf places a row in a country for the region filter and the search,
 * and physicalServerKey decides when a VLESS row and a Hysteria2 row are one server.
 * visibleServers chains filter, merge, favourites and sort, in that order. autoPickServer draws at
 * random from a small pool of the healthiest rows. The list rules work on pointers into the
 * caller's list and copy rows at the end, so that list must stay unchanged during a call.
 */
#include "domain/servers/server_options.h"

#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace tovar {

// ---- enumerations

QString name(ServerTab v) {
    switch (v) {
    case ServerTab::all: return QStringLiteral("all");
    case ServerTab::prx: return QStringLiteral("prx");
    case ServerTab::ikev2: return QStringLiteral("ikev2");
    case ServerTab::wide: return QStringLiteral("wide");
    }
    // Reached for a value outside the enumerators; it gives the same default that parseServerTab
    // falls back to, so such a value still parses back to a real tab.
    return QStringLiteral("all");
}

QString name(RegionFilter v) {
    switch (v) {
    case RegionFilter::all: return QStringLiteral("all");
    case RegionFilter::singapore: return QStringLiteral("singapore");
    case RegionFilter::korea: return QStringLiteral("korea");
    case RegionFilter::hongkong: return QStringLiteral("hongkong");
    case RegionFilter::japan: return QStringLiteral("japan");
    case RegionFilter::usa: return QStringLiteral("usa");
    case RegionFilter::other: return QStringLiteral("other");
    }
    return QStringLiteral("all");
}

QString name(ServerSort v) {
    switch (v) {
    case ServerSort::basic: return QStringLiteral("basic");
    case ServerSort::fastest: return QStringLiteral("fastest");
    case ServerSort::usersAsc: return QStringLiteral("usersAsc");
    case ServerSort::usersDesc: return QStringLiteral("usersDesc");
    case ServerSort::nameAsc: return QStringLiteral("nameAsc");
    }
    return QStringLiteral("basic");
}

QString name(ServerAssignMode v) {
    return v == ServerAssignMode::auto_ ? QStringLiteral("auto") : QStringLiteral("fixed");
}

QString name(PrxMode v) {
    switch (v) {
    case PrxMode::auto_: return QStringLiteral("auto");
    case PrxMode::udp: return QStringLiteral("udp");
    case PrxMode::tcp: return QStringLiteral("tcp");
    }
    return QStringLiteral("auto");
}

namespace {
// Compares s with name(m) for each listed member, so writing and reading share one spelling. The
// match is exact and case-sensitive: "udp" gives PrxMode::udp, while "UDP" gives fallback. A new
// enumerator has to be added both to name() and to the array its parser passes, or its own name
// will parse to the fallback.
template <typename E, std::size_t N>
E parseByName(const QString& s, const std::array<E, N>& members, E fallback) {
    for (E m : members)
        if (name(m) == s) return m;
    return fallback;
}
}  // namespace

ServerTab parseServerTab(const QString& s) {
    return parseByName(s, std::array{ServerTab::all, ServerTab::prx, ServerTab::ikev2, ServerTab::wide},
                       ServerTab::all);
}

RegionFilter parseRegionFilter(const QString& s) {
    return parseByName(s,
                       std::array{RegionFilter::all, RegionFilter::singapore, RegionFilter::korea,
                                  RegionFilter::hongkong, RegionFilter::japan, RegionFilter::usa, RegionFilter::other},
                       RegionFilter::all);
}

ServerSort parseServerSort(const QString& s) {
    return parseByName(s,
                       std::array{ServerSort::basic, ServerSort::fastest, ServerSort::usersAsc, ServerSort::usersDesc,
                                  ServerSort::nameAsc},
                       ServerSort::basic);
}

// Any text other than exactly "auto" means fixed, whereas parsePrxMode turns unknown text into
// auto.
ServerAssignMode parseServerAssignMode(const QString& s) {
    return s == QLatin1String("auto") ? ServerAssignMode::auto_ : ServerAssignMode::fixed;
}

PrxMode parsePrxMode(const QString& s) {
    return parseByName(s, std::array{PrxMode::auto_, PrxMode::udp, PrxMode::tcp}, PrxMode::auto_);
}

// Display text, kept apart from name(), whose strings the parsers read back. A value outside the
// enumerators gives an empty label instead of a default.
QString label(RegionFilter v) {
    switch (v) {
    case RegionFilter::all: return QStringLiteral("전체");
    case RegionFilter::singapore: return QStringLiteral("싱가포르");
    case RegionFilter::korea: return QStringLiteral("한국");
    case RegionFilter::hongkong: return QStringLiteral("홍콩");
    case RegionFilter::japan: return QStringLiteral("일본");
    case RegionFilter::usa: return QStringLiteral("미국");
    case RegionFilter::other: return QStringLiteral("기타");
    }
    return {};
}

QString label(ServerSort v) {
    switch (v) {
    case ServerSort::basic: return QStringLiteral("기본순");
    case ServerSort::fastest: return QStringLiteral("빠른서버순");
    case ServerSort::usersAsc: return QStringLiteral("접속자 적은 순");
    case ServerSort::usersDesc: return QStringLiteral("접속자 많은 순");
    case ServerSort::nameAsc: return QStringLiteral("이름순");
    }
    return {};
}

QString label(PrxMode v) {
    switch (v) {
    case PrxMode::auto_: return QStringLiteral("자동");
    case PrxMode::udp: return QStringLiteral("UDP");
    case PrxMode::tcp: return QStringLiteral("TCP");
    }
    return {};
}

// The promise for auto, UDP first, agrees with dedupeRefs, which prefers the Hysteria2 row for
// both auto and udp.
QString description(PrxMode v) {
    switch (v) {
    case PrxMode::auto_: return QStringLiteral("자동 (UDP 먼저 시도 후 안 되면 TCP 전환)");
    case PrxMode::udp:
        return QStringLiteral("UDP (Hysteria2) 우선 · 가장 빠르지만 UDP가 막힌 망에서는 실패할 수 있습니다");
    case PrxMode::tcp: return QStringLiteral("TCP (VLESS) 우선 · 느리지만 대부분의 망에서 연결됩니다");
    }
    return {};
}

QString chipLabel(RegionFilter v) { return QStringLiteral("지역:") + label(v); }
QString chipLabel(ServerSort v) { return QStringLiteral("정렬:") + label(v); }

// ---- row rules

bool isPrxProtocol(ServerProtocol p) { return p == ServerProtocol::vless || p == ServerProtocol::hysteria2; }
bool isPrxRow(const VpnServer& row) { return isPrxProtocol(row.protocol); }

namespace {
// A latency of 0 or below counts as not measured, which leaves -1 free as the "none" mark in
// sortRefs.
bool hasLatency(const VpnServer& r) { return r.latencyMs && *r.latencyMs >= 1; }
}  // namespace

// A higher rank is healthier. A health value outside the three cases ranks as fair, the lowest, so
// it can't get ahead of a known good row.
int healthRank(const VpnServer& row) {
    switch (row.health()) {
    case ServerHealth::comfortable: return 3;
    case ServerHealth::smooth: return 2;
    case ServerHealth::fair: return 1;
    }
    return 1;
}

// Walks back from the end over ASCII digits and returns that tail as text, so leading zeros count:
// "kr-012" gives "012", which differs from "12". Text that doesn't end in a digit gives an empty
// string, which callers must test before comparing two results.
QString prxNumber(const QString& text) {
    const QString t = text.trimmed();
    qsizetype i = t.size();
    while (i > 0 && t.at(i - 1) >= QLatin1Char('0') && t.at(i - 1) <= QLatin1Char('9')) --i;
    return t.mid(i);
}

namespace {

// Codes accepted straight from a row's region. The set is wider than placeNames: MO or KH, for
// example, can be recognised by code but not by a place in the name.
const QSet<QString>& knownCodes() {
    static const QSet<QString> codes{
        QStringLiteral("KR"), QStringLiteral("SG"), QStringLiteral("HK"), QStringLiteral("JP"), QStringLiteral("TW"),
        QStringLiteral("US"), QStringLiteral("CN"), QStringLiteral("TH"), QStringLiteral("VN"), QStringLiteral("MY"),
        QStringLiteral("ID"), QStringLiteral("PH"), QStringLiteral("IN"), QStringLiteral("GB"), QStringLiteral("UK"),
        QStringLiteral("DE"), QStringLiteral("FR"), QStringLiteral("NL"), QStringLiteral("CA"), QStringLiteral("AU"),
        QStringLiteral("TR"), QStringLiteral("RU"), QStringLiteral("BR"), QStringLiteral("AE"), QStringLiteral("MO"),
        QStringLiteral("MN"), QStringLiteral("KH"), QStringLiteral("LA"), QStringLiteral("MM"),
    };
    return codes;
}

// A place name to look for inside a server's name, and the country code it stands for. Several
// places may share a code, as 서울 and 부산 do with KR.
struct Place {
    QString name;
    QString code;
};

// Searched in order: 인도네시아 must come before 인도.
const QList<Place>& placeNames() {
    // The position of an entry is also its bit number in countryCodeOf, whose mask has 32 bits;
    // the 29 entries fit, but a table longer than 32 needs a wider mask. Names must not be empty,
    // because their first character is read there.
    static const QList<Place> places{
        {QStringLiteral("한국"), QStringLiteral("KR")},         {QStringLiteral("서울"), QStringLiteral("KR")},
        {QStringLiteral("부산"), QStringLiteral("KR")},         {QStringLiteral("싱가포르"), QStringLiteral("SG")},
        {QStringLiteral("홍콩"), QStringLiteral("HK")},         {QStringLiteral("일본"), QStringLiteral("JP")},
        {QStringLiteral("도쿄"), QStringLiteral("JP")},         {QStringLiteral("오사카"), QStringLiteral("JP")},
        {QStringLiteral("대만"), QStringLiteral("TW")},         {QStringLiteral("타이페이"), QStringLiteral("TW")},
        {QStringLiteral("미국"), QStringLiteral("US")},         {QStringLiteral("로스앤젤레스"), QStringLiteral("US")},
        {QStringLiteral("중국"), QStringLiteral("CN")},         {QStringLiteral("태국"), QStringLiteral("TH")},
        {QStringLiteral("베트남"), QStringLiteral("VN")},       {QStringLiteral("말레이시아"), QStringLiteral("MY")},
        {QStringLiteral("인도네시아"), QStringLiteral("ID")},   {QStringLiteral("필리핀"), QStringLiteral("PH")},
        {QStringLiteral("인도"), QStringLiteral("IN")},         {QStringLiteral("영국"), QStringLiteral("GB")},
        {QStringLiteral("독일"), QStringLiteral("DE")},         {QStringLiteral("프랑스"), QStringLiteral("FR")},
        {QStringLiteral("네덜란드"), QStringLiteral("NL")},     {QStringLiteral("캐나다"), QStringLiteral("CA")},
        {QStringLiteral("호주"), QStringLiteral("AU")},         {QStringLiteral("터키"), QStringLiteral("TR")},
        {QStringLiteral("러시아"), QStringLiteral("RU")},       {QStringLiteral("브라질"), QStringLiteral("BR")},
        {QStringLiteral("두바이"), QStringLiteral("AE")},
    };
    return places;
}

}  // namespace

// Tries three sources in turn: a known code in region, a place in the name, then any other
// two-character region as it stands. With no place in the name, region "zz" gives "ZZ" and region
// "Europe" gives "XX". The result is thus never empty.
QString countryCodeOf(const VpnServer& row) {
    const QString c = row.region.trimmed().toUpper();
    if (c.size() == 2 && knownCodes().contains(c)) return c;
    // Only a place whose first character occurs in the name can match; test those, in table order.
    static const QHash<char16_t, quint32> firstChars = [] {
        QHash<char16_t, quint32> m;
        const auto& places = placeNames();
        // Places sharing a first character share a map entry with several bits set: 인 maps to bits
        // 16 (인도네시아) and 18 (인도).
        for (qsizetype i = 0; i < places.size(); ++i) m[places[i].name.at(0).unicode()] |= 1u << i;
        return m;
    }();
    quint32 candidates = 0;
    // Collects the places worth a full text search. For the name "인도 1", 인 sets bits 16 and 18 and
    // 도 sets bit 6 (도쿄). The loop below finds neither 도쿄 nor 인도네시아 in the name, then finds 인도 and
    // returns IN.
    for (QChar ch : row.name) candidates |= firstChars.value(ch.unicode(), 0);
    const auto& places = placeNames();
    for (qsizetype i = 0; candidates != 0 && i < places.size(); ++i)
        if ((candidates & (1u << i)) && row.name.contains(places[i].name)) return places[i].code;
    return c.size() == 2 ? c : QStringLiteral("XX");
}

// Works on the derived country code, not on the raw region, so a row with an unusable region still
// matches korea when its name contains 서울.
bool matches(RegionFilter f, const VpnServer& row) {
    if (f == RegionFilter::all) return true;
    const QString c = countryCodeOf(row);
    switch (f) {
    case RegionFilter::singapore: return c == QLatin1String("SG");
    case RegionFilter::korea: return c == QLatin1String("KR");
    case RegionFilter::hongkong: return c == QLatin1String("HK");
    case RegionFilter::japan: return c == QLatin1String("JP");
    case RegionFilter::usa: return c == QLatin1String("US");
    // The complement of the five named countries, so rows with the code "XX" land here and each
    // row fits exactly one filter besides all. A new country filter must also be excluded here.
    case RegionFilter::other:
        return c != QLatin1String("SG") && c != QLatin1String("KR") && c != QLatin1String("HK") &&
               c != QLatin1String("JP") && c != QLatin1String("US");
    case RegionFilter::all: break;
    }
    return true;
}

namespace {

// English names a user may type for the countries of the catalogue.
QString englishCountryName(const QString& code) {
    static const QHash<QString, QString> names{
        {QStringLiteral("KR"), QStringLiteral("korea seoul busan")}, {QStringLiteral("SG"), QStringLiteral("singapore")},
        {QStringLiteral("HK"), QStringLiteral("hong kong hongkong")}, {QStringLiteral("JP"), QStringLiteral("japan tokyo osaka")},
        {QStringLiteral("TW"), QStringLiteral("taiwan taipei")},     {QStringLiteral("US"), QStringLiteral("usa united states america los angeles")},
        {QStringLiteral("CN"), QStringLiteral("china")},             {QStringLiteral("TH"), QStringLiteral("thailand")},
        {QStringLiteral("VN"), QStringLiteral("vietnam")},           {QStringLiteral("MY"), QStringLiteral("malaysia")},
        {QStringLiteral("ID"), QStringLiteral("indonesia")},         {QStringLiteral("PH"), QStringLiteral("philippines")},
        {QStringLiteral("IN"), QStringLiteral("india")},             {QStringLiteral("GB"), QStringLiteral("united kingdom uk britain")},
        {QStringLiteral("DE"), QStringLiteral("germany")},           {QStringLiteral("FR"), QStringLiteral("france")},
        {QStringLiteral("NL"), QStringLiteral("netherlands")},       {QStringLiteral("CA"), QStringLiteral("canada")},
        {QStringLiteral("AU"), QStringLiteral("australia")},         {QStringLiteral("TR"), QStringLiteral("turkey")},
        {QStringLiteral("RU"), QStringLiteral("russia")},            {QStringLiteral("BR"), QStringLiteral("brazil")},
        {QStringLiteral("AE"), QStringLiteral("dubai uae")},
    };
    // A code that isn't in the table gives an empty string, which adds nothing to the search text.
    return names.value(code);
}

// Compatibility normalisation makes full-width and half-width forms equal and joins decomposed
// Hangul, and case folding then removes case: "ＪＰ" and "jp" both become "jp". Query and row text
// must both pass through here, or equal-looking text won't match.
QString folded(const QString& s) { return s.normalized(QString::NormalizationForm_KC).toCaseFolded(); }

}  // namespace

bool matchesSearch(const VpnServer& row, const QString& query) {
    // Folding comes before splitting because it also turns the wide ideographic space into a plain
    // one, which then separates words.
    const QStringList words = folded(query).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) return true;
    const QString code = countryCodeOf(row);
    // The fields are joined with spaces so that a query word, which contains no space, can't match
    // across the border of two fields.
    QString hay = row.name + QLatin1Char(' ') + row.region + QLatin1Char(' ') + code + QLatin1Char(' ') +
                  englishCountryName(code) + QLatin1Char(' ') + label(row.protocol) + QLatin1Char(' ') +
                  wireName(row.protocol) + QLatin1Char(' ') + productLabel(row.protocol);
    // Adds every Korean place of the country, so a JP row is found by 일본, 도쿄 or 오사카 even if its
    // name mentions none of them.
    for (const Place& p : placeNames())
        if (p.code == code) hay += QLatin1Char(' ') + p.name;
    hay = folded(hay);
    // All words must occur, in any order and as parts of longer words: "tok jp" finds a JP row
    // through "tokyo" and the code.
    for (const QString& w : words)
        if (!hay.contains(w)) return false;
    return true;
}

// A row whose protocol has no tab of its own, such as unknown, shows under all alone.
bool matches(ServerTab t, const VpnServer& row) {
    switch (t) {
    case ServerTab::all: return true;
    case ServerTab::prx: return isPrxRow(row);
    case ServerTab::ikev2: return row.protocol == ServerProtocol::ikev2;
    case ServerTab::wide: return row.protocol == ServerProtocol::openvpn;
    }
    return true;
}

// Identity of the machine behind a row. VLESS and Hysteria2 rows leave the protocol out of the
// key, so region "kr " and "KR" with the name "서울 1" both give "prx:KR|서울 1" and merge. Other
// protocols use protocol and id, so rows with different ids stay apart.
QString physicalServerKey(const VpnServer& row) {
    if (!isPrxRow(row)) return wireName(row.protocol) + QLatin1Char(':') + row.id;
    const QString r = row.region.trimmed().toUpper();
    const QString n = row.name.trimmed();
    QString key = QStringLiteral("prx:") + r;
    if (!n.isEmpty()) return key + QLatin1Char('|') + n;
    // Without a name, the number that ends the id links the twins: ids "v-07" and "h-07" in KR
    // both give "prx:KR|#07". An id that doesn't end in a digit is used whole.
    const QString d = prxNumber(row.id);
    if (!d.isEmpty()) return key + QStringLiteral("|#") + d;
    return key + QLatin1Char('|') + row.id;
}

// The key says nothing about isCustom, so it is compared separately: a custom row and a catalogue
// row are different servers even with equal keys. A null b is never the same server.
bool samePhysicalServer(const VpnServer& a, const VpnServer* b) {
    if (!b || a.isCustom != b->isCustom) return false;
    return physicalServerKey(a) == physicalServerKey(*b);
}

bool samePhysicalServer(const VpnServer& a, const std::optional<VpnServer>& b) {
    return samePhysicalServer(a, b ? &*b : nullptr);
}

bool protocolsShareProduct(ServerProtocol p, ServerProtocol q) {
    return (isPrxProtocol(p) && isPrxProtocol(q)) || p == q;
}

// Finds the row with protocol wanted that belongs to the same server as row, or none. An equal
// trimmed name wins at once; otherwise the first equal key is taken, then the first equal id
// number.
std::optional<VpnServer> prxTwin(const QList<VpnServer>& catalogue, const VpnServer& row, ServerProtocol wanted) {
    if (!isPrxRow(row)) return std::nullopt;
    const QString key = physicalServerKey(row);
    const QString digits = prxNumber(row.id);
    const QString name = row.name.trimmed();
    const VpnServer* byKey = nullptr;
    const VpnServer* byDigits = nullptr;
    for (const auto& c : catalogue) {
        // The row itself and rows from the other side of the custom divide can't be twins.
        if (c.isCustom != row.isCustom || c.protocol != wanted || c.id == row.id) continue;
        if (c.name.trimmed() == name) return c;
        if (!byKey && physicalServerKey(c) == key) byKey = &c;
        // The weakest link, so it is remembered and used after the whole catalogue has offered
        // nothing better. The empty check keeps two ids without a number from counting as equal.
        if (!byDigits && !digits.isEmpty() && prxNumber(c.id) == digits) byDigits = &c;
    }
    if (byKey) return *byKey;
    if (byDigits) return *byDigits;
    return std::nullopt;
}

namespace {

using RowRefs = std::vector<const VpnServer*>;

// The rules below work on pointers into the caller's list, so that each row is
// copied once, into the result.
RowRefs dedupeRefs(const RowRefs& rows, PrxMode prxMode) {
    // Auto shares the Hysteria2 preference with udp; tcp alone prefers VLESS.
    const ServerProtocol preferred = prxMode == PrxMode::tcp ? ServerProtocol::vless : ServerProtocol::hysteria2;
    RowRefs out;
    out.reserve(rows.size());
    // Maps a key to its index in out. The indices stay valid because out is appended to or
    // overwritten in place, never shortened.
    QHash<QString, std::size_t> position;
    position.reserve(static_cast<qsizetype>(rows.size()));
    for (const VpnServer* r : rows) {
        const QString key = physicalServerKey(*r);
        auto it = position.constFind(key);
        if (it == position.constEnd()) {
            position.insert(key, out.size());
            out.push_back(r);
        } else if (out[*it]->protocol != preferred && r->protocol == preferred) {
            // The preferred twin takes over the slot of the one seen first, so the order of the
            // list doesn't depend on the mode. For VLESS A, B, Hysteria2 A, auto gives Hysteria2
            // A, B and tcp gives VLESS A, B. Between two rows of the preferred protocol the first
            // stays.
            out[*it] = r;
        }
    }
    return out;
}

QList<VpnServer> copies(const RowRefs& refs) {
    QList<VpnServer> out;
    out.reserve(static_cast<qsizetype>(refs.size()));
    for (const VpnServer* r : refs) out.append(*r);
    return out;
}

// Ties by health, then fewer users, then name.
bool betterByHealth(const VpnServer& a, int rankA, const VpnServer& b, int rankB) {
    // The ranks are passed in so that a sort works out each row's health once, not at every
    // comparison. Rows equal in all three fields compare false both ways, which keeps their input
    // order in a stable sort.
    if (rankA != rankB) return rankA > rankB;
    if (a.activeCount != b.activeCount) return a.activeCount < b.activeCount;
    return a.name < b.name;
}

// Reorders the pointers in place. The sorts are stable, so rows that tie completely keep catalogue
// order, and basic leaves that order untouched.
void sortRefs(RowRefs& rows, ServerSort sort) {
    switch (sort) {
    case ServerSort::basic: return;
    case ServerSort::fastest: {
        struct Item {
            qint64 latency;  // -1: none
            int rank;
            const VpnServer* row;
        };
        // Latency and rank are read once per row before sorting, and the sorted pointers are
        // written back afterwards.
        std::vector<Item> items;
        items.reserve(rows.size());
        for (const VpnServer* r : rows) items.push_back({hasLatency(*r) ? *r->latencyMs : -1, healthRank(*r), r});
        std::stable_sort(items.begin(), items.end(), [](const Item& x, const Item& y) {
            const bool hx = x.latency >= 0, hy = y.latency >= 0;
            // Measured rows come before unmeasured ones. Latencies 40, none, 0 and 25 sort as 25,
            // 40, then the other two by health, since 0 counts as none.
            if (hx != hy) return hx;
            if (hx && x.latency != y.latency) return x.latency < y.latency;
            return betterByHealth(*x.row, x.rank, *y.row, y.rank);
        });
        for (std::size_t i = 0; i < items.size(); ++i) rows[i] = items[i].row;
        return;
    }
    case ServerSort::usersAsc:
        std::stable_sort(rows.begin(), rows.end(), [](const VpnServer* a, const VpnServer* b) {
            if (a->activeCount != b->activeCount) return a->activeCount < b->activeCount;
            return a->name < b->name;
        });
        return;
    case ServerSort::usersDesc:
        // Only the user count is reversed; equal counts still go by name in ascending order.
        std::stable_sort(rows.begin(), rows.end(), [](const VpnServer* a, const VpnServer* b) {
            if (a->activeCount != b->activeCount) return a->activeCount > b->activeCount;
            return a->name < b->name;
        });
        return;
    case ServerSort::nameAsc:
        // QString's operator< compares code units, not by locale, so capital Latin letters sort
        // before small ones and Latin before Hangul.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const VpnServer* a, const VpnServer* b) { return a->name < b->name; });
        return;
    }
}

}  // namespace

QList<VpnServer> dedupePrxServers(const QList<VpnServer>& rows, PrxMode prxMode) {
    RowRefs refs;
    refs.reserve(static_cast<std::size_t>(rows.size()));
    for (const auto& r : rows) refs.push_back(&r);
    return copies(dedupeRefs(refs, prxMode));
}

QList<VpnServer> visibleServers(const QSet<QString>& favoriteIds, bool favoritesOnly, PrxMode prxMode,
                                RegionFilter regionFilter, const QList<VpnServer>& catalogue, ServerSort serverSort,
                                ServerTab serverTab) {
    RowRefs kept;
    kept.reserve(static_cast<std::size_t>(catalogue.size()));
    for (const auto& r : catalogue)
        if (matches(serverTab, r) && matches(regionFilter, r)) kept.push_back(&r);
    // Merging comes before the favourites check, so that check sees the id of the twin that
    // prxMode let survive.
    RowRefs rows = dedupeRefs(kept, prxMode);
    if (favoritesOnly)
        std::erase_if(rows, [&favoriteIds](const VpnServer* r) { return !favoriteIds.contains(r->id); });
    // Sorting comes last, on the surviving rows, because the latency and user count of a merged
    // server are those of the twin that was kept.
    sortRefs(rows, serverSort);
    return copies(rows);
}

// Returns 0 to n - 1, as bounded excludes its limit. A list of one or none gives 0 without
// drawing, so the caller must not use the index on an empty list.
qsizetype autoPickRandomIndex(qsizetype n) {
    if (n <= 1) return 0;
    // The global generator is seeded by the platform on first use.
    return static_cast<qsizetype>(QRandomGenerator::global()->bounded(static_cast<quint64>(n)));
}

// Chooses a server for the user: rank by health, keep a pool of near-equals, draw one. The draw
// spreads users over good servers instead of sending them all to the best. excludeKey is a
// physicalServerKey to avoid when there is a choice.
std::optional<VpnServer> autoPickServer(const QList<VpnServer>& rows, const std::optional<QString>& excludeKey,
                                        const RandomIndex& random) {
    RowRefs candidates;
    bool anyPrx = false;
    for (const auto& r : rows)
        if (r.protocol != ServerProtocol::unknown) {
            candidates.push_back(&r);
            anyPrx = anyPrx || isPrxRow(r);
        }
    // With no row of a known protocol, the first row is returned as it is; none is returned just
    // for an empty list.
    if (candidates.empty()) {
        if (rows.isEmpty()) return std::nullopt;
        return rows.first();
    }
    // One VLESS or Hysteria2 row is enough to drop all other protocols, even healthier ones.
    if (anyPrx) std::erase_if(candidates, [](const VpnServer* r) { return !isPrxRow(*r); });

    struct Item {
        int rank;
        const VpnServer* row;
    };
    std::vector<Item> order;
    order.reserve(candidates.size());
    for (const VpnServer* r : candidates) order.push_back({healthRank(*r), r});
    std::stable_sort(order.begin(), order.end(),
                     [](const Item& x, const Item& y) { return betterByHealth(*x.row, x.rank, *y.row, y.rank); });

    const VpnServer& best = *order.front().row;
    const int bestRank = order.front().rank;
    // The sort puts fewer users first within a rank, so this is the lowest count in the best rank.
    const qint64 bestUsers = best.activeCount;
    constexpr std::size_t kPoolSize = 5;
    RowRefs pool;
    QStringList poolKeys;
    // The pool takes up to five different servers of the best rank with at most 15 users more than
    // the best. With 10 users on the best, a row with 25 gets in and one with 26 doesn't.
    for (const auto& it : order) {
        if (it.rank < bestRank) break;
        if (it.row->activeCount > bestUsers + 15) continue;
        const QString key = physicalServerKey(*it.row);
        // Twins count once, so a server with two rows doesn't get a double chance. poolKeys stays
        // parallel to pool, which the exclusion below relies on.
        if (poolKeys.contains(key)) continue;
        pool.push_back(it.row);
        poolKeys.append(key);
        if (pool.size() == kPoolSize) break;
    }
    // A single server is returned without a draw, even when its key equals excludeKey.
    if (pool.size() < 2) return best;

    auto pick = [&random](const RowRefs& from) -> VpnServer {
        const qsizetype n = static_cast<qsizetype>(from.size());
        // random comes from the caller, so its result is clamped to keep the access in range; from
        // must not be empty.
        const qsizetype i = std::clamp<qsizetype>(random(n), 0, n - 1);
        return *from[static_cast<std::size_t>(i)];
    };
    // The pool holds at least two different keys here, so leaving one out always leaves something
    // to pick.
    if (excludeKey) {
        RowRefs others;
        for (std::size_t i = 0; i < pool.size(); ++i)
            if (poolKeys[static_cast<qsizetype>(i)] != *excludeKey) others.push_back(pool[i]);
        if (!others.empty()) return pick(others);
    }
    return pick(pool);
}

// Fetched rows go in first and the sort is stable, so on equal sort and name they stay ahead of
// custom ones. Nothing is merged here; twins remain separate rows.
QList<VpnServer> mergeServerRows(const QList<VpnServer>& custom, const QList<VpnServer>& fetched) {
    QList<VpnServer> out = fetched;
    out += custom;
    std::stable_sort(out.begin(), out.end(), [](const VpnServer& a, const VpnServer& b) {
        if (a.sort != b.sort) return a.sort < b.sort;
        return a.name < b.name;
    });
    return out;
}

}  // namespace tovar
