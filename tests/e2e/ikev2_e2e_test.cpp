/*
 * Builds an IKEv2 tunnel between two network namespaces and checks it from four sides: the phase
 * the daemon reports, pings through the tunnel, who owns which UDP socket, and what the daemon
 * logs. The responder, the second charon and the daemon are started once and shared by the tests,
 * each of which talks to a daemon through a HostChain of its own. Tests on the shared daemon leave
 * it idle or stopped for the next one, and the one that kills it starts a new one. The port clash
 * runs on a second daemon in its own directory.
 */
#include "e2e_fixture.h"
#include "support/test_registry.h"

#include <csignal>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace tovar;
using namespace tovar::test;

// The personal IKEv2 VPN for real: a strongSwan responder in one namespace, the daemon's charon in the other,
// beside the distribution's own charon, which holds UDP 500 and 4500 there as strongswan-starter leaves it.
class Ikev2E2eTest : public TestCase, DaemonRig {
    Q_OBJECT
    std::unique_ptr<Ikev2TestResponder> responder_;
    // Its pid tells its sockets from those of the daemon's charon, so the spawned command has to
    // end up as charon itself; the shell's exec sees to that.
    std::unique_ptr<Spawned> systemCharon_;
    // Daemon output gathered over several reads, so a polled check can match text that arrives in
    // pieces.
    QByteArray daemonLog_;
    QString pskOnly_, pskEap_;

    // The client namespace's UDP sockets, one "address:port pid" per line.
    QStringList udpSockets() const {
        // Sockets are listed per network namespace, so ss has to run inside the client's.
        QByteArray out;
        runCommand("ip", {"netns", "exec", ns_->client, "ss", "-Hunap"}, &out);
        QStringList rows;
        static const QRegularExpression row(QStringLiteral("^\\S+\\s+\\S+\\s+\\S+\\s+(\\S+)\\s+\\S+\\s+.*pid=(\\d+)"));
        for (const QByteArray& l : out.split('\n'))
            if (const auto m = row.match(QString::fromUtf8(l)); m.hasMatch()) rows << m.captured(1) + " " + m.captured(2);
        return rows;
    }
    // Compares whole rows, so a socket on another address or held by another pid does not count.
    bool systemCharonHoldsIkePorts() const {
        const QString pid = QString::number(systemCharon_->pid());
        const QStringList rows = udpSockets();
        return rows.contains("0.0.0.0:500 " + pid) && rows.contains("0.0.0.0:4500 " + pid);
    }
    QByteArray daemonLog() {
        daemonLog_ += daemon_->output();
        return daemonLog_;
    }

private slots:
    // The order matters: the responder needs the namespaces and directory of the rig, and the
    // other charon must hold its ports before the daemon runs. A missing tool skips the whole
    // class instead of failing it.
    void initTestCase() {
        const QString why = e2eUnavailable({"ip", "swanctl", "unshare", "ping", Ikev2TestResponder::kCharon, daemonBinary(),
                                            "/usr/lib/ipsec/plugins/libstrongswan-eap-mschapv2.so"});
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        const QString rig = setUpRig("ike", "mvi", 233);
        QVERIFY2(rig.isEmpty(), qPrintable(rig));
        const QString d = dir_->path();
        responder_ = std::make_unique<Ikev2TestResponder>(*ns_, d, "test-psk-1", "alice", "alice-pw", 234);
        QVERIFY2(responder_->ok, qPrintable(responder_->error));
        pskOnly_ = responder_->pskOnlyAddress;
        pskEap_ = responder_->pskEapAddress;
        // Debian's charon with Debian's configuration; a private /run keeps its files to itself.
        systemCharon_ = std::make_unique<Spawned>(
            ns_->inClient({"unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                           "mount -t tmpfs tmpfs /run && exec \"$0\"", Ikev2TestResponder::kCharon}));
        // Without this wait the daemon's charon could find 500 and 4500 still free, and the tests
        // would not show that it manages without them.
        QTRY_VERIFY_WITH_TIMEOUT(systemCharonHoldsIkePorts(), 15000);
        QVERIFY(runDaemon());
    }

    void cleanupTestCase() {
        if (qEnvironmentVariableIsSet("E2E_DEBUG")) {
            QByteArray log;
            runCommand("sh", {"-c", "cat " + dir_->path() + "/srv.log"}, &log);
            fprintf(stderr, "%s\n", log.constData());
        }
        // Processes go first and the namespaces they run in last.
        daemon_.reset();
        systemCharon_.reset();
        responder_.reset();
        ns_.reset();
    }

    void connects_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("psk");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("pre-shared key") << "psk" << "test-psk-1" << "" << "";
        // The blanks around the name are deliberate: the responder knows "alice", so this row
        // connects only if they are trimmed on the way.
        QTest::newRow("pre-shared key and EAP") << "eap" << "test-psk-1" << " alice " << "alice-pw";
    }
    void connects() {
        QFETCH(QString, address);
        QFETCH(QString, psk);
        QFETCH(QString, user);
        QFETCH(QString, password);
        HostChain chain(socket());
        const QString addr = address == "psk" ? pskOnly_ : pskEap_;
        Json server = {{"server_address", toStd(addr)}, {"server_name", "도쿄 IKEv2"}, {"preshared_key", toStd(psk)}};
        // The key-only row has an empty user, and then the request carries no account fields at
        // all.
        if (!user.isEmpty()) {
            server["xauth_username"] = toStd(user);
            server["xauth_password"] = toStd(password);
        }
        const Json started = chain.call("startIkev2", Json{{"server", server}});
        QVERIFY2(chain.lastError.isEmpty(), qPrintable(chain.lastError));
        QCOMPARE(started["engine"], "ikev2-system");
        // Waiting for "error" as well ends the wait as soon as the attempt fails, and the dump
        // below then shows the reason.
        const Json s = chain.waitForPhase({"connected", "error"}, 15000);
        QVERIFY2(s["phase"] == "connected", dumpJson(s).c_str());
        QCOMPARE(s["server_name"], "도쿄 IKEv2");
        QCOMPARE(runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "2", "-i", "0.2", "-W", "2", responder_->tunnelTarget}), 0);
        // no secret in the daemon's files
        QByteArray grep;
        // Searched while the tunnel is still up, before stop can remove any files. With -l grep
        // prints file names, so a failure names the file that holds the key.
        runCommand("grep", {"-rl", "test-psk-1", dir_->path() + "/state/run"}, &grep);
        QVERIFY2(grep.trimmed().isEmpty(), grep.constData());
        // Ours took ports of its own; the other charon keeps 500 and 4500.
        QVERIFY(systemCharonHoldsIkePorts());
        QCOMPARE(chain.call("stop")["phase"], "idle");
        QVERIFY(systemCharonHoldsIkePorts());
        // Each step is one line of the journal, and no secret is in it.
        QTRY_VERIFY2(daemonLog().contains(": disconnected"), daemonLog_.constData());
        const QByteArray log = daemonLog();
        // The test talks to the daemon as root, hence uid 0.
        QVERIFY2(log.contains(QStringLiteral("starting IKEv2 to \"%1\" for uid 0").arg(addr).toUtf8()), log.constData());
        QVERIFY2(log.contains(": connected"), log.constData());
        QVERIFY2(!log.contains("test-psk-1") && !log.contains("alice-pw"), log.constData());
        // Otherwise the ": connected" of the first data row would satisfy the check for the
        // second.
        daemonLog_.clear();
    }

    // The distribution's charon is left as it was: its sockets, and the routing rule it made.
    void theDistributionsCharonIsLeftAlone() {
        // Table 220 is where strongSwan puts its routes by default, and charon adds a rule that
        // points to it.
        auto rules = [this] {
            QByteArray out;
            runCommand("ip", {"-n", ns_->client, "rule", "show"}, &out);
            return out;
        };
        // Checked before our own charon starts, so the same check at the end shows that the rule
        // outlived it.
        QVERIFY2(rules().contains("lookup 220"), rules().constData());
        HostChain chain(socket());
        chain.call("startIkev2", Json{{"server", {{"server_address", toStd(pskOnly_)}, {"preshared_key", "test-psk-1"}}}});
        QVERIFY2(chain.lastError.isEmpty(), qPrintable(chain.lastError));
        QVERIFY(chain.waitForPhase({"connected", "error"}, 15000)["phase"] == "connected");
        QCOMPARE(chain.call("stop")["phase"], "idle");
        // Our charon has ended; only the other one's sockets are left.
        auto onlyTheOthers = [this] {
            // The leading space keeps pid 812 from matching a row that ends in 4812.
            const QString suffix = " " + QString::number(systemCharon_->pid());
            for (const QString& r : udpSockets())
                if (!r.endsWith(suffix)) return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(onlyTheOthers(), 10000);
        // An empty socket list would pass onlyTheOthers() too; this makes sure the other charon is
        // still there.
        QVERIFY(systemCharonHoldsIkePorts());
        QVERIFY2(rules().contains("lookup 220"), rules().constData());
    }

    // The same account as a server row, passed through the engine helpers instead of a direct
    // startIkev2 call. The closing status comes from the daemon, so it shows that the disconnect
    // got there.
    void connectsThroughTheEngine() {
        HostChain chain(socket());
        const Json row = {{"server_name", "도쿄 IKEv2"}, {"protocol", "ikev2"}, {"server_address", toStd(pskEap_)},
                          {"preshared_key", "test-psk-1"}, {"xauth_username", "alice"}, {"xauth_password", "alice-pw"}};
        const EngineResult r = connectThroughEngine(chain, row, 40000);
        QVERIFY2(r.done && r.phase == "connected", qPrintable(r.phase + " " + r.message));
        QCOMPARE(runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "1", "-W", "2", responder_->tunnelTarget}), 0);
        disconnectThroughEngine(chain);
        QCOMPARE(chain.call("status")["phase"], "idle");
    }

    // kill -9 of the daemon takes its engine down too; a new daemon starts clean and connects.
    void aKilledDaemonLeavesNothingRunning() {
        const Json server = {{"server_address", toStd(pskOnly_)}, {"server_name", "도쿄 IKEv2"}, {"preshared_key", "test-psk-1"}};
        {
            HostChain chain(socket());
            chain.call("startIkev2", Json{{"server", server}});
            QVERIFY2(chain.lastError.isEmpty(), qPrintable(chain.lastError));
            QVERIFY(chain.waitForPhase({"connected", "error"}, 15000)["phase"] == "connected");
        }
        const pid_t daemon = pid_t(daemon_->pid());
        QByteArray children;
        // Has to be read before the kill: orphans get a new parent, and pgrep -P would no longer
        // find them.
        runCommand("pgrep", {"-P", QString::number(daemon)}, &children);
        QVERIFY2(!children.trimmed().isEmpty(), "charon runs under the daemon");
        // SIGKILL cannot be caught, so the daemon has no chance to stop its children itself.
        QCOMPARE(::kill(daemon, SIGKILL), 0);
        // A process counts as gone when its stat file cannot be opened or its state is Z. In "812
        // (charon) Z 1" the state stands two characters after the last ')'; searching from the end
        // copes with a name that contains brackets.
        auto gone = [](pid_t p) {
            QFile f(QStringLiteral("/proc/%1/stat").arg(p));
            if (!f.open(QIODevice::ReadOnly)) return true;
            const QByteArray stat = f.readAll();
            return stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";  // dead, not yet reaped
        };
        for (const QByteArray& c : children.trimmed().split('\n'))
            QTRY_VERIFY_WITH_TIMEOUT(gone(pid_t(c.trimmed().toInt())), 10000);
        daemon_.reset();
        QVERIFY(runDaemon());
        HostChain chain(socket());
        chain.call("startIkev2", Json{{"server", server}});
        QVERIFY2(chain.lastError.isEmpty(), qPrintable(chain.lastError));
        const Json s = chain.waitForPhase({"connected", "error"}, 15000);
        QVERIFY2(s["phase"] == "connected", dumpJson(s).c_str());
        QCOMPARE(runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "1", "-W", "2", responder_->tunnelTarget}), 0);
        QCOMPARE(chain.call("stop")["phase"], "idle");
    }

    // A charon that cannot open a single IKE socket (here made to ask for the taken standard ports) is named as
    // such, not as a server that does not answer.
    void aTakenPortIsNamed() {
        // A directory of its own gives this daemon its own socket, so it can run beside the shared
        // one.
        const QString d = dir_->path() + "/clash";
        QVERIFY(QDir().mkpath(d));
        const QString wrapper = d + "/charon-on-500";
        // The wrapper edits the configuration the daemon wrote for charon, then becomes charon
        // through exec. If the daemon wrote the two port lines differently, sed would change
        // nothing and the clash would not happen.
        writeFile(wrapper,
                  QStringLiteral("#!/bin/sh\nsed -i 's/port = 0/port = 500/; s/port_nat_t = 0/port_nat_t = 4500/' "
                                 "\"$STRONGSWAN_CONF\"\nexec %1\n")
                      .arg(Ikev2TestResponder::kCharon),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        auto daemon = startDaemon(*ns_, d, {"--charon", wrapper});
        QVERIFY(daemon->running());
        HostChain chain(d + "/tunneld.sock");
        chain.call("startIkev2", Json{{"server", {{"server_address", toStd(pskOnly_)}, {"preshared_key", "test-psk-1"}}}});
        QVERIFY2(chain.lastError.isEmpty(), qPrintable(chain.lastError));
        const Json s = chain.waitForPhase({"connected", "error"}, 15000);
        // The message says that the UDP ports for IKEv2 could not be opened and asks whether
        // another IPsec program holds them.
        QVERIFY2(s["message"] == "IKEv2 에 쓸 UDP 포트를 열지 못했습니다. 다른 IPsec 프로그램이 포트를 모두 쓰고 있는지 확인해 주세요.",
                 dumpJson(s).c_str());
        chain.call("stop");
        QVERIFY(systemCharonHoldsIkePorts());
    }

    void wrongKeyIsRefused() {
        HostChain chain(socket());
        chain.call("startIkev2", Json{{"server", {{"server_address", toStd(pskOnly_)}, {"preshared_key", "wrong-key-5179"}}}});
        QVERIFY2(chain.lastError.isEmpty(), qPrintable(chain.lastError));
        const Json s = chain.waitForPhase({"connected", "error"}, 15000);
        // The user is told to check the account; the protocol's own error name is looked for only
        // in the log below.
        QVERIFY2(s["message"] == "아이디 또는 비밀번호가 서버에서 거부되었습니다. 계정을 확인한 뒤 다시 연결해 주세요.", dumpJson(s).c_str());
        chain.call("stop");
        // The reason, then what charon itself said about it; never the key.
        QTRY_VERIFY2(daemonLog().contains("failed (8): 서버가 인증을 거부했습니다."), daemonLog_.constData());
        // Looks at the text the poll above has already stored, without reading more.
        QVERIFY2(daemonLog_.contains(": engine: ") && daemonLog_.contains("AUTHENTICATION_FAILED"), daemonLog_.constData());
        QVERIFY2(!daemonLog_.contains("wrong-key-5179"), daemonLog_.constData());
        daemonLog_.clear();
    }

};

TOVAR_TEST(Ikev2E2eTest)
#include "ikev2_e2e_test.moc"
