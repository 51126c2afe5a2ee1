/*
 * Checks access to the tunnel daemon at two levels. One test runs a real socket server in this
 * process and connects to it from forked children that have switched to another user. The other
 * calls the service directly with different uids and follows one tunnel through start, refused
 * takeover and stop. Both need root.
 */
#include "daemon_fixture.h"
#include "support/test_registry.h"

#include <QFileInfo>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tovar;
using namespace tovar::tunneld;
using ipc::Json;

namespace {
constexpr gid_t kGroup = 65534;  // nogroup
constexpr uid_t kMember = 65534;

// A request from another user, answered by the daemon of this process.
std::string askAs(uid_t uid, gid_t gid, const QString& sock, const Json& request) {
    const QByteArray path = QFile::encodeName(sock);
    const QByteArray frame = ipc::encodeFrame(request);
    int pipeFd[2];
    if (::pipe(pipeFd) != 0) return "pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(5);
        ::close(pipeFd[0]);
        // The order matters: after setuid the child may no longer change its groups. Clearing the
        // supplementary groups keeps root's memberships from opening the folder. On failure
        // nothing is written, so the caller gets an empty string.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.constData(), sizeof a.sun_path - 1);
        std::string out;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            out = std::string("connect: ") + std::strerror(errno);
        } else {
            [[maybe_unused]] auto w = ::write(fd, frame.constData(), size_t(frame.size()));
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // Drops the four bytes ahead of the JSON: a 64-byte read yields 60 characters.
            if (n > 4) out.assign(buf + 4, size_t(n - 4));
        }
        [[maybe_unused]] auto w = ::write(pipeFd[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(pipeFd[1]);
    int status = -1;
    // The server answers from this process's event loop, so a blocking waitpid would starve the
    // child of its reply. 600 rounds of 10 ms give about 6 seconds, just beyond the child's
    // 5-second alarm.
    for (int i = 0; i < 600 && ::waitpid(child, &status, WNOHANG) == 0; ++i) QTest::qWait(10);
    char buf[4096];
    const ssize_t n = ::read(pipeFd[0], buf, sizeof buf);
    ::close(pipeFd[0]);
    return std::string(buf, n > 0 ? size_t(n) : 0);
}

void writeScript(const QString& path, const char* text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}
}  // namespace

// Who reaches the socket as installed, and who may steer a running tunnel.
class AccessTest : public test::TestCase {
    Q_OBJECT
private slots:
    // Hides the base slot, so the base version is called explicitly to keep warnings fatal.
    void init() {
        test::TestCase::init();
        if (::geteuid() != 0) QSKIP("needs root to act as other users");
    }

    void groupMembersReachTheSocket() {
        // QTemporaryDir creates its directory for the owner only. Without the wider mode set next,
        // neither child could pass through it, and the outsider's failure would say nothing about
        // the socket folder.
        QTemporaryDir dir;
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        const QString sock = dir.path() + "/run/miranto/tunneld.sock";
        QVERIFY(IpcServer::prepareSocketFolder(sock, kGroup));
        const QFileInfo folder(dir.path() + "/run/miranto");
        QCOMPARE(folder.groupId(), kGroup);
        QCOMPARE(folder.ownerId(), 0u);
        // Three bits are compared: group execute must be set, read and execute for others clear.
        // Mode 0710 passes, 0755 fails.
        QCOMPARE(QFileInfo(folder.absoluteFilePath()).permissions() & (QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
                 QFile::ExeGroup);
        TunnelService service(ServiceSettings{dir.path() + "/state", {}, {}, {}});
        // The server keeps using the service through this pointer, so the service is declared
        // first and destroyed last.
        IpcServer server(&service, kGroup);
        QVERIFY(server.listen(sock));
        // The request carries no uid, so the one in the reply cannot come from the caller's JSON.
        const std::string reply = askAs(kMember, kGroup, sock, Json{{"id", 1}, {"method", "hello"}});
        QVERIFY2(reply.find("\"uid\":65534") != std::string::npos, reply.c_str());
        // someone outside the group cannot even reach the socket
        const std::string outsider = askAs(4242, 4242, sock, Json{{"id", 1}, {"method", "hello"}});
        QVERIFY2(outsider.find("connect:") == 0, outsider.c_str());
        // a folder left 0700 by an earlier run is opened to the group; other folders are left alone
        ::chmod(QFile::encodeName(folder.absoluteFilePath()).constData(), 0700);
        ::chown(QFile::encodeName(folder.absoluteFilePath()).constData(), 0, 0);
        QVERIFY(IpcServer::prepareSocketFolder(sock, kGroup));
        // A new QFileInfo is needed because the earlier one caches what it read.
        QCOMPARE(QFileInfo(folder.absoluteFilePath()).groupId(), kGroup);
        const QFileInfo before(dir.path());
        QVERIFY(IpcServer::prepareSocketFolder(dir.path() + "/x.sock", kGroup));
        const QFileInfo after(dir.path());
        QCOMPARE(after.groupId(), before.groupId());
        QCOMPARE(after.permissions(), before.permissions());
    }

    // One tunnel at a time, and only its starter (or root) may replace it.
    void anotherUserCannotReplaceARunningTunnel() {
        QTemporaryDir dir;
        const QString fake = dir.path() + "/openvpn";
        // With exec, sleep takes over the shell's process id, so a signal to the started process
        // reaches it directly.
        writeScript(fake, "#!/bin/sh\nexec sleep 30\n");
        TunnelService service(ServiceSettings{dir.path() + "/state", {}, fake, {}});
        // The callback writes to a local, so this suits only methods that answer before handle
        // returns.
        auto call = [&](uint uid, const char* method, const Json& params) {
            Json out;
            service.handle(uid, method, params, [&](Json r, std::optional<EngineError> e) { out = e ? Json{{"error", e->toJson()}} : Json{{"result", r}}; });
            return out;
        };
        const Json cfg = test::wideConfig("client\nremote 192.0.2.1\nauth-user-pass\n");
        const std::string a = call(1001, "configs.save", {{"config", cfg}})["result"]["id"];
        const std::string b = call(1002, "configs.save", {{"config", cfg}})["result"]["id"];
        QVERIFY(call(1001, "connection.start", {{"id", a}}).contains("result"));
        QCOMPARE(call(1001, "connection.status", {{"id", a}})["result"]["status"], 2);
        const Json refused = call(1002, "connection.start", {{"id", b}});
        // Matching the text for "another user" tells this refusal from other errors.
        QVERIFY2(QString::fromStdString(refused["error"]["message"]).contains(QStringLiteral("다른 사용자")), refused.dump().c_str());
        QCOMPARE(call(1001, "connection.status", {{"id", a}})["result"]["status"], 2);
        // another member cannot stop it either, even knowing its id
        call(1002, "connection.stop", {{"id", a}});
        QCOMPARE(call(1001, "connection.status", {{"id", a}})["result"]["status"], 2);
        call(1001, "connection.stop", {{"id", a}});
        // Polls with the event loop running, since the process may take a moment to end. The
        // second user's start depends on having reached 1.
        QTRY_COMPARE(call(1001, "connection.status", {{"id", a}})["result"]["status"], 1);
        QVERIFY(call(1002, "connection.start", {{"id", b}}).contains("result"));
        call(1002, "connection.stop", {{"id", b}});
        QTRY_COMPARE(call(1002, "connection.status", {{"id", b}})["result"]["status"], 1);
    }
};

// The .moc include below is required because a Q_OBJECT class is defined in this source file.
TOVAR_TEST(AccessTest)
#include "access_test.moc"
