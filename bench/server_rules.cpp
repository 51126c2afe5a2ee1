// Times the server list rules and the tunnel document on a large catalogue.
#include "core/json.h"
#include "domain/servers/server_options.h"
#include "domain/split_tunnel/sing_box_config.h"
#include "state/catalogue_index.h"
#include "ui/home/server_list_model.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#ifdef TOVAR_HAVE_GBENCH
#include <benchmark/benchmark.h>
#endif

using namespace tovar;

namespace {

// 10,000 rows: 2,500 machines listed as Hysteria2 + VLESS twins, and 5,000 others.
QList<VpnServer> catalogue() {
    // Both lists have seven entries and the twins index them alike, so place and region belong
    // together there. The empty, spelled-out and unknown regions take the country rules off the
    // simple path.
    const QStringList regions{"SG", "KR", "HK", "JP", "", "Singapore", "ZZ"};
    const QStringList places{"싱가포르", "서울", "홍콩", "도쿄", "인도네시아", "Edge", "로스앤젤레스"};
    QList<VpnServer> rows;
    rows.reserve(10000);
    for (int i = 0; i < 2500; ++i) {
        // The twins of a machine differ only in id and protocol: h-7 and v-7 share name, region,
        // load, latency and sort.
        for (ServerProtocol p : {ServerProtocol::hysteria2, ServerProtocol::vless}) {
            VpnServer s;
            s.id = QStringLiteral("%1-%2").arg(p == ServerProtocol::vless ? "v" : "h").arg(i);
            s.region = regions[i % regions.size()];
            s.name = QStringLiteral("%1 %2").arg(places[i % places.size()]).arg(i);
            s.protocol = p;
            s.activeCount = (i * 7) % 60;
            // Every third machine has no latency, so sorting by speed also has to place rows
            // without a measurement.
            if (i % 3) s.latencyMs = 20 + (i * 13) % 400;
            s.sort = i % 50;
            rows << s;
        }
    }
    for (int i = 0; i < 5000; ++i) {
        VpnServer s;
        // Numbers from 100000 on cannot collide with the h- and v- ids of the twins.
        s.id = QString::number(100000 + i);
        // The offsets differ, so name and region disagree here: row 0 has region JP but a name
        // starting with 서울.
        s.region = regions[(i + 3) % regions.size()];
        s.name = QStringLiteral("%1 W%2").arg(places[(i + 1) % places.size()]).arg(i);
        s.protocol = i % 2 ? ServerProtocol::openvpn : ServerProtocol::ikev2;
        s.activeCount = (i * 11) % 70;
        if (i % 4) s.latencyMs = 30 + (i * 17) % 350;
        rows << s;
    }
    return rows;
}

VpnServer documentServer() {
    VpnServer s;
    s.id = QStringLiteral("7");
    s.name = QStringLiteral("싱가포르 7");
    s.protocol = ServerProtocol::vless;
    s.region = QStringLiteral("SG");
    s.address = QStringLiteral("203.0.113.7");
    s.port = 443;
    s.clientUuid = QStringLiteral("11111111-2222-4333-8444-555555555555");
    s.realityPublicKey = QStringLiteral("AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde");
    s.realityShortId = QStringLiteral("ab12");
    s.realitySni = QStringLiteral("www.example.org");
    return s;
}

SplitTunnelConfig documentSplit() {
    SplitTunnelConfig c;
    c.mode = SplitTunnelMode::exclude;
    c.packages = kestoPassSeedPackages();
    c.processes = {QStringLiteral("WeChat"), QStringLiteral("QQ")};
    c.bypassDomains = {QStringLiteral("qq.com"), QStringLiteral("baidu.com"), QStringLiteral("taobao.com")};
    return c;
}

// Builds the catalogue on the first call and hands out the same list afterwards. All cases
// therefore work on identical rows, and building them costs nothing once main has called this.
const QList<VpnServer>& rows() {
    static const QList<VpnServer> r = catalogue();
    return r;
}

// Each case adds something from its result, and main prints the sum. That makes the results
// observable, so the compiler cannot drop the work.
std::size_t sink = 0;

void runVisible() {
    sink += visibleServers({}, false, PrxMode::auto_, RegionFilter::other, rows(), ServerSort::fastest, ServerTab::all)
                .size();
}
void runVisibleAll() {
    sink += visibleServers({}, false, PrxMode::tcp, RegionFilter::all, rows(), ServerSort::basic, ServerTab::all).size();
}
// Dereferences the pick without a check, so the catalogue must contain a server that can be
// chosen.
void runAutoPick() { sink += autoPickServer(rows())->id.size(); }
const SingBoxConfigBuilder builder;
// Server and split settings are static, so after the first call only the build and the dump are
// timed.
void runDocument() {
    static const VpnServer server = documentServer();
    static const SplitTunnelConfig split = documentSplit();
    sink += dumpJson(builder.build(19090, false, server, split)).size();
}
void runBuildOnly() {
    static const VpnServer server = documentServer();
    static const SplitTunnelConfig split = documentSplit();
    sink += builder.build(19090, false, server, split).size();
}
// The document is built during the first call only. That lands in one of seven rounds, where the
// median keeps it from distorting the result.
void runDumpOnly() {
    static const Json doc = builder.build(19090, false, documentServer(), documentSplit());
    sink += dumpJson(doc).size();
}

// The model's work per row: the texts it shows, the highlight of the selected
// machine and the favourite star through the catalogue's index.
void runModelRows() {
    // One VLESS twin and one row without a twin, so both ways of earning a star occur.
    static const QSet<QString> favourites{QStringLiteral("v-7"), QStringLiteral("100011")};
    // Index 41 is the second row of machine 20, that is v-20, as each machine takes two places.
    static const VpnServer selected = rows()[41];
    static const QString selectedKey = physicalServerKey(selected);
    // Filled anew in each call, so the cost of following a catalogue is part of the figure.
    CatalogueIndex index;
    index.follow(rows());
    for (const VpnServer& s : rows()) {
        ServerListModel::Row r;
        r.id = s.id;
        r.name = s.name;
        r.protocol = wireName(s.protocol);
        r.country = countryCodeOf(s);
        r.health = name(s.health());
        r.users = ServerListModel::usersText(s.activeCount, s.protocol == ServerProtocol::unknown);
        r.selected = s.isCustom == selected.isCustom && physicalServerKey(s) == selectedKey;
        r.favorite = favourites.contains(s.id);
        // A favourite may be stored under the other twin's id. h-7 is not in the set itself, but
        // gets its star if its family contains v-7.
        for (const auto& twin : index.prxFamily(s.id)) r.favorite = r.favorite || favourites.contains(twin);
        sink += r.country.size() + r.favorite;
    }
}

// Baselines measured in the same run: what any list of this size costs.
void runCopyRows() {
    QList<VpnServer> out;
    out.reserve(rows().size());
    for (const VpnServer& s : rows()) out << s;
    sink += out.size();
}
void runSortByName() {
    // Sorts pointers, so the baseline is made of string comparisons and not of moving whole rows.
    std::vector<const VpnServer*> refs;
    refs.reserve(std::size_t(rows().size()));
    for (const VpnServer& s : rows()) refs.push_back(&s);
    std::sort(refs.begin(), refs.end(), [](const VpnServer* a, const VpnServer* b) { return a->name < b->name; });
    sink += refs.front()->name.size();
}
void runJsonRoundTrip() {
    static const Json doc = [] {
        Json j = Json::array();
        for (int i = 0; i < 200; ++i) j.push_back(Json{{"tag", "rule-" + std::to_string(i)}, {"domain_suffix", Json::array({"a.example", "b.example"})}});
        return j;
    }();
    // The copy is part of the baseline: each call duplicates the 200 rules before writing them
    // out, while the template document is built once.
    Json copy = doc;
    sink += dumpJson(copy).size();
}

// Median time per call over several rounds.
double microsPerCall(const std::function<void()>& fn, int callsPerRound) {
    std::vector<double> rounds;
    for (int r = 0; r < 7; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < callsPerRound; ++i) fn();
        const auto t1 = std::chrono::steady_clock::now();
        rounds.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / callsPerRound);
    }
    std::sort(rounds.begin(), rounds.end());
    // Index 3 of the seven sorted rounds, so up to three disturbed rounds cannot shift the figure
    // to an outlier.
    return rounds[rounds.size() / 2];
}

#ifdef TOVAR_HAVE_GBENCH
void BM_visibleServers(benchmark::State& st) {
    for (auto _ : st) runVisible();
}
void BM_autoPickServer(benchmark::State& st) {
    for (auto _ : st) runAutoPick();
}
void BM_buildAndDump(benchmark::State& st) {
    for (auto _ : st) runDocument();
}
BENCHMARK(BM_visibleServers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_autoPickServer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_buildAndDump)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Builds the catalogue before the first measurement, so that its cost does not fall into the
    // copy baseline.
    rows();
#ifdef TOVAR_HAVE_GBENCH
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#endif
    // Each case is held against a baseline of the same run: a figure of this
    // machine at this moment, not a fixed number of microseconds.
    const double copyUs = microsPerCall(runCopyRows, 50);
    const double sortUs = microsPerCall(runSortByName, 20);
    const double jsonUs = microsPerCall(runJsonRoundTrip, 500);
    // One line of the table. fn is called `calls` times per round; a baseline of 0 marks a case
    // that is only reported and cannot miss.
    struct Case {
        const char* name;
        std::function<void()> fn;
        int calls;
        double baseline;   // microseconds, or 0 for none
        double maxRatio;   // of the baseline
        const char* baselineName;
    };
    const Case cases[] = {
        {"visibleServers, 10000 rows (fastest, region other)", runVisible, 20, sortUs, 3.0, "name sort of the rows"},
        {"visibleServers, 10000 rows (basic, all)", runVisibleAll, 20, copyUs, 12.0, "copy of the rows"},
        {"model rows, 10000 rows (texts, highlight, favourites)", runModelRows, 20, copyUs, 40.0, "copy of the rows"},
        {"autoPickServer, 10000 rows", runAutoPick, 20, sortUs, 3.0, "name sort of the rows"},
        {"build + compact dump of the document", runDocument, 2000, jsonUs, 4.0, "copy + dump of a 200-rule list"},
        {"  of which: build", runBuildOnly, 2000, 0, 0, ""},
        {"  of which: compact dump", runDumpOnly, 2000, 0, 0, ""},
    };
    // "--only=<text>" runs just the cases whose name holds the text (for profiling).
    QString only;
    for (const QString& a : QCoreApplication::arguments())
        if (a.startsWith(QLatin1String("--only="))) only = a.mid(7);
    int missed = 0;
    std::printf("baselines: copy of 10000 rows %.1f us; name sort of 10000 rows %.1f us; copy + dump of a 200-rule list %.1f us\n",
                copyUs, sortUs, jsonUs);
    std::printf("%-55s %12s %8s %8s  %s\n", "case", "per call", "ratio", "target", "baseline");
    for (const auto& c : cases) {
        if (!only.isEmpty() && !QString::fromUtf8(c.name).contains(only)) continue;
        const double us = microsPerCall(c.fn, c.calls);
        // Leaves before the division below, so a case without a baseline has neither a ratio nor a
        // verdict.
        if (c.baseline <= 0) {
            std::printf("%-55s %9.1f us\n", c.name, us);
            continue;
        }
        // With a name sort of 1000 us and a limit of 3.0, a case may take up to 3000 us per call;
        // exactly 3.0 still counts as met.
        const double ratio = us / c.baseline;
        const bool ok = ratio <= c.maxRatio;
        if (!ok) ++missed;
        std::printf("%-55s %9.1f us %7.2fx %7.1fx  %s %s\n", c.name, us, ratio, c.maxRatio, c.baselineName,
                    ok ? "met" : "MISSED");
    }
    std::printf("(checksum %zu)\n", sink);
    return missed == 0 ? 0 : 1;
}
