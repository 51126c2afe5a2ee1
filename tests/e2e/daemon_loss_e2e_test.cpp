#include "data/api/api_client.h"
#include "data/local/app_storage.h"
#include "domain/engine/apple_tunnel_engine.h"
#include "domain/engine/engine_factory.h"
#include "domain/split_tunnel/sing_box_config.h"
#include "e2e_fixture.h"
#include "state/app_state.h"
#include "support/demo_service_fixture.h"
#include "support/fake_plugins.h"
#include "support/pending_task.h"
#include "support/test_registry.h"

#include <QDeadlineTimer>
#include <QScopeGuard>

#include <csignal>

using namespace tovar;
using namespace tovar::test;

namespace {
const QString kLost = QStringLiteral("VPN 확장과 연결이 끊어졌습니다. 다시 연결해 주세요.");
const QString kUnreachable =
    QStringLiteral("VPN 서비스(miranto-tunneld)에 연결하지 못했습니다. 서비스가 실행 중인지 확인해 주세요.");
}  // namespace

// The daemon dies under a running app: the real controller over the real host chain and daemon,
// a WIDE tunnel to an OpenVPN server in the namespaces, the demo service for the sessions.
class DaemonLossE2eTest : public TestCase, DaemonRig {
    Q_OBJECT
    std::unique_ptr<OpenVpnTestServer> server_;
    DemoServiceFixture demo_;
    std::unique_ptr<HostChain> chain_;
    static inline const SingBoxConfigBuilder builder_{};
    // Kept for the whole run, as the app keeps them: work a test started may still resume.
    std::shared_ptr<SystemClock> clock_ = std::make_shared<SystemClock>();
    std::shared_ptr<ApiClient> api_;
    std::shared_ptr<TunnelEngine> engine_;
    std::shared_ptr<AppState> state_;

    // Runs the task to its end on the event loop (real time).
    template <typename T>
    static bool finish(Pending<T>& op, int ms) {
        return op.wait(ms);
    }

    const VpnServer* wideRow() const {
        for (const auto& s : state_->servers())
            if (s.id == QLatin1String("wide-kr-01")) return &s;
        return nullptr;
    }

    int released(const QString& sid) const {
        return demo_.requests(QStringLiteral("POST /sessions/") + sid + QStringLiteral("/disconnect"));
    }

private slots:
    void initTestCase() {
        const QString why = e2eUnavailable({"ip", "openvpn", "openssl", daemonBinary(), DemoServiceFixture::program()});
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        const QString rig = setUpRig("loss", "mvd", 241);
        QVERIFY2(rig.isEmpty(), qPrintable(rig));
        server_ = std::make_unique<OpenVpnTestServer>(*ns_, dir_->path(), "demo", "loss-e2e-pw", 242);
        QVERIFY(server_->running());
        writeFile(dir_->path() + "/client.ovpn", server_->clientProfile);
        QVERIFY(runDaemon());
        QVERIFY2(demo_.start({"--grant", "openvpn.profile=@" + dir_->path() + "/client.ovpn", "--grant",
                              "openvpn.username=demo", "--grant", "openvpn.password=loss-e2e-pw"}),
                 qPrintable(demo_.error()));
        chain_ = std::make_unique<HostChain>(socket());

        auto prefs = std::make_shared<MemoryPreferenceStore>();
        api_ = std::make_shared<ApiClient>(clock_, std::function<QNetworkAccessManager*()>{}, demo_.baseUrl(0), demo_.baseUrl(1));
        auto storage = std::make_shared<AppStorage>(prefs, kestoBrand(), clock_);
        engine_ = std::shared_ptr<TunnelEngine>(createTunnelEngine(*clock_, &chain_->messenger, builder_));
        AppState::Platform p;
        p.clock = clock_;
        p.secureStore = std::make_shared<FakeSecureStore>();
        p.preferences = std::make_shared<MemoryPreferenceOpener>(prefs);
        p.deviceInfo = std::make_shared<FakeDeviceInfo>();
        p.packageInfo = std::make_shared<FakePackageInfo>();
        p.messenger = &chain_->messenger;
        p.resolver = std::make_shared<FakeResolver>();
        state_ = std::make_shared<AppState>(api_, engine_, storage, p);
        auto boot = pending(state_->bootstrap());
        QVERIFY(finish(boot, 30000));
        auto login = pending(state_->login(demo_.username(), demo_.password()));
        QVERIFY(finish(login, 30000));
        QVERIFY2(!login.value(), qPrintable(login.value().value_or(QString())));
        QTRY_VERIFY_WITH_TIMEOUT(wideRow() != nullptr, 15000);
        auto select = pending(state_->selectServer(*wideRow()));
        QVERIFY(finish(select, 10000));
    }

    void cleanupTestCase() {
        if (state_) {
            auto stop = pending(state_->disconnect());
            stop.wait(15000);
        }
        static std::vector<std::shared_ptr<void>> keptForTheRun;
        for (std::shared_ptr<void> p : {std::shared_ptr<void>(state_), std::shared_ptr<void>(api_),
                                        std::shared_ptr<void>(engine_), std::shared_ptr<void>(clock_)})
            if (p) keptForTheRun.push_back(std::move(p));
        daemon_.reset();
        server_.reset();
        ns_.reset();
        demo_.stop();
    }

    void lossWhileConnectedIsShownAndTheUserCanConnectAgain() {
        auto run = pending(state_->connect());
        QVERIFY(finish(run, 60000));
        QVERIFY2(state_->status().phase == TunnelPhase::connected, qPrintable(state_->statusLine()));
        const QString sid = state_->registeredSessionId().value_or(QString());
        QVERIFY(!sid.isEmpty());
        QVERIFY(state_->heartbeatRunning());

        daemon_->kill();
        // Within a few ticks: the engine's text for a host that does not answer, no "connected".
        QTRY_VERIFY_WITH_TIMEOUT(state_->status().phase == TunnelPhase::error, 20000);
        QCOMPARE(state_->statusLine(), kLost);
        QVERIFY(!state_->heartbeatRunning());
        QTRY_COMPARE_WITH_TIMEOUT(released(sid), 1, 10000);

        // The daemon is back: the orb dials again.
        QVERIFY(runDaemon());
        auto again = pending(state_->toggleConnection());
        QVERIFY(finish(again, 60000));
        QVERIFY2(state_->status().phase == TunnelPhase::connected, qPrintable(state_->statusLine()));
        auto stop = pending(state_->toggleConnection());
        QVERIFY(finish(stop, 20000));
        QCOMPARE(state_->status().phase, TunnelPhase::idle);
    }

    void lossMidConnectEndsTheDial() {
        QCOMPARE(state_->status().phase, TunnelPhase::idle);
        const int registered = demo_.requests(QStringLiteral("POST /sessions/connect"));
        // The server does not answer for now, so the tunnel stays "connecting" while the host waits.
        const auto server = pid_t(server_->process->pid());
        QVERIFY(server > 0 && ::kill(server, SIGSTOP) == 0);
        auto resume = qScopeGuard([server] { ::kill(server, SIGCONT); });
        auto run = pending(state_->connect());
        // Killed once the host has been asked to start the tunnel, while it comes up.
        const auto& engine = static_cast<const AppleTunnelEngine&>(*engine_);
        QTRY_VERIFY_WITH_TIMEOUT(engine.lastStatus().message == std::optional(QStringLiteral("WIDE 연결 중…")), 20000);
        QVERIFY(demo_.requests(QStringLiteral("POST /sessions/connect")) > registered);
        QTest::qWait(3000);  // the start's reply is in; the engine polls the status
        QVERIFY(!run.done());
        daemon_->kill();
        QTRY_VERIFY_WITH_TIMEOUT(run.done() && !state_->status().isMoving(), 20000);
        QVERIFY2(!state_->status().isUp(), qPrintable(state_->statusLine()));
        // The start the host could not pass on, or the status polls that went unanswered.
        QVERIFY2(QStringList({kLost, kUnreachable}).contains(state_->statusLine()), qPrintable(state_->statusLine()));
        QVERIFY(!state_->heartbeatRunning());
        QVERIFY(!state_->registeredSessionId());
        resume.dismiss();
        ::kill(server, SIGCONT);

        QVERIFY(runDaemon());
        auto again = pending(state_->toggleConnection());
        QVERIFY(finish(again, 60000));
        QVERIFY2(state_->status().phase == TunnelPhase::connected, qPrintable(state_->statusLine()));
        auto stop = pending(state_->toggleConnection());
        QVERIFY(finish(stop, 20000));
    }
};

TOVAR_TEST(DaemonLossE2eTest)
#include "daemon_loss_e2e_test.moc"
