/*
 * Covers the daemon's parts one by one (OpenVPN profile check, management and vici wire formats,
 * sing-box version and tun name, the access rule), then runs a real IpcServer over a TunnelService
 * on a Unix socket in a temporary directory. In those last two tests the server lives in the
 * test's own event loop, so whoever waits for a reply must keep that loop turning; a blocking wait
 * would stall both sides. They need root and skip without it.
 */
#include "common/ipc_frame.h"
#include "support/test_registry.h"
#include "tunneld/engines/openvpn_profile.h"
#include "tunneld/engines/singbox_engine.h"
#include "tunneld/engines/vici_message.h"
#include "tunneld/ipc_server.h"
#include "tunneld/tunnel_service.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <QProcess>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tovar;
using namespace tovar::tunneld;
using ipc::Json;

namespace {
// One request over the socket, answered in the event loop.
Json ask(const QString& path, const Json& request) {
    // Opens a connection of its own for each request. A failed connection or no reply gives a null
    // value, on which the callers' comparisons fail.
    QLocalSocket s;
    s.connectToServer(path);
    if (!s.waitForConnected(2000)) return Json();
    s.write(ipc::encodeFrame(request));
    ipc::FrameReader r;
    // qWait() runs the event loop in which the server accepts and answers. The reader keeps
    // partial frames between rounds, so a reply may arrive in pieces; after 100 rounds of 10 ms,
    // about a second, it gives up.
    for (int i = 0; i < 100; ++i) {
        QTest::qWait(10);
        r.feed(s.readAll());
        if (auto m = r.next()) return *m;
    }
    return Json();
}
}  // namespace

class TunneldTest : public test::TestCase {
    Q_OBJECT
private slots:
    void openVpnProfiles_data() {
        QTest::addColumn<QString>("profile");
        // The name of the directive expected to be refused; empty when the profile passes.
        QTest::addColumn<QString>("refused");
        QTest::newRow("plain client") << "client\nremote 10.0.0.1 1194\nauth-user-pass\nscript-security 1\n" << "";
        QTest::newRow("up hook") << "client\nup /nonexistent/x.sh\n" << "up";
        // Leading spaces and dashes are not part of the reported name.
        QTest::newRow("dashed") << "client\n  --route-up /bin/sh\n" << "route-up";
        QTest::newRow("capitals are another name") << "client\n  --Route-Up /bin/sh\n" << "Route-Up";
        QTest::newRow("plugin") << "plugin /lib/evil.so\n" << "plugin";
        // The argument decides: level 1 passes in the first row, level 2 does not.
        QTest::newRow("script security 2") << "script-security 2\n" << "script-security";
        QTest::newRow("management") << "management 0.0.0.0 7505\n" << "management";
        QTest::newRow("management-client-user") << "management-client-user root\n" << "management-client-user";
        QTest::newRow("log file") << "log-append /etc/passwd\n" << "log-append";
        QTest::newRow("config include") << "config /etc/other.conf\n" << "config";
        QTest::newRow("iproute runs a program") << "iproute /nonexistent/ip\n" << "iproute";
        // Lines in a connection block are read as directives, while those in a ca block, in the
        // next row, are skipped as data.
        QTest::newRow("inside connection block") << "<connection>\nremote a\ndown /x\n</connection>\n" << "down";
        QTest::newRow("key material is not parsed") << "<ca>\nup not a directive\n</ca>\nclient\n" << "";
        QTest::newRow("comments") << "# up /x\n; down /y\n" << "";
    }
    void openVpnProfiles() {
        QFETCH(QString, profile);
        QFETCH(QString, refused);
        QCOMPARE(refusedOpenVpnDirective(profile).value_or(QString()), refused);
    }

    void managementQuoting() {
        // The whole is put in quotes, and each inner quote and backslash gets a backslash before
        // it, so \c becomes \\c.
        QCOMPARE(managementQuote(QStringLiteral("a \"b\" \\c")), QStringLiteral("\"a \\\"b\\\" \\\\c\""));
        // The first two fields after the prefix are the time and the state name; a line with
        // another prefix gives nothing.
        auto st = parseStateLine(QStringLiteral(">STATE:1797590953,CONNECTED,SUCCESS,10.201.0.2,10.200.0.1,1194,,"));
        QVERIFY(st);
        QCOMPARE(st->time, qint64(1797590953));
        QCOMPARE(st->name, QStringLiteral("CONNECTED"));
        QVERIFY(!parseStateLine(QStringLiteral(">HOLD:Waiting")));
    }

    void viciRoundTrip() {
        // vici carries values as text, so the timeout is "1000" and not a number; a number would
        // not come back equal.
        const Json msg = {{"conn", {{"version", "2"}, {"remote_addrs", Json::array({"10.0.0.1"})},
                                    {"local-1", {{"auth", "psk"}}}}},
                          {"timeout", "1000"}};
        QByteArray buf = vici::encodePacket(vici::CmdRequest, "load-conn", msg);
        buf += vici::encodePacket(vici::Event, "ike-updown", Json{{"up", "yes"}});
        buf.chop(1);  // the second packet is incomplete
        // Starts true, so the check below shows that takePacket() clears it on success.
        bool bad = true;
        auto p = vici::takePacket(buf, &bad);
        QVERIFY(p && !bad);
        QCOMPARE(p->name, QStringLiteral("load-conn"));
        QCOMPARE(p->message, msg);
        // The first packet has been taken out of the buffer, and the cut second one gives nothing.
        // With bad false that means "wait for more", not "broken".
        QVERIFY(!vici::takePacket(buf, &bad));
        QVERIFY(!bad);
        // The length is given because the bytes contain zeros, at which a C string would end. The
        // header says 3 and three bytes follow, so the packet is whole and must be refused for its
        // contents.
        QByteArray junk("\x00\x00\x00\x03\x01\x09x", 7);
        QVERIFY(!vici::takePacket(junk, &bad));
        QVERIFY(bad);
    }

    void singBoxVersions_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("usable");
        // Relative to the pin, so moving it keeps the table true.
        const QStringList pin = SingBoxEngine::minimumVersion().split('.');
        const int major = pin.value(0).toInt(), minor = pin.value(1).toInt();
        auto v = [](int a, int b, const char* rest) { return QStringLiteral("sing-box version %1.%2%3").arg(a).arg(b).arg(rest); };
        // The patch number and the lines after the version do not matter.
        QTest::newRow("pinned") << v(major, minor, ".1\n\nEnvironment: go1.26.8") << true;
        QTest::newRow("pinned beta") << v(major, minor, ".0-beta.1") << true;
        QTest::newRow("next minor") << v(major, minor + 1, ".0") << true;
        // Minor 0 under a higher major is newer, so the major has to be compared first.
        QTest::newRow("next major") << v(major + 1, 0, ".0") << true;
        // A high patch number does not make up for an older minor. The row needs a pin whose minor
        // is at least 1.
        QTest::newRow("older minor") << v(major, minor - 1, ".21") << false;
        QTest::newRow("v prefix") << v(major, minor, ".1").replace("version ", "version v") << true;
        // section() drops the first two words, so this line differs from a usable one in the
        // program's name alone.
        QTest::newRow("another program") << "other version " + v(major, minor, ".1").section(' ', 2) << false;
        QTest::newRow("garbage") << "hello" << false;
    }
    void singBoxVersions() {
        QFETCH(QString, output);
        QFETCH(bool, usable);
        QCOMPARE(SingBoxEngine::versionUsable(output), usable);
    }

    void tunNameIsAddedWhenMissing() {
        // The tun inbound stands second, so it has to be found by its type and not by its place.
        Json doc = {{"inbounds", Json::array({{{"type", "mixed"}}, {{"type", "tun"}, {"address", Json::array({"172.19.0.1/30"})}}})}};
        // The document is changed in place and the name returned; without a tun inbound the name
        // is empty.
        QCOMPARE(SingBoxEngine::ensureTunName(doc), QStringLiteral("miranto-tun"));
        QCOMPARE(doc["inbounds"][1]["interface_name"], "miranto-tun");
        Json none = {{"inbounds", Json::array()}};
        QCOMPARE(SingBoxEngine::ensureTunName(none), QString());
    }

    void onlyRootOrTheGroupIsServed() {
        // Without a group only root gets in. With one, a peer whose gid matches it is let in too,
        // whatever its uid.
        QVERIFY(IpcServer::authorised(0, 0, std::nullopt));
        QVERIFY(!IpcServer::authorised(65534, 65534, std::nullopt));
        QVERIFY(IpcServer::authorised(65534, 4242, gid_t(4242)));
        QVERIFY(!IpcServer::authorised(65534, 65534, gid_t(4242)));
    }

    void secretsStayInside() {
        if (::geteuid() != 0) QSKIP("the daemon's socket tests run as root");
        QTemporaryDir dir;
        // The order of declaration matters: the server goes first at the end of the test, then the
        // service it points to, then the directory both use.
        TunnelService service(ServiceSettings{dir.path() + "/state", {}, {}, {}});
        IpcServer server(&service, std::nullopt);
        const QString sock = dir.path() + "/d.sock";
        QVERIFY(server.listen(sock));
        QCOMPARE(QFileInfo(sock).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), QFile::Permissions());

        Json r = ask(sock, Json{{"id", 1}, {"method", "keychain.add"}, {"params", {{"service", "s"}, {"account", "psk-a"}, {"secret", "top-secret"}}}});
        QCOMPARE(r["result"]["status"], 0);
        r = ask(sock, Json{{"id", 2}, {"method", "keychain.copy_ref"}, {"params", {{"service", "s"}, {"account", "psk-a"}}}});
        QCOMPARE(r["result"]["status"], 0);
        QVERIFY(r["result"]["ref"].is_string());
        // The whole reply is searched, not one field, so the secret may not turn up anywhere in
        // it.
        QVERIFY(r.dump().find("top-secret") == std::string::npos);
        // Service and account together are the key: a second add of the same pair fails even
        // though the secret differs.
        r = ask(sock, Json{{"id", 3}, {"method", "keychain.add"}, {"params", {{"service", "s"}, {"account", "psk-a"}, {"secret", "x"}}}});
        QCOMPARE(r["result"]["status"], -25299);

        const Json cfg = {{"kind", "tunnel"}, {"enabled", true},
                          {"protocol", {{"provider_bundle_identifier", "b"}, {"provider_configuration",
                                         {{"protocol", "openvpn"}, {"config", "client\nremote 192.0.2.1\nauth-user-pass\n"}, {"ovpn_username", "u"}, {"ovpn_password", "pw-123"}}}}}};
        r = ask(sock, Json{{"id", 4}, {"method", "configs.save"}, {"params", {{"config", cfg}}}});
        // Names the profile's file further down. A reply without a string id throws here.
        const std::string id = r["result"]["id"];
        r = ask(sock, Json{{"id", 5}, {"method", "configs.list"}, {"params", {{"kind", "tunnel"}}}});
        QCOMPARE(r["result"].size(), size_t(1));
        QVERIFY(r.dump().find("pw-123") == std::string::npos);
        QByteArray grep;
        QProcess g;
        // Searches the whole state tree, secrets.json included, so the password may not lie in any
        // file as plain text.
        g.start("grep", {"-rl", "pw-123", dir.path() + "/state"});
        g.waitForFinished();
        QVERIFY(g.readAll().trimmed().isEmpty());
        QFile profile(dir.path() + "/state/profiles/" + QString::fromStdString(id) + ".json");
        QCOMPARE(profile.permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
        QFile secrets(dir.path() + "/state/secrets.json");
        QCOMPARE(secrets.permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

        // an unsafe profile is refused at save, with a text for the user that names the directive
        Json unsafe = cfg;
        // Only the profile text differs from the configuration saved above, so the refusal comes
        // from its directive.
        unsafe["protocol"]["provider_configuration"]["config"] = "client\nup /bin/sh\n";
        r = ask(sock, Json{{"id", 6}, {"method", "configs.save"}, {"params", {{"config", unsafe}}}});
        QCOMPARE(r["error"]["domain"], ipc::kDaemonErrorDomain);
        QVERIFY(QString::fromStdString(r["error"]["message"]).contains("'up'"));
        // No save returned this id, so starting it must fail with the error of an unknown
        // configuration.
        r = ask(sock, Json{{"id", 7}, {"method", "connection.start"}, {"params", {{"id", "00000000-0000-0000-0000-000000000000"}}}});
        QCOMPARE(r["error"]["domain"], "NEVPNErrorDomain");
        QCOMPARE(r["error"]["code"], 1);
    }

    void otherUsersAreRefused() {
        if (::geteuid() != 0) QSKIP("needs root to act as another user");
        QTemporaryDir dir;
        TunnelService service(ServiceSettings{dir.path() + "/state", {}, {}, {}});
        IpcServer server(&service, std::nullopt);
        const QString sock = dir.path() + "/d.sock";
        QVERIFY(server.listen(sock));
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        ::chmod(QFile::encodeName(sock).constData(), 0666);  // reachable, so that only the peer check stands
        // Path and frame are encoded before the fork, which leaves the child little more than
        // system calls.
        const QByteArray path = QFile::encodeName(sock);
        const QByteArray frame = ipc::encodeFrame(Json{{"id", 1}, {"method", "keychain.copy_ref"}, {"params", Json::object()}});
        // The server judges the process at the other end, so another user needs a process of its
        // own; this one has to stay root.
        const pid_t child = ::fork();
        if (child == 0) {
            // The group goes first: once the uid is given up, the process may no longer change its
            // gid.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            // One byte less than the field, which was zeroed above, keeps the terminating zero.
            std::strncpy(a.sun_path, path.constData(), sizeof a.sun_path - 1);
            // Each step has its own exit code, 10 to 13, which tells where the child stopped.
            // _exit() skips the exit handlers and static destructors copied from the parent.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(11);
            if (::write(fd, frame.constData(), frame.size()) != frame.size()) ::_exit(12);
            char buf[4096];
            // Blocks until the parent's event loop has answered. A failed read gives an empty
            // reply and so code 13.
            const ssize_t n = ::read(fd, buf, sizeof buf);
            const std::string reply(buf, n > 0 ? size_t(n) : 0);
            ::_exit(reply.find("\"code\":403") != std::string::npos ? 0 : 13);
        }
        int status = -1;
        // Polls without blocking, since the child's reply comes from this process's event loop.
        // After 300 rounds of 10 ms, about 3 seconds, status is still -1, which does not count as
        // a normal exit, so the next check fails.
        for (int i = 0; i < 300 && ::waitpid(child, &status, WNOHANG) == 0; ++i) QTest::qWait(10);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
};

TOVAR_TEST(TunneldTest)
#include "tunneld_test.moc"
