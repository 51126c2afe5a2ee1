// The controller's own share of a connect: from toggleConnection to the host
// receiving "start", and from the host answering "connected" to the controller
// settling on it. The demo service runs on loopback and the host answers at
// once, so what is left beyond the service round trip is the controller's.
#include "core/clock.h"
#include "data/api/api_client.h"
#include "data/local/app_storage.h"
#include "data/local/device_identity.h"
#include "domain/engine/engine_factory.h"
#include "domain/split_tunnel/sing_box_config.h"
#include "platform/method_channel.h"
#include "state/app_state.h"
#include "support/demo_service_fixture.h"
#include "support/fake_plugins.h"
#include "support/pending_task.h"
#include "support/scripted_host_channel.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace tovar;
using namespace tovar::test;

namespace {
constexpr int kRuns = 30;

struct Figures {
    std::vector<double> v;
    void add(double x) { v.push_back(x); }
    double median() const {
        auto s = v;
        std::sort(s.begin(), s.end());
        return s.empty() ? 0 : s[s.size() / 2];
    }
    double max() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

double ms(qint64 ns) { return double(ns) / 1e6; }

int fail(const char* what) {
    std::fprintf(stderr, "connect_path: %s\n", what);
    return 1;
}
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::printf("build: %s\n",
#ifdef NDEBUG
                "release"
#else
                "debug (figures are higher than a release build's)"
#endif
    );

    DemoServiceFixture demo;
    if (!demo.start()) {
        std::fprintf(stderr, "connect_path: %s\n", qPrintable(demo.error()));
        return 1;
    }
    auto clock = std::make_shared<SystemClock>();
    auto* messenger = new BinaryMessenger;  // outlives every call still in flight at exit
    ScriptedHost host(messenger, *clock);
    Json caps = Json::object();
    caps["ikev2"] = true;
    caps["wide"] = true;
    host.on(QStringLiteral("capabilities"), ScriptedHost::value(caps));
    host.on(QStringLiteral("prepare"), ScriptedHost::value(true));
    host.on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("연결됨")));
    host.on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("disconnected")));
    host.on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));

    QElapsedTimer wall;
    wall.start();
    std::optional<qint64> startArrived;
    host.onCall = [&](const ScriptedHost::Call& c) {
        if (c.method == QLatin1String("start") && !startArrived) startArrived = wall.nsecsElapsed();
        // The status the host reports follows what it was last told.
        if (c.method == QLatin1String("start"))
            host.on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("연결됨")));
        if (c.method == QLatin1String("stop"))
            host.on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("disconnected")));
    };

    DeviceIdentity::resetCache();
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    static const SingBoxConfigBuilder builder{};
    auto api = std::make_shared<ApiClient>(clock, std::function<QNetworkAccessManager*()>{}, demo.baseUrl(0), demo.baseUrl(1));
    auto storage = std::make_shared<AppStorage>(prefs, kestoBrand(), clock);
    std::shared_ptr<TunnelEngine> engine(createTunnelEngine(*clock, messenger, builder));
    AppState::Platform p;
    p.clock = clock;
    p.secureStore = std::make_shared<FakeSecureStore>();
    p.preferences = std::make_shared<MemoryPreferenceOpener>(prefs);
    p.deviceInfo = std::make_shared<FakeDeviceInfo>();
    p.packageInfo = std::make_shared<FakePackageInfo>();
    p.messenger = messenger;
    p.resolver = std::make_shared<FakeResolver>();
    auto* state = new AppState(api, engine, storage, p);  // lives for the run, like the app's

    if (!pending(state->bootstrap()).wait(20000)) return fail("bootstrap did not finish");
    auto login = pending(state->login(demo.username(), demo.password()));
    if (!login.wait(20000) || login.failed() || login.value()) return fail("sign-in failed");
    for (QDeadlineTimer t(20000); (state->refreshingServers() || state->servers().isEmpty()) && !t.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (state->servers().isEmpty()) return fail("no catalogue");

    std::optional<qint64> settled;
    QObject::connect(state, &AppState::changed, state, [&] {
        if (!settled && state->status().isUp() && !state->watchdogArmed()) settled = wall.nsecsElapsed();
    });

    struct Row {
        const char* label;
        QString id;
        Figures toStart, toSettled, roundTrip;
    };
    std::vector<Row> rows;
    rows.push_back({"WIDE", QStringLiteral("wide-kr-01"), {}, {}, {}});
    rows.push_back({"PRX (TCP)", QStringLiteral("hk-01-vl"), {}, {}, {}});

    for (Row& row : rows) {
        const auto& list = state->servers();
        const auto it = std::find_if(list.begin(), list.end(), [&](const VpnServer& s) { return s.id == row.id; });
        if (it == list.end()) return fail("a server of the demo catalogue is missing");
        const VpnServer server = *it;
        if (!pending(state->selectServer(server)).wait()) return fail("selection did not finish");
        for (int i = 0; i < kRuns + 2; ++i) {
            // The service round trip the path pays: one registration of the same shape.
            QElapsedTimer rt;
            rt.start();
            auto reg = pending(api->connectSession(QStringLiteral("tcp"), state->deviceId().value_or(QString()), server,
                                                   QStringLiteral("bench-") + QString::number(i)));
            if (!reg.wait(20000) || reg.failed()) return fail("registration failed");
            const double roundTrip = ms(rt.nsecsElapsed());

            startArrived.reset();
            settled.reset();
            host.clearCalls();
            const qint64 pressed = wall.nsecsElapsed();
            auto run = pending(state->toggleConnection());
            if (!run.wait(20000) || run.failed()) return fail("connect did not finish");
            if (!startArrived || !settled || !state->status().isUp()) {
                std::fprintf(stderr, "connect_path: %s | %s | host: %s\n", qPrintable(state->lastErrorText()),
                             qPrintable(state->status().message.value_or(QString())),
                             qPrintable(host.methods().join(QLatin1Char(','))));
                return fail("the tunnel did not settle");
            }
            if (i >= 2) {  // the first two warm caches and connections
                row.toStart.add(ms(*startArrived - pressed));
                row.toSettled.add(ms(*settled - *startArrived));
                row.roundTrip.add(roundTrip);
            }
            auto stop = pending(state->toggleConnection());
            if (!stop.wait(20000) || state->status().isUp()) return fail("disconnect did not finish");
        }
    }

    std::printf("%d connects per row, host answering at once, demo service on loopback\n", kRuns);
    std::printf("%-10s %24s %20s %26s %12s\n", "row", "press->host start (med/max)", "service round trip",
                "host connected->settled", "target");
    for (const Row& row : rows) {
        const double beyond = row.toStart.median() - row.roundTrip.median();
        std::printf("%-10s %10.2f / %7.2f ms %14.2f ms %14.2f / %7.2f ms %12s\n", row.label, row.toStart.median(),
                    row.toStart.max(), row.roundTrip.median(), row.toSettled.median(), row.toSettled.max(), "< 50 ms");
        std::printf("%-10s press->start beyond the round trip: %.2f ms (%s); connected->settled %.2f ms (%s)\n", "",
                    beyond, beyond < 50 ? "met" : "missed", row.toSettled.median(),
                    row.toSettled.median() < 50 ? "met" : "missed");
    }
    std::fflush(stdout);
    demo.stop();
    std::_Exit(0);  // work the controller keeps running in the background is not waited for
}
