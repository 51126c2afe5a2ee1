#include "e2e_fixture.h"
#include "support/demo_service_fixture.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>

using namespace tovar;
using namespace tovar::test;

namespace {
// The two addresses below must differ: lookUp() returns just an address, and that is what
// identifies the resolver that answered.
constexpr const char* kName = "probe.miranto.test";
constexpr const char* kRightAddress = "192.0.2.77";  // the resolver behind the VPN server
constexpr const char* kWrongAddress = "198.51.100.66";  // the local resolver's lie


// The client namespace's resolver file and what stat says of it.
struct FileState {
    QByteArray bytes;
    QFile::Permissions perms;
    uint owner = 0;
    // Compares content, permissions and owner together, so a file restored with the right text but
    // a different mode or owner still counts as changed.
    bool operator==(const FileState&) const = default;
};
FileState stateOf(const QString& path) {
    QFile f(path);
    FileState s;
    // A file that cannot be opened leaves bytes empty instead of failing, so it compares unequal
    // to a snapshot that had content.
    if (f.open(QIODevice::ReadOnly)) s.bytes = f.readAll();
    const QFileInfo i(path);
    s.perms = i.permissions();
    s.owner = i.ownerId();
    return s;
}

// Both ends of one name test: a lying resolver on the client's own network that logs every
// query, and a truthful one behind the server.
struct Resolvers {
    Resolvers(const NetnsPair& ns, const QString& dir, const QString& tunnelSide) : log(dir + "/local-queries.log") {
        localAddress = ns.serverAddress.section('.', 0, 2) + ".53";
        // The nonlocal bind setting lets the tunnel-side resolver listen on its address even if no
        // interface holds it yet. The flag ok covers these two commands, not the start of the
        // resolvers, which run in the background.
        ok = runCommand("ip", {"-n", ns.server, "addr", "add", localAddress + "/24", "dev", ns.serverInterface}) == 0 &&
             runCommand("ip", {"netns", "exec", ns.server, "sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_nonlocal_bind"}) == 0;
        // Creates the log, or truncates an old one, before the local resolver starts, so that an
        // empty log means no query has arrived.
        QFile(log).open(QIODevice::WriteOnly);
        local = std::make_unique<Spawned>(ns.inServer({dnsStandin(), "serve", localAddress, kWrongAddress, log}));
        remote = std::make_unique<Spawned>(ns.inServer({dnsStandin(), "serve", tunnelSide, kRightAddress, dir + "/tunnel-queries.log"}));
        // The options line is there to be preserved: the WIDE test looks for it again after the
        // daemon has written its own nameserver into the file.
        resolverFile = std::make_unique<NetnsResolverFile>(
            ns.client, ("# the local network's resolver\nnameserver " + localAddress + "\noptions timeout:1 attempts:2\n").toUtf8());
    }
    QByteArray localQueries() const {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool ok = false;
    QString log, localAddress;
    std::unique_ptr<Spawned> local, remote;
    std::unique_ptr<NetnsResolverFile> resolverFile;
};

// What the client namespace's system resolver answers for kName.
QString lookUp(const NetnsPair& ns) {
    QByteArray out;
    runCommand("ip", {"netns", "exec", ns.client, "getent", "ahostsv4", kName}, &out, 15000);
    return QString::fromUtf8(out).section(' ', 0, 0).trimmed();
}

// The daemon's table carries its instance tag.
bool nftTableExists(const NetnsPair& ns) {
    QByteArray out;
    runCommand("ip", {"netns", "exec", ns.client, "nft", "list", "tables"}, &out);
    // The tag after the prefix varies, so the match stops at the underscore.
    return out.contains("table inet miranto_guard_");
}

// Counts what reaches the server's side from the client from now on: the VPN port, then the rest.
struct ArrivalCounter {
    // Loads an nft table through stdin that counts without dropping. Rule order matters: neighbour
    // discovery is accepted first and uncounted, since the link produces it by itself, and VPN
    // packets are accepted at their own counter so they do not reach the last one. Three packets
    // to UDP 1194 and one ping give {3, 1}. Packets inside the tunnel show up as VPN packets here,
    // because the rules match the outer interface.
    ArrivalCounter(const NetnsPair& ns, const QString& table) : ns_(ns), table_(table) {
        QProcess nft;
        nft.start("ip", {"netns", "exec", ns_.server, "nft", "-f", "-"});
        nft.write(QStringLiteral("table inet %2 {\n chain in {\n  type filter hook input priority 0; policy accept;\n"
                                 "  iifname \"%1\" icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert, nd-router-solicit } accept\n"
                                 "  iifname \"%1\" udp dport 1194 counter accept\n  iifname \"%1\" counter\n }\n}\n")
                      .arg(ns_.serverInterface, table_)
                      .toUtf8());
        // nft reads its rules until end of input; without this close it would keep waiting and the
        // five-second limit would expire.
        nft.closeWriteChannel();
        ok = nft.waitForFinished(5000) && nft.exitCode() == 0;
    }
    // Removes the table when the test's scope ends, also when a failed check returns early. It
    // uses ns_, a reference, so the namespace pair must outlive the counter.
    ~ArrivalCounter() { runCommand("ip", {"netns", "exec", ns_.server, "nft", "delete", "table", "inet", table_}); }
    // The neighbour discovery rule has no counter, so a good listing gives two numbers: VPN port,
    // then the rest. A failed listing gives an empty list, which is why callers read value(1, -1):
    // a missing count becomes -1 and fails the comparison with 0 instead of passing as "nothing
    // arrived".
    QList<qint64> counts() const {
        QByteArray out;
        runCommand("ip", {"netns", "exec", ns_.server, "nft", "list", "chain", "inet", table_, "in"}, &out);
        QList<qint64> n;
        static const QRegularExpression re("counter packets (\\d+)");
        for (auto it = re.globalMatch(QString::fromUtf8(out)); it.hasNext();) n << it.next().captured(1).toLongLong();
        return n;
    }
    bool ok = false;
    const NetnsPair& ns_;
    QString table_;
};

// What an HTTP GET from the client namespace got: the status code, or 0 when nothing answered.
int httpFromClient(const NetnsPair& ns, const QString& url) {
    QByteArray out;
    // curl prints 000 when no response came, which converts to 0. Callers test for a value above
    // 0, so an error status such as 404 still proves that the service was reached.
    runCommand("ip", {"netns", "exec", ns.client, "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "3", url}, &out);
    return out.trimmed().toInt();
}

// True once nothing runs in the client namespace: a killed daemon's engine ends with it.
bool engineEndsWithDaemon(const NetnsPair& ns) {
    QByteArray out;
    // Polls 100 times with 100 ms pauses, so it waits at least ten seconds before giving up.
    for (int i = 0; i < 100; ++i) {
        runCommand("ip", {"netns", "pids", ns.client}, &out);
        if (out.trimmed().isEmpty()) return true;
        QTest::qWait(100);
    }
    // On timeout the leftovers are killed so they do not disturb later tests, but the result stays
    // false. The check for p > 1 is needed: the empty piece after the last newline converts to 0,
    // and kill(0, ...) would signal the test's own process group.
    for (const QByteArray& p : out.split('\n'))
        if (p.toInt() > 1) ::kill(p.toInt(), SIGKILL);
    return false;
}

// Text for a failure message: the restore record in the daemon's state directory, or an empty
// string when there is none.
QString daemonReport(const QString& dir) {
    QByteArray out;
    runCommand("sh", {"-c", "cat " + dir + "/state/dns-restore.json 2>/dev/null"}, &out);
    return QString::fromUtf8(out);
}
}  // namespace

// WIDE: the server pushes its resolver, a search domain and the default route.
class WideDnsE2eTest : public TestCase, DaemonRig {
    Q_OBJECT
    std::unique_ptr<OpenVpnTestServer> server_;
    std::unique_ptr<Resolvers> resolvers_;
    // Taken after Resolvers has written the file and before the daemon first runs, so it is the
    // state that every undo is measured against.
    FileState before_;

    Json startArgs() const {
        // The user name and password must match those given to OpenVpnTestServer in initTestCase.
        // The profile travels in "config", so the server entry leaves ovpn_profile null.
        const Json server = {{"server_name", "서울 WIDE"}, {"server_address", toStd(ns_->serverAddress)},
                             {"protocol", "openvpn"}, {"ovpn_username", "bob"}, {"ovpn_password", "pw-1"},
                             {"ovpn_profile", nullptr}};
        return Json{{"protocol", "openvpn"}, {"config", toStd(server_->clientProfile)}, {"server", server}};
    }
    // fd35::1 is the server's end of the plain network and is not part of the tunnel, so a reply
    // means IPv6 went around it.
    bool ipv6Leaves() const {
        return runCommand("ip", {"netns", "exec", ns_->client, "ping", "-6", "-c", "1", "-W", "1", "fd35::1"}) == 0;
    }

private slots:
    void initTestCase() {
        const QString why = e2eUnavailable({"ip", "openvpn", "openssl", "ping", "nft", "getent", daemonBinary(), dnsStandin()});
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        const QString rig = setUpRig("dns", "mvd", 235);
        QVERIFY2(rig.isEmpty(), qPrintable(rig));
        const QString d = dir_->path();
        // The client's own network also routes the internet and IPv6.
        for (const QStringList& step : QList<QStringList>{
                 {"-n", ns_->client, "route", "add", "default", "via", ns_->serverAddress},
                 {"-n", ns_->server, "-6", "addr", "add", "fd35::1/64", "dev", ns_->serverInterface, "nodad"},
                 {"-n", ns_->client, "-6", "addr", "add", "fd35::2/64", "dev", ns_->clientInterface, "nodad"}})
            QCOMPARE(runCommand("ip", step), 0);
        server_ = std::make_unique<OpenVpnTestServer>(
            *ns_, d, "bob", "pw-1", 236,
            "push \"dhcp-option DNS 10.236.0.1\"\npush \"dhcp-option DOMAIN corp.test\"\npush \"redirect-gateway def1\"\n");
        QVERIFY(server_->running());
        resolvers_ = std::make_unique<Resolvers>(*ns_, d, "10.236.0.1");
        QVERIFY(resolvers_->ok);
        before_ = stateOf(resolvers_->resolverFile->path);
        // The lie the user lives with, once the stand-in resolvers listen (they start in the background).
        QTRY_COMPARE_WITH_TIMEOUT(lookUp(*ns_), QString(kWrongAddress), 60000);
        // The lookups that waited for the resolver were logged too; they are dropped so that later
        // checks for an empty log see just what the tests cause.
        QFile(resolvers_->log).resize(0);
        // A baseline: IPv6 gets out before the tunnel exists, so a later failure of the same ping
        // can be put down to the daemon.
        QVERIFY(ipv6Leaves());
        QVERIFY(runDaemon());
    }

    void cleanupTestCase() {
        // The daemon goes first and the namespaces last, because the resolvers and the server run
        // inside them.
        stopDaemon();
        resolvers_.reset();
        server_.reset();
        ns_.reset();
    }

    void namesGoThroughTheTunnelAndNothingAroundIt() {
        HostChain chain(socket());
        chain.call("start", startArgs());
        QVERIFY2(chain.lastError.isEmpty(), qPrintable(chain.lastError));
        // "error" is listed as well so that a failed dial can end the wait at once and show up as
        // a wrong phase rather than a timeout.
        QCOMPARE(chain.waitForPhase({"connected", "error"}, 20000)["phase"], "connected");
        const FileState during = stateOf(resolvers_->resolverFile->path);
        QVERIFY2(during.bytes.contains("nameserver 10.236.0.1\nsearch corp.test\n"), during.bytes.constData());
        QVERIFY2(during.bytes.contains("options timeout:1 attempts:2"), during.bytes.constData());
        // Still readable by every user: a 0600 file breaks their lookups.
        QCOMPARE(during.perms, before_.perms);
        QCOMPARE(lookUp(*ns_), QString(kRightAddress));
        // Asked directly, the old resolver is not reachable either, and IPv6 does not go around the tunnel.
        QVERIFY(runCommand("ip", {"netns", "exec", ns_->client, dnsStandin(), "query", resolvers_->localAddress, kName}) != 0);
        QVERIFY(!ipv6Leaves());
        QVERIFY(nftTableExists(*ns_));
        QVERIFY2(resolvers_->localQueries().isEmpty(), resolvers_->localQueries().constData());
        // What the app check is told.
        const Json dns = chain.call("tunnelDns");
        QVERIFY2(dns["servers"] == Json::array({"10.236.0.1"}) && dns["in_use"] == true && dns["leak_guard"] == true,
                 dumpJson(dns).c_str());

        QCOMPARE(chain.call("stop")["phase"], "idle");
        QVERIFY(stateOf(resolvers_->resolverFile->path) == before_);
        QVERIFY(!nftTableExists(*ns_));
        QVERIFY(ipv6Leaves());
        QCOMPARE(lookUp(*ns_), QString(kWrongAddress));
        // The lookup just above reached the local resolver and was logged; emptying the log keeps
        // the later checks valid.
        QFile(resolvers_->log).resize(0);
    }

    void aKilledDaemonIsUndoneByTheNextOne() {
        {
            HostChain chain(socket());
            chain.call("start", startArgs());
            QCOMPARE(chain.waitForPhase({"connected", "error"}, 20000)["phase"], "connected");
        }
        // Shows that there is something to undo; without these two checks the comparison after the
        // restart could pass on a file that was never changed.
        QVERIFY(stateOf(resolvers_->resolverFile->path) != before_);
        QVERIFY(nftTableExists(*ns_));
        ::kill(pid_t(daemon_->pid()), SIGKILL);
        daemon_.reset();
        QVERIFY(engineEndsWithDaemon(*ns_));
        // Still changed with the daemon and its engine gone, so the restore seen next is the new
        // daemon's work. No wait follows runDaemon(), so the undo must be finished by the time it
        // returns.
        QVERIFY(stateOf(resolvers_->resolverFile->path) != before_);
        QVERIFY(runDaemon());
        QVERIFY2(stateOf(resolvers_->resolverFile->path) == before_, daemonReport(dir_->path()).toUtf8().constData());
        QVERIFY(!nftTableExists(*ns_));
        QVERIFY(ipv6Leaves());
    }

    void anEngineThatDiesGivesTheResolverBack() {
        HostChain chain(socket());
        chain.call("start", startArgs());
        QCOMPARE(chain.waitForPhase({"connected", "error"}, 20000)["phase"], "connected");
        QVERIFY(stateOf(resolvers_->resolverFile->path) != before_);
        QByteArray out;
        // The listing includes the daemon itself, which is skipped below so that just its engine
        // dies and the daemon has to notice.
        runCommand("ip", {"netns", "pids", ns_->client}, &out);
        int killed = 0;
        for (const QByteArray& p : out.split('\n'))
            if (p.toInt() > 1 && p.toInt() != daemon_->pid()) killed += ::kill(p.toInt(), SIGKILL) == 0;
        QCOMPARE(killed, 1);  // openvpn
        QVERIFY(chain.waitForPhase({"error", "idle"}, 10000)["phase"] != "connected");
        // Checked before "stop" is called: the engine's death alone must bring the file back.
        QVERIFY(stateOf(resolvers_->resolverFile->path) == before_);
        QVERIFY(!nftTableExists(*ns_));
        chain.call("stop");
    }

    // Without the block, OpenVPN's own restart (its routes gone while it redials) lets nothing of a full tunnel out.
    void aSoftRestartHoldsTheFullTunnelsTraffic() {
        const QString probe = QStringLiteral("203.0.113.77");  // outside, reached by the tunnel while it is up
        // The server answers for this address both through the tunnel and over the client's
        // ordinary default route, so a ping that slips past the tunnel would arrive and be
        // counted.
        QCOMPARE(runCommand("ip", {"-n", ns_->server, "addr", "add", probe + "/32", "dev", "lo"}), 0);
        HostChain chain(socket());
        chain.call("start", startArgs());
        QCOMPARE(chain.waitForPhase({"connected", "error"}, 20000)["phase"], "connected");
        QCOMPARE(runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "1", "-W", "2", probe}), 0);
        QByteArray out;
        runCommand("ip", {"netns", "pids", ns_->client}, &out);
        pid_t client = 0;
        for (const QByteArray& p : out.split('\n'))
            if (p.toInt() > 1 && p.toInt() != daemon_->pid()) client = pid_t(p.toInt());
        QVERIFY(client > 0);
        ArrivalCounter arrivals(*ns_, "probe_soft");
        QVERIFY(arrivals.ok);
        // The server stops answering, so the restart stays in its redial while the probe runs.
        ::kill(pid_t(server_->process->pid()), SIGSTOP);
        ::kill(client, SIGUSR1);
        // SIGUSR1 makes OpenVPN restart its connection without exiting, and the stopped server
        // cannot answer the redial, so the phase stays at "connecting".
        QCOMPARE(chain.waitForPhase({"connecting", "error", "idle"}, 10000)["phase"], "connecting");
        // Waits until the kernel would send the probe over the plain network. Before that, a ping
        // could fail merely because it went into the dead tunnel, which would prove nothing about
        // the guard.
        QTRY_VERIFY_WITH_TIMEOUT(runCommand("ip", {"netns", "exec", ns_->client, "ip", "route", "get", probe}, &out) == 0 &&
                                     !out.contains("dev tun"),
                                 10000);  // the tunnel's routes are gone
        QVERIFY(runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "2", "-i", "0.2", "-W", "1", probe}) != 0);
        // A failed ping can also mean a lost reply; a count of 0 shows that the request itself did
        // not arrive.
        QCOMPARE(arrivals.counts().value(1, -1), 0);
        ::kill(pid_t(server_->process->pid()), SIGCONT);
        QCOMPARE(chain.waitForPhase({"connected", "error", "idle"}, 30000)["phase"], "connected");
        QCOMPARE(runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "1", "-W", "2", probe}), 0);
        QCOMPARE(chain.call("stop")["phase"], "idle");
        QVERIFY(!nftTableExists(*ns_));
        runCommand("ip", {"-n", ns_->server, "addr", "del", probe + "/32", "dev", "lo"});
    }

    // With the block on and the server gone, only the VPN server's port sees packets from the client.
    void theBlockHoldsWhileTheTunnelIsDown() {
        // This test kills the OpenVPN server and does not start it again, so tests that need the
        // WIDE tunnel must be declared above it.
        HostChain chain(socket());
        QCOMPARE(chain.call("setTrafficBlock", Json{{"enabled", true}}), Json(true));
        QVERIFY(nftTableExists(*ns_));
        QVERIFY(runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "1", "-W", "1", resolvers_->localAddress}) != 0);
        chain.call("start", startArgs());
        QCOMPARE(chain.waitForPhase({"connected", "error"}, 20000)["phase"], "connected");
        QCOMPARE(runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "1", "-W", "2", server_->tunnelServerAddress}), 0);

        ::kill(pid_t(server_->process->pid()), SIGKILL);
        // Created after the server's death, so the first counter holds redial attempts and not
        // traffic of the working tunnel.
        ArrivalCounter arrivals(*ns_, "probe");
        QVERIFY(arrivals.ok);
        auto counters = [&] { return arrivals.counts(); };
        // The tunnel notices the dead server and tries again; the block stays.
        const Json s = chain.waitForPhase({"connecting", "error", "idle"}, 25000);
        QVERIFY2(s["phase"] != "connected", dumpJson(s).c_str());
        QVERIFY(nftTableExists(*ns_));
        QVERIFY(runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "1", "-W", "1", resolvers_->localAddress}) != 0);
        QVERIFY(runCommand("ip", {"netns", "exec", ns_->client, dnsStandin(), "query", resolvers_->localAddress, kName}) != 0);
        QVERIFY(!ipv6Leaves());
        QTRY_VERIFY_WITH_TIMEOUT(counters().value(0) > 0, 15000);  // the client still knocks at the VPN port
        QCOMPARE(counters().value(1, -1), 0);
        QVERIFY2(resolvers_->localQueries().isEmpty(), resolvers_->localQueries().constData());

        // The user's disconnect lifts it: traffic flows again and the table is gone.
        chain.call("stop");
        QCOMPARE(chain.call("setTrafficBlock", Json{{"enabled", false}}), Json(true));
        QVERIFY(!nftTableExists(*ns_));
        QCOMPARE(runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "1", "-W", "2", resolvers_->localAddress}), 0);
        QVERIFY(stateOf(resolvers_->resolverFile->path) == before_);
    }

    // The app's own service sits in another namespace, at the address the local resolver gives: with the block on and
    // no VPN server, its API bases answer by name, through the resolver the daemon used; nothing else gets out.
    // The block then holds across a stop, a replaced binary and a start, with nothing out in between.
    void theBlockKeepsTheServiceReachableAndOutlivesTheDaemon() {
        QCOMPARE(runCommand("ip", {"-n", ns_->server, "addr", "add", QString(kWrongAddress) + "/32", "dev", ns_->serverInterface}), 0);
        // Port 0 lets the system pick free ports, which the service reports in its READY line.
        Spawned service(ns_->inServer({DemoServiceFixture::program(), "--quiet", "--listen", kWrongAddress, "--port", "0", "--port", "0"}));
        QByteArray seen;
        // Output comes in pieces and is collected in seen; the wait also ends when the service
        // exits, so a failed start does not use up the full time.
        QTRY_VERIFY_WITH_TIMEOUT((seen += service.output()).contains("READY") || !service.running(), 15000);
        // Skips the five letters of READY and one separator, then parses the rest of that line.
        // Parsing with exceptions off yields a discarded value on bad input, which the is_object()
        // check below turns into a test failure.
        const Json ready = Json::parse(seen.mid(seen.indexOf("READY") + 6).split('\n').first().toStdString(), nullptr, false);
        QVERIFY2(ready.is_object() && ready["ports"].size() == 2, seen.constData());
        const int primary = ready["ports"][0], secondary = ready["ports"][1];
        const QString api = QStringLiteral("http://api.miranto.test:%1/").arg(primary);
        QVERIFY(httpFromClient(*ns_, api) > 0);  // reachable before the block

        HostChain chain(socket());
        // Access is granted per name and port: the primary port belongs to the first name, the
        // secondary to the second.
        const Json hosts = Json::array({Json{{"name", "api.miranto.test"}, {"port", primary}},
                                        Json{{"name", "api2.miranto.test"}, {"port", secondary}}});
        QCOMPARE(chain.call("setTrafficBlock", Json{{"enabled", true}, {"hosts", hosts}}), Json(true));
        QVERIFY(nftTableExists(*ns_));
        QVERIFY(httpFromClient(*ns_, api) > 0);
        QVERIFY(httpFromClient(*ns_, QStringLiteral("http://api2.miranto.test:%1/").arg(secondary)) > 0);
        // Another port of the same host, and the resolver on anything but DNS, stay shut.
        QCOMPARE(httpFromClient(*ns_, QStringLiteral("http://api.miranto.test:%1/").arg(secondary + 1)), 0);
        QVERIFY(runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "1", "-W", "1", resolvers_->localAddress}) != 0);
        QVERIFY(!ipv6Leaves());

        // An upgrade: the service manager stops the daemon, the binary is replaced, the new one starts.
        ArrivalCounter arrivals(*ns_, "probe_restart");
        QVERIFY(arrivals.ok);
        // Pings throughout the swap, five times a second, so that even a short gap in the block
        // would let a packet reach the counter.
        Spawned pinger(ns_->inClient({"ping", "-i", "0.2", "-W", "1", ns_->serverAddress}));
        const QString replaced = dir_->path() + "/miranto-tunneld-next";
        QVERIFY(QFile::copy(daemonBinary(), replaced));
        QFile::setPermissions(replaced, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ::kill(pid_t(daemon_->pid()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(!daemon_->running(), 10000);
        daemon_.reset();
        // Looked at between the two daemons: the table stays in the kernel with no daemon process
        // alive, so there is no open moment before the new one starts.
        QVERIFY(nftTableExists(*ns_));
        QVERIFY(runDaemon({}, {}, replaced));
        HostChain after(socket());
        QCOMPARE(after.call("status")["phase"], "idle");
        pinger.stop();
        // Both counts must be 0: no tunnel is dialling, and the pings were held. No HTTP request
        // may be added between the counter's creation and this line, since permitted service
        // traffic would be counted as well.
        QVERIFY2(arrivals.counts() == (QList<qint64>{0, 0}), qPrintable(QString::number(arrivals.counts().value(1))));
        QVERIFY(nftTableExists(*ns_));
        QVERIFY(httpFromClient(*ns_, api) > 0);  // what the block let through is kept too
        QVERIFY(runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "1", "-W", "1", resolvers_->localAddress}) != 0);

        QCOMPARE(after.call("setTrafficBlock", Json{{"enabled", false}}), Json(true));
        QVERIFY(!nftTableExists(*ns_));
        QCOMPARE(runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "1", "-W", "2", resolvers_->localAddress}), 0);
        runCommand("ip", {"-n", ns_->server, "addr", "del", QString(kWrongAddress) + "/32", "dev", ns_->serverInterface});
    }

    void aBadBlockRequestIsRefused() {
        HostChain chain(socket());
        chain.call("setTrafficBlock", Json{{"enabled", "yes"}});
        // A string where a boolean is expected must be rejected rather than converted, and must
        // leave no table behind.
        QVERIFY(chain.lastError.startsWith("bad_args"));
        QVERIFY(!nftTableExists(*ns_));
        QCOMPARE(chain.call("status")["phase"], "idle");  // still serving
    }
};

// IKEv2: the configuration payload's resolver, on a tunnel to one address.
class Ikev2DnsE2eTest : public TestCase, DaemonRig {
    Q_OBJECT
    std::unique_ptr<Ikev2TestResponder> responder_;
    std::unique_ptr<Resolvers> resolvers_;
    FileState before_;

    Json startArgs() const {
        // The key must equal the one handed to the responder in initTestCase.
        return Json{{"server", {{"server_address", toStd(responder_->pskOnlyAddress)}, {"server_name", "도쿄 IKEv2"},
                                {"preshared_key", "dns-psk-1"}}}};
    }

private slots:
    void initTestCase() {
        // strongSwan's resolve plugin is what writes nameservers received from the peer into the
        // resolver file, so the tests are skipped where it is not installed.
        const QString why = e2eUnavailable({"ip", "swanctl", "unshare", "getent", "nft", Ikev2TestResponder::kCharon, daemonBinary(),
                                            dnsStandin(), "/usr/lib/ipsec/plugins/libstrongswan-resolve.so"});
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        const QString rig = setUpRig("ikedns", "mvk", 241);
        QVERIFY2(rig.isEmpty(), qPrintable(rig));
        const QString d = dir_->path();
        responder_ = std::make_unique<Ikev2TestResponder>(*ns_, d, "dns-psk-1", "carol", "carol-pw", 242, "10.242.0.1");
        QVERIFY2(responder_->ok, qPrintable(responder_->error));
        resolvers_ = std::make_unique<Resolvers>(*ns_, d, responder_->tunnelTarget);
        QVERIFY(resolvers_->ok);
        before_ = stateOf(resolvers_->resolverFile->path);
        QVERIFY(runDaemon());
    }

    void cleanupTestCase() {
        stopDaemon();
        resolvers_.reset();
        responder_.reset();
        ns_.reset();
    }

    void namesGoThroughTheTunnel() {
        HostChain chain(socket());
        chain.call("startIkev2", startArgs());
        QVERIFY2(chain.lastError.isEmpty(), qPrintable(chain.lastError));
        const Json s = chain.waitForPhase({"connected", "error"}, 15000);
        QVERIFY2(s["phase"] == "connected", dumpJson(s).c_str());
        const FileState during = stateOf(resolvers_->resolverFile->path);
        QVERIFY2(during.bytes.contains("nameserver 10.242.0.1\n"), during.bytes.constData());
        QCOMPARE(during.perms, before_.perms);
        QCOMPARE(lookUp(*ns_), QString(kRightAddress));
        QVERIFY2(resolvers_->localQueries().isEmpty(), resolvers_->localQueries().constData());
        const Json dns = chain.call("tunnelDns");
        QVERIFY2(dns["servers"] == Json::array({"10.242.0.1"}) && dns["in_use"] == true, dumpJson(dns).c_str());
        QCOMPARE(chain.call("stop")["phase"], "idle");
        QVERIFY(stateOf(resolvers_->resolverFile->path) == before_);
    }

    void aKilledDaemonIsUndoneByTheNextOne() {
        {
            HostChain chain(socket());
            chain.call("startIkev2", startArgs());
            QCOMPARE(chain.waitForPhase({"connected", "error"}, 15000)["phase"], "connected");
        }
        // Confirms the tunnel changed the file, so the match after the restart shows a real undo.
        QVERIFY(stateOf(resolvers_->resolverFile->path) != before_);
        ::kill(pid_t(daemon_->pid()), SIGKILL);
        daemon_.reset();
        QVERIFY(engineEndsWithDaemon(*ns_));
        QVERIFY(runDaemon());
        QVERIFY(stateOf(resolvers_->resolverFile->path) == before_);
    }

    // Under the block the IKEv2 server is still reached, the tunnel carries names, and nothing else gets out.
    void theBlockLetsTheTunnelThrough() {
        HostChain chain(socket());
        // The block goes on before the dial, so the key exchange itself has to pass through it and
        // not just an established tunnel.
        QCOMPARE(chain.call("setTrafficBlock", Json{{"enabled", true}}), Json(true));
        chain.call("startIkev2", startArgs());
        const Json s = chain.waitForPhase({"connected", "error"}, 15000);
        QVERIFY2(s["phase"] == "connected", dumpJson(s).c_str());
        QCOMPARE(lookUp(*ns_), QString(kRightAddress));
        QCOMPARE(runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "1", "-W", "2", responder_->tunnelTarget}), 0);
        QVERIFY(runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "1", "-W", "1", resolvers_->localAddress}) != 0);
        QCOMPARE(chain.call("stop")["phase"], "idle");
        QVERIFY(nftTableExists(*ns_));  // the tunnel is down, the block stays
        QCOMPARE(chain.call("setTrafficBlock", Json{{"enabled", false}}), Json(true));
        QVERIFY(!nftTableExists(*ns_));
        // The same ping that failed under the block now succeeds, so the block was the cause and
        // not an unreachable address.
        QCOMPARE(runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "1", "-W", "2", resolvers_->localAddress}), 0);
        QVERIFY(stateOf(resolvers_->resolverFile->path) == before_);
        // This class does not empty the log between tests, so the check covers the lookups of its
        // earlier tests too.
        QVERIFY2(resolvers_->localQueries().isEmpty(), resolvers_->localQueries().constData());
    }
};

TOVAR_TEST(WideDnsE2eTest)
TOVAR_TEST(Ikev2DnsE2eTest)
#include "dns_e2e_test.moc"
