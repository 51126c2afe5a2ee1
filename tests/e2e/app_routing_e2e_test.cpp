#include "e2e_fixture.h"
#include "domain/engine/apple_tunnel_engine.h"
#include "domain/split_tunnel/sing_box_config.h"
#include "support/sing_box_checker.h"
#include "support/sing_box_checker_fixtures.h"
#include "support/test_registry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

using namespace tovar;
using namespace tovar::test;

namespace {

// The cgroup v2 mount as this process sees it.
QString cgroupRoot() {
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int dash = line.indexOf(" - ");
        if (dash > 0 && line.mid(dash + 3).startsWith("cgroup2 ")) return QString::fromUtf8(line.split(' ').value(4));
    }
    return {};
}

QString cgroupOf(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/cgroup").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("0::")) return QString::fromUtf8(line.mid(3));
    return {};
}

// One copy of the probe running in the client namespace, waiting for "go".
struct App {
    App(const NetnsPair& ns, const QString& binary, const QString& target, int port) {
        p.setProgram(QStringLiteral("ip"));
        p.setArguments({QStringLiteral("netns"), QStringLiteral("exec"), ns.client, binary, target, QString::number(port)});
        p.start();
    }
    ~App() {
        p.kill();
        p.waitForFinished(2000);
    }
    bool ready() { return p.waitForReadyRead(5000) && p.readLine().trimmed() == "ready"; }
    QString fetch() {
        p.write("go\n");
        p.closeWriteChannel();
        p.waitForFinished(8000);
        return QString::fromUtf8(p.readAll()).trimmed();
    }
    qint64 pid() const { return p.processId(); }
    QProcess p;
};

}  // namespace

// WIDE and IKEv2 with chosen desktop apps: a target address that answers every
// caller with the address it sees; a caller through the tunnel shows its tunnel
// address, a direct one its link address.
class AppRoutingE2eTest : public TestCase {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<NetnsPair> ns_;
    std::unique_ptr<OpenVpnTestServer> server_;
    std::unique_ptr<Ikev2TestResponder> responder_;
    bool ikev2_ = false;
    std::unique_ptr<Spawned> echo_;
    std::unique_ptr<Spawned> daemon_;
    QString appA_, appB_;
    int port_ = 0;
    // Reached through either tunnel (an OpenVPN route pushed to it, the IKEv2 child's only
    // network) and directly over the link (the server answers for its loopback addresses).
    const QString target_ = QStringLiteral("10.243.0.1");
    const QString ikeTarget_ = QStringLiteral("10.245.0.1");

    QString copyProbe(const QString& name) {
        const QString to = dir_->path() + u'/' + name;
        QFile::copy(QStringLiteral(TOVAR_APP_PROBE), to);
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return to;
    }

    Json server() const {
        return {{"server_name", "서울 WIDE"}, {"server_address", toStd(ns_->serverAddress)}, {"protocol", "openvpn"},
                {"ovpn_username", "alice"}, {"ovpn_password", "pw-apps"}, {"ovpn_profile", nullptr}};
    }

    void expectNothingLeft() {
        QByteArray out;
        runCommand("ip", {"netns", "exec", ns_->client, "nft", "list", "tables"}, &out);
        QVERIFY2(!out.contains("miranto_apps"), out.constData());
        runCommand("ip", {"-n", ns_->client, "rule", "show"}, &out);
        QVERIFY2(!out.contains("210:"), out.constData());
        runCommand("ip", {"-n", ns_->client, "route", "show", "table", "28009"}, &out);
        QVERIFY2(out.trimmed().isEmpty(), out.constData());
        const QStringList ours = QDir(cgroupRoot()).entryList({QStringLiteral("miranto-apps-*")}, QDir::Dirs);
        for (const QString& d : ours) {
            // Another run's daemon may hold its own; ours is named after our state folder.
            QFile procs(cgroupRoot() + u'/' + d + QStringLiteral("/cgroup.procs"));
            QVERIFY(procs.open(QIODevice::ReadOnly));
            for (const QByteArray& pid : procs.readAll().split('\n'))
                QVERIFY2(pid.isEmpty() || QFileInfo(QStringLiteral("/proc/%1/exe").arg(QString::fromLatin1(pid)))
                                                  .symLinkTarget()
                                                  .indexOf(dir_->path()) < 0,
                         d.toUtf8().constData());
        }
    }

private slots:
    void initTestCase() {
        const QString why = e2eUnavailable({"ip", "openvpn", "openssl", "nft", daemonBinary()});
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        if (cgroupRoot().isEmpty()) QSKIP("cgroup v2 is not mounted");
        dir_ = std::make_unique<QTemporaryDir>();
        ns_ = std::make_unique<NetnsPair>("mva", 241);
        QVERIFY(ns_->ok());
        const QString d = dir_->path();
        QCOMPARE(runCommand("ip", {"-n", ns_->server, "addr", "add", target_ + "/32", "dev", "lo"}), 0);
        server_ = std::make_unique<OpenVpnTestServer>(*ns_, d, "alice", "pw-apps", 242,
                                                      "push \"route " + target_ + " 255.255.255.255\"\n");
        QVERIFY(server_->running());
        // IKEv2 where strongSwan is here; its responder puts the second target on the server's loopback.
        ikev2_ = e2eUnavailable({"swanctl", Ikev2TestResponder::kCharon}).isEmpty();
        if (ikev2_) {
            responder_ = std::make_unique<Ikev2TestResponder>(*ns_, d, "psk-apps", "alice", "alice-pw", 245);
            QVERIFY2(responder_->ok, qPrintable(responder_->error));
            QCOMPARE(responder_->tunnelTarget, ikeTarget_);
        }
        // Names of this run only: the daemon looks at every process of the machine.
        const QString pid = QString::number(::getpid());
        appA_ = copyProbe("pa" + pid);
        appB_ = copyProbe("pb" + pid);
        echo_ = std::make_unique<Spawned>(ns_->inServer({copyProbe("ps" + pid), "serve"}));
        QByteArray said;
        QTRY_VERIFY2((port_ = (said += echo_->output()).trimmed().toInt()) > 0, said.constData());
        daemon_ = startDaemon(*ns_, d);
        QVERIFY(daemon_->running());
    }

    void cleanupTestCase() {
        if (daemon_ && qEnvironmentVariableIsSet("E2E_DEBUG")) fprintf(stderr, "%s\n", daemon_->output().constData());
        daemon_.reset();
        echo_.reset();
        responder_.reset();
        server_.reset();
        ns_.reset();
    }

    void chosenAppsTakeTheirWay_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("chosenVia");  // the start of the address the target sees
        QTest::addColumn<QString>("othersVia");
        QTest::newRow("WIDE, exclude: the chosen app goes direct") << "wide" << "exclude" << "10.241." << "10.242.";
        QTest::newRow("WIDE, allowOnly: only the chosen app uses the tunnel") << "wide" << "allowOnly" << "10.242." << "10.241.";
        QTest::newRow("IKEv2, exclude") << "ikev2" << "exclude" << "10.241." << "10.246.";
        QTest::newRow("IKEv2, allowOnly") << "ikev2" << "allowOnly" << "10.246." << "10.241.";
    }
    void chosenAppsTakeTheirWay() {
        QFETCH(QString, kind);
        QFETCH(QString, mode);
        QFETCH(QString, chosenVia);
        QFETCH(QString, othersVia);
        const bool ike = kind == QLatin1String("ikev2");
        if (ike && !ikev2_) QSKIP("strongSwan is not installed");
        const QString target = ike ? ikeTarget_ : target_;
        const QString nameA = QFileInfo(appA_).fileName();
        App before(*ns_, appA_, target, port_);  // running before the tunnel comes up
        QVERIFY(before.ready());

        HostChain chain(dir_->path() + "/tunneld.sock");
        const Json split{{"split_mode", toStd(mode)}, {"processes", Json::array({toStd(nameA)})}};
        if (ike) {
            Json args{{"server", {{"server_name", "도쿄 IKEv2"}, {"server_address", toStd(responder_->pskOnlyAddress)},
                                  {"preshared_key", "psk-apps"}}}};
            args.update(split);
            chain.call("startIkev2", args);
        } else {
            QVERIFY(chain.call("prepare") == Json(true));
            Json args{{"protocol", "openvpn"}, {"config", toStd(server_->clientProfile)}, {"server", server()}};
            args.update(split);
            chain.call("start", args);
        }
        QVERIFY2(chain.lastError.isEmpty(), qPrintable(chain.lastError));
        QCOMPARE(chain.waitForPhase({"connected", "error"}, 20000)["phase"], "connected");

        App after(*ns_, appA_, target, port_);  // started once the tunnel is up
        App other(*ns_, appB_, target, port_);
        QVERIFY(after.ready());
        QVERIFY(other.ready());
        QTRY_VERIFY_WITH_TIMEOUT(cgroupOf(before.pid()).contains("miranto-apps-"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(cgroupOf(after.pid()).contains("miranto-apps-"), 10000);
        QVERIFY(!cgroupOf(other.pid()).contains("miranto-apps-"));
        const QString ours = cgroupRoot() + cgroupOf(before.pid());
        QVERIFY2(QFileInfo(ours).isDir(), qPrintable(ours));

        // Each answer is two lines, TCP then UDP: a query the app sends itself takes the app's way.
        const QString a1 = before.fetch(), a2 = after.fetch(), b = other.fetch();
        for (const QString& line : a1.split('\n') + a2.split('\n')) QVERIFY2(line.startsWith(chosenVia), qPrintable(a1 + " / " + a2));
        QCOMPARE(a1.split('\n').size(), 2);
        QCOMPARE(b.split('\n').size(), 2);
        for (const QString& line : b.split('\n')) QVERIFY2(line.startsWith(othersVia), qPrintable(b));

        const Json stopped = chain.call("stop");
        QVERIFY2(stopped["phase"] == "idle", dumpJson(stopped).c_str());
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(ours), 5000);
        expectNothingLeft();
    }

    // A daemon killed while apps are routed leaves its cgroup, table and rule; the next start removes them.
    void leftoversGoWhenTheDaemonComesBack() {
        App app(*ns_, appA_, target_, port_);
        QVERIFY(app.ready());
        HostChain chain(dir_->path() + "/tunneld.sock");
        QVERIFY(chain.call("prepare") == Json(true));
        chain.call("start", Json{{"protocol", "openvpn"}, {"config", toStd(server_->clientProfile)}, {"server", server()},
                                 {"split_mode", "exclude"}, {"processes", Json::array({toStd(QFileInfo(appA_).fileName())})}});
        QCOMPARE(chain.waitForPhase({"connected", "error"}, 20000)["phase"], "connected");
        QTRY_VERIFY_WITH_TIMEOUT(cgroupOf(app.pid()).contains("miranto-apps-"), 10000);
        const QString ours = cgroupRoot() + cgroupOf(app.pid());

        // The daemon's own children (the OpenVPN client) are ended by hand; its kill leaves them.
        const qint64 daemonPid = daemon_->pid();
        QList<qint64> children;
        for (const QString& e : QDir("/proc").entryList(QDir::Dirs)) {
            QFile stat("/proc/" + e + "/stat");
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray text = stat.readAll();
            const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (f.size() > 1 && f[1].toLongLong() == daemonPid) children << e.toLongLong();
        }
        ::kill(pid_t(daemonPid), SIGKILL);
        for (qint64 c : children) ::kill(pid_t(c), SIGTERM);
        QTRY_VERIFY(!daemon_->running());
        QVERIFY(QFileInfo(ours).isDir());
        QByteArray tables;
        runCommand("ip", {"netns", "exec", ns_->client, "nft", "list", "tables"}, &tables);
        QVERIFY2(tables.contains("miranto_apps"), tables.constData());

        QFile::remove(dir_->path() + "/tunneld.sock");  // the killed one's, so the wait below is for the new one
        daemon_ = startDaemon(*ns_, dir_->path());
        QVERIFY(daemon_->running());
        HostChain again(dir_->path() + "/tunneld.sock");
        QVERIFY(again.call("prepare") == Json(true));
        QVERIFY2(!QFileInfo::exists(ours), qPrintable(ours));
        QVERIFY(!cgroupOf(app.pid()).contains("miranto-apps-"));
        expectNothingLeft();
    }

    void refusesAnythingButPlainNames_data() {
        QTest::addColumn<QString>("request");
        QTest::newRow("a path") << R"({"split_mode":"exclude","processes":["/usr/bin/curl"]})";
        QTest::newRow("a pattern") << R"({"split_mode":"exclude","processes":["cu*"]})";
        QTest::newRow("unknown mode") << R"({"split_mode":"Exclude","processes":["curl"]})";
    }
    void refusesAnythingButPlainNames() {
        QFETCH(QString, request);
        Json split = Json::parse(request.toStdString());
        HostChain chain(dir_->path() + "/tunneld.sock");
        Json args{{"protocol", "openvpn"}, {"config", toStd(server_->clientProfile)}, {"server", server()}};
        for (auto& [k, v] : split.items()) args[k] = v;
        chain.call("start", args);
        QVERIFY2(chain.lastError.contains(QStringLiteral("앱 선택 정보가 올바르지 않습니다.")), qPrintable(chain.lastError));
        // Still serving: a fresh chain gets its answers.
        QVERIFY(daemon_->running());
        HostChain next(dir_->path() + "/tunneld.sock");
        QVERIFY(next.call("prepare") == Json(true));
        expectNothingLeft();
    }
};

// PRX: the core routes by process itself; the document that reaches it (here the
// stand-in core, as no real one is installed) carries the chosen apps' rule.
class PrxAppRulesE2eTest : public TestCase {
    Q_OBJECT
private slots:
    void processRulesReachTheCore_data() {
        QTest::addColumn<SplitTunnelMode>("mode");
        QTest::addColumn<QString>("outbound");
        QTest::addColumn<QString>("final");
        QTest::newRow("exclude") << SplitTunnelMode::exclude << "direct" << "proxy";
        QTest::newRow("allowOnly") << SplitTunnelMode::allowOnly << "proxy" << "direct";
    }
    void processRulesReachTheCore() {
        QFETCH(SplitTunnelMode, mode);
        QFETCH(QString, outbound);
        QFETCH(QString, final);
#ifndef TOVAR_SING_BOX_STANDIN
        QSKIP("no stand-in core");
#else
        const QString why = e2eUnavailable({"ip", daemonBinary(), TOVAR_SING_BOX_STANDIN});
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        QTemporaryDir dir;
        NetnsPair ns("mvq", 247);
        QVERIFY(ns.ok());
        const QString bin = dir.path() + "/bin";
        QDir().mkpath(bin);
        QVERIFY(QFile::link(QStringLiteral(TOVAR_SING_BOX_STANDIN), bin + "/sing-box"));
        auto daemon = startDaemon(ns, dir.path(), {"--sing-box", bin + "/sing-box"});

        const SplitTunnelConfig split = AppleTunnelEngine::effectiveSplit(
            splitOf(mode, {"com.tencent.mm"}, {"WeChat", "telegram-desktop"}));
        const Json doc = SingBoxConfigBuilder().build(19090, false, realityServer(), split);
        QVERIFY2(checkSingBoxDocument(doc).errors.isEmpty(), qPrintable(checkSingBoxDocument(doc).errors.join("; ")));
        HostChain chain(dir.path() + "/tunneld.sock");
        QCOMPARE(chain.call("prepare"), Json(true));
        chain.call("start", Json{{"config", dumpJson(doc)}, {"server", {{"server_name", "도쿄 PRX"}, {"protocol", "vless"}}},
                                 {"split_mode", toStd(name(split.mode))}, {"clash_port", 19090}});
        QVERIFY2(chain.lastError.isEmpty(), qPrintable(chain.lastError));
        const Json s = chain.waitForPhase({"connected", "error"}, 15000);
        QVERIFY2(s["phase"] == "connected", dumpJson(s).c_str());

        // What the core was given to run.
        QStringList files;
        QDirIterator it(dir.path(), {QStringLiteral("sing-box.json")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next();
        QCOMPARE(files.size(), 1);
        QFile f(files.first());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const Json ran = Json::parse(f.readAll().toStdString(), nullptr, false);
        QVERIFY(ran.is_object());
        Json processRule;
        for (const auto& r : ran["route"]["rules"])
            if (r.contains("process_name")) processRule = r;
        QVERIFY2(processRule.is_object(), dumpJson(ran["route"]).c_str());
        QVERIFY(processRule["process_name"] == Json::array({"WeChat", "wechat", "telegram-desktop"}));
        QCOMPARE(processRule["outbound"], toStd(outbound));
        QCOMPARE(ran["route"]["final"], toStd(final));
        QVERIFY(checkSingBoxDocument(ran).errors.isEmpty());
        QCOMPARE(chain.call("stop")["phase"], "idle");
#endif
    }
};

TOVAR_TEST(PrxAppRulesE2eTest)
TOVAR_TEST(AppRoutingE2eTest)
#include "app_routing_e2e_test.moc"
