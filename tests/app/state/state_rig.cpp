/*
 * Builds and tears down the surroundings of a real AppState: fakes and a scripted host first, then
 * client, storage, engine and controller in build(), then the bootstrap in boot(). The network
 * side runs in real time through the event loop, while engine time-outs follow the manual clock,
 * so the waiting code has to serve both. Settings on the fakes, the demo service and a stored
 * session belong before build(), which picks its addresses from whether the service is running.
 */
#include "state_rig.h"

#include "data/local/device_identity.h"
#include "domain/engine/engine_factory.h"

#include <QElapsedTimer>
#include <QtTest/QtTest>

namespace tovar::test {

StateRig::StateRig()
    : clock(std::make_shared<ManualClock>(QDateTime::currentDateTime())),
      messenger(*new BinaryMessenger),
      prefs(std::make_shared<MemoryPreferenceStore>()),
      opener(std::make_shared<MemoryPreferenceOpener>(prefs)),
      secure(std::make_shared<FakeSecureStore>()),
      device(std::make_shared<FakeDeviceInfo>()),
      package(std::make_shared<FakePackageInfo>()),
      resolver(std::make_shared<FakeResolver>()),
      events(std::make_shared<FakeSystemEvents>()) {
    // The identity cache outlives a single rig; without the reset, a device identity from an
    // earlier test could show up in this one.
    DeviceIdentity::resetCache();
    host = std::make_unique<ScriptedHost>(&messenger, *clock);
    // A host that can run every engine; tests change this before build() when they need to.
    Json caps = Json::object();
    caps["ikev2"] = true;
    caps["wide"] = true;
    host->on(QStringLiteral("capabilities"), ScriptedHost::value(caps));
    host->on(QStringLiteral("prepare"), ScriptedHost::value(true));
}

// The order matters: settle() reads the service's statistics, so it runs while the service is
// still up, and the host and the service go last.
StateRig::~StateRig() {
    settle();
    // Work a test started and did not wait for may still resume later. In the app the
    // controller and its collaborators live for the whole run, so here they do too.
    static std::vector<std::shared_ptr<void>> keptForTheRun;
    // A shared_ptr<void> made from a typed pointer keeps the right deleter, so objects of
    // different types can share one list.
    if (state) keptForTheRun.push_back(std::shared_ptr<AppState>(state.release()));
    // The client, storage and engine are null when build() never ran; the check below skips them.
    for (std::shared_ptr<void> p : {std::shared_ptr<void>(api), std::shared_ptr<void>(storage),
                                    std::shared_ptr<void>(engine), std::shared_ptr<void>(clock),
                                    std::shared_ptr<void>(prefs), std::shared_ptr<void>(opener),
                                    std::shared_ptr<void>(secure), std::shared_ptr<void>(device),
                                    std::shared_ptr<void>(package), std::shared_ptr<void>(resolver),
                                    std::shared_ptr<void>(events)})
        if (p) keptForTheRun.push_back(std::move(p));
    host.reset();
    demo.stop();
}

bool StateRig::startService(const QStringList& extraArgs) {
    if (demo.start(extraArgs)) return true;
    error_ = demo.error();
    return false;
}

void StateRig::build() {
    // Without the service both addresses are the same loopback one, so tests that need no network
    // can still build a controller.
    const QString primary = demo.running() ? demo.baseUrl(0) : QStringLiteral("http://127.0.0.1:9/api/v1/xray-app");
    const QString secondary = demo.running() ? demo.baseUrl(1) : primary;
    api = std::make_shared<ApiClient>(clock, std::function<QNetworkAccessManager*()>{}, primary, secondary);
    storage = std::make_shared<AppStorage>(prefs, kestoBrand(), clock);
    engine = std::shared_ptr<TunnelEngine>(createTunnelEngine(*clock, &messenger, builder));
    AppState::Platform p;
    p.clock = clock;
    p.secureStore = secure;
    p.preferences = opener;
    p.deviceInfo = device;
    p.packageInfo = package;
    p.messenger = &messenger;
    p.resolver = resolver;
    p.systemEvents = events;
    // The machine's own apps never reach a test.
    p.appCatalog = appCatalog ? appCatalog : std::make_shared<IosAppCatalog>();
    // Null probes are passed on as they are, which leaves the choice of the real one to the code
    // behind them.
    p.latencyProbe = latencyProbe;
    p.resolverProbe = resolverProbe;
    state = std::make_unique<AppState>(api, engine, storage, p);
}

bool StateRig::boot() {
    if (!state) build();
    auto run = pending(state->bootstrap());
    // The engine's channel calls go through the event loop; its time-outs run on the clock.
    for (int i = 0; i < 200 && !run.done(); ++i) {
        // Each round gives the event loop up to 50 ms, then advances the clock by zero, so the
        // rig's time stays where it was. 200 rounds come to about 10 s before the longer wait
        // below takes over.
        run.wait(50);
        if (!run.done() && state->booting()) clock->advance(Ms(0));
    }
    return run.wait(15000) && !state->booting();
}

std::optional<QString> StateRig::signIn() {
    auto run = pending(state->login(demo.username(), demo.password()));
    // The time-out comes back as an error text, so a caller that compares with an empty optional
    // fails with a readable reason.
    if (!run.wait(15000)) return QStringLiteral("login did not finish");
    return run.value();
}

void StateRig::settle() {
    if (!demo.running()) {
        QCoreApplication::processEvents();
        return;
    }
    // Adds up the request counts of all routes; a missing table gives 0 and entries that are not
    // integers are skipped.
    auto seen = [this] {
        int n = 0;
        const Json stats = demo.stats();
        if (stats.contains("requests") && stats["requests"].is_object())
            for (const auto& [route, count] : stats["requests"].items())
                if (count.is_number_integer()) n += count.get<int>();
        return n;
    };
    int last = seen();
    QElapsedTimer limit;
    limit.start();
    // Eight rounds in a row without a new request end the loop, at least 200 ms of quiet. Totals
    // of 5, 5, 6 take quiet to 1 and then back to 0. The 5 s limit stops a service that never
    // falls silent from hanging the test.
    for (int quiet = 0; quiet < 8 && limit.elapsed() < 5000;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 25);
        QTest::qWait(25);
        const int now = seen();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
}

bool StateRig::signedInWithCatalogue() {
    if (!startService()) return false;
    // Stored before build() and boot(), so the bootstrap finds the session as if from an earlier
    // run.
    storeSession();
    build();
    if (!boot()) return false;
    // A real-time deadline, because the catalogue comes over the network and the manual clock does
    // not move here. Whether the load ended or ran out of time, the row count decides the result.
    QDeadlineTimer t(10000);
    while (state->refreshingServers() && !t.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return state->servers().size() >= 14;
}

const VpnServer& StateRig::server(const QString& id) const {
    const auto& rows = state->servers();
    return *std::find_if(rows.begin(), rows.end(), [&](const VpnServer& s) { return s.id == id; });
}

void StateRig::storeSession(qint64 expiresInSec) {
    // A token the demo service accepts: sign in once through a throw-away client.
    ApiClient bootstrapClient(clock, {}, demo.baseUrl(0), demo.baseUrl(1));
    auto request = LoginRequest::make(demo.username(), demo.password(), QStringLiteral("dev-1"), QStringLiteral("테스트"),
                                      QStringLiteral("1.4.2 (142)"), kestoBrand());
    auto login = pending(bootstrapClient.login(request));
    login.wait(10000);
    // On failure nothing is written, so the preferences and the secure store keep what they held.
    if (!login.done() || login.failed()) return;
    prefs->data[QStringLiteral("tovar.kesto.access_token")] = login.value().accessToken.toStdString();
    // Expiry is counted on the rig's clock: the default 3000 s puts it 50 minutes ahead, and
    // advancing the clock further makes the token expire.
    prefs->data[QStringLiteral("tovar.kesto.token_expires_at")] =
        AppStorage::isoLocalText(clock->now().addSecs(expiresInSec)).toStdString();
    prefs->data[QStringLiteral("tovar.kesto.username")] = demo.username().toStdString();
    secure->items.insert(QStringLiteral("tovar.kesto.auto_login.user"), demo.username());
    secure->items.insert(QStringLiteral("tovar.kesto.auto_login.pass"), demo.password());
}

}  // namespace tovar::test
