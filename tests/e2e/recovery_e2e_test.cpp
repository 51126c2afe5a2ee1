#include "build_settings.h"
#include "e2e_fixture.h"
#include "support/demo_service_fixture.h"
#include "support/test_registry.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QUrl>

#include <cstdio>

using namespace tovar;
using namespace tovar::test;

// The app connected over WIDE, with a real daemon and OpenVPN, inside the client
// namespace; the test takes the client's link down and up, then moves it to
// another address. Without anyone touching the app, the tunnel has to carry a
// ping again within the bound, and a tunnel that survived the change is not dialled
// again: the resolver it pushes answers through it, though the portal host never does.
class RecoveryE2eTest : public TestCase, DaemonRig {
    Q_OBJECT
    std::unique_ptr<OpenVpnTestServer> server_;
    std::unique_ptr<NetnsResolverFile> resolverFile_;
    std::unique_ptr<Spawned> tunnelResolver_;
    std::unique_ptr<Spawned> service_;

    // Generous: a loaded two-core machine. The figures are printed for the record.
    static constexpr int kBackWithinMs = 60000;

    // Works on the client namespace from outside through ip's -n option, so the test process
    // itself stays where it is.
    int ip(const QStringList& args) { return runCommand(QStringLiteral("ip"), QStringList{"-n", ns_->client} + args); }

private slots:
    void initTestCase() {
        const QString why = e2eUnavailable({"ip", "openvpn", "openssl", "ping", daemonBinary(), DemoServiceFixture::program(), dnsStandin()});
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        const QString rig = setUpRig("recovery", "mvr", 227);
        QVERIFY2(rig.isEmpty(), qPrintable(rig));
        const QString d = dir_->path();
        // The tunnel's resolver sits on the server's tunnel address, bound before that exists.
        server_ = std::make_unique<OpenVpnTestServer>(*ns_, d, "demo", "wide-e2e-pw", 226,
                                                      "push \"dhcp-option DNS 10.226.0.1\"\n");
        QVERIFY(server_->running());
        QCOMPARE(runCommand("ip", {"netns", "exec", ns_->server, "sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_nonlocal_bind"}), 0);
        tunnelResolver_ = std::make_unique<Spawned>(
            ns_->inServer({dnsStandin(), "serve", server_->tunnelServerAddress, "192.0.2.77", d + "/tunnel-queries.log"}));
        QVERIFY(tunnelResolver_->running());
        // The daemon points the namespace's resolver file at the tunnel, never the machine's.
        resolverFile_ = std::make_unique<NetnsResolverFile>(ns_->client, "nameserver 192.0.2.53\n");
        writeFile(d + "/client.ovpn", server_->clientProfile);
        QVERIFY(runDaemon());
        QByteArray seen;
        service_ = startAppDemoService(*ns_, {"--grant", "openvpn.profile=@" + d + "/client.ovpn",
                        "--grant", "openvpn.username=demo",
                        "--grant", "openvpn.password=wide-e2e-pw"}, &seen);
        QVERIFY2(service_, seen.constData());
    }

    void cleanupTestCase() {
        service_.reset();
        daemon_.reset();
        tunnelResolver_.reset();
        resolverFile_.reset();
        server_.reset();
        ns_.reset();
    }

    void linkDownUpAndANewAddress() {
        const QString home = dir_->path() + "/user";
        QProcess driver;
        auto env = driverEnvironment(home, socket());
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent");
        QVERIFY(startDriver(driver, *ns_, env,
                            {TOVAR_RECOVERY_DRIVER, TOVAR_DEMO_USERNAME, TOVAR_DEMO_PASSWORD, "wide-kr-01", server_->tunnelServerAddress}));
        QString out;
        // The next line the driver prints that starts with prefix; empty when it ended or failed first.
        auto expect = [&](const QString& prefix, int ms) -> QString {
            QDeadlineTimer t(ms);
            for (;;) {
                while (driver.canReadLine()) {
                    const QString l = QString::fromUtf8(driver.readLine()).trimmed();
                    out += l + "\n";
                    if (l.startsWith(prefix)) return l;
                    if (l.startsWith("FAIL")) return {};
                }
                if (t.hasExpired() || driver.state() == QProcess::NotRunning) return {};
                driver.waitForReadyRead(100);
            }
        };
        auto cue = [&](const char* line) {
            driver.write(line);
            driver.write("\n");
            driver.waitForBytesWritten(2000);
        };
        auto why = [&] { return qPrintable(out + "\n--- stderr\n" + QString::fromUtf8(driver.readAllStandardError()).right(3000)); };

        QVERIFY2(!expect("connected ", 120000).isEmpty(), why());

        // The link goes down and comes back with its address.
        cue("flap");
        QVERIFY2(!expect("ready flap", 10000).isEmpty(), why());
        QCOMPARE(ip({"link", "set", ns_->clientInterface, "down"}), 0);
        QVERIFY2(!expect("noticed", 30000).isEmpty(), why());
        QCOMPARE(ip({"link", "set", ns_->clientInterface, "up"}), 0);
        cue("go");
        const QString flap = expect("back ", 120000);
        QVERIFY2(!flap.isEmpty(), why());

        // The same link on another address, as after moving to another network.
        cue("address");
        QVERIFY2(!expect("ready address", 10000).isEmpty(), why());
        const QString moved = ns_->clientAddress.section('.', 0, 2) + ".3";
        QCOMPARE(ip({"addr", "del", ns_->clientAddress + "/24", "dev", ns_->clientInterface}), 0);
        QCOMPARE(ip({"addr", "add", moved + "/24", "dev", ns_->clientInterface}), 0);
        cue("go");
        const QString address = expect("back ", 120000);
        QVERIFY2(!address.isEmpty(), why());

        cue("quit");
        QVERIFY2(!expect("disconnected", 30000).isEmpty(), why());
        driver.waitForFinished(10000);
        std::fprintf(stderr, "link back to traffic: flap: %s\n  address: %s\n", qPrintable(flap), qPrintable(address));
        for (const QString& l : {flap, address}) {
            QVERIFY2(l.section(' ', 1, 1).toInt() < kBackWithinMs, qPrintable(l));
            // The tunnel outlived both changes, so nothing was dialled again.
            QVERIFY2(l.section(' ', 5, 5) == QLatin1String("0"), qPrintable(l));
        }
        QVERIFY2(!readText(dir_->path() + "/tunnel-queries.log").isEmpty(), "the tunnel's resolver was never asked");
    }
};

TOVAR_TEST(RecoveryE2eTest)
#include "recovery_e2e_test.moc"
