// The catalogue from 100 to 100,000 rows through the controller: the model's
// build when a new catalogue arrives, one change notification that touches no
// row (the connected ticker's), the latency pass's merge, the catalogue's
// fetch and decode through the backend client, press -> connected at 100 and
// at 10,000 rows, and the CPU a connected, idle run takes with 10,000 rows.
// Prints each figure with its target and exits 1 when one is missed or a run
// fails.
#include "core/clock.h"
#include "data/api/api_client.h"
#include "data/local/app_storage.h"
#include "data/local/device_identity.h"
#include "domain/engine/engine_factory.h"
#include "domain/split_tunnel/sing_box_config.h"
#include "platform/method_channel.h"
#include "services/latency_probe.h"
#include "state/app_state.h"
#include "support/demo_service_fixture.h"
#include "support/fake_plugins.h"
#include "support/pending_task.h"
#include "support/scripted_host_channel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace tovar;
using namespace tovar::test;

namespace {

// Nanoseconds to milliseconds, keeping the fraction: 2,500,000 becomes 2.5.
double ms(qint64 ns) { return double(ns) / 1e6; }

// Sorts its own copy, so the caller's samples keep their order. The middle is taken at size / 2:
// index 1 of three samples, index 100 of 201; with an even count it is the upper of the two middle
// values. An empty list gives 0, which reads like a real figure, so callers must have a sample
// first.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Returns the exit code, so main can leave with "return failed(...)". Unlike the quick exit at the
// end of main, that return runs the destructors of main's locals.
int failed(const char* what) {
    std::fprintf(stderr, "catalogue_scale: %s\n", what);
    return 1;
}

// Answers at once with a latency for every row, so the pass's merge is what is timed.
class InstantProbe final : public LatencyProbe {
public:
    using LatencyProbe::LatencyProbe;
    // The rows come by value, so the coroutine fills in its own list and hands that back. It has
    // no co_await in its body, so no waiting for a network is timed.
    QCoro::Task<QList<VpnServer>> measureAll(QList<VpnServer> rows) const override {
        // Gives 20 to 419 ms. Adding the pass number changes every row's figure from one pass to
        // the next, so no merge finds the values it already has: row 2 gets 46 on the first pass
        // and 47 on the second.
        for (qsizetype i = 0; i < rows.size(); ++i) rows[i].latencyMs = 20 + (i * 13 + pass_) % 400;
        ++pass_;
        co_return rows;
    }

private:
    // Mutable because measureAll is const and still has to count its passes.
    mutable qint64 pass_ = 0;
};

// A service catalogue of n rows in the service's form: PRX machines as
// Hysteria2 + VLESS twins, and IKEv2 / WIDE rows; ids are unique per prefix.
Json seedWith(int n, const QString& prefix) {
    // Both tables are read with the same index, machine % 7, so they must keep the same length and
    // order.
    const char* regions[] = {"SG", "KR", "HK", "JP", "", "Singapore", "ZZ"};
    const char* places[] = {"싱가포르", "서울", "홍콩", "도쿄", "인도네시아", "Edge", "로스앤젤레스"};
    Json servers = Json::array();
    for (int i = 0; i < n; ++i) {
        // Two neighbouring rows share a machine: rows 0 and 1 are machine 0, rows 2 and 3 machine
        // 1.
        const int machine = i / 2;
        // The first six rows of every ten are PRX. The limit has to stay even, or a machine's
        // twins would be split between PRX and another protocol.
        const bool prx = (i % 10) < 6;
        // Even rows are hysteria2 or ikev2, odd rows vless or openvpn. In the first ten, rows 0 to
        // 5 alternate hysteria2 and vless, and rows 6 to 9 alternate ikev2 and openvpn.
        const char* protocol = prx ? (i % 2 ? "vless" : "hysteria2") : (i % 2 ? "openvpn" : "ikev2");
        // PRX twins carry the same name because it uses the machine number: rows 0 and 1 are both
        // "싱가포르 0". The other rows use their own index: rows 6 and 7 are "도쿄 6" and "도쿄 7".
        Json row = {{"id", toStd(prefix + QString::number(i))},
                    {"name", toStd(QStringLiteral("%1 %2").arg(QString::fromUtf8(places[machine % 7])).arg(prx ? machine : i))},
                    {"protocol", protocol},
                    {"region", regions[machine % 7]},
                    {"status", "available"},
                    {"active_count", (i * 7) % 60},
                    {"max_users", 60},
                    {"server_address", "127.0.0.1"},
                    {"server_port", 9},
                    {"server_sort", i % 50}};
        Json entry{{"row", row}};
        // The index is tied to two other places: the protocol mix above makes row 6 an ikev2 row,
        // and main finds it by the id ending "-6". Change one and the others must follow.
        if (i == 6)  // an IKEv2 row the idle run connects to
            entry["grant"] = Json{{"session", {{"id", "$SESSION_ID"}}},
                                  {"ikev2", {{"server_address", "127.0.0.1"}, {"xauth_username", "bench"},
                                             {"xauth_password", "bench-pass"}, {"preshared_key", "bench-psk"}}}};
        servers.push_back(std::move(entry));
    }
    return Json{{"servers", servers}};
}

// One size's controller and what it is built on. messenger and state are plain pointers that
// nothing here deletes; the host is owned by the struct, and the clock and the client are shared
// with the state.
struct Controller {
    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    BinaryMessenger* messenger = new BinaryMessenger;  // outlives every call still in flight at exit
    std::unique_ptr<ScriptedHost> host;
    std::shared_ptr<ApiClient> api;
    AppState* state = nullptr;
    // How long the model took with each changed(): handlers run in the order they were connected.
    QElapsedTimer wall;
    // Time on wall at which the latest changed() began, written by the first handler in
    // makeController and read by the last one.
    qint64 begin = 0;
    // Gets the milliseconds the model took with a changed(). Main swaps it for each measurement;
    // while it is empty, nothing is reported.
    std::function<void(double)> onModelDone;
};

// Builds the controller against the demo service, with a scripted host in place of the real one.
// False means the bootstrap did not finish within 20 seconds.
bool makeController(Controller& c, DemoServiceFixture& demo) {
    // Must run before the handlers below can fire, since they read this timer and an unstarted
    // QElapsedTimer has no defined reading.
    c.wall.start();
    c.host = std::make_unique<ScriptedHost>(c.messenger, *c.clock);
    Json caps = Json::object();
    caps["ikev2"] = true;
    caps["wide"] = true;
    c.host->on(QStringLiteral("capabilities"), ScriptedHost::value(caps));
    c.host->on(QStringLiteral("prepare"), ScriptedHost::value(true));
    c.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("연결됨")));
    c.host->on(QStringLiteral("startIkev2"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("연결됨")));
    c.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("disconnected")));
    c.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
    ScriptedHost* host = c.host.get();
    // The status the host reports follows what it was last told.
    c.host->onCall = [host](const ScriptedHost::Call& call) {
        // Without this the host would go on answering "disconnected" to status calls after a
        // start, contradicting the start's own answer.
        if (call.method == QLatin1String("startIkev2") || call.method == QLatin1String("start"))
            host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("연결됨")));
        if (call.method == QLatin1String("stop"))
            host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("disconnected")));
    };
    // The cache belongs to the process, and each catalogue size builds a fresh controller in that
    // same process.
    DeviceIdentity::resetCache();
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    // Static so that it outlives this function: the engine is created with it, and the state using
    // that engine lives on.
    static const SingBoxConfigBuilder builder{};
    c.api = std::make_shared<ApiClient>(c.clock, std::function<QNetworkAccessManager*()>{}, demo.baseUrl(0), demo.baseUrl(1));
    auto storage = std::make_shared<AppStorage>(prefs, kestoBrand(), c.clock);
    std::shared_ptr<TunnelEngine> engine(createTunnelEngine(*c.clock, c.messenger, builder));
    AppState::Platform p;
    p.clock = c.clock;
    p.secureStore = std::make_shared<FakeSecureStore>();
    p.preferences = std::make_shared<MemoryPreferenceOpener>(prefs);
    p.deviceInfo = std::make_shared<FakeDeviceInfo>();
    p.packageInfo = std::make_shared<FakePackageInfo>();
    p.messenger = c.messenger;
    p.resolver = std::make_shared<FakeResolver>();
    p.latencyProbe = std::make_shared<InstantProbe>(c.clock);
    c.state = new AppState(c.api, engine, storage, p);  // lives for the run, like the app's
    // The next three statements must keep their order: mark the start, have serverModel() attach
    // the model, then connect the handler that reads the end. Moving the model's creation before
    // the first or after the last would leave its work out of the measured interval.
    QObject::connect(c.state, &AppState::changed, c.state, [&c] { c.begin = c.wall.nsecsElapsed(); });
    c.state->serverModel();
    QObject::connect(c.state, &AppState::changed, c.state, [&c] {
        if (c.onModelDone) c.onModelDone(ms(c.wall.nsecsElapsed() - c.begin));
    });
    if (!pending(c.state->bootstrap()).wait(20000)) return false;
    return true;
}

// Waits inside an event loop, so timers, replies and notifications go on being handled, which a
// plain sleep would stop.
void runLoop(int forMs) {
    QEventLoop loop;
    QTimer::singleShot(forMs, &loop, &QEventLoop::quit);
    loop.exec();
}

// User plus system time of this whole process, all threads together. Child processes are not
// counted, and the total only grows, so a spell's cost is the difference of two readings.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One line of the printed table. A figure of -1 means not measured: press is filled at 100 and
// 10,000 rows alone, and 200,000 rows get only the decode time, the body size and loaded. rows
// must stay the first member, as main lists the sizes by it.
struct Size {
    int rows;
    double decode = -1, build = -1, notify = -1, merge = -1, press = -1;
    qint64 bodyBytes = 0;
    bool loaded = false;
};

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the application object, which picks its platform plugin when it is
    // constructed. A platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
#ifdef NDEBUG
    std::printf("build: release\n");
#else
    std::printf("build: debug (figures are higher than a release build's; the targets are for release)\n");
#endif
    QTemporaryDir dir;
    if (!dir.isValid()) return failed("no scratch folder");

    // The targets at the end look up 100, 10,000, 30,000, 100,000 and 200,000 by value, so those
    // sizes must stay in the list.
    std::vector<Size> sizes{{100}, {1000}, {10000}, {30000}, {100000}, {200000}};
    double idleCpuPercent = -1;
    for (Size& sz : sizes) {
        const QString seed = dir.filePath(QStringLiteral("seed-%1.json").arg(sz.rows));
        {
            // The surrounding block closes the file, and so flushes it, before the demo service is
            // started on it.
            QFile f(seed);
            if (!f.open(QIODevice::WriteOnly)) return failed("cannot write the seed");
            // The demo's account and login rules, with this size's catalogue.
            QFile base(QStringLiteral(TOVAR_SOURCE_DIR "/tools/demo-service/default_seed.json"));
            if (!base.open(QIODevice::ReadOnly)) return failed("the demo seed is missing");
            Json j = parseJson(base.readAll().toStdString());
            if (!j.is_object()) return failed("the demo seed is unreadable");
            j["servers"] = seedWith(sz.rows, QStringLiteral("r%1-").arg(sz.rows))["servers"];
            f.write(QByteArray::fromStdString(dumpJson(j)));
        }
        DemoServiceFixture demo;
        if (!demo.start({QStringLiteral("--seed"), seed, QStringLiteral("--quiet")}, 120000)) {
            std::fprintf(stderr, "catalogue_scale: %s\n", qPrintable(demo.error()));
            return 1;
        }
        Controller c;
        if (!makeController(c, demo)) return failed("bootstrap failed");


        // The model's build: the notification that brings the rows in, then two tab changes
        // that take every row out and bring them back.
        std::vector<double> builds, merges, notifies;
        // Keeps only the first notification that finds the full catalogue. Those sent while the
        // list is still short are passed over, and so are later ones, because builds is no longer
        // empty.
        c.onModelDone = [&](double took) {
            if (c.state->servers().size() == sz.rows && builds.empty()) builds.push_back(took);
        };
        // A login that finishes can still have been refused: a value that tests true counts as a
        // failure here, which is why the last test has no "!".
        auto login = pending(c.state->login(demo.username(), demo.password()));
        if (!login.wait(180000) || login.failed() || login.value()) return failed("sign-in failed");
        // The catalogue may still be on its way when login returns, so events are handled until
        // the refresh ends or 180 seconds have passed.
        for (QDeadlineTimer t(180000); c.state->refreshingServers() && !t.hasExpired();)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        runLoop(100);
        if (qsizetype(c.state->servers().size()) != sz.rows || builds.empty()) {
            std::fprintf(stderr, "catalogue_scale: %d rows asked, %lld in the catalogue\n", sz.rows,
                         qlonglong(c.state->servers().size()));
            return 1;
        }
        // Fetch and decode through the backend client, as the catalogue's refresh does.
        {
            std::vector<double> runs;
            // Three fetches up to 30,000 rows, one above that, where each takes far more data. A
            // failed fetch ends the loop.
            for (int run = 0; run < (sz.rows <= 30000 ? 3 : 1); ++run) {
                QElapsedTimer t;
                t.start();
                auto fetched = pending(c.api->fetchServers());
                if (!fetched.wait(180000) || fetched.failed()) break;
                runs.push_back(ms(t.nsecsElapsed()));
                sz.loaded = fetched.value().size() == sz.rows;
            }
            // With no completed fetch decode stays -1; the median of an empty list would put a 0
            // in the table.
            if (!runs.empty()) sz.decode = median(runs);
            // The answer's size: rows as the service lists them.
            const Json seeded = seedWith(sz.rows, QStringLiteral("r%1-").arg(sz.rows));
            // Worked out from the same seed, not read off the connection. Only each entry's row is
            // kept, so the grant on row 6 adds nothing to the size.
            Json rows = Json::array();
            for (const auto& e : seeded["servers"]) rows.push_back(e["row"]);
            sz.bodyBytes = qint64(dumpJson(Json{{"servers", rows}}).size());
        }
        if (sz.rows > 100000) {  // the limit's size: fetched, not shown
            demo.stop();
            continue;
        }
        // Together with the sample from sign-in this makes three builds, so the median is a true
        // middle value.
        for (int run = 0; run < 2; ++run) {
            if (!pending(c.state->setServerTab(ServerTab::ikev2)).wait()) return failed("tab change failed");
            double took = -1;
            c.onModelDone = [&](double t) { took = t; };
            if (!pending(c.state->setServerTab(ServerTab::all)).wait()) return failed("tab change failed");
            builds.push_back(took);
        }
        sz.build = median(builds);

        // One notification that touches no row.
        c.onModelDone = nullptr;
        for (int i = 0; i < 201; ++i) {
            QElapsedTimer t;
            t.start();
            c.state->notify();
            notifies.push_back(ms(t.nsecsElapsed()));
        }
        sz.notify = median(notifies);

        // The latency pass: the probe answers at once, so the merge and what it sets off is timed.
        for (int run = 0; run < 7; ++run) {
            QElapsedTimer t;
            t.start();
            if (!pending(c.state->measureLatencies()).wait(120000)) return failed("latency pass failed");
            merges.push_back(ms(t.nsecsElapsed()));
        }
        sz.merge = median(merges);

        // Press -> connected, at a small catalogue and at 10k rows, then (at 10k)
        // connected and idle with the ticker running.
        if (sz.rows == 100 || sz.rows == 10000) {
            const auto& all = c.state->servers();
            // The dash makes the match exact: "r10000-6" ends in "-6", while "r10000-16" does not.
            const auto row = std::find_if(all.begin(), all.end(), [](const VpnServer& v) { return v.id.endsWith(QLatin1String("-6")); });
            if (row == all.end() || !pending(c.state->selectServer(*row)).wait()) return failed("no row to connect to");
            std::vector<double> presses;
            for (int run = 0; run < 5; ++run) {
                QElapsedTimer t;
                t.start();
                auto up = pending(c.state->toggleConnection());
                // Polls in slices of at most 1 ms, so the clock is read soon after the status
                // turns up. The toggle's own task is awaited only after that reading and is not
                // part of the figure.
                for (QDeadlineTimer d(30000); !c.state->status().isUp() && !d.hasExpired();)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                const double took = ms(t.nsecsElapsed());
                up.wait(30000);
                if (up.failed() || !c.state->status().isUp()) return failed("connect failed");
                presses.push_back(took);
                auto down = pending(c.state->toggleConnection());
                if (!down.wait(30000)) return failed("disconnect failed");
                // The same toggle call connects and disconnects, so the next run must not press
                // before the status is down.
                for (QDeadlineTimer d(30000); c.state->status().isUp() && !d.hasExpired();)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                runLoop(200);
            }
            sz.press = median(presses);
        }
        // Relies on the block above having selected row 6 at this size; no server is chosen here.
        if (sz.rows == 10000) {
            auto up = pending(c.state->toggleConnection());
            up.wait(30000);
            for (QDeadlineTimer t(30000); !c.state->status().isUp() && !t.hasExpired();)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (up.failed() || !c.state->status().isUp()) {
                std::fprintf(stderr, "catalogue_scale: %s %s | %s | %s\n", qPrintable(c.state->phaseName()), qPrintable(c.host->methods().join(QLatin1Char(','))), qPrintable(c.state->lastErrorText()),
                             qPrintable(c.state->status().message.value_or(QString())));
                return failed("connect failed");
            }
            // Leaves the work that follows a connect out of the idle figure, which starts with the
            // next reading.
            runLoop(1500);
            const double cpu0 = cpuSeconds();
            QElapsedTimer t;
            t.start();
            runLoop(10000);
            // Divides by the time that really passed, not the nominal 10 seconds. For example,
            // 0.04 s of CPU over 10 s is 0.4 % and meets the target, while 0.05 s is 0.5 % and
            // misses it.
            idleCpuPercent = 100.0 * (cpuSeconds() - cpu0) / (double(t.nsecsElapsed()) / 1e9);
            auto down = pending(c.state->toggleConnection());
            if (!down.wait(30000)) return failed("disconnect failed");
        }
        demo.stop();
    }

    // Ask only for a size in the list, as the search result is used without a check. The reference
    // points into sizes, which must not grow while it is held.
    auto at = [&](int rows) -> const Size& {
        return *std::find_if(sizes.begin(), sizes.end(), [&](const Size& s) { return s.rows == rows; });
    };
    std::printf("catalogue_scale: medians, ms\n");
    std::printf("%8s %12s %14s %12s %14s %12s\n", "rows", "model build", "notification", "latency pass", "fetch+decode",
                "answer MB");
    for (const Size& s : sizes)
        std::printf("%8d %12.2f %14.4f %12.2f %14.1f %12.1f%s\n", s.rows, s.build, s.notify, s.merge, s.decode,
                    double(s.bodyBytes) / 1e6, s.loaded ? "" : "  (not loaded)");

    bool ok = true;
    // Prints every target, also after a miss, and remembers any miss in ok for the exit code.
    auto check = [&](bool met, const char* what) {
        std::printf("  %-72s %s\n", what, verdict(met));
        ok = ok && met;
    };
    const Size &k10 = at(10000), &k30 = at(30000), &k100 = at(100000), &k200 = at(200000);
    // Linear: the cost per row at 100k within 2x of the cost per row at 10k (caches and allocation noise).
    auto linear = [](const Size& small, const Size& big, double Size::*f) {
        // The member pointer picks the figure to compare. If 10,000 rows take 20 ms, that is 0.002
        // ms a row, so 100,000 rows may take up to 400 ms.
        return (big.*f / big.rows) <= 2.0 * (small.*f / small.rows);
    };
    std::printf("targets:\n");
    check(k10.build >= 0 && k10.build < 30, "model build at 10k rows < 30 ms");
    check(linear(k10, k30, &Size::build) && linear(k10, k100, &Size::build), "model build linear (per row at 30k/100k <= 2x per row at 10k)");
    bool flat = true;
    // The 200,000 size is left out because it has no notification figure, and its -1 would fail
    // the test.
    for (const Size& s : sizes)
        if (s.rows <= 100000) flat = flat && s.notify >= 0 && s.notify < 1.0;
    check(k10.notify >= 0 && k10.notify < 1.0, "one change notification at 10k rows < 1 ms");
    check(flat, "one change notification < 1 ms at every size (no row changed)");
    check(linear(k10, k30, &Size::merge) && linear(k10, k100, &Size::merge), "latency pass merge linear (per row at 30k/100k <= 2x per row at 10k)");
    const Size& k01 = at(100);
    // The allowance is a fixed 20 ms, not a ratio: with 35 ms at 100 rows, 10,000 rows may take up
    // to 55 ms. Both sizes must have been measured.
    check(k10.press >= 0 && k01.press >= 0 && k10.press <= k01.press + 20,
          qPrintable(QStringLiteral("press -> connected at 10k rows %1 ms, at 100 rows %2 ms (within 20 ms)")
                         .arg(k10.press, 0, 'f', 1)
                         .arg(k01.press, 0, 'f', 1)));
    check(idleCpuPercent >= 0 && idleCpuPercent < 0.5, qPrintable(QStringLiteral("CPU connected and idle, 10k rows: %1 % of a core < 0.5 %")
                                                                       .arg(idleCpuPercent, 0, 'f', 2)));
    check(k100.loaded, "a catalogue of 100k rows loads");
    check(k200.loaded && k200.bodyBytes <= ApiClient::kMaxBodyBytes,
          qPrintable(QStringLiteral("a catalogue of 200k rows (%1 MB) fits the body limit (%2 MB) and loads")
                         .arg(double(k200.bodyBytes) / 1e6, 0, 'f', 1)
                         .arg(double(ApiClient::kMaxBodyBytes) / 1e6, 0, 'f', 1)));
    // std::_Exit does not flush stdio buffers, so without this the results could be lost when the
    // output goes to a pipe or a file.
    std::fflush(stdout);
    dir.remove();            // the quick exit runs no destructor
    std::_Exit(ok ? 0 : 1);  // work the controllers keep running in the background is not waited for
}
