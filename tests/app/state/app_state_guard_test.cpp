/*
 * Checks when the app state asks the host to block other traffic and when it lets go, with a rig
 * that joins the state to a scripted host, stored preferences and a demo service. A test scripts
 * the host's replies first, then sets the preference, picks a server and dials, because a reply
 * has to be in place before the call that needs it. Results are read from two sides: the state's
 * own flags and texts, and the calls the host recorded.
 */
#include "state_rig.h"
#include "support/test_registry.h"

#include <QUrl>

#include <algorithm>

using namespace tovar;
using namespace tovar::test;

// The block while the VPN is down: held from the press of connect until the user's disconnect.
class AppStateGuardTest : public TestCase {
    Q_OBJECT

    static void wideUp(StateRig& rig) {
        // setTrafficBlock gets no reply here, so a test whose host can block has to script that as
        // well; aHostWithoutTheBlockSaysSo relies on the gap.
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("WIDE 연결됨"),
                                                                   QStringLiteral("wide")));
        rig.host->on(QStringLiteral("status"), ScriptedHost::status(QStringLiteral("connected"), QStringLiteral("WIDE 연결됨"),
                                                                    QStringLiteral("wide")));
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
    }
    // The methods in call order, only the ones of interest.
    static QStringList order(const StateRig& rig) {
        // Reduces the host's call log to a sequence that can be compared whole. Other methods,
        // such as status, are dropped, so extra polls cannot disturb the comparison. A block call
        // without an enabled argument counts as unblock. Block on, start, status, stop becomes
        // block, start, stop.
        QStringList out;
        for (const auto& c : rig.host->calls())
            if (c.method == QLatin1String("setTrafficBlock"))
                out << (c.arguments.value("enabled", false) ? QStringLiteral("block") : QStringLiteral("unblock"));
            else if (c.method == QLatin1String("start") || c.method == QLatin1String("stop"))
                out << c.method;
        return out;
    }

    // The block on, and a press whose tunnel fails to start; whether the block stays.
    static bool failedDialHoldingTheBlock(StateRig& rig) {
        rig.host->on(QStringLiteral("start"), ScriptedHost::status(QStringLiteral("error"), QStringLiteral("서버가 응답하지 않습니다.")));
        rig.host->on(QStringLiteral("stop"), ScriptedHost::status(QStringLiteral("disconnected")));
        rig.host->on(QStringLiteral("setTrafficBlock"), ScriptedHost::value(true));
        // The preference has to be on before the press, because the block is requested at connect.
        // The helper returns false at the first step that fails, so callers check one result for
        // the whole setup.
        if (!pending(rig.state->setBlockWhenDown(true)).wait()) return false;
        if (!pending(rig.state->selectServer(rig.server(QStringLiteral("wide-kr-01")))).wait()) return false;
        auto run = pending(rig.state->toggleConnection());
        // The dial has ended, the tunnel is not up, and the block survived. Without that last
        // part, a later check that the block was lifted could pass without it ever being on.
        return rig.drive(run) && !rig.state->status().isUp() && rig.state->trafficBlocked();
    }

private slots:
    void heldFromConnectUntilTheUserDisconnects() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        wideUp(rig);
        rig.host->on(QStringLiteral("setTrafficBlock"), ScriptedHost::value(true));
        QVERIFY(pending(rig.state->setBlockWhenDown(true)).wait());
        QCOMPARE(rig.prefs->getBool(QStringLiteral("tovar.kesto.block_when_vpn_down")), std::optional<bool>(true));
        QCOMPARE(rig.host->count(QStringLiteral("setTrafficBlock")), 0);  // nothing until connect
        QCOMPARE(rig.state->blockWhenDownSubtitle(), QStringLiteral("켜짐 · VPN 이 연결되지 않은 동안 다른 통신을 막습니다"));
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("wide-kr-01")))).wait());
        auto run = pending(rig.state->toggleConnection());
        QVERIFY(rig.drive(run));
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        QVERIFY(rig.state->trafficBlocked());
        QVERIFY(!rig.state->internetBlocked());  // up: nothing is held back
        QVERIFY(!rig.state->headerSubtitle().contains(QStringLiteral("차단")));
        // The block keeps the app's own service reachable: both API bases and the update host go with it.
        Json hosts = Json::array();
        // Builds the expected list as distinct host and port pairs in the order of the four
        // addresses, since JSON arrays compare by order. A URL that names no port counts as port
        // 80, so two addresses on the same host without a port give one entry.
        for (const QString& base : {rig.state->api().primaryBase(), rig.state->api().secondaryBase(), rig.state->brand().updateBaseSecure,
                                    rig.state->brand().updateBasePlain}) {
            const QUrl u(base);
            const Json h{{"name", u.host().toStdString()}, {"port", u.port(80)}};
            if (std::find(hosts.begin(), hosts.end(), h) == hosts.end()) hosts.push_back(h);
        }
        QVERIFY(hosts.size() >= 2);
        const auto calls = rig.host->calls();
        const auto first = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.method == QLatin1String("setTrafficBlock"); });
        QVERIFY(first != calls.end());
        QCOMPARE(first->arguments, (Json{{"enabled", true}, {"hosts", hosts}}));
        auto stop = pending(rig.state->toggleConnection());
        QVERIFY(rig.drive(stop));
        // Blocking before start leaves no open gap while dialling, and unblocking after stop keeps
        // the block on until the tunnel is gone.
        QCOMPARE(order(rig), (QStringList{"block", "start", "stop", "unblock"}));
        QVERIFY(!rig.state->trafficBlocked());
    }

    void shownWhileTheTunnelIsDownAndLiftedBySigningOut() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        QVERIFY(failedDialHoldingTheBlock(rig));
        // A failed tunnel keeps the block, and the header and the headline say so.
        QVERIFY(rig.state->internetBlocked());
        QVERIFY2(rig.state->headerSubtitle().endsWith(QStringLiteral("인터넷 차단 중")), qPrintable(rig.state->headerSubtitle()));
        QVERIFY2(rig.state->stateHeadline().contains(QStringLiteral("인터넷 차단 중")), qPrintable(rig.state->stateHeadline()));
        // The status line still gives the tunnel's own error; the block is reported in the header
        // and headline instead, so neither message hides the other.
        QCOMPARE(rig.state->statusLine(), QStringLiteral("서버가 응답하지 않습니다."));
        QVERIFY(pending(rig.state->logout()).wait());
        QCOMPARE(rig.host->lastArguments(QStringLiteral("setTrafficBlock")), (Json{{"enabled", false}}));
        QVERIFY(!rig.state->trafficBlocked());
    }

    void turningItOffLiftsItAtOnce() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        wideUp(rig);
        rig.host->on(QStringLiteral("setTrafficBlock"), ScriptedHost::value(true));
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("wide-kr-01")))).wait());
        auto run = pending(rig.state->toggleConnection());
        QVERIFY(rig.drive(run));
        QCOMPARE(rig.host->count(QStringLiteral("setTrafficBlock")), 0);  // off by default
        QVERIFY(pending(rig.state->setBlockWhenDown(true)).wait());   // while connected: at once
        QVERIFY(rig.state->trafficBlocked());
        QVERIFY(pending(rig.state->setBlockWhenDown(false)).wait());
        // No stop appears between the entries, so changing the preference works on the live tunnel
        // without redialling it.
        QCOMPARE(order(rig), (QStringList{"start", "block", "unblock"}));
        QVERIFY(!rig.state->trafficBlocked());
        QCOMPARE(rig.state->blockWhenDownSubtitle(), QStringLiteral("꺼짐 · VPN 이 끊기면 일반 인터넷을 사용합니다"));
    }

    // Automatic assignment chosen while idle dials at once: that dial holds the block like a press.
    void theAutomaticPickHoldsTheBlock() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        wideUp(rig);
        rig.host->on(QStringLiteral("setTrafficBlock"), ScriptedHost::value(true));
        QVERIFY(pending(rig.state->setBlockWhenDown(true)).wait());
        // No server is selected and no connect is pressed; the mode change itself runs the dial,
        // so driving it to the end must leave the tunnel up.
        auto pick = pending(rig.state->setAssignMode(ServerAssignMode::auto_));
        QVERIFY(rig.drive(pick));
        QVERIFY(rig.state->status().isUp());
        QVERIFY(rig.state->trafficBlocked());
        QCOMPARE(order(rig), (QStringList{"block", "start"}));
    }

    // The service refuses the token (also after the silent re-login): signed out, and nothing stays blocked.
    void aRefusedSessionLiftsTheBlock_data() {
        QTest::addColumn<QString>("refused");
        QTest::newRow("the server list") << "GET /servers/available*";
        QTest::newRow("a session") << "POST /sessions/connect";
    }
    void aRefusedSessionLiftsTheBlock() {
        QFETCH(QString, refused);
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        // The block has to be held before the refusal; the fault is added afterwards so that
        // sign-in and the failed dial get their ordinary answers.
        QVERIFY(failedDialHoldingTheBlock(rig));
        // One string gives both the fault and the action: "GET /servers/available*" splits into
        // the method GET and the path pattern, and GET then chooses the refresh below.
        const QStringList call = refused.split(QLatin1Char(' '));
        rig.demo.addFault(Json{{"method", call[0].toStdString()}, {"path", call[1].toStdString()}, {"status", 401}, {"times", -1}});
        // The failed dial left the tunnel down, so the toggle in the other row dials again and
        // runs into the refused session request.
        auto run = pending(call[0] == "GET" ? rig.state->refreshServers() : rig.state->toggleConnection());
        QVERIFY(rig.drive(run));
        QVERIFY(!rig.state->signedIn());
        QVERIFY(!rig.state->trafficBlocked());
        QCOMPARE(rig.host->lastArguments(QStringLiteral("setTrafficBlock")), (Json{{"enabled", false}}));
        QVERIFY2(!rig.state->statusLine().contains(QStringLiteral("차단")), qPrintable(rig.state->statusLine()));
    }

    void aHostWithoutTheBlockSaysSo() {
        StateRig rig;
        QVERIFY(rig.signedInWithCatalogue());
        wideUp(rig);  // setTrafficBlock unscripted: not implemented
        QVERIFY(pending(rig.state->setBlockWhenDown(true)).wait());
        QVERIFY(pending(rig.state->selectServer(rig.server(QStringLiteral("wide-kr-01")))).wait());
        auto run = pending(rig.state->toggleConnection());
        QVERIFY(rig.drive(run));
        // A host that cannot block does not stop the connect: the dial goes through, the flag
        // stays false and the notice tells the user.
        QVERIFY(!rig.state->trafficBlocked());
        QCOMPARE(rig.state->status().phase, TunnelPhase::connected);
        QCOMPARE(rig.state->noticeText(), QStringLiteral("VPN 끊김 시 차단을 켜지 못했습니다. 차단 없이 연결합니다."));
    }
};

TOVAR_TEST(AppStateGuardTest)
#include "app_state_guard_test.moc"
