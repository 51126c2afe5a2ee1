/*
 * Plays scripted host replies to a real AppState and checks which notice titles come out, and in
 * what order. Each data row picks the replies to start and status, then acts as the user would by
 * choosing a server or the automatic mode. Notices passes the state to a NotificationCenter at
 * every change, and a recorder takes the place of the desktop. The center runs on the rig's clock,
 * so the test moves time forward itself rather than waiting for the gap between notices.
 */
#include "app/state/state_rig.h"
#include "domain/engine/tunnel_side_probe.h"
#include "host/desktop_notifier.h"
#include "host/tunnel_view.h"
#include "support/control_stub.h"
#include "support/test_registry.h"

#include <memory>

using namespace tovar;
using namespace tovar::test;
using namespace std::chrono_literals;

namespace {

class RecordingNotifier : public DesktopNotifier {
public:
    void show(const QString& title, const QString& body) override { shown << title + QStringLiteral(" | ") + body; }
    QStringList shown;
};

// The desktop's notices of one controller run, as the host feeds them.
struct Notices {
    // The order of the members matters: out must exist before center is built from it, and
    // watching, declared last, is destroyed first, which cuts the connection before center goes
    // away.
    std::shared_ptr<RecordingNotifier> out = std::make_shared<RecordingNotifier>();
    NotificationCenter center;
    QObject watching;
    // The connected lambda keeps this and a reference to the rig, so the rig has to outlive this
    // object; the test declares it first for that reason.
    Notices(StateRig& rig) : center(out, rig.clock, [] { return true; }) {
        // The state as it stands is fed in before any signal, so the center has a starting point
        // to compare the first change with.
        center.observe(TunnelView::of(*rig.state));
        QObject::connect(rig.state.get(), &AppState::changed, &watching,
                         [this, &rig] { center.observe(TunnelView::of(*rig.state)); });
    }
    QStringList titles() const {
        QStringList t;
        // Keeps what stands before the first separator, so "A | B" gives "A". A title that itself
        // held " | " would be cut short.
        for (const QString& s : out->shown) t << s.section(QStringLiteral(" | "), 0, 0);
        return t;
    }
};

const Json kUp = ScriptedHost::statusMap(QStringLiteral("connected"), QStringLiteral("연결됨"), QStringLiteral("prx"), true);

}  // namespace

class ControllerNoticesTest : public TestCase {
    Q_OBJECT

private slots:
    // One notice per event the settings card names: connected, disconnected, failed.
    void oneNoticePerEvent_data() {
        QTest::addColumn<QString>("run");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("connect, then the user's disconnect")
            << "disconnect" << QStringList{"연결되었습니다", "연결을 해제했습니다"};
        QTest::newRow("a PRX server that carries nothing") << "prx" << QStringList{"연결하지 못했습니다"};
        QTest::newRow("the automatic pick fails") << "auto" << QStringList{"연결하지 못했습니다"};
        // Each of its tries is not news; that it gave up is.
        QTest::newRow("a recovery that gives up") << "recovery" << QStringList{"연결되었습니다", "연결하지 못했습니다"};
    }
    void oneNoticePerEvent() {
        QFETCH(QString, run);
        QFETCH(QStringList, titles);
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        // Owns the stubs of the "prx" run. Each one lives from the start call that made it until
        // the next stop call clears the list.
        std::vector<std::unique_ptr<ControlStub>> cores;
        if (run == "disconnect" || run == "recovery") {
            rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connected"), {}, QStringLiteral("wide")));
            rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected"), {}, QStringLiteral("wide")));
        } else if (run == "prx") {
            // Both transports come up, and neither carries anything.
            rig.host->on(QStringLiteral("start"), ScriptedHost::value(kUp));
            rig.host->on(QStringLiteral("status"), ScriptedHost::value(kUp));
            // Runs on every host call. A stop drops the stubs, a start adds one on the port named
            // in its arguments, and other calls change nothing.
            rig.host->onCall = [&](const ScriptedHost::Call& c) {
                if (c.method == QLatin1String("stop")) cores.clear();
                if (c.method != QLatin1String("start")) return;
                auto core = std::make_unique<ControlStub>();
                // The stub gets the secret the probe is using, so that the probe meets the
                // scripted delay error and not a refusal over the secret.
                core->setSecret(TunnelSideProbe::activeSecret());
                core->delayOutcome = ControlStub::DelayOutcome::error;
                core->start(quint16(c.arguments.value("clash_port", 0)));
                cores.push_back(std::move(core));
            };
        } else {
            // Left for the "auto" run: every start is refused, so no server the automatic pick
            // tries can come up.
            rig.host->on(QStringLiteral("start"),
                         ScriptedHost::error(QStringLiteral("start_failed"), QStringLiteral("터널을 시작하지 못했습니다.")));
        }
        // Created only after sign-in and scripting, so changes during sign-in are not observed and
        // cannot add titles.
        Notices notices(rig);
        if (run == "auto") {
            // Switching the mode is the only action in this run; the dialling has to follow from
            // it, as toggleConnection is never called.
            auto pick = pending(rig.state->setAssignMode(ServerAssignMode::auto_));
            QVERIFY(rig.drive(pick, 100ms, 600));
        } else {
            QVERIFY(pending(rig.state->selectServer(
                                rig.server(run == "prx" ? QStringLiteral("hk-01-hy2") : QStringLiteral("wide-kr-01"))))
                        .wait());
            auto dial = pending(rig.state->toggleConnection());
            QVERIFY(rig.drive(dial, 100ms, 600));
        }
        if (run == "disconnect") {
            // The same toggle both dials and hangs up, so the tunnel must be up here or the next
            // call would not be a disconnect.
            QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
            auto stop = pending(rig.state->toggleConnection());
            QVERIFY(rig.drive(stop));
        }
        if (run == "recovery") {
            QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
            // Both replies are replaced before wake(), so that the check it sets off finds the
            // tunnel lost and every new dial fails.
            rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("error"),
                                                                        QStringLiteral("VPN 서버와 연결이 끊어졌습니다."), QStringLiteral("wide")));
            rig.host->on(QStringLiteral("start"),
                         ScriptedHost::error(QStringLiteral("start_failed"), QStringLiteral("터널을 시작하지 못했습니다.")));
            rig.events->wake();
            // Ends when the app gives up, or after 4000 turns, which is 1000 seconds on the rig's
            // clock at 250 ms a turn. The event loop runs before each step so that finished work
            // is handled before time moves on.
            for (int i = 0; i < 4000 && rig.state->recovering(); ++i) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                QTest::qWait(2);
                rig.clock->advance(250ms);
            }
            // Tells giving up apart from running out of turns.
            QVERIFY(!rig.state->recovering());
            // The loop would also end at once if recovery had never begun; more than three start
            // calls show that it really retried.
            QVERIFY(rig.host->count(QStringLiteral("start")) > 3);
        }
        QVERIFY(!rig.state->status().isUp());
        // Lets the minimum gap pass, so that a notice held back for coming too soon after another
        // is out before the lists are compared. The comparison covers order and number, so a
        // repeated notice fails as well.
        rig.clock->advance(NotificationCenter::kMinGap);
        QCOMPARE(notices.titles(), titles);
        // Nothing more comes later.
        rig.clock->advance(NotificationCenter::kMinGap * 2);
        QCOMPARE(notices.titles(), titles);
    }
};

TOVAR_TEST(ControllerNoticesTest)
#include "controller_notices_test.moc"
