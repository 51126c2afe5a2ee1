/*
 * Builds the Debian package, installs it in a booted container and drives it there as two users,
 * one who may use the daemon and one who may not. initTestCase prepares the packages, a cached
 * root, the namespaces, the VPN servers and the app's backend, and boots last. The tests enter the
 * container through its PID 1 and reach the daemon with a Python script on its socket. They share
 * one installation and depend on their order: the first installs the package and saves a tunnel
 * that a later one uses, and the last purges it.
 */
#include "e2e_fixture.h"
#include "support/test_registry.h"

#include <QProcess>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

using namespace tovar;
using namespace tovar::test;

namespace {
// The suite is passed to mmdebstrap and is also part of the cache key, so another suite gets a
// root of its own.
constexpr const char* kSuite = "bookworm";
constexpr const char* kName = "probe.miranto.test";
constexpr const char* kRightAddress = "192.0.2.77";
// A booted Debian beside the package's own dependencies: systemd as PID 1, resolved, Debian's strongSwan as
// strongswan-starter runs it, and what the test itself uses inside (a Python client of the socket, ping).
const QStringList kSystem = {"systemd", "systemd-sysv", "dbus", "systemd-resolved", "libnss-systemd", "nftables",
                             "strongswan-starter", "python3", "iputils-ping", "iproute2",
                             // the window, driven like a user, with a session bus and a Secret Service of its own
                             "libqt6test6", "dbus-bin", "gnome-keyring"};

// Empty output gives an empty string, which callers can compare without checking for a missing
// line.
QString firstLine(const QByteArray& b) { return QString::fromUtf8(b).section('\n', 0, 0).trimmed(); }

// The package's dependencies as the root must hold them: first alternatives, no versions.
QStringList dependsOf(const QString& deb) {
    // An entry such as "libfoo1 (>= 2.0) | libfoo2" becomes "libfoo1": the cut at the bar drops
    // the alternatives, and the cut at the bracket drops the version. mmdebstrap takes these plain
    // names in its include list.
    QByteArray out;
    runCommand("dpkg-deb", {"-f", deb, "Depends"}, &out);
    QStringList names;
    for (const QString& d : QString::fromUtf8(out).split(',', Qt::SkipEmptyParts)) {
        const QString n = d.section('|', 0, 0).section('(', 0, 0).trimmed();
        if (!n.isEmpty()) names << n;
    }
    return names;
}

// The unit's CapabilityBoundingSet as the mask /proc/<pid>/status shows.
quint64 unitCapabilityMask(const QByteArray& unit) {
    // Bit positions are the kernel's capability numbers, so the result can be compared with CapBnd
    // and CapEff directly.
    static const QHash<QString, int> bits = {{"CAP_DAC_OVERRIDE", 1},  {"CAP_DAC_READ_SEARCH", 2}, {"CAP_NET_BIND_SERVICE", 10},
                                             {"CAP_NET_ADMIN", 12},    {"CAP_NET_RAW", 13},        {"CAP_SYS_PTRACE", 19},
                                             {"CAP_SYS_ADMIN", 21}};
    quint64 mask = 0;
    const auto m = QRegularExpression("^CapabilityBoundingSet=(.*)$", QRegularExpression::MultilineOption).match(QString::fromUtf8(unit));
    // "CAP_NET_ADMIN CAP_NET_RAW" sets bits 12 and 13, which is 0x3000. A name absent from the
    // table sets bit 63 instead of being dropped, so the comparison with the running daemon fails
    // until the table knows the new capability.
    for (const QString& c : m.captured(1).split(' ', Qt::SkipEmptyParts)) mask |= bits.contains(c) ? (1ull << bits[c]) : (1ull << 63);
    return mask;
}
}  // namespace

// The package installed on a booted Debian 12 (systemd-nspawn --boot) whose network is a veth to a namespace
// running the OpenVPN server, the IKEv2 responder and a resolver behind the VPN: upgrade, socket activation,
// the sandbox, the journal, DNS through systemd-resolved, IKEv2 beside strongswan-starter, and purge.
class BootedSystemTest : public TestCase {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    // The servers, the backend and the container all use these two namespaces, so this is made
    // before them and released after them.
    std::unique_ptr<NetnsPair> ns_;
    std::unique_ptr<OpenVpnTestServer> ovpn_;
    std::unique_ptr<Ikev2TestResponder> ike_;
    std::unique_ptr<Spawned> resolver_;
    std::unique_ptr<Spawned> container_;
    std::unique_ptr<Spawned> service_;
    // root_ is the unpacked file tree. leader_ is the host's pid for the container's PID 1; it
    // stays empty until boot() has found it, and inside() needs it.
    QString root_, leader_;
    QString newDeb_, oldDeb_;
    // The service file as shipped in the new package, kept so that the sandbox test can compare
    // the running daemon with what the unit asks for.
    QByteArray unit_;

    // Joins all namespaces of the container's PID 1, so the command sees its files, processes and
    // network as a local shell would. It works only after boot() has set leader_.
    int inside(const QStringList& cmd, QByteArray* out = nullptr, int timeoutMs = 60000) const {
        return runCommand("nsenter", QStringList{"-t", leader_, "-a", "--"} + cmd, out, timeoutMs);
    }
    QByteArray insideOutput(const QStringList& cmd) const {
        QByteArray out;
        inside(cmd, &out);
        return out;
    }
    // One request to the daemon as user, through the socket the service manager holds.
    Json call(const QString& user, const char* method, const Json& params = Json::object()) const {
        // runuser changes the user before the script connects, so the daemon sees the caller's own
        // uid on the socket. The script lies in /root, which initTestCase opens for passing
        // through.
        QByteArray out;
        inside({"runuser", "-u", user, "--", "python3", "/root/tunneld-call.py", method, dumpJsonQ(params)}, &out);
        const Json reply = parseJson(out);
        // Output that is not a JSON object is wrapped, so callers find no "result" and the raw
        // text still appears when they print the reply.
        return reply.is_object() ? reply : Json{{"unreadable", out.toStdString()}};
    }
    int statusOf(const QString& user, const QString& id) const {
        // Gives -1 when the reply has no status, a value that matches neither of the two states
        // the tests wait for: 3 once connected and 1 once disconnected.
        return call(user, "connection.status", Json{{"id", toStd(id)}}).value("result", Json::object()).value("status", -1);
    }
    // The cat format prints the bare messages without time or host, so tests can search for exact
    // text. It covers the unit's whole journal, not just the running test.
    QByteArray journal() const { return insideOutput({"journalctl", "-u", "miranto-tunneld", "-o", "cat", "--no-pager"}); }
    QString daemonPid() const { return firstLine(insideOutput({"systemctl", "show", "-p", "MainPID", "--value", "miranto-tunneld"})); }
    bool install(const QString& deb) const {
        QByteArray out;
        // A path with a slash makes apt install the local file instead of looking the name up in
        // an archive. The dependencies are already in the root, so nothing has to be downloaded
        // through the test network.
        const int rc = inside({"env", "DEBIAN_FRONTEND=noninteractive", "SUDO_USER=desk", "apt-get", "install", "-y", "-q",
                               "--no-install-recommends", "--allow-downgrades", "/root/" + QFileInfo(deb).fileName()},
                              &out, 180000);
        if (rc != 0) qInfo("%s", out.constData());
        return rc == 0;
    }
    // As the app does before each start: the password lives only in the daemon's memory.
    QString saveWide(const QString& user, const QString& id = {}) const {
        // Without an id the daemon makes a new entry; with one, the entry is saved again under the
        // same id. The user name and password match those given to the OpenVPN server in
        // initTestCase. A refused save returns an empty string.
        Json cfg = {{"kind", "tunnel"}, {"enabled", true}, {"description", "서울 WIDE"},
                          {"protocol", {{"server_address", toStd(ns_->serverAddress)},
                                        {"provider_bundle_identifier", "b"},
                                        {"provider_configuration", {{"protocol", "openvpn"}, {"server_name", "서울 WIDE"},
                                                                    {"config", toStd(ovpn_->clientProfile)},
                                                                    {"ovpn_username", "dora"}, {"ovpn_password", "dora-pw-1618"}}}}}};
        if (!id.isEmpty()) cfg["id"] = toStd(id);
        const Json r = call(user, "configs.save", Json{{"config", cfg}});
        return fromStd(r.value("result", Json::object()).value("id", ""));
    }

    // The window signed in and a row double-clicked, as user, with a session bus and an unlocked keyring of
    // its own; what the driver printed.
    int runWindow(const QString& user, const QString& tab, const QString& serverId, const QString& ping, QByteArray* out) const {
        const QString home = "/home/" + user;
        // The outer shell clears the settings of an earlier run and makes a runtime directory with
        // mode 700. The inner one starts inside the new session bus, unlocks the keyring and then
        // replaces itself with the driver: its $0 is the driver's path and "$@" the arguments
        // after it. The offscreen platform and the software backend let the window run without a
        // display or a GPU.
        const QString script = QStringLiteral(
            "set -e; rm -rf \"$HOME/.config\" \"$HOME/run\"; mkdir -p \"$HOME/run\"; chmod 700 \"$HOME/run\"; "
            "export XDG_RUNTIME_DIR=\"$HOME/run\" XDG_CONFIG_HOME=\"$HOME/.config\" QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software; "
            "exec dbus-run-session -- sh -c 'printf %s pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$0\" \"$@\"' "
            "\"$@\"");
        // runuser keeps the caller's environment when it is used this way, so HOME is set by hand.
        // The second "sh" fills $0 of the script, which leaves "$@" to begin with the driver.
        return inside({"runuser", "-u", user, "--", "env", "HOME=" + home, "sh", "-c", script, "sh", TOVAR_WINDOW_DRIVER,
                       TOVAR_DEMO_USERNAME, TOVAR_DEMO_PASSWORD, tab, serverId, ping},
                      out, 180000);
    }

    // A container that boots, or why not.
    QString boot() {
        // The pid in the name keeps two test runs on one machine apart.
        const QString machine = QStringLiteral("mvb%1").arg(::getpid());
        // The container joins the prepared client namespace instead of getting its own network.
        // The build directory is bound read-only at the same path, so files of the build can be
        // used inside by their host paths.
        container_ = std::make_unique<Spawned>(QStringList{"systemd-nspawn", "--quiet", "--boot", "--register=no", "--keep-unit",
                                                           "--console=passive", "--capability=CAP_NET_ADMIN", "--bind-ro=" + qEnvironmentVariable("TOVAR_BUILD_DIR"), "-D", root_, "-M", machine,
                                                           "--network-namespace-path=/run/netns/" + ns_->client});
        QElapsedTimer t;
        t.start();
        // Ends early when nspawn itself exits, so a host that cannot run containers need not wait
        // the full 30 seconds.
        while (leader_.isEmpty() && t.elapsed() < 30000 && container_->running()) {
            QByteArray pids;
            runCommand("ip", {"netns", "pids", ns_->client}, &pids);
            for (const QByteArray& p : pids.split('\n')) {
                QFile f("/proc/" + p.trimmed() + "/status");
                // NSpid lists a process's pid from the outer namespace to the inner one. "NSpid:
                // 4711 1" is PID 1 of the container and matches; "4711 23" is another process
                // inside, and a host process in the same network namespace has a single number.
                if (!p.trimmed().isEmpty() && f.open(QIODevice::ReadOnly) &&
                    QRegularExpression("\\nNSpid:\\s+\\d+\\s+1\\n").match(QString::fromLatin1(f.readAll())).hasMatch())
                    leader_ = QString::fromLatin1(p.trimmed());
            }
            if (leader_.isEmpty()) QTest::qWait(100);
        }
        if (leader_.isEmpty()) return QStringLiteral("systemd-nspawn could not boot a container here: ") + QString::fromUtf8(container_->output());
        // PID 1 answers on its bus a moment after it exists.
        QByteArray state;
        // The timer still counts from the start of nspawn, so the 120 seconds include the search
        // above. "degraded" is accepted as well: the boot is over, though some unit failed, which
        // is no obstacle to these tests.
        while (t.elapsed() < 120000 && !state.startsWith("running") && !state.startsWith("degraded")) {
            inside({"systemctl", "is-system-running", "--wait"}, &state, 120000);
            // Without a bus systemctl returns at once in spite of --wait, so this pause keeps the
            // loop from spinning.
            if (state.contains("Failed to connect to bus")) QTest::qWait(200);
        }
        if (!state.startsWith("running") && !state.startsWith("degraded")) return QStringLiteral("the container did not boot: ") + state;
        return {};
    }

private slots:
    // A skip in here skips the whole class, which is the answer to missing tools, an archive out
    // of reach or a host that cannot boot a container. Failures in the package or the servers are
    // real failures.
    void initTestCase() {
        const QString why = e2eUnavailable({"ip", "systemd-nspawn", "mmdebstrap", "cpack", "nsenter", "dpkg-deb", "tar", "openvpn",
                                            "openssl", "swanctl", Ikev2TestResponder::kCharon, dnsStandin()});
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        const QString build = qEnvironmentVariable("TOVAR_BUILD_DIR");
        if (!QFile::exists(build + "/CPackConfig.cmake")) QSKIP("TOVAR_BUILD_DIR does not name a configured build");
        dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/miranto-booted-XXXXXX");
        const QString d = dir_->path();
        QElapsedTimer took;
        took.start();

        // This build's package, and the same files as an older version to upgrade from.
        QVERIFY(QDir().mkpath(d + "/pkg"));
        QByteArray out;
        QVERIFY2(runCommand("sh", {"-c", "cd \"$0\" && cpack --config \"$1\" -B \"$0\"", d + "/pkg", build + "/CPackConfig.cmake"}, &out,
                            300000) == 0,
                 out.constData());
        const QStringList debs = QDir(d + "/pkg").entryList({"miranto_*.deb"});
        QVERIFY(!debs.isEmpty());
        newDeb_ = d + "/pkg/" + debs.first();
        QVERIFY(runCommand("dpkg-deb", {"-R", newDeb_, d + "/old"}, nullptr, 300000) == 0);
        const QString control = readText(d + "/old/DEBIAN/control");
        const QString version = QRegularExpression("\\nVersion: (\\S+)").match(control).captured(1);
        // A tilde sorts before the end of a version in Debian's ordering, so 1.4.0~prev is older
        // than 1.4.0 and installing the real package over it is an upgrade. The leading newline
        // ties the replacement to the Version field itself.
        writeFile(d + "/old/DEBIAN/control", QString(control).replace("\nVersion: " + version, "\nVersion: " + version + "~prev"),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        oldDeb_ = d + "/miranto_" + version + "~prev_amd64.deb";
        // Lightly compressed: the bundled core makes a hard squeeze take minutes on a busy machine.
        out.clear();
        // The tree was unpacked to be edited, so --root-owner-group sets the owner to root in the
        // rebuilt archive whatever the files on disk say.
        QVERIFY2(runCommand("dpkg-deb", {"--root-owner-group", "-Zgzip", "-z1", "-b", d + "/old", oldDeb_}, &out, 300000) == 0,
                 out.constData());
        runCommand("sh", {"-c", "dpkg-deb --fsys-tarfile \"$0\" | tar -xO --wildcards '*/miranto-tunneld.service'", newDeb_}, &unit_, 120000);
        // Without this check an unreadable service file would give an expected mask of 0 much
        // later, in the sandbox test.
        QVERIFY(unit_.contains("CapabilityBoundingSet="));

        // The root, made once per package list and kept.
        QStringList packages = dependsOf(newDeb_) + kSystem;
        // Sorted and without duplicates, the same set of packages gives the same text and so the
        // same key, whatever order the Depends field uses.
        packages.sort();
        packages.removeDuplicates();
        // The first 16 hex digits of the hash name the tarball. A changed dependency changes the
        // key, so a root made for another list is not picked up.
        const QString key = QString::fromLatin1(
            QCryptographicHash::hash((QString(kSuite) + ' ' + packages.join(',')).toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
        const QString cache = qEnvironmentVariable("TOVAR_ROOT_CACHE", "/var/cache/miranto-tests");
        const QString tarball = cache + "/booted-" + key + ".tar";
        if (!QFile::exists(tarball)) {
            QVERIFY(QDir().mkpath(cache));
            // The root is built under a name with the pid and renamed when complete, so neither an
            // interrupted run nor a parallel one leaves a half-written tarball under the final
            // name.
            const QString part = tarball + QStringLiteral(".%1.part").arg(::getpid());
            if (runCommand("mmdebstrap", {"--quiet", "--variant=apt", "--mode=root", "--format=tar", "--include=" + packages.join(','),
                                          kSuite, part},
                           &out, 900000) != 0) {
                QFile::remove(part);
                QSKIP(qPrintable("no Debian root could be made (is Debian's archive reachable?): " + QString::fromUtf8(out.right(400))));
            }
            // QFile::rename does not overwrite. When it fails because another run has put the same
            // root in place first, that one is just as good.
            QVERIFY(QFile::rename(part, tarball) || QFile::exists(tarball));
            // Roots made for an older package list are not used again.
            for (const QString& old : QDir(cache).entryList({"booted-*.tar"}))
                if (cache + "/" + old != tarball) QFile::remove(cache + "/" + old);
        }
        root_ = d + "/root";
        QVERIFY(QDir().mkpath(root_));
        QVERIFY(runCommand("tar", {"-C", root_, "-xf", tarball}, nullptr, 300000) == 0);
        for (const QString& f : {newDeb_, oldDeb_, QStringLiteral(TOVAR_TUNNELD_CALL)})
            QVERIFY(QFile::copy(f, root_ + "/root/" + QFileInfo(f).fileName()));
        // Mode 711 lets other users pass through /root without listing it, which desk and outsider
        // need to run the script there.
        QFile::setPermissions(root_ + "/root", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        QFile::setPermissions(root_ + "/root/tunneld-call.py", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

        // The servers' side of the veth.
        ns_ = std::make_unique<NetnsPair>("mvb", 249);
        QVERIFY(ns_->ok());
        // The window's ping runs as the member: ICMP sockets for every group (the container's /proc/sys is read-only).
        QCOMPARE(runCommand("ip", {"netns", "exec", ns_->client, "sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"}), 0);
        ovpn_ = std::make_unique<OpenVpnTestServer>(*ns_, d, "dora", "dora-pw-1618", 250, "push \"dhcp-option DNS 10.250.0.1\"\n");
        QVERIFY(ovpn_->running());
        // The resolver's address belongs to the VPN side and need not be configured yet when it
        // starts; this setting lets it bind all the same.
        QCOMPARE(runCommand("ip", {"netns", "exec", ns_->server, "sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_nonlocal_bind"}), 0);
        resolver_ = std::make_unique<Spawned>(ns_->inServer({dnsStandin(), "serve", "10.250.0.1", kRightAddress, d + "/queries.log"}));
        ike_ = std::make_unique<Ikev2TestResponder>(*ns_, d, "ike-psk-2236", "erin", "erin-pw-1414", 252);
        QVERIFY2(ike_->ok, qPrintable(ike_->error));

        // The backend the package's app signs in to, on its own ports: the client namespace is the container's.
        writeFile(d + "/client.ovpn", ovpn_->clientProfile);
        // The granted user names, passwords and key repeat those given to the two servers above,
        // so a change in one place needs the same change in the other. It comes after them because
        // it uses the client profile and the responder's address.
        service_ = startAppDemoService(*ns_, {"--grant", "openvpn.profile=@" + d + "/client.ovpn", "--grant", "openvpn.username=dora",
                                              "--grant", "openvpn.password=dora-pw-1618",
                                              "--grant", "ikev2.server_address=" + ike_->pskEapAddress,
                                              "--grant", "ikev2.preshared_key=ike-psk-2236", "--grant", "ikev2.xauth_username=erin",
                                              "--grant", "ikev2.xauth_password=erin-pw-1414"},
                                       &out);
        QVERIFY2(service_, out.constData());

        if (const QString no = boot(); !no.isEmpty()) QSKIP(qPrintable(no));
        // desk is created first and so gets uid 1000, the first number Debian gives to normal
        // users. The replies and journal lines checked below contain that number.
        QCOMPARE(inside({"sh", "-c", "useradd -m desk && useradd -m outsider"}), 0);
        qInfo("root, servers and boot: %lld s", took.elapsed() / 1000);
    }

    // This also runs when initTestCase stopped early, so the container may be missing or not yet
    // found. It is shut down first, then the servers go, and the namespaces they ran in come last.
    void cleanupTestCase() {
        if (container_) {
            if (!leader_.isEmpty()) inside({"systemctl", "poweroff"});
            container_->stop();
        }
        container_.reset();
        service_.reset();
        ike_.reset();
        resolver_.reset();
        ovpn_.reset();
        ns_.reset();
    }

    // The previous build with a saved tunnel and the block on, then this build over it: the tunnel and the
    // block stay, and nothing leaves the machine while the daemon is replaced.
    void anUpgradeKeepsTunnelsAndTheBlock() {
        QVERIFY(install(oldDeb_));
        const QString id = saveWide("desk");
        QVERIFY(!id.isEmpty());
        // The extra brackets keep the commas inside the braces from being read as further
        // arguments of the macro.
        QVERIFY((call("desk", "traffic.block", Json{{"enabled", true}}).value("result", Json()) == Json{{"enabled", true}}));
        const QString before = daemonPid();
        // Every packet from the client counted where it would arrive.
        const QString table = QStringLiteral("mvbprobe%1").arg(::getpid());
        // The rule has no verdict, so it counts packets and lets them pass. It is added after the
        // block is on, which means a single counted packet has got past the block.
        QCOMPARE(runCommand("ip", {"netns", "exec", ns_->server, "nft", "add table inet " + table + " ; add chain inet " + table +
                                                                          " in { type filter hook input priority 0 ; } ; add rule inet " +
                                                                          table + " in ip saddr " + ns_->clientAddress + " counter"}),
                 0);
        // Started directly instead of through inside(), since it has to run in the background for
        // the whole upgrade. A try follows the last after a tenth of a second, or after about a
        // second when no answer comes, so a gap in the block has traffic to let through.
        Spawned pinger({"nsenter", "-t", leader_, "-a", "--", "sh", "-c",
                        "while :; do ping -c 1 -W 1 " + ns_->serverAddress + " >/dev/null 2>&1; sleep 0.1; done"});
        QVERIFY(install(newDeb_));
        pinger.stop();
        QByteArray counted;
        // The counter is read and its table deleted before the first check, because a failed check
        // returns at once and would leave the table behind.
        runCommand("ip", {"netns", "exec", ns_->server, "nft", "list", "table", "inet", table}, &counted);
        runCommand("ip", {"netns", "exec", ns_->server, "nft", "delete", "table", "inet", table});
        // The new pid proves that the old daemon was really replaced; otherwise a count of zero
        // would say nothing about the moment of change.
        QVERIFY2(daemonPid() != before, "the upgrade restarts the daemon");
        QVERIFY2(counted.contains("counter packets 0 "), counted.constData());
        // And the block still holds once the new daemon is up.
        QVERIFY(inside({"ping", "-c", "1", "-W", "1", ns_->serverAddress}) != 0);
        QVERIFY(insideOutput({"nft", "list", "tables"}).contains("table inet miranto_guard_"));
        const Json listed = call("desk", "configs.list", Json{{"kind", "tunnel"}}).value("result", Json::array());
        QVERIFY2(listed.size() == 1 && listed[0].value("id", "") == toStd(id), dumpJson(listed).c_str());
        // Lifted again, or the following tests would find the network closed.
        QVERIFY((call("desk", "traffic.block", Json{{"enabled", false}}).value("result", Json()) == Json{{"enabled", false}}));
    }

    // Stopped, the daemon is started again by a member's first request, inside the unit's sandbox.
    void theSocketStartsTheSandboxedDaemon() {
        // Stops the service alone. The socket unit keeps listening, and the next request is what
        // starts the daemon again.
        QCOMPARE(inside({"systemctl", "stop", "miranto-tunneld.service"}), 0);
        QCOMPARE(firstLine(insideOutput({"systemctl", "is-active", "miranto-tunneld.service"})), "inactive");
        QVERIFY((call("desk", "hello").value("result", Json()) == Json{{"uid", 1000}}));
        QCOMPARE(firstLine(insideOutput({"systemctl", "is-active", "miranto-tunneld.service"})), "active");
        const QString pid = daemonPid();
        const QString status = QString::fromLatin1(insideOutput({"cat", "/proc/" + pid + "/status"}));
        // Takes the first word after a field's name in /proc/<pid>/status. The capability fields
        // are hexadecimal without a prefix, which is why they are parsed with base 16:
        // 0000000000003000 is 0x3000.
        const auto field = [&](const char* name) {
            return QRegularExpression(QStringLiteral("\\n%1:\\s+(\\S+)").arg(name)).match(status).captured(1);
        };
        QCOMPARE(field("CapBnd").toULongLong(nullptr, 16), unitCapabilityMask(unit_));
        // The effective set must equal the bounding set too, so the daemon really holds what the
        // unit grants and nothing beyond it.
        QCOMPARE(field("CapEff").toULongLong(nullptr, 16), unitCapabilityMask(unit_));
        QCOMPARE(field("NoNewPrivs"), "1");
        // Mode 2 means that a seccomp filter is active, 0 would mean none.
        QCOMPARE(field("Seccomp"), "2");
        // Differing links mean that the daemon has a mount namespace of its own. Without one, the
        // write checks below would just test the container's file system.
        const QString own = firstLine(insideOutput({"readlink", "/proc/" + pid + "/ns/mnt"}));
        QVERIFY2(!own.isEmpty() && own != firstLine(insideOutput({"readlink", "/proc/1/ns/mnt"})), qPrintable(own));
        // What stays writable in its namespace is what the per-app routing and the resolver file need.
        const auto writable = [&](const QString& path) {
            // Enters the daemon's mount namespace alone, as root. File modes do not stop root, so
            // the result depends on whether the mount is read-only.
            return inside({"nsenter", "-t", pid, "-m", "--", "test", "-w", path}) == 0;
        };
        QVERIFY(writable("/proc/sys/net/ipv4/conf/all/src_valid_mark"));
        // (where the system's own cgroup tree is writable: a host on the old hierarchy gives its containers none)
        if (inside({"test", "-w", "/sys/fs/cgroup"}) == 0) QVERIFY(writable("/sys/fs/cgroup"));
        QVERIFY(!writable("/proc/sys/kernel/hostname"));
        QVERIFY(!writable("/usr/lib"));
        QVERIFY(inside({"nsenter", "-t", pid, "-m", "--", "test", "-c", "/dev/net/tun"}) == 0);
        // A disk's device must not show up in the daemon's /dev. Where the container has no such
        // disk either, the second half lets the check pass.
        QVERIFY(inside({"nsenter", "-t", pid, "-m", "--", "test", "-e", "/dev/vda"}) != 0 ||
                inside({"test", "-e", "/dev/vda"}) != 0);
        QVERIFY(journal().contains("listening on the socket of the service manager"));
    }

    // WIDE by a member: its DNS through systemd-resolved on the tunnel's link for every name, gone after.
    void wideUsesResolved() {
        // Whatever the upgrade left, the member lifts the block first.
        QVERIFY((call("desk", "traffic.block", Json{{"enabled", false}}).value("result", Json()) == Json{{"enabled", false}}));
        // Takes the tunnel that the upgrade test saved. Saving it again under its id hands over
        // the password, which a restarted daemon no longer has.
        const QString saved = fromStd(call("desk", "configs.list", Json{{"kind", "tunnel"}})["result"][0].value("id", ""));
        const QString id = saveWide("desk", saved);
        QCOMPARE(id, saved);
        QVERIFY2(call("desk", "connection.start", Json{{"id", toStd(id)}}).contains("result"), "start");
        QTRY_VERIFY2_WITH_TIMEOUT(statusOf("desk", id) == 3, journal().right(1500).constData(), 30000);
        const QByteArray links = insideOutput({"resolvectl", "dns"});
        const QString tun = QRegularExpression("Link \\d+ \\((tun\\d+)\\): 10\\.250\\.0\\.1").match(QString::fromUtf8(links)).captured(1);
        QVERIFY2(!tun.isEmpty(), links.constData());
        // "~." is a routing domain that matches every name, so resolved sends all lookups to this
        // link and not just those of one zone.
        QVERIFY2(insideOutput({"resolvectl", "domain", tun}).contains("~."), insideOutput({"resolvectl", "domain", tun}).constData());
        // getent goes through the system's name service like an ordinary program. Its first line
        // starts with the address, followed by the socket type and the name.
        QCOMPARE(firstLine(insideOutput({"getent", "ahostsv4", kName})).section(' ', 0, 0), QString(kRightAddress));
        call("desk", "connection.stop", Json{{"id", toStd(id)}});
        QTRY_COMPARE_WITH_TIMEOUT(statusOf("desk", id), 1, 20000);
        // The resolver entry may vanish slightly later than the status changes, so this waits
        // instead of looking once.
        QTRY_VERIFY_WITH_TIMEOUT(!insideOutput({"resolvectl", "dns"}).contains("10.250.0.1"), 10000);
        // The line about the block being switched on comes from the upgrade test, since the
        // journal holds the unit's earlier messages as well.
        const QByteArray log = journal();
        for (const char* line : {"starting WIDE to \"서울 WIDE\" for uid 1000", ": connected on tun",
                                 "DNS: 10.250.0.1 through resolved on tun", ": disconnected", "DNS: the system's resolvers are back (resolved)",
                                 "traffic block on by uid 1000", "traffic block off by uid 1000"})
            QVERIFY2(log.contains(line), qPrintable(QString(line) + "\n" + QString::fromUtf8(log.right(1500))));
        QVERIFY2(!log.contains("dora-pw"), log.constData());
    }

    // The app itself, run by a member: signs in, connects with a double-click, carries a ping, disconnects.
    void aMemberConnectsFromTheWindow_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("serverId");
        QTest::newRow("WIDE") << "wide" << "wide-kr-01";
        QTest::newRow("IKEv2") << "ikev2" << "ike-kr-01";
    }
    void aMemberConnectsFromTheWindow() {
        QFETCH(QString, tab);
        QFETCH(QString, serverId);
        QByteArray out;
        // The ping goes to an address behind the chosen VPN, so it can only succeed through the
        // tunnel that the window has just opened.
        const int rc = runWindow("desk", tab, serverId, tab == "wide" ? ovpn_->tunnelServerAddress : ike_->tunnelTarget, &out);
        QVERIFY2(rc == 0, out.right(3000).constData());
        // The leading newlines tie the driver's words to the start of a line, so the same words in
        // the middle of another message do not count.
        QVERIFY2(out.contains("\nconnected 연결 성공") && out.contains("\nping 0\n") && out.contains("\ndisconnected "), out.constData());
        const QByteArray log = journal();
        QVERIFY2(log.contains(tab == "wide" ? "starting WIDE to" : "starting IKEv2 to"), log.right(1500).constData());
    }

    // Outside the group the app says what to do on this system, not on another.
    void anOutsiderIsToldWhatToDo() {
        QByteArray out;
        QVERIFY(runWindow("outsider", "wide", "wide-kr-01", ovpn_->tunnelServerAddress, &out) != 0);
        const QString said = QString::fromUtf8(out);
        QVERIFY2(said.contains("\nFAIL "), qPrintable(said));
        // These are the Korean names of System Settings and Login Items, places on macOS that
        // would send a Debian user astray.
        QVERIFY2(!said.contains("시스템 설정") && !said.contains("로그인 항목"), qPrintable(said));
    }

    // IKEv2 while Debian's own charon, started by strongswan-starter, holds UDP 500 and 4500.
    void ikev2BesideStrongswanStarter() {
        QVERIFY2(firstLine(insideOutput({"systemctl", "is-active", "strongswan-starter"})) == "active",
                 insideOutput({"systemctl", "status", "--no-pager", "strongswan-starter"}).constData());
        // The unit counts as active before charon has bound its sockets, so the listener on port
        // 500 is waited for. Starting earlier would not test the two side by side.
        QTRY_VERIFY_WITH_TIMEOUT(insideOutput({"ss", "-Hunlp", "sport", "=", ":500"}).contains("charon"), 20000);
        const Json added = call("desk", "keychain.add", Json{{"service", "ikev2"}, {"account", "psk"}, {"secret", "ike-psk-2236"}});
        QVERIFY2(added.contains("result"), dumpJson(added).c_str());
        // The key is stored first and the configuration then carries a reference to it, so the
        // secret itself does not appear in the saved settings.
        const std::string ref = call("desk", "keychain.copy_ref", Json{{"service", "ikev2"}, {"account", "psk"}})["result"].value("ref", "");
        QVERIFY(!ref.empty());
        const Json cfg = {{"kind", "personal"}, {"enabled", true},
                          {"protocol", {{"server_address", toStd(ike_->pskOnlyAddress)}, {"shared_secret_ref", ref}}}};
        const QString id = fromStd(call("desk", "configs.save", Json{{"config", cfg}})["result"].value("id", ""));
        QVERIFY(!id.isEmpty());
        QVERIFY(call("desk", "connection.start", Json{{"id", toStd(id)}}).contains("result"));
        QTRY_COMPARE_WITH_TIMEOUT(statusOf("desk", id), 3, 30000);
        QCOMPARE(inside({"ping", "-c", "1", "-W", "2", ike_->tunnelTarget}), 0);
        call("desk", "connection.stop", Json{{"id", toStd(id)}});
        QTRY_COMPARE_WITH_TIMEOUT(statusOf("desk", id), 1, 20000);
        // Checked again after the disconnect: the system's charon must keep its port through the
        // whole life of the other connection.
        QVERIFY(insideOutput({"ss", "-Hunlp", "sport", "=", ":500"}).contains("charon"));
        const QByteArray log = journal();
        QVERIFY2(log.contains(QStringLiteral("starting IKEv2 to \"%1\" for uid 1000").arg(ike_->pskOnlyAddress).toUtf8()), log.constData());
        QVERIFY2(!log.contains("ike-psk-2236"), log.constData());
    }

    // Outside the group the socket itself refuses.
    void anOutsiderIsTurnedAway() {
        QByteArray out;
        QVERIFY(inside({"runuser", "-u", "outsider", "--", "python3", "/root/tunneld-call.py", "hello"}, &out) != 0);
        // PermissionError is Python's name for a denied access, so this tells a refusal from a
        // missing socket or a daemon that does not answer.
        QVERIFY2(out.contains("PermissionError"), out.constData());
    }

    // Has to stay the last slot, as it removes the package that the others use. Purge also deletes
    // configuration, which a plain removal keeps.
    void purgeLeavesNothing() {
        QByteArray out;
        QCOMPARE(inside({"env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "purge", "-y", "-q", "miranto"}, &out, 180000), 0);
        QVERIFY(inside({"getent", "group", "miranto"}) != 0);
        QByteArray left;
        // Matches the name anywhere in the path, so a file inside a leftover directory is reported
        // too. The system folders are searched, the users' homes are not.
        inside({"sh", "-c", "find /usr /etc /var/lib /var/cache /lib /run -path '*miranto*' 2>/dev/null; true"}, &left);
        QVERIFY2(left.trimmed().isEmpty(), left.constData());
    }
};

TOVAR_TEST(BootedSystemTest)
#include "booted_system_test.moc"
