#include "e2e_fixture.h"
#include "build_settings.h"
#include "domain/ai_exit/ai_exit.h"
#include "support/demo_service_fixture.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QProcess>
#include <QUrl>
#include <QUuid>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace tovar;
using namespace tovar::test;

Q_DECLARE_METATYPE(tovar::SplitTunnelMode)

namespace {
QString core() {
#ifdef TOVAR_SING_BOX_CORE
    return QStringLiteral(TOVAR_SING_BOX_CORE);
#else
    return {};
#endif
}
QString servers() { return QStringLiteral(TOVAR_PRX_TEST_SERVERS); }

QString randomHex(int bytes) {
    QByteArray b(bytes, '\0');
    for (auto& c : b) c = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(b.toHex());
}

// Addresses outside the private ranges: the app's document sends those around the tunnel.
const char* const kFar = "203.0.113.80";
const char* const kServerFarSide = "203.0.113.1";
const int kEchoPort = 7000;
const char* const kRealitySni = "www.prx-e2e.test";
const char* const kHy2Sni = "hy2.prx-e2e.test";
}  // namespace

// PRX for real: the pinned core as a VLESS+Reality and a Hysteria2 server in the server namespace, a far
// host behind it that the client reaches only through the tunnel, and the client side run by the
// library's engine, the host chain, the daemon and the same core.
class PrxRealE2eTest : public TestCase, DaemonRig {
    Q_OBJECT
    QString far_;
    std::vector<std::unique_ptr<Spawned>> running_;
    std::unique_ptr<Spawned> serverCore_;
    std::unique_ptr<NetnsResolverFile> resolver_, serverResolver_;
    QString uuid_, privateKey_, publicKey_, shortId_, hy2Password_, hy2Cert_;

    QByteArray run(const QStringList& cmd, int* code = nullptr) const {
        QByteArray out;
        const int rc = runCommand(cmd.first(), cmd.mid(1), &out, 30000);
        if (code) *code = rc;
        return out;
    }

    bool ip(const QStringList& args) const { return runCommand(QStringLiteral("ip"), args) == 0; }
    QStringList inFar(const QStringList& cmd) const { return QStringList{"ip", "netns", "exec", far_} + cmd; }

    // A helper server that says READY once it listens.
    bool spawnReady(const QStringList& cmd) {
        auto p = std::make_unique<Spawned>(cmd);
        QByteArray seen;
        if (!p->waitForOutput("READY", &seen, 10000)) {
            qWarning("helper did not start: %s: %s", qPrintable(cmd.join(' ')), seen.constData());
            return false;
        }
        running_.push_back(std::move(p));
        return true;
    }

    bool selfSigned(const QString& name, const QString& cn) const {
        return runCommand("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                      "-days", "2", "-subj", "/CN=" + cn, "-addext", "subjectAltName=DNS:" + cn, "-keyout",
                                      path(name + ".key"), "-out", path(name + ".crt")}) == 0;
    }

    Json serverDocument() const {
        Json vless = {{"type", "vless"}, {"tag", "vless-in"}, {"listen", toStd(ns_->serverAddress)}, {"listen_port", 443},
                      {"users", Json::array({{{"name", "e2e"}, {"uuid", toStd(uuid_)}, {"flow", "xtls-rprx-vision"}}})},
                      {"tls", {{"enabled", true}, {"server_name", kRealitySni},
                               {"reality", {{"enabled", true}, {"handshake", {{"server", "127.0.0.1"}, {"server_port", 9443}}},
                                            {"private_key", toStd(privateKey_)}, {"short_id", Json::array({toStd(shortId_)})}}}}}};
        Json hy2 = {{"type", "hysteria2"}, {"tag", "hy2-in"}, {"listen", toStd(ns_->serverAddress)}, {"listen_port", 8443},
                    {"users", Json::array({{{"name", "e2e"}, {"password", toStd(hy2Password_)}}})},
                    {"tls", {{"enabled", true}, {"server_name", kHy2Sni}, {"alpn", Json::array({"h3"})},
                             {"certificate_path", toStd(path("hy2.crt"))}, {"key_path", toStd(path("hy2.key"))}}}};
        return {{"log", {{"level", "info"}}},
                {"inbounds", Json::array({vless, hy2})},
                {"outbounds", Json::array({{{"type", "direct"}, {"tag", "direct"}}})},
                {"route", {{"final", "direct"}}}};
    }

    // The row the service would list, with what its grant carries.
    Json row(const QString& protocol, const char* region = "JP") const {
        Json r = {{"id", toStd("e2e-" + protocol)}, {"name", "도쿄 E2E"}, {"protocol", toStd(protocol)}, {"region", region},
                  {"server_address", toStd(ns_->serverAddress)}};
        if (protocol == "vless") {
            r["server_port"] = 443;
            r["client_uuid"] = toStd(uuid_);
            r["reality_public_key"] = toStd(publicKey_);
            r["reality_short_id"] = toStd(shortId_);
            r["reality_sni"] = kRealitySni;
        } else {
            r["server_port"] = 8443;
            r["client_uuid"] = toStd(hy2Password_);
            r["reality_sni"] = kHy2Sni;
            r["cert_pem"] = toStd(hy2Cert_);
        }
        return r;
    }

    // What the echo at host answered a probe (a name is looked up by the system, so by the core's DNS).
    // A probe that must fail waits less.
    QString probe(const QString& kind, const QString& host = kFar, int waitSeconds = 5) const {
        return QString::fromUtf8(run(ns_->inClient({"python3", servers(), "probe", kind, host, QString::number(kEchoPort),
                                                   QString::number(waitSeconds)})))
            .trimmed();
    }

    // The control interface of the running core, asked from inside the client namespace.
    QString delayThroughTunnel(const Json& status) const {
        const QString url = QStringLiteral("http://127.0.0.1:%1/proxies/proxy/delay?timeout=5000&url=%2")
                                .arg(status.value("control_port", 0))
                                .arg(QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("https://%1/generate_204").arg(kFar))));
        const QString script = QStringLiteral(
            "import sys,urllib.request\n"
            "r=urllib.request.Request(sys.argv[1],headers={'Authorization':'Bearer '+sys.argv[2]})\n"
            "try:\n print(urllib.request.urlopen(r,timeout=10).read().decode())\n"
            "except Exception as e:\n print('failed',e,getattr(e,'read',lambda:b'')().decode())\n");
        return QString::fromUtf8(
                   run(ns_->inClient({"python3", "-c", script, url, fromStd(status.value("control_secret", std::string()))})))
            .trimmed();
    }

    // Connects through the library's engine; empty when connected, else what went wrong and what the server logged.
    QString connectOver(HostChain& chain, const Json& serverRow, SplitTunnelConfig split = {}) const {
        const EngineResult r = connectThroughEngine(chain, serverRow, 60000, std::move(split));
        if (r.done && r.phase == "connected") return {};
        return r.phase + " " + r.message + "\n" + readText(path("server.log")).right(3000);
    }
    // Disconnects through the engine; true once the daemon says idle.
    static bool endTunnel(HostChain& chain) {
        disconnectThroughEngine(chain);
        QDeadlineTimer t(10000);
        while (!t.hasExpired()) {
            if (chain.call("status").value("phase", std::string()) == "idle") return true;
            QTest::qWait(100);
        }
        return false;
    }

    // SIGKILL to the client's core; how many there were.
    int killClientCore() const {
        QByteArray pids;
        runCommand("ip", {"netns", "pids", ns_->client}, &pids);
        int killed = 0;
        for (const QByteArray& p : pids.split('\n')) {
            QFile comm("/proc/" + QString::fromLatin1(p.trimmed()) + "/comm");
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "sing-box" && ::kill(p.trimmed().toInt(), SIGKILL) == 0)
                ++killed;
        }
        return killed;
    }

private slots:
    void initTestCase() {
        const QFileInfo c(core());
        if (core().isEmpty() || !c.isExecutable()) QSKIP(qPrintable("no PRX core at '" + core() + "' (scripts/setup builds it)"));
        const QString why = e2eUnavailable({"ip", "openssl", "python3", daemonBinary()});
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        const QString rig = setUpRig("prx-real", "mpx", 61);
        QVERIFY2(rig.isEmpty(), qPrintable(rig));
        QFile::setPermissions(dir_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                                QFile::ExeOther);
        // The far host: a third namespace behind the server, which does not forward.
        // Its prefix is not one of the pair's: a stale-namespace sweep of "mpx" would take another run's far host.
        removeStaleNamespaces("mfx");
        far_ = "mfx-" + QString::number(getpid());
        const QString vs = "mpxa" + QString::number(getpid()), vf = "mpxb" + QString::number(getpid());
        QVERIFY(ip({"netns", "add", far_}));
        QVERIFY(ip({"link", "add", vs, "netns", ns_->server, "type", "veth", "peer", "name", vf, "netns", far_}));
        QVERIFY(ip({"-n", ns_->server, "addr", "add", QString(kServerFarSide) + "/24", "dev", vs}));
        QVERIFY(ip({"-n", far_, "addr", "add", QString(kFar) + "/24", "dev", vf}));
        for (const auto& [ns, dev] : {std::pair{ns_->server, vs}, std::pair{far_, vf}, std::pair{far_, QString("lo")}})
            QVERIFY(ip({"-n", ns, "link", "set", dev, "up"}));
        QVERIFY(ip({"-n", ns_->client, "route", "add", "default", "via", ns_->serverAddress}));

        // Fresh keys and ids for this run.
        uuid_ = QString::fromUtf8(run({core(), "generate", "uuid"})).trimmed();
        QVERIFY2(!QUuid::fromString(uuid_).isNull(), qPrintable(uuid_));
        const QString keys = QString::fromUtf8(run({core(), "generate", "reality-keypair"}));
        privateKey_ = QRegularExpression("PrivateKey: (\\S+)").match(keys).captured(1);
        publicKey_ = QRegularExpression("PublicKey: (\\S+)").match(keys).captured(1);
        QVERIFY2(!privateKey_.isEmpty() && !publicKey_.isEmpty(), qPrintable(keys));
        shortId_ = randomHex(8);
        hy2Password_ = randomHex(16);
        // ca.crt, and server.crt for the far host's address and for the host of the app's traffic check, which
        // the server's resolver sends there.
        QVERIFY(makeCertificates(dir_->path(), QString(kFar) + ",DNS:" + QUrl(QString::fromUtf8(settings::kTestUrl204)).host()));
        QVERIFY(selfSigned("target", kRealitySni));
        QVERIFY(selfSigned("hy2", kHy2Sni));
        hy2Cert_ = readText(path("hy2.crt"));

        // The far host: HTTPS (the traffic check's target) and the echo of the probes.
        QVERIFY(spawnReady(inFar({"python3", servers(), "tls", kFar, "443", path("server.crt"), path("server.key")})));
        QVERIFY(spawnReady(inFar({"python3", servers(), "echo", kFar, QString::number(kEchoPort)})));
        // The server resolves names at the far host's resolver, which answers every name with the far host.
        serverResolver_ = std::make_unique<NetnsResolverFile>(ns_->server, "nameserver 1.1.1.1\n");
        // The server: a TLS 1.3 site on its loopback for Reality to borrow, then the core.
        QVERIFY(spawnReady(ns_->inServer({"python3", servers(), "tls", "127.0.0.1", "9443", path("target.crt"), path("target.key")})));
        writeFile(path("server.json"), fromStd(serverDocument().dump(2)));
        int rc = 0;
        const QByteArray checked = run({core(), "check", "-c", path("server.json")}, &rc);
        QVERIFY2(rc == 0, checked.constData());
        // Its log goes to a file, read when a check fails.
        serverCore_ = std::make_unique<Spawned>(
            ns_->inServer({"sh", "-c", "exec \"$0\" run -c \"$1\" >\"$2\" 2>&1", core(), path("server.json"), path("server.log")}));
        QTRY_VERIFY_WITH_TIMEOUT(!QString::fromUtf8(run(ns_->inServer({"ss", "-Htln", "sport = :443"}))).trimmed().isEmpty(), 10000);
        QVERIFY2(serverCore_->running(), qPrintable(readText(path("server.log"))));

        // Resolvers: the one the client's file names, on its physical side, and the tunnel's (1.1.1.1 for a
        // server in Korea) behind the server.
        QVERIFY(ip({"-n", far_, "addr", "add", "1.1.1.1/32", "dev", "lo"}));
        QVERIFY(ip({"-n", ns_->server, "route", "add", "1.1.1.1/32", "via", kFar}));
        resolver_ = std::make_unique<NetnsResolverFile>(ns_->client, "nameserver " + ns_->serverAddress.toLatin1() + "\n");
        running_.push_back(std::make_unique<Spawned>(inFar({TOVAR_DNS_STANDIN, "serve", "1.1.1.1", kFar, path("far-dns.log")})));
        running_.push_back(std::make_unique<Spawned>(
            ns_->inServer({TOVAR_DNS_STANDIN, "serve", ns_->serverAddress, "192.0.2.99", path("physical-dns.log")})));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("physical-dns.log")) && QFile::exists(path("far-dns.log")), 5000);

        // Without the tunnel the far host is out of reach.
        const QString before = probe("tcp");
        QVERIFY2(before.startsWith("failed"), qPrintable(before));

        // The daemon finds the core by itself (the build's own); the far host's CA is what the system trusts.
        QVERIFY(runDaemon({}, {"SSL_CERT_FILE=" + path("ca.crt")}));
    }

    void connectsAndCarriesTraffic_data() {
        QTest::addColumn<QString>("protocol");
        QTest::newRow("VLESS+Reality") << "vless";
        QTest::newRow("Hysteria2") << "hysteria2";
    }
    void connectsAndCarriesTraffic() {
        QFETCH(QString, protocol);
        HostChain chain(socket());
        const QString failed = connectOver(chain, row(protocol));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const Json s = chain.call("status");
        QCOMPARE(s["engine"], "prx");
        QVERIFY2(s.contains("control_port") && s.contains("control_secret"), dumpJson(s).c_str());
        // The app's traffic check: the core's own delay test to an HTTPS URL of the far host.
        const QString delay = delayThroughTunnel(s);
        QVERIFY2(delay.startsWith("{\"delay\":"), qPrintable(delay + "\n" + readText(path("server.log")).right(3000)));
        // TCP and UDP reach the far host, and they come from the server's side of it.
        const QString expected = QStringLiteral("seen-from ") + kServerFarSide;
        QCOMPARE(probe("tcp"), expected);
        QCOMPARE(probe("udp"), expected);

        QVERIFY(endTunnel(chain));
        QVERIFY2(probe("tcp").startsWith("failed"), "the far host is still reachable after the tunnel went down");
        QByteArray routes;
        runCommand("ip", {"-n", ns_->client, "route", "show", "table", "all"}, &routes);
        QVERIFY2(!routes.contains("tovar-tun"), routes.constData());
    }

    // Names go to the tunnel's resolver, never to the one of the physical side; the resolver file stays as it was.
    void namesResolveThroughTheTunnel() {
        const QByteArray before = readText(resolver_->path).toUtf8();
        HostChain chain(socket());
        const QString failed = connectOver(chain, row("vless", "KR"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QByteArray answer;
        runCommand("ip", {"netns", "exec", ns_->client, TOVAR_DNS_STANDIN, "query", ns_->serverAddress, "far.prx-e2e.test"},
                   &answer);
        QCOMPARE(QString::fromUtf8(answer).trimmed(), QString(kFar));
        QVERIFY2(readText(path("far-dns.log")).contains("far.prx-e2e.test"), qPrintable(readText(path("far-dns.log"))));
        QVERIFY2(!readText(path("physical-dns.log")).contains("far.prx-e2e.test"), qPrintable(readText(path("physical-dns.log"))));
        QVERIFY(endTunnel(chain));
        QCOMPARE(readText(resolver_->path).toUtf8(), before);
        // With the tunnel gone the name goes to the physical side again.
        answer.clear();
        runCommand("ip", {"netns", "exec", ns_->client, TOVAR_DNS_STANDIN, "query", ns_->serverAddress, "far.prx-e2e.test"},
                   &answer);
        QCOMPARE(QString::fromUtf8(answer).trimmed(), QString("192.0.2.99"));
    }

    // The whole app: signed in through the window against the demo service, whose grants point at these
    // servers; a double-click on the machine's row dials it in automatic PRX mode and ends with "연결 성공".
    // A core killed under a running tunnel: the daemon reports it, and neither its device nor its routing
    // rules stay behind.
    void aKilledCoreLeavesNoRoute() {
        HostChain chain(socket());
        const QString failed = connectOver(chain, row("vless"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QByteArray rules;
        runCommand("ip", {"-n", ns_->client, "rule"}, &rules);
        QVERIFY2(rules.contains("lookup 2022"), rules.constData());
        QCOMPARE(killClientCore(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(chain.call("status").value("phase", std::string()), std::string("error"), 10000);
        runCommand("ip", {"-n", ns_->client, "rule"}, &rules);
        QVERIFY2(!rules.contains("2022") && !rules.contains("tovar-tun") && !rules.contains("9010"), rules.constData());
        QByteArray links;
        runCommand("ip", {"-n", ns_->client, "link", "show"}, &links);
        QVERIFY2(!links.contains("tovar-tun"), links.constData());
        QCOMPARE(chain.call("stop")["phase"], "idle");
    }

    // A document the core itself will not run, though the daemon's own reading lets it pass: the status says
    // whether the core would not read it or read it and ended, and the daemon serves the next dial.
    void aDocumentTheCoreRefusesEndsInAClearError_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("outbound");
        QTest::addColumn<QString>("message");
        QTest::newRow("not read") << "300.1.1.1/30" << "direct" << "VPN 설정이 올바르지 않습니다.";
        QTest::newRow("read, not started") << "172.19.0.1/30" << "nowhere" << "VPN 엔진이 시작되자마자 종료되었습니다.";
    }
    void aDocumentTheCoreRefusesEndsInAClearError() {
        QFETCH(QString, address);
        QFETCH(QString, outbound);
        QFETCH(QString, message);
        HostChain chain(socket());
        QCOMPARE(chain.call("prepare"), Json(true));
        const Json doc{{"log", {{"level", "warn"}}},
                       {"inbounds", Json::array({{{"type", "tun"}, {"tag", "tun-in"}, {"interface_name", "tovar-tun"},
                                                  {"address", Json::array({toStd(address)})}}})},
                       {"outbounds", Json::array({{{"type", "direct"}, {"tag", "direct"}}})},
                       {"route", {{"final", toStd(outbound)}}},
                       {"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:19091"}, {"secret", "0123456789abcdef"}}}}}};
        chain.call("start", Json{{"config", dumpJson(doc)}, {"server", {{"server_name", "도쿄 PRX"}, {"protocol", "vless"}}}});
        QVERIFY2(chain.lastError.isEmpty(), qPrintable(chain.lastError));
        const Json s = chain.waitForPhase({"connected", "error", "idle"}, 15000);
        QCOMPARE(s.value("phase", std::string()), std::string("error"));
        QVERIFY2(fromStd(s.value("message", std::string())).contains(message), dumpJson(s).c_str());
        QCOMPARE(chain.call("stop")["phase"], "idle");
        const QString failed = connectOver(chain, row("vless"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY(endTunnel(chain));
    }

    // The link goes down and up under a running tunnel: traffic flows again with nobody touching it.
    void trafficFlowsAgainAfterTheLinkReturns() {
        HostChain chain(socket());
        const QString failed = connectOver(chain, row("vless"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QString through = QStringLiteral("seen-from ") + kServerFarSide;
        QCOMPARE(probe("tcp"), through);
        QVERIFY(ip({"-n", ns_->client, "link", "set", ns_->clientInterface, "down"}));
        QVERIFY(probe("tcp").startsWith("failed"));
        QVERIFY(ip({"-n", ns_->client, "link", "set", ns_->clientInterface, "up"}));
        // The address stays with the interface; the default route went with the link.
        ip({"-n", ns_->client, "route", "replace", "default", "via", ns_->serverAddress});
        QTRY_COMPARE_WITH_TIMEOUT(probe("tcp"), through, 20000);
        QCOMPARE(probe("udp"), through);
        QVERIFY(endTunnel(chain));
    }

    // "VPN 끊김 시 인터넷 차단" over PRX: with the server dead, first under the core that still runs and then with the
    // core gone too, nothing leaves the machine but packets to the server's port: no other port or host, no UDP,
    // no DNS to the local resolver.
    void theBlockLetsOnlyTheServersPortOutWhileTheServerIsDead() {
        HostChain chain(socket());
        QCOMPARE(chain.call("setTrafficBlock", Json{{"enabled", true}}), Json(true));
        const QString failed = connectOver(chain, row("vless"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QString through = QStringLiteral("seen-from ") + kServerFarSide;
        QCOMPARE(probe("tcp"), through);

        ::kill(pid_t(serverCore_->pid()), SIGSTOP);
        struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{pid_t(serverCore_->pid())};
        // What reaches the server's side from the client from now on: its VLESS port, then everything else
        // (counted before routing: the server does not forward to the far host).
        const QString table = "mpx_seen_" + QString::number(getpid());
        writeFile(path("seen.nft"), QStringLiteral("table inet %2 {\n chain pre {\n  type filter hook prerouting priority -300; policy accept;\n"
                                                   "  iifname \"%1\" icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert, nd-router-solicit } accept\n"
                                                   "  iifname \"%1\" tcp dport 443 counter accept\n  iifname \"%1\" counter\n }\n}\n")
                                        .arg(ns_->serverInterface, table));
        QCOMPARE(runCommand("ip", {"netns", "exec", ns_->server, "nft", "-f", path("seen.nft")}), 0);
        struct Drop {
            const NetnsPair& ns;
            QString table;
            ~Drop() { runCommand("ip", {"netns", "exec", ns.server, "nft", "delete", "table", "inet", table}); }
        } drop{*ns_, table};
        const auto seen = [&] {
            QByteArray out;
            runCommand("ip", {"netns", "exec", ns_->server, "nft", "list", "table", "inet", table}, &out);
            QList<qint64> n;
            static const QRegularExpression re("counter packets (\\d+)");
            for (auto it = re.globalMatch(QString::fromUtf8(out)); it.hasNext();) n << it.next().captured(1).toLongLong();
            return n;
        };
        const auto nothingGetsOut = [&](const char* when) {
            for (const QString& kind : {QStringLiteral("tcp"), QStringLiteral("udp")}) {
                const QString far = probe(kind, kFar, 2), near = probe(kind, ns_->serverAddress, 2);
                if (!far.startsWith("failed") || !near.startsWith("failed"))
                    return QString("%1: %2 probe got through: %3 / %4").arg(when, kind, far, near);
            }
            if (runCommand("ip", {"netns", "exec", ns_->client, TOVAR_DNS_STANDIN, "query", ns_->serverAddress, "far.prx-e2e.test"}) == 0)
                return QString("%1: the local resolver answered").arg(when);
            if (runCommand("ip", {"netns", "exec", ns_->client, "ping", "-c", "1", "-W", "1", ns_->serverAddress}) == 0)
                return QString("%1: the server's host answered a ping").arg(when);
            return QString();
        };
        // The echo on the server's own address: reached at once without the block.
        Spawned nearEcho(ns_->inServer({"python3", servers(), "echo", ns_->serverAddress, QString::number(kEchoPort)}));
        QTRY_VERIFY_WITH_TIMEOUT(!QString::fromUtf8(run(ns_->inServer({"ss", "-Htln", "sport = :" + QString::number(kEchoPort)})))
                                      .trimmed()
                                      .isEmpty(),
                                 10000);

        QString leak = nothingGetsOut("server dead, core running");
        QVERIFY2(leak.isEmpty(), qPrintable(leak));
        QTRY_VERIFY_WITH_TIMEOUT(seen().value(0) > 0, 15000);  // the core still knocks at the server's port
        QCOMPARE(seen().value(1, -1), 0);

        // The tunnel gives up (its core ends): the block outlives it.
        QCOMPARE(killClientCore(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(chain.call("status").value("phase", std::string()), std::string("error"), 10000);
        leak = nothingGetsOut("core gone");
        QVERIFY2(leak.isEmpty(), qPrintable(leak));
        const qint64 knocks = seen().value(0);
        // The next dial's way out stays open: the server's port, and only that.
        runCommand("ip", {"netns", "exec", ns_->client, "python3", "-c",
                          "import socket,sys\ntry: socket.create_connection((sys.argv[1],443),timeout=2).close()\nexcept OSError: pass",
                          ns_->serverAddress});
        QVERIFY2(seen().value(0) > knocks, "the server's port was shut too");
        QCOMPARE(seen().value(1, -1), 0);

        QCOMPARE(chain.call("stop")["phase"], "idle");
        QCOMPARE(chain.call("setTrafficBlock", Json{{"enabled", false}}), Json(true));
        QCOMPARE(probe("tcp", ns_->serverAddress), QStringLiteral("seen-from ") + ns_->clientAddress);
    }

    // Split by name: a bypass domain is looked up at the direct resolver and reached straight over the physical
    // link; an AI service's domain leaves through the AI exit (an exit server of this run in the far namespace,
    // with its own key pair), and everything else through the server.
    void domainsAreRoutedByTheirRules() {
        const char* const exitAddress = "203.0.113.90";
        const char* const nearAddress = "198.51.100.50";
        QVERIFY(ip({"-n", far_, "addr", "add", QString(exitAddress) + "/32", "dev", "lo"}));
        QVERIFY(ip({"-n", ns_->server, "route", "add", QString(exitAddress) + "/32", "via", kFar}));
        // The direct resolver the document names, and the host it points the bypass domain at, on the far side
        // of the physical link.
        QVERIFY(ip({"-n", ns_->server, "addr", "add", "223.5.5.5/32", "dev", "lo"}));
        QVERIFY(ip({"-n", ns_->server, "addr", "add", QString(nearAddress) + "/32", "dev", "lo"}));
        Spawned directDns(ns_->inServer({TOVAR_DNS_STANDIN, "serve", "223.5.5.5", nearAddress, path("direct-dns.log")}));
        QVERIFY(spawnReady(ns_->inServer({"python3", servers(), "echo", nearAddress, QString::number(kEchoPort)})));

        const QString keys = QString::fromUtf8(run({core(), "generate", "reality-keypair"}));
        const QString exitPrivate = QRegularExpression("PrivateKey: (\\S+)").match(keys).captured(1);
        const AiExit::Node exitNode{exitAddress, QString::fromUtf8(run({core(), "generate", "uuid"})).trimmed(),
                                    QRegularExpression("PublicKey: (\\S+)").match(keys).captured(1), randomHex(8)};
        QVERIFY2(!exitPrivate.isEmpty() && !exitNode.publicKey.isEmpty() && !exitNode.uuid.isEmpty(), qPrintable(keys));
        QVERIFY(spawnReady(inFar({"python3", servers(), "tls", "127.0.0.1", "9443", path("target.crt"), path("target.key")})));
        const Json exitDoc = {
            {"log", {{"level", "info"}}},
            {"inbounds", Json::array({{{"type", "vless"}, {"tag", "exit-in"}, {"listen", exitAddress}, {"listen_port", 443},
                                       {"users", Json::array({{{"name", "e2e"}, {"uuid", toStd(exitNode.uuid)}}})},
                                       {"tls", {{"enabled", true}, {"server_name", kRealitySni},
                                                {"reality", {{"enabled", true}, {"handshake", {{"server", "127.0.0.1"}, {"server_port", 9443}}},
                                                             {"private_key", toStd(exitPrivate)},
                                                             {"short_id", Json::array({toStd(exitNode.shortId)})}}}}}}})},
            {"outbounds", Json::array({{{"type", "direct"}, {"tag", "direct"}}})},
            {"route", {{"final", "direct"}}}};
        writeFile(path("exit.json"), fromStd(exitDoc.dump(2)));
        Spawned exitCore(inFar({"sh", "-c", "exec \"$0\" run -c \"$1\" >\"$2\" 2>&1", core(), path("exit.json"), path("exit.log")}));
        QTRY_VERIFY_WITH_TIMEOUT(!QString::fromUtf8(run(inFar({"ss", "-Htln", "src", QString(exitAddress) + ":443"}))).isEmpty() &&
                                     readText(path("exit.log")).contains("started"),
                                 10000);
        const AiExit::Node buildAlder = AiExit::alder(), buildBrae01 = AiExit::brae01();
        const QString buildSni = AiExit::realityServerName();
        AiExit::replaceNodesForTests(exitNode, exitNode, kRealitySni);
        struct Restore {
            AiExit::Node a, b;
            QString sni;
            ~Restore() { AiExit::replaceNodesForTests(a, b, sni); }
        } restore{buildAlder, buildBrae01, buildSni};

        SplitTunnelConfig split;
        split.bypassDomains = {"direct.prx-e2e.test"};
        HostChain chain(socket());
        const QString failed = connectOver(chain, row("vless", "KR"), split);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QString aiName = "e2e." + QString::fromUtf8(settings::kAiDomainSuffixes[0]);
        const QString direct = probe("tcp", "www.direct.prx-e2e.test"), ai = probe("tcp", aiName),
                      other = probe("tcp", "other.prx-e2e.test");
        QVERIFY(endTunnel(chain));
        // Straight from the client's own address, named by the direct resolver only.
        QCOMPARE(direct, QStringLiteral("seen-from ") + ns_->clientAddress);
        QVERIFY2(readText(path("direct-dns.log")).contains("www.direct.prx-e2e.test"), qPrintable(readText(path("direct-dns.log"))));
        QVERIFY2(!readText(path("far-dns.log")).contains("www.direct.prx-e2e.test"), qPrintable(readText(path("far-dns.log"))));
        // The exit dials the far host from within its namespace; the server alone would come from its far side.
        QCOMPARE(ai, QStringLiteral("seen-from ") + kFar);
        QVERIFY2(readText(path("exit.log")).contains("inbound/vless[exit-in]: inbound connection"), qPrintable(readText(path("exit.log"))));
        QCOMPARE(other, QStringLiteral("seen-from ") + kServerFarSide);
    }

    // Per-app routing by the core's process_name rules: two copies of one program under two names, one named in
    // the selection; only what goes through the tunnel reaches the far host (direct, the server does not forward).
    void appsAreRoutedByName_data() {
        QTest::addColumn<SplitTunnelMode>("mode");
        QTest::addColumn<bool>("namedThroughTunnel");
        QTest::newRow("exclude") << SplitTunnelMode::exclude << false;
        QTest::newRow("allowOnly") << SplitTunnelMode::allowOnly << true;
    }
    void appsAreRoutedByName() {
        QFETCH(SplitTunnelMode, mode);
        QFETCH(bool, namedThroughTunnel);
        const QString python = QFileInfo(QStringLiteral("/usr/bin/python3")).canonicalFilePath();
        if (python.isEmpty()) QSKIP("no /usr/bin/python3 to copy as the probe programs");
        const QString named = "pxn" + QString::number(getpid() % 100000), other = "pxo" + QString::number(getpid() % 100000);
        for (const QString& n : {named, other}) {
            QFile::remove(path(n));
            QVERIFY(QFile::copy(python, path(n)));
            QFile::setPermissions(path(n), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther |
                                               QFile::ReadOther);
        }
        SplitTunnelConfig split;
        split.mode = mode;
        split.processes = {named};
        HostChain chain(socket());
        const QString failed = connectOver(chain, row("vless"), split);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        auto reach = [&](const QString& program) {
            QByteArray out;
            runCommand("ip", {"netns", "exec", ns_->client, path(program), servers(), "probe", "tcp", kFar,
                              QString::number(kEchoPort)},
                       &out);
            return QString::fromUtf8(out).trimmed();
        };
        const QString through = QStringLiteral("seen-from ") + kServerFarSide;
        const QString namedGot = reach(named), otherGot = reach(other);
        QVERIFY(endTunnel(chain));
        QVERIFY2((namedGot == through) == namedThroughTunnel, qPrintable(named + ": " + namedGot));
        QVERIFY2((otherGot == through) == !namedThroughTunnel, qPrintable(other + ": " + otherGot));
    }

    // The demo service's grants for the machine sg-01 (a Hysteria2 and a VLESS row), pointed at these servers;
    // `replace` changes single values ("vless.reality_short_id=...").
    QStringList grants(const QStringList& replace = {}) const {
        QStringList kv{"vless.server_address=" + ns_->serverAddress, "vless.server_port=443", "vless.client_uuid=" + uuid_,
                       "vless.reality_public_key=" + publicKey_, "vless.reality_short_id=" + shortId_,
                       QString("vless.reality_sni=") + kRealitySni, "hysteria2.host=" + ns_->serverAddress,
                       "hysteria2.server_address=" + ns_->serverAddress, "hysteria2.port=8443", "hysteria2.server_port=8443",
                       "hysteria2.password=" + hy2Password_, QString("hysteria2.sni=") + kHy2Sni};
        for (const QString& r : replace)
            for (QString& e : kv)
                if (e.section('=', 0, 0) == r.section('=', 0, 0)) e = r;
        QStringList args;
        for (const QString& e : kv) args << "--grant" << e;
        return args;
    }

    // The window driven like a user against the demo service with these grants: its exit code and output.
    std::pair<int, QString> runWindow(const QStringList& grantArgs, const QString& home, bool redial = false) {
        QByteArray seen;
        auto demo = startAppDemoService(*ns_, grantArgs, &seen);
        if (!demo) return {-2, QString::fromUtf8(seen)};
        auto env = driverEnvironment(home, socket());
        // The core answers a ping itself: the window's tunnel is judged by probes of the far host.
        env.insert("E2E_PROBE", QStringList{"python3", servers(), "probe", "%1", kFar, QString::number(kEchoPort)}.join(' '));
        if (redial) env.insert("E2E_REDIAL", "1");
        const DriverRun run = runDriver(*ns_, env, {TOVAR_WINDOW_DRIVER, TOVAR_DEMO_USERNAME, TOVAR_DEMO_PASSWORD, "prx", "sg-01-hy2", kFar},
                                        redial ? 290000 : 170000);
        return {run.code, run.output};
    }

    // The whole app: signed in through the window against the demo service, whose grants point at these
    // servers; a double-click on the machine's row dials it in automatic PRX mode and ends with "연결 성공".
    void theWindowConnectsOverPrx() {
        const qsizetype logFrom = readText(path("server.log")).size();
        const auto [code, out] = runWindow(grants(), path("user"));
        QVERIFY2(code == 0, qPrintable(out));
        QVERIFY2(out.contains("connected 연결 성공"), qPrintable(out));
        const QString through = QStringLiteral("seen-from ") + kServerFarSide;
        QVERIFY2(out.contains("probe tcp " + through) && out.contains("probe udp " + through), qPrintable(out));
        QVERIFY2(out.contains("disconnected"), qPrintable(out));
        // What the window called connected went through this server: automatic mode dials Hysteria2 first, and
        // one that carries is kept.
        const QString log = readText(path("server.log")).mid(logFrom);
        QVERIFY2(log.contains("inbound/hysteria2[hy2-in]: [e2e] inbound connection to"), qPrintable(log.right(2000)));
        QVERIFY2(!log.contains("inbound/vless[vless-in]: inbound connection"), qPrintable(log.right(2000)));
    }

    // Automatic PRX mode with the server's UDP port dropped: Hysteria2 comes up but carries nothing, so it is
    // never called a success; VLESS connects and carries, and the machine's next dial starts with VLESS.
    void theWindowFallsBackToVlessWhenUdpIsDropped() {
        const QString rules = path("drop-udp.nft");
        writeFile(rules, "table inet mpx_drop_udp {\n chain in {\n  type filter hook input priority 0;\n"
                         "  udp dport 8443 counter drop\n }\n}\n");
        QVERIFY(runCommand("ip", {"netns", "exec", ns_->server, "nft", "-f", rules}) == 0);
        struct Lift {
            const NetnsPair& ns;
            ~Lift() { runCommand("ip", {"netns", "exec", ns.server, "nft", "delete", "table", "inet", "mpx_drop_udp"}); }
        } lift{*ns_};
        const auto dropped = [&] {
            QByteArray out;
            runCommand("ip", {"netns", "exec", ns_->server, "nft", "list", "table", "inet", "mpx_drop_udp"}, &out);
            return QRegularExpression("packets (\\d+)").match(QString::fromUtf8(out)).captured(1).toLongLong();
        };
        const qsizetype logFrom = readText(path("server.log")).size();
        const auto [code, out] = runWindow(grants(), path("user-udp-dropped"), true);
        QVERIFY2(code == 0, qPrintable(out));
        QVERIFY2(dropped() > 0, qPrintable("Hysteria2 was never tried\n" + out));
        const QString first = out.section("\nconnected ", 1, 1).section('\n', 0, 0);
        QVERIFY2(first.startsWith("연결 성공"), qPrintable(out));
        const QString through = QStringLiteral("seen-from ") + kServerFarSide;
        QVERIFY2(out.contains("probe tcp " + through) && out.contains("probe udp " + through), qPrintable(out));
        const QString log = readText(path("server.log")).mid(logFrom);
        QVERIFY2(log.contains("inbound/vless[vless-in]: inbound connection"), qPrintable(log.right(2000)));
        QVERIFY2(!log.contains("inbound/hysteria2[hy2-in]"), qPrintable(log.right(2000)));
        // The next dial of the machine goes to VLESS at once: not one more packet to the dropped port.
        QVERIFY2(out.contains("redial-first sg-01-vl"), qPrintable(out));
        QVERIFY2(out.contains("reconnected 연결 성공 | sg-01-vl"), qPrintable(out));
        QVERIFY2(out.contains("disconnected again"), qPrintable(out));
    }

    // Grants the servers refuse: the dial ends in a Korean error, and neither tunnel nor route is left.
    void badGrantsEndInAClearError_data() {
        QTest::addColumn<QStringList>("replace");
        QTest::newRow("wrong Reality key")
            << QStringList{"vless.reality_public_key=" + QString(43, 'A'), "hysteria2.password=not-the-password"};
        QTest::newRow("wrong short id")
            << QStringList{"vless.reality_short_id=0123456789abcdef", "hysteria2.password=not-the-password"};
        QTest::newRow("VLESS port closed") << QStringList{"vless.server_port=444", "hysteria2.password=not-the-password"};
        QTest::newRow("Hysteria2 port closed")
            << QStringList{"hysteria2.port=8444", "hysteria2.server_port=8444", "vless.reality_short_id=0123456789abcdef"};
    }
    void badGrantsEndInAClearError() {
        QFETCH(QStringList, replace);
        const auto [code, out] = runWindow(grants(replace), path("user-bad-") + QTest::currentDataTag());
        QVERIFY2(code != 0 && out.contains("FAIL not connected"), qPrintable(out));
        QVERIFY2(QRegularExpression("[가-힣]").match(out.section("FAIL not connected", 1)).hasMatch(), qPrintable(out));
        QByteArray links, routes;
        runCommand("ip", {"-n", ns_->client, "link", "show"}, &links);
        runCommand("ip", {"-n", ns_->client, "route", "show", "table", "all"}, &routes);
        QVERIFY2(!links.contains("tovar-tun"), links.constData());
        QVERIFY2(!routes.contains("tovar-tun"), routes.constData());
    }

    void cleanupTestCase() {
        stopDaemon();
        serverCore_.reset();
        running_.clear();
        resolver_.reset();
        serverResolver_.reset();
        if (!far_.isEmpty()) runCommand("ip", {"netns", "delete", far_});
        ns_.reset();
    }
};

TOVAR_TEST(PrxRealE2eTest)
#include "prx_real_e2e_test.moc"
