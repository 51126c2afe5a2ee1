/*
 * Runs a separate driver program against a local OpenVPN server, an IKEv2 responder, the daemon
 * and the demo service, and judges it by its exit code and the lines it prints. The setup starts
 * the servers before the service, because the service's grants carry the profile and the address
 * that those servers provide. Both data rows share that one rig, and the cleanup takes it down in
 * the opposite order, with the namespaces last. A required tool that is missing skips the test
 * instead of failing it.
 */
#include "build_settings.h"
#include "e2e_fixture.h"
#include "support/demo_service_fixture.h"
#include "support/test_registry.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QUrl>


using namespace tovar;
using namespace tovar::test;

// The whole app for real: the window, signed in through the login screen against
// the demo service, a WIDE or IKEv2 row double-clicked, a tunnel that carries a
// ping, and the orb pressed to end it. The window, the daemon and the service
// run inside the client namespace, so the service can use the app's own ports.
class WindowE2eTest : public TestCase, DaemonRig {
    Q_OBJECT
    std::unique_ptr<OpenVpnTestServer> server_;
    std::unique_ptr<Ikev2TestResponder> responder_;
    std::unique_ptr<Spawned> service_;

private slots:
    void initTestCase() {
        const QString why = e2eUnavailable({"ip", "openvpn", "openssl", "ping", "swanctl", "unshare", Ikev2TestResponder::kCharon,
                                            "/usr/lib/ipsec/plugins/libstrongswan-eap-mschapv2.so", daemonBinary(),
                                            DemoServiceFixture::program()});
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        const QString rig = setUpRig("window", "mvw", 239);
        QVERIFY2(rig.isEmpty(), qPrintable(rig));
        const QString d = dir_->path();
        server_ = std::make_unique<OpenVpnTestServer>(*ns_, d, "demo", "wide-e2e-pw", 238);
        QVERIFY(server_->running());
        // This has to be on disk before the service starts, since the openvpn.profile grant below
        // names the file by path and not its contents.
        writeFile(d + "/client.ovpn", server_->clientProfile);
        responder_ = std::make_unique<Ikev2TestResponder>(*ns_, d, "ike-e2e-psk", "demo", "ike-e2e-pw", 236);
        QVERIFY2(responder_->ok, qPrintable(responder_->error));
        QVERIFY(runDaemon());

        QByteArray seen;
        service_ = startAppDemoService(*ns_, {"--grant", "openvpn.profile=@" + d + "/client.ovpn",
                        "--grant", "openvpn.username=demo",
                        "--grant", "openvpn.password=wide-e2e-pw",
                        "--grant", "ikev2.server_address=" + responder_->pskEapAddress,
                        "--grant", "ikev2.preshared_key=ike-e2e-psk",
                        "--grant", "ikev2.xauth_username=demo",
                        "--grant", "ikev2.xauth_password=ike-e2e-pw"}, &seen);
        QVERIFY2(service_, seen.constData());
    }

    void cleanupTestCase() {
        // The service and the daemon go before the servers they use, and ns_ goes last because the
        // others were started in it. Resetting an empty pointer does nothing, so this also works
        // after a setup that stopped half-way.
        service_.reset();
        daemon_.reset();
        responder_.reset();
        server_.reset();
        ns_.reset();
    }

    void signInConnectPingAndDisconnect_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("serverId");
        QTest::newRow("WIDE") << "wide" << "wide-kr-01";
        QTest::newRow("IKEv2") << "ikev2" << "ike-kr-01";
    }
    void signInConnectPingAndDisconnect() {
        QFETCH(QString, tab);
        QFETCH(QString, serverId);
        // Each row needs the address behind its own tunnel: the OpenVPN server's for "wide", the
        // responder's for anything else.
        const QString target = tab == "wide" ? server_->tunnelServerAddress : responder_->tunnelTarget;
        // A first run on this machine each time: nothing stored yet.
        const QString home = dir_->path() + "/user-" + tab;
        const DriverRun run = runDriver(*ns_, driverEnvironment(home, socket()),
                                        {TOVAR_WINDOW_DRIVER, TOVAR_DEMO_USERNAME, TOVAR_DEMO_PASSWORD, tab, serverId, target}, 150000);
        const QString& both = run.output;
        QVERIFY2(run.code == 0, qPrintable(both));
        const QStringList lines = run.stdoutText().split('\n', Qt::SkipEmptyParts);
        // Gives the first printed line with that prefix, or an empty string. A step the driver
        // never reported therefore fails its check below instead of passing unnoticed.
        auto line = [&](const QString& prefix) {
            for (const QString& l : lines)
                if (l.startsWith(prefix)) return l;
            return QString();
        };
        // The count is all that follows the first space: "signed-in 14" gives 14 and passes,
        // "signed-in 13" fails, and a missing line converts to 0 and fails too.
        QVERIFY2(line("signed-in ").section(' ', 1).toInt() >= 14, qPrintable(both));
        QVERIFY2(line("connected ").startsWith("connected 연결 성공"), qPrintable(both));
        QVERIFY2(line("ping ") == "ping 0", qPrintable(both));
        QVERIFY2(!line("disconnected ").isEmpty(), qPrintable(both));
    }
};

TOVAR_TEST(WindowE2eTest)
#include "window_e2e_test.moc"
