#include "e2e_fixture.h"
#include "domain/engine/apple_tunnel_engine.h"
#include "domain/split_tunnel/sing_box_config.h"
#include "support/sing_box_checker.h"
#include "support/sing_box_checker_fixtures.h"
#include "support/test_registry.h"
#include "tunneld/socket_destroyer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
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
        // The number of optional fields before " - " varies, so the file system type is looked up
        // after it, while the mount point is always the fifth field. From "35 24 0:30 /
        // /sys/fs/cgroup rw - cgroup2 cgroup2 rw" this returns "/sys/fs/cgroup".
        const int dash = line.indexOf(" - ");
        if (dash > 0 && line.mid(dash + 3).startsWith("cgroup2 ")) return QString::fromUtf8(line.split(' ').value(4));
    }
    return {};
}

// Whether this kernel can end a socket from outside (CONFIG_INET_DIAG_DESTROY), tried on one of ours.
bool kernelEndsSockets() {
    QTcpServer listener;
    QTcpSocket client;
    if (!listener.listen(QHostAddress::LocalHost)) return false;
    client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    if (!client.waitForConnected(5000)) return false;
    const QString link = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(client.socketDescriptor()));
    return !tunneld::destroySockets({link.section(u'[', 1).chopped(1).toULongLong()}, 0).unsupported;
}

// Returns the process's cgroup v2 path, which starts with a slash and can be appended to
// cgroupRoot() as it is: "0::/a/b" gives "/a/b". The result is empty once the process is gone.
QString cgroupOf(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/cgroup").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("0::")) return QString::fromUtf8(line.mid(3));
    return {};
}

// One copy of the probe running in the client namespace, waiting for "go": as root (who starts the
// tunnels here) or as another user, holding a connection opened at its start or not.
struct App {
    enum Opt { plain = 0, hold = 1, asNobody = 2 };
    App(const NetnsPair& ns, const QString& binary, const QString& target, int port, int opts = plain) {
        QStringList args = {QStringLiteral("netns"), QStringLiteral("exec"), ns.client};
        if (opts & asNobody)
            args << QStringLiteral("setpriv") << QStringLiteral("--reuid=65534") << QStringLiteral("--regid=65534")
                 << QStringLiteral("--clear-groups");
        args << binary << target << QString::number(port);
        if (opts & hold) args << QStringLiteral("hold");
        p.setProgram(QStringLiteral("ip"));
        p.setArguments(args);
        p.start();
    }
    ~App() {
        p.kill();
        p.waitForFinished(2000);
    }
    bool ready() {
        if (p.waitForReadyRead(20000) && p.readLine().trimmed() == "ready") return true;
        qWarning("probe %s: no \"ready\" in 20 s (exit %d): %s", qPrintable(p.arguments().join(' ')),
                 p.state() == QProcess::NotRunning ? p.exitCode() : -1, p.readAllStandardError().constData());
        return false;
    }
    QString fetch() {
        p.write("go\n");
        p.closeWriteChannel();
        if (!p.waitForFinished(20000)) qWarning("probe %s: no answer in 20 s", qPrintable(p.arguments().join(' ')));
        return QString::fromUtf8(p.readAll()).trimmed();
    }
    qint64 pid() const { return p.processId(); }
    QProcess p;
};

}  // namespace

// WIDE and IKEv2 with chosen desktop apps: a target address that answers every
// caller with the address it sees; a caller through the tunnel shows its tunnel
// address, a direct one its link address.
class AppRoutingE2eTest : public TestCase, DaemonRig {
    Q_OBJECT
    std::unique_ptr<OpenVpnTestServer> server_;
    std::unique_ptr<Ikev2TestResponder> responder_;
    bool ikev2_ = false;
    std::unique_ptr<Spawned> echo_, dnsEcho_;
    std::unique_ptr<NetnsResolverFile> resolverFile_;
    QString appA_, appB_, strangerA_;
    bool stranger_ = false;
    bool endsSockets_ = true;
    int port_ = 0;
    // Reached through either tunnel (an OpenVPN route pushed to it, the IKEv2 child's only
    // network) and directly over the link (the server answers for its loopback addresses).
    const QString target_ = QStringLiteral("10.243.0.1");
    const QString ikeTarget_ = QStringLiteral("10.245.0.1");

    QString copyProbe(const QString& name, const QString& folder = {}) {
        const QString to = (folder.isEmpty() ? dir_->path() : folder) + u'/' + name;
        QFile::copy(QStringLiteral(TOVAR_APP_PROBE), to);
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                      QFile::ExeOther);
        return to;
    }
    QString stateFile(const char* name) const { return path(QStringLiteral("state/") + QLatin1String(name)); }

    // The client's OpenVPN, a child of the daemon.
    QList<qint64> daemonChildren() const {
        QList<qint64> children;
        for (const QString& e : QDir("/proc").entryList(QDir::Dirs)) {
            QFile stat("/proc/" + e + "/stat");
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray text = stat.readAll();
            const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (f.size() > 1 && f[1].toLongLong() == daemon_->pid()) children << e.toLongLong();
        }
        return children;
    }
    Json wideStart(const QString& mode, const QStringList& names) const {
        Json list = Json::array();
        for (const QString& n : names) list.push_back(toStd(n));
        return Json{{"protocol", "openvpn"}, {"config", toStd(server_->clientProfile)}, {"server", server()},
                    {"split_mode", toStd(mode)}, {"processes", list}};
    }

    // The profile is null here because the callers pass it beside this object, as "config".
    Json server() const {
        return {{"server_name", "서울 WIDE"}, {"server_address", toStd(ns_->serverAddress)}, {"protocol", "openvpn"},
                {"ovpn_username", "alice"}, {"ovpn_password", "pw-apps"}, {"ovpn_profile", nullptr}};
    }

    // Looks for each kind of trace in turn: the nft table, the policy rule, the routes in its
    // table and processes still held in a cgroup. A failed check returns from this helper only,
    // though the test still counts as failed, so call it as the last step.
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
            // The file ends with a newline, which gives one empty entry. A process that has just
            // ended has no exe link to read, so its target is empty and it passes too.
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
        const QString rig = setUpRig("apps", "mva", 241);
        QVERIFY2(rig.isEmpty(), qPrintable(rig));
        const QString d = dir_->path();
        QCOMPARE(runCommand("ip", {"-n", ns_->server, "addr", "add", target_ + "/32", "dev", "lo"}), 0);
        // A full tunnel with its own resolver (the target's address), so the leak guard is on as well, over a
        // client network with its own default route and resolver file.
        resolverFile_ = std::make_unique<NetnsResolverFile>(ns_->client, ("nameserver " + ns_->serverAddress + "\n").toUtf8());
        QCOMPARE(runCommand("ip", {"-n", ns_->client, "route", "add", "default", "via", ns_->serverAddress}), 0);
        server_ = std::make_unique<OpenVpnTestServer>(*ns_, d, "alice", "pw-apps", 242,
                                                      "push \"route " + target_ + " 255.255.255.255\"\n"
                                                      "push \"redirect-gateway def1\"\n"
                                                      "push \"dhcp-option DNS " + target_ + "\"\n");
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
        // The same name, for another user to run: the folders on the way may be passed through.
        QFile::setPermissions(d, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
        QDir().mkpath(d + "/pub");
        QFile::setPermissions(d + "/pub", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
        strangerA_ = copyProbe("pa" + pid, d + "/pub");
        // Not where the test itself runs without the right to change its user (the unit's capability set).
        stranger_ = e2eUnavailable({"setpriv"}).isEmpty() &&
                    runCommand("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "true"}) == 0;
        echo_ = std::make_unique<Spawned>(ns_->inServer({copyProbe("ps" + pid), "serve"}));
        QByteArray said;
        QTRY_VERIFY2((port_ = (said += echo_->output()).trimmed().toInt()) > 0, said.constData());
        // The same answer on the DNS port, for the way a query to the tunnel's resolver takes.
        dnsEcho_ = std::make_unique<Spawned>(ns_->inServer({copyProbe("pr" + pid), "serve", "53"}));
        QByteArray dnsSaid;
        QTRY_VERIFY2((dnsSaid += dnsEcho_->output()).trimmed() == "53", dnsSaid.constData());
        QVERIFY(runDaemon());
        endsSockets_ = kernelEndsSockets();
        if (!endsSockets_) qInfo("this kernel cannot end sockets: connections older than a move keep their way");
    }

    void cleanupTestCase() {
        stopDaemon();
        echo_.reset();
        dnsEcho_.reset();
        responder_.reset();
        server_.reset();
        resolverFile_.reset();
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
        App before(*ns_, appA_, target, port_, App::hold);  // running, and connected, before the tunnel comes up
        QVERIFY(before.ready());

        HostChain chain(socket());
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

        // Another user's process under the chosen name is not the user's app.
        std::unique_ptr<App> stranger;
        if (stranger_) {
            stranger = std::make_unique<App>(*ns_, strangerA_, target, port_, App::asNobody);
            QVERIFY(stranger->ready());
        }
        App after(*ns_, appA_, target, port_, App::hold);  // started, and connecting at once, once the tunnel is up
        App other(*ns_, appB_, target, port_);
        QVERIFY(after.ready());
        QVERIFY(other.ready());
        QTRY_VERIFY_WITH_TIMEOUT(cgroupOf(before.pid()).contains("miranto-apps-"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(cgroupOf(after.pid()).contains("miranto-apps-"), 10000);
        QVERIFY(!cgroupOf(other.pid()).contains("miranto-apps-"));
        const QString ours = cgroupRoot() + cgroupOf(before.pid());
        QVERIFY2(QFileInfo(ours).isDir(), qPrintable(ours));
        if (stranger) QVERIFY2(!cgroupOf(stranger->pid()).contains("miranto-apps-"), qPrintable(cgroupOf(stranger->pid())));

        // Each answer is two lines, TCP then UDP: a query the app sends itself takes the app's way. A connection
        // opened before the move was ended (it would go on along the old way); one opened after it stays.
        QString a1 = before.fetch(), a2 = after.fetch();
        const QString b = other.fetch();
        QVERIFY2(a1.startsWith("ended\n") || !endsSockets_, qPrintable(a1));
        a1 = a1.section('\n', 1);
        QVERIFY2(a2.startsWith("ended\n") || a2.startsWith("held " + chosenVia) || !endsSockets_, qPrintable(a2));
        a2 = a2.section('\n', 1);
        for (const QString& line : a1.split('\n') + a2.split('\n')) QVERIFY2(line.startsWith(chosenVia), qPrintable(a1 + " / " + a2));
        QCOMPARE(a1.split('\n').size(), 2);
        QCOMPARE(b.split('\n').size(), 2);
        for (const QString& line : b.split('\n')) QVERIFY2(line.startsWith(othersVia), qPrintable(b));
        // A query to the tunnel's resolver keeps to the tunnel, from the chosen app and from the others alike:
        // never out on the local network, never dropped.
        if (!ike) {
            App chosenDns(*ns_, appA_, target_, 53), otherDns(*ns_, appB_, target_, 53);
            QVERIFY(chosenDns.ready());
            QVERIFY(otherDns.ready());
            QTRY_VERIFY_WITH_TIMEOUT(cgroupOf(chosenDns.pid()).contains("miranto-apps-"), 10000);
            const QString c = chosenDns.fetch(), o = otherDns.fetch();
            for (const QString& line : c.split('\n') + o.split('\n')) QVERIFY2(line.startsWith("10.242."), qPrintable(c + " / " + o));
            QCOMPARE(c.split('\n').size() + o.split('\n').size(), 4);
        }
        if (stranger) {
            const QString c = stranger->fetch();
            QCOMPARE(c.split('\n').size(), 2);
            for (const QString& line : c.split('\n')) QVERIFY2(line.startsWith(othersVia), qPrintable(c));
        }

        const Json stopped = chain.call("stop");
        QVERIFY2(stopped["phase"] == "idle", dumpJson(stopped).c_str());
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(ours), 5000);
        expectNothingLeft();
    }

    // A daemon killed while apps are routed leaves its cgroup, table and rule; the next start removes them and
    // puts each moved process back where it came from, as long as it is still the same process.
    void leftoversGoWhenTheDaemonComesBack() {
        // A cgroup of this run to come from, not the top one.
        const QString origin = QStringLiteral("/mvo") + QString::number(::getpid());
        const QString originDir = cgroupRoot() + origin;
        QVERIFY(QDir().mkpath(originDir));
        struct Remove {
            QString dir;
            ~Remove() {
                QTRY_VERIFY(QDir().rmdir(dir) || !QFileInfo::exists(dir));
            }
        } removeOrigin{originDir};
        App app(*ns_, appA_, target_, port_), renewed(*ns_, appA_, target_, port_);
        QVERIFY(app.ready());
        QVERIFY(renewed.ready());
        for (const App* a : {&app, &renewed}) {
            QFile procs(originDir + "/cgroup.procs");
            QVERIFY(procs.open(QIODevice::WriteOnly));
            QVERIFY(procs.write(QByteArray::number(a->pid())) > 0);
        }
        QCOMPARE(cgroupOf(app.pid()), origin);
        HostChain chain(socket());
        QVERIFY(chain.call("prepare") == Json(true));
        chain.call("start", wideStart("exclude", {QFileInfo(appA_).fileName()}));
        QCOMPARE(chain.waitForPhase({"connected", "error"}, 20000)["phase"], "connected");
        QTRY_VERIFY_WITH_TIMEOUT(cgroupOf(app.pid()).contains("miranto-apps-"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(cgroupOf(renewed.pid()).contains("miranto-apps-"), 10000);
        const QString ours = cgroupRoot() + cgroupOf(app.pid());

        // The daemon's own children (the OpenVPN client) are ended by hand; its kill leaves them.
        const QList<qint64> children = daemonChildren();
        ::kill(pid_t(daemon_->pid()), SIGKILL);
        for (qint64 c : children) ::kill(pid_t(c), SIGTERM);
        QTRY_VERIFY(!daemon_->running());
        QVERIFY(QFileInfo(ours).isDir());
        QByteArray tables;
        runCommand("ip", {"netns", "exec", ns_->client, "nft", "list", "tables"}, &tables);
        QVERIFY2(tables.contains("miranto_apps"), tables.constData());

        // As if the second one had ended and its pid gone to a new process: that one is not sent to the old place.
        QFile movesFile(stateFile("app-moves.json"));
        QVERIFY(movesFile.open(QIODevice::ReadOnly));
        Json moves = Json::parse(movesFile.readAll().toStdString(), nullptr, false);
        movesFile.close();
        QVERIFY2(moves.is_object() && moves["moves"].is_array() && moves["moves"].size() == 2, dumpJson(moves).c_str());
        for (Json& m : moves["moves"])
            if (m["pid"] == renewed.pid()) m["start"] = m["start"].get<quint64>() + 1;
        QVERIFY(movesFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        movesFile.write(QByteArray::fromStdString(moves.dump()));
        movesFile.close();

        QVERIFY(runDaemon());
        HostChain again(socket());
        QVERIFY(again.call("prepare") == Json(true));
        QVERIFY2(!QFileInfo::exists(ours), qPrintable(ours));
        QCOMPARE(cgroupOf(app.pid()), origin);
        QCOMPARE(cgroupOf(renewed.pid()), QStringLiteral("/"));
        QVERIFY(!QFileInfo::exists(stateFile("app-moves.json")));
        expectNothingLeft();
    }

    // A server given by name (the profile's own remote is dialled) still gets its chosen apps routed.
    void aServerGivenByNameKeepsTheRouting() {
        App app(*ns_, appA_, target_, port_);
        QVERIFY(app.ready());
        HostChain chain(socket());
        QVERIFY(chain.call("prepare") == Json(true));
        Json args = wideStart("exclude", {QFileInfo(appA_).fileName()});
        args["server"]["server_address"] = toStd("vpn-" + QString::number(::getpid()) + ".invalid");
        chain.call("start", args);
        QCOMPARE(chain.waitForPhase({"connected", "error"}, 20000)["phase"], "connected");
        QTRY_VERIFY_WITH_TIMEOUT(cgroupOf(app.pid()).contains("miranto-apps-"), 10000);
        const QString got = app.fetch();
        for (const QString& line : got.split('\n')) QVERIFY2(line.startsWith("10.241."), qPrintable(got));
        QCOMPARE(chain.call("stop")["phase"], "idle");
        expectNothingLeft();
    }

    // A start that is refused changes nothing of the tunnel that runs.
    void aRefusedStartLeavesTheTunnelAlone() {
        HostChain chain(socket());
        QVERIFY(chain.call("prepare") == Json(true));
        chain.call("start", wideStart("exclude", {QFileInfo(appA_).fileName()}));
        QCOMPARE(chain.waitForPhase({"connected", "error"}, 20000)["phase"], "connected");
        HostChain second(socket());
        second.call("start", wideStart("exclude", {QStringLiteral("/usr/bin/curl")}));
        QVERIFY2(second.lastError.contains(QStringLiteral("앱 선택 정보가 올바르지 않습니다.")), qPrintable(second.lastError));
        QCOMPARE(chain.call("status")["phase"], "connected");
        QByteArray tables;
        runCommand("ip", {"netns", "exec", ns_->client, "nft", "list", "tables"}, &tables);
        QVERIFY2(tables.contains("miranto_apps"), tables.constData());
        QCOMPARE(chain.call("stop")["phase"], "idle");
        expectNothingLeft();
    }

    // With allowOnly, the daemon's own check of the default route still sees the tunnel: the leak guard
    // stays on after the tunnel reconnects.
    void theDaemonsOwnChecksTakeNoAppRule() {
        HostChain chain(socket());
        QVERIFY(chain.call("prepare") == Json(true));
        chain.call("start", wideStart("allowOnly", {QFileInfo(appA_).fileName()}));
        QCOMPARE(chain.waitForPhase({"connected", "error"}, 20000)["phase"], "connected");
        QVERIFY2(chain.call("tunnelDns")["leak_guard"] == true, dumpJson(chain.call("tunnelDns")).c_str());
        // A soft restart closes the tunnel's device and opens a new one.
        auto tunIndex = [&] {
            QByteArray out;
            runCommand("ip", {"-n", ns_->client, "-o", "link", "show", "type", "tun"}, &out);
            return QString::fromUtf8(out).section(u':', 0, 0).trimmed();
        };
        const QString tunBefore = tunIndex();
        QVERIFY(!tunBefore.isEmpty());
        // A soft restart of the client: it reconnects through the same daemon.
        const QList<qint64> children = daemonChildren();
        QCOMPARE(children.size(), 1);
        ::kill(pid_t(children.first()), SIGUSR1);
        QTRY_VERIFY_WITH_TIMEOUT(!tunIndex().isEmpty() && tunIndex() != tunBefore && chain.call("status")["phase"] == "connected", 20000);
        QVERIFY2(chain.call("tunnelDns")["leak_guard"] == true, dumpJson(chain.call("tunnelDns")).c_str());
        QCOMPARE(chain.call("stop")["phase"], "idle");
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
        HostChain chain(socket());
        Json args{{"protocol", "openvpn"}, {"config", toStd(server_->clientProfile)}, {"server", server()}};
        for (auto& [k, v] : split.items()) args[k] = v;
        chain.call("start", args);
        QVERIFY2(chain.lastError.contains(QStringLiteral("앱 선택 정보가 올바르지 않습니다.")), qPrintable(chain.lastError));
        // Still serving: a fresh chain gets its answers.
        QVERIFY(daemon_->running());
        HostChain next(socket());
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
