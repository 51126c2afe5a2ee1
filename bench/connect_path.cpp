// Press -> connected through the controller (with the server list model
// attached), the real host classes and miranto-tunneld, for WIDE (OpenVPN)
// and IKEv2 (charon), each run paired with the bare engine started in-process
// in the same run; for PRX (VLESS+Reality, Hysteria2) press -> "연결 성공" (the
// traffic check passed) against the core started by hand on the same document
// (start -> the first byte back through its tun). Everything lives in private network namespaces, folders and
// sockets of this run. Needs root; exits 1 on a miss or a failed run.
#include "build_settings.h"
#include "core/clock.h"
#include "data/api/api_client.h"
#include "data/local/app_storage.h"
#include "data/local/device_identity.h"
#include "domain/engine/host_tunnel_engine.h"
#include "domain/engine/engine_factory.h"
#include "domain/split_tunnel/sing_box_config.h"
#include "e2e/e2e_fixture.h"
#include "prx_bench.h"
#include "platform/method_channel.h"
#include "state/app_state.h"
#include "support/demo_service_fixture.h"
#include "support/fake_plugins.h"
#include "support/pending_task.h"
#include "tunneld/engines/openvpn_engine.h"
#include "tunneld/engines/strongswan_engine.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace tovar;
using namespace tovar::test;

namespace {
// Starts an OpenVPN server, an IKEv2 responder and the tunnel service around a pair of network
// namespaces, then moves this process into the client one. Each round presses connect on a full
// AppState, disconnects, and then starts the matching engine class directly with the same
// credentials against the same server. The order of the setup is essential: the servers must run
// before their addresses and profile go into the demo service's grants, and the namespace must be
// entered before the service and the engines start. The medians of both sides are compared at the
// end, and the helpers are torn down from the original namespace.
constexpr int kRuns = 7;
// How much longer the whole chain may take than the bare engine, in milliseconds, compared median
// to median.
constexpr double kAllowanceMs = 50;

// Waits inside a nested event loop, so sockets, timers and child process signals are still
// handled.
void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The run's folder, for the quick exits to take with them (they run no destructor).
QTemporaryDir* scratch = nullptr;

int fail(const QString& what) {
    std::printf("connect_path: %s: FAILED\n", qPrintable(what));
    std::fflush(stdout);
    if (scratch) scratch->remove();
    std::_Exit(1);
}

// Milliseconds to connected, or -1; polled as often as the host chain is.
template <typename E, typename S>
double bareTime(S settings) {
    E engine(settings);
    // Started after the engine is constructed, so only start() and the handshake are timed.
    QElapsedTimer t;
    t.start();
    engine.start([](std::optional<tunneld::EngineError>) {});
    // Disconnected ends the wait early, so a refused start does not cost the full 20 seconds. It
    // also means that start() must have left that state before the first check.
    while (engine.status() != tunneld::ConnStatus::Connected && engine.status() != tunneld::ConnStatus::Disconnected &&
           t.elapsed() < 20000)
        waitMs(1);
    const double ms = engine.status() == tunneld::ConnStatus::Connected ? double(t.nsecsElapsed()) / 1e6 : -1;
    // Stops the engine in either case and waits until it is down, so that the next run does not
    // meet a tunnel that is still closing.
    engine.stop();
    while (engine.status() != tunneld::ConnStatus::Disconnected) waitMs(5);
    return ms;
}

// An empty list gives -1, which the final comparison rejects; a side without a single good run
// cannot meet the target.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
#ifndef NDEBUG
    std::printf("build: debug (figures are higher than a release build's)\n");
#endif
    const QString why = e2eUnavailable({"ip", "openvpn", "openssl", "swanctl", "unshare", Ikev2TestResponder::kCharon,
                                        daemonBinary()});
    if (!why.isEmpty()) fail(why);
    QTemporaryDir dir;
    scratch = &dir;
    removeStaleNamespaces(QStringLiteral("mcp"));
    // Held so they can be taken down, in order, from outside the namespace before the quick exit.
    auto ns = std::make_unique<NetnsPair>(QStringLiteral("mcp"), 225);
    if (!ns->ok()) fail(QStringLiteral("no network namespaces"));
    const int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const QString ovpnPass = QStringLiteral("bench-") + QString::number(QCoreApplication::applicationPid());
    auto ovpnServer = std::make_unique<OpenVpnTestServer>(*ns, dir.path(), QStringLiteral("bench"), ovpnPass, 226);
    OpenVpnTestServer& ovpn = *ovpnServer;
    if (!ovpn.running()) fail(QStringLiteral("the OpenVPN server did not start"));
    auto responder = std::make_unique<Ikev2TestResponder>(*ns, dir.path(), QStringLiteral("bench-psk"), QStringLiteral("bench"), ovpnPass, 227);
    Ikev2TestResponder& ike = *responder;
    if (!ike.ok) fail(QStringLiteral("the IKEv2 responder did not start: ") + ike.error);
    // PRX with the pinned core, when there is one: its servers, the traffic check's host behind them, and the
    // default route the core picks its way out by.
    std::unique_ptr<prx_bench::PrxServers> prx;
    if (QFileInfo(prx_bench::core()).isExecutable()) {
        // A folder of its own: the OpenVPN server's certificates keep their names.
        QDir(dir.path()).mkdir(QStringLiteral("prx"));
        prx = prx_bench::startPrxServers(*ns, dir.path() + QStringLiteral("/prx"), QUrl(QString::fromUtf8(settings::kTestUrl204)).host());
        if (!prx->error.isEmpty()) fail(QStringLiteral("the PRX servers did not start: ") + prx->error);
        runCommand("ip", {"-n", ns->client, "route", "add", "default", "via", ns->serverAddress});
    }
    auto daemon = startDaemon(*ns, dir.path(), {}, prx ? QStringList{"SSL_CERT_FILE=" + prx->caFile} : QStringList{});
    if (!daemon || !daemon->running()) fail(QStringLiteral("miranto-tunneld did not start"));
    // From here on this process, the service and the bare engines live in the client namespace too.
    {
        const QByteArray path = QByteArrayLiteral("/run/netns/") + ns->client.toUtf8();
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) fail(QStringLiteral("cannot enter the client namespace"));
        ::close(fd);
    }
    writeFile(dir.path() + QStringLiteral("/client.ovpn"), ovpn.clientProfile);
    DemoServiceFixture demo;
    if (!demo.start(QStringList{QStringLiteral("--grant"), QStringLiteral("openvpn.profile=@") + dir.path() + QStringLiteral("/client.ovpn"),
                     QStringLiteral("--grant"), QStringLiteral("openvpn.username=bench"), QStringLiteral("--grant"),
                     QStringLiteral("openvpn.password=") + ovpnPass, QStringLiteral("--grant"),
                     QStringLiteral("ikev2.server_address=") + ike.pskEapAddress, QStringLiteral("--grant"),
                     QStringLiteral("ikev2.preshared_key=bench-psk"), QStringLiteral("--grant"),
                     QStringLiteral("ikev2.xauth_username=bench"), QStringLiteral("--grant"),
                     QStringLiteral("ikev2.xauth_password=") + ovpnPass, QStringLiteral("--quiet")} +
                    (prx ? prx->grants : QStringList{})))
        fail(demo.error());

    HostChain chain(dir.path() + QStringLiteral("/tunneld.sock"));
    BinaryMessenger* messenger = &chain.messenger;
    // "--without-status-events": the host tells the engine nothing, as before (for comparison).
    const bool events = !QCoreApplication::arguments().contains(QStringLiteral("--without-status-events"));
    if (events) chain.manager->onStatusChanged = [messenger] {
        const QString events = QString::fromLatin1(HostTunnelEngine::kStatusEventsChannel);
        if (messenger->hasHandler(events))
            messenger->send(events, MethodCall{QStringLiteral("statusChanged"), nullptr}, [](MethodResult::Reply) {});
    };
    auto clock = std::make_shared<SystemClock>();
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
    state->serverModel();                                 // the list is attached, as on the home screen
    if (!pending(state->bootstrap()).wait(30000)) fail(QStringLiteral("bootstrap did not finish"));
    auto login = pending(state->login(demo.username(), demo.password()));
    if (!login.wait(30000) || login.failed() || login.value()) fail(QStringLiteral("sign-in failed"));
    for (QDeadlineTimer t(30000); (state->refreshingServers() || state->servers().isEmpty()) && !t.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    struct Row {
        const char* label;
        QString id;
        std::vector<double> app, bare;
    };
    std::vector<Row> rows{{"WIDE", QStringLiteral("wide-kr-01"), {}, {}}, {"IKEv2", QStringLiteral("ike-kr-01"), {}, {}}};
    if (prx) {
        rows.push_back({"VLESS", QStringLiteral("sg-01-vl"), {}, {}});
        rows.push_back({"Hysteria2", QStringLiteral("sg-01-hy2"), {}, {}});
    }
    // A PRX tunnel counts once its traffic check passed ("연결 성공"), as the window shows it.
    bool wantVerified = false;
    QElapsedTimer wall;
    wall.start();
    std::optional<qint64> upAt;
    QObject::connect(state, &AppState::changed, state, [&] {
        if (!upAt && state->status().isUp() && (!wantVerified || state->status().verified)) upAt = wall.nsecsElapsed();
    });
    int failures = 0;
    for (Row& row : rows) {
        const auto& list = state->servers();
        const auto it = std::find_if(list.begin(), list.end(), [&](const VpnServer& s) { return s.id == row.id; });
        if (it == list.end()) fail(QStringLiteral("a server of the demo catalogue is missing"));
        if (!pending(state->selectServer(*it)).wait()) fail(QStringLiteral("selection did not finish"));
        const bool isPrx = row.id.startsWith(QLatin1String("sg-"));
        wantVerified = isPrx;
        // Each PRX row is dialled by its own transport, as the user's choice of it in the settings does.
        if (isPrx && !pending(state->setPrxMode(row.id.endsWith(QLatin1String("-vl")) ? PrxMode::tcp : PrxMode::udp)).wait())
            fail(QStringLiteral("the PRX mode did not change"));
        for (int i = 0; i < kRuns + 1; ++i) {
            upAt.reset();
            const qint64 pressed = wall.nsecsElapsed();
            auto run = pending(state->toggleConnection());
            run.wait(40000);
            for (QDeadlineTimer t(20000); !upAt && !t.hasExpired();) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            const double app = upAt ? double(*upAt - pressed) / 1e6 : -1;
            if (!upAt) {
                std::printf("connect_path: %s run %d did not connect: %s\n", row.label, i,
                            qPrintable(state->statusLine()));
                ++failures;
            }
            // The document the daemon runs, for the bare core.
            const QString document = dir.path() + QStringLiteral("/bare-prx.json");
            if (isPrx && upAt) {
                QFile::remove(document);
                for (QDirIterator d(dir.path() + QStringLiteral("/state"), {QStringLiteral("sing-box.json")}, QDir::Files,
                                    QDirIterator::Subdirectories);
                     d.hasNext();)
                    QFile::copy(d.next(), document);
            }
            auto stop = pending(state->toggleConnection());
            stop.wait(30000);
            for (QDeadlineTimer t(15000); state->status().isUp() && !t.hasExpired();) waitMs(20);
            waitMs(300);

            double bare = -1;
            if (isPrx) {
                if (QFile::exists(document)) {
                    QProcess core;
                    core.setStandardOutputFile(QProcess::nullDevice());
                    core.setStandardErrorFile(QProcess::nullDevice());
                    QElapsedTimer t;
                    t.start();
                    core.start(prx_bench::core(), {QStringLiteral("run"), QStringLiteral("-c"), document});
                    bare = prx_bench::untilFirstByte(t);
                    core.terminate();
                    if (!core.waitForFinished(5000)) core.kill();
                    core.waitForFinished(2000);
                    prx_bench::linkGone(QStringLiteral("tovar-tun"));
                }
            } else if (row.id.startsWith(QLatin1String("wide"))) {
                tunneld::OpenVpnSettings o;
                o.runDir = tunneld::makeRunDir(dir.path(), QStringLiteral("bare-ovpn"));
                o.profile = ovpn.clientProfile;
                o.username = QStringLiteral("bench");
                o.password = ovpnPass;
                bare = bareTime<tunneld::OpenVpnEngine>(o);
            } else {
                tunneld::StrongSwanSettings s;
                s.runDir = tunneld::makeRunDir(dir.path(), QStringLiteral("bare-ike"));
                s.serverAddress = ike.pskEapAddress;
                s.username = QStringLiteral("bench");
                s.password = ovpnPass;
                s.psk = QStringLiteral("bench-psk");
                bare = bareTime<tunneld::StrongSwanEngine>(s);
            }
            if (bare < 0) {
                std::printf("connect_path: %s run %d: the bare engine did not connect\n", row.label, i);
                ++failures;
            }
            waitMs(300);
            if (i == 0) continue;  // warms caches and the daemon
            if (app >= 0) row.app.push_back(app);
            if (bare >= 0) row.bare.push_back(bare);
        }
    }

    std::printf("connect_path: press -> connected through controller + model + host + miranto-tunneld, %d runs each,\n"
                "paired with the bare engine in-process in the same run (medians, ms); host status events %s\n", kRuns,
                events ? "on" : "off");
    bool ok = failures == 0;
    for (const Row& r : rows) {
        const double a = median(r.app), b = median(r.bare);
        const bool met = a >= 0 && b >= 0 && a <= b + kAllowanceMs;
        ok = ok && met;
        std::printf("  %-9s app %8.1f   bare %8.1f   ratio %5.2fx   difference %+7.1f   target: within bare + %.0f ms  %s\n",
                    r.label, a, b, b > 0 ? a / b : 0.0, a - b, kAllowanceMs, met ? "met" : "MISSED");
    }
    std::printf("  failed runs: %d\n", failures);
    if (prx)
        std::printf("  PRX: app = press -> \"연결 성공\" (traffic check passed); bare = the core run by hand on the same document,"
                    " start -> first byte back through its tun\n");
    else
        std::printf("  PRX: no core at %s (scripts/setup builds it): not measured\n", qPrintable(prx_bench::core()));
    std::fflush(stdout);
    demo.stop();
    // Back home first: taking the namespaces down ends every process inside them.
    if (home >= 0 && ::setns(home, CLONE_NEWNET) == 0) {
        daemon.reset();
        responder.reset();
        ovpnServer.reset();
        prx.reset();
        ns.reset();
    }
    dir.remove();
    std::_Exit(ok ? 0 : 1);
}
