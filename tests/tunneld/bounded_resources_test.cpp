/*
 * Puts the daemon's socket server under pressure and checks after each kind of strain that it
 * still serves: too many connections, silent or idle peers, oversized frames, unread replies, a
 * lack of descriptors and overfull stores. Tests build a DaemonRig, usually with tightened limits,
 * and talk to it through raw descriptors or Qt sockets. The server runs in the test's own process,
 * so waiting is done in short qWait steps that keep the event loop turning. For the same reason
 * descriptor limits and user changes made by a test affect the daemon too and have to be undone.
 */
#include "daemon_fixture.h"
#include "support/test_registry.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tovar;
using namespace tovar::tunneld;
using ipc::Json;
using test::DaemonRig;

namespace {
// Returns a descriptor the caller must close, or -1. On a Unix stream socket connect() succeeds
// once the connection is queued, before the server accepts it, so this does not need the event
// loop to run.
int rawConnect(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The address was zeroed and at most one byte less than its size is copied, so the path stays
    // terminated.
    std::strncpy(a.sun_path, p.constData(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A connection made as another user (the daemon knows it by SO_PEERCRED, taken at connect).
struct RawPeer {
    int fd = -1;
    ipc::FrameReader r;
    RawPeer(const QString& path, uid_t uid, gid_t gid) {
        const bool as = uid != 0;
        // The group changes first, while the process is still root; after seteuid() it would lack
        // the right to do so. The way back runs in the opposite order for the same reason. A
        // failure aborts the run, since later tests would otherwise act as the wrong user.
        if (as && (::setegid(gid) != 0 || ::seteuid(uid) != 0)) qFatal("cannot act as another user");
        fd = rawConnect(path);
        if (as && (::seteuid(0) != 0 || ::setegid(0) != 0)) qFatal("cannot become root again");
    }
    ~RawPeer() {
        if (fd >= 0) ::close(fd);
    }
    // The next frame, or none when the daemon closed the connection or said nothing in time.
    std::optional<Json> next(bool* eof = nullptr) {
        // Up to 300 rounds with a 10 ms pause give the daemon about three seconds. Frames already
        // buffered are handed out first, so several that arrived in one read come out one per
        // call.
        for (int i = 0; i < 300; ++i) {
            if (auto m = r.next()) return m;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                r.feed(QByteArray(buf, int(n)));
                continue;
            }
            // Zero bytes is an orderly close. An error other than "nothing to read yet", such as a
            // reset, also counts as the end of the connection.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                if (eof) *eof = true;
                return r.next();
            }
            QTest::qWait(10);
        }
        return std::nullopt;
    }
    bool hello() {
        const QByteArray f = ipc::encodeFrame(Json{{"id", 3}, {"method", "hello"}, {"params", Json::object()}});
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the whole test run.
        if (fd < 0 || ::send(fd, f.constData(), size_t(f.size()), MSG_NOSIGNAL) != f.size()) return false;
        const auto m = next();
        return m && m->contains("result");
    }
    bool closed() {
        bool eof = false;
        // Frames still on the way are discarded. An empty result may also mean a timeout, so the
        // eof flag decides the answer.
        while (next(&eof)) {
        }
        return eof;
    }
    bool refusedAsFull() {
        const auto m = next();
        return m && m->contains("error") &&
               QString::fromStdString((*m)["error"].value("message", "")).contains(QStringLiteral("너무 많습니다")) && closed();
    }
};

// A connection kept open by the test; served() tells whether the daemon answers on it.
struct Peer {
    QLocalSocket s;
    ipc::FrameReader r;
    explicit Peer(const QString& path) {
        s.connectToServer(path);
        s.waitForConnected(2000);
    }
    std::optional<Json> request(const char* method) {
        s.write(ipc::encodeFrame(Json{{"id", 7}, {"method", method}, {"params", Json::object()}}));
        for (int i = 0; i < 300 && s.state() == QLocalSocket::ConnectedState; ++i) {
            QTest::qWait(10);
            r.feed(s.readAll());
            if (auto m = r.next()) return m;
        }
        // The daemon may answer and then close, which ends the loop early, so what arrived last is
        // read once more.
        r.feed(s.readAll());
        return r.next();
    }
};
}  // namespace

// No peer, however many or however slow, takes the daemon's memory or its socket.
class BoundedResourcesTest : public test::TestCase {
    Q_OBJECT
private slots:
    void init() {
        // This slot hides the one in the base class, so without this call warnings would no longer
        // fail the tests.
        test::TestCase::init();
        if (::geteuid() != 0) QSKIP("the daemon's socket tests run as root");
    }

    // The peer is refused when it connects, before it sends a byte.
    void outsidersAreClosedAtAccept() {
        DaemonRig d;
        QVERIFY(d.listening);
        ::chmod(QFile::encodeName(d.dir.path()).constData(), 0755);
        ::chmod(QFile::encodeName(d.sock).constData(), 0666);
        const pid_t child = ::fork();
        if (child == 0) {
            ::alarm(5);
            // The group is given up before the user, because setuid() takes away the right to
            // change it. The different exit codes show in the parent which step failed.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
            const int fd = rawConnect(d.sock);
            if (fd < 0) ::_exit(11);
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            const std::string reply(buf, n > 0 ? size_t(n) : 0);
            ::_exit(reply.find("\"code\":403") != std::string::npos ? 0 : 13);
        }
        int status = -1;
        // A blocking waitpid() would stop the event loop the daemon needs to answer the child. The
        // 600 rounds of 10 ms last about six seconds, longer than the child's five-second alarm,
        // and a child killed by that alarm fails the WIFEXITED check.
        for (int i = 0; i < 600 && ::waitpid(child, &status, WNOHANG) == 0; ++i) QTest::qWait(10);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(d.server->clientCount(), 0);
        QVERIFY(d.serving());
    }

    // Caps are per user: a member's extra peers push out its own least active one, all members together cannot
    // fill the socket past the cap, and root is served whatever the others hold.
    void connectionsAreCappedPerUser() {
        IpcServer::Limits limits;
        limits.maxClients = 3;
        limits.maxClientsPerUser = 2;
        const gid_t group = 60123;
        DaemonRig d(group, limits);
        QVERIFY(d.listening);
        ::chmod(QFile::encodeName(d.dir.path()).constData(), 0755);
        std::vector<std::unique_ptr<RawPeer>> a;
        for (int i = 0; i < 3; ++i) {
            a.push_back(std::make_unique<RawPeer>(d.sock, 60001, group));
            // The greetings are sent in turn, which makes a[0] the least recently active. The
            // third connection passes the limit of two per user and pushes it out, leaving a[1]
            // and a[2].
            QVERIFY(a.back()->hello());
        }
        QVERIFY(a[0]->closed());  // the member's least active peer made room
        QVERIFY(a[2]->hello() && a[1]->hello());
        RawPeer b(d.sock, 60002, group);
        QVERIFY(b.hello());
        RawPeer c(d.sock, 60003, group);  // three members' peers fill the socket
        QVERIFY(c.refusedAsFull());
        RawPeer root(d.sock, 0, 0);
        QVERIFY(root.hello());
        QVERIFY(a[1]->hello() && b.hello());
        // Those left are a[1], a[2], b and root, one more than maxClients, because root is let in
        // past the cap.
        QTRY_COMPARE(d.server->clientCount(), 4);
    }

    // A full socket of idle peers does not lock a member out: the newcomer takes the idlest one's place.
    void idlePeersMakeRoomWhenTheSocketIsFull() {
        IpcServer::Limits limits;
        limits.maxClients = 2;
        // With zero, a peer counts as idle straight away and the test need not wait for it.
        limits.idleMs = 0;
        const gid_t group = 60123;
        DaemonRig d(group, limits);
        QVERIFY(d.listening);
        ::chmod(QFile::encodeName(d.dir.path()).constData(), 0755);
        RawPeer x(d.sock, 60001, group), y(d.sock, 60002, group);
        // The order of greetings is what counts: x speaks again after y, so y has been quiet
        // longest and must give way to z.
        QVERIFY(x.hello() && y.hello() && x.hello());
        RawPeer z(d.sock, 60003, group);
        QVERIFY(z.hello());
        QVERIFY(y.closed());
        QVERIFY(x.hello());
    }

    // A frame announced larger than the daemon takes ends that connection at once.
    void anOversizedFrameIsNotBuffered() {
        DaemonRig d;
        QVERIFY(d.listening);
        QLocalSocket s;
        s.connectToServer(d.sock);
        QVERIFY(s.waitForConnected(2000));
        QByteArray head(4, Qt::Uninitialized);
        // The four-byte big-endian length announces 4,194,303 bytes while only 1,000 follow. The
        // daemon has to decide from the announced length, since the rest does not come.
        qToBigEndian<quint32>(4u * 1024u * 1024u - 1u, head.data());
        s.write(head + QByteArray(1000, '{'));
        QTRY_COMPARE(s.state(), QLocalSocket::UnconnectedState);
        QVERIFY(d.serving());
    }

    // Compares three peers under a 50 ms limit: one that has made a request and then waits, one
    // that sends nothing, and one that stops in the middle of a frame. Only the first may stay
    // connected.
    void silentPeersAreClosed() {
        IpcServer::Limits limits;
        limits.silentMs = 50;
        DaemonRig d(std::nullopt, limits);
        QVERIFY(d.listening);
        Peer talker(d.sock);
        QVERIFY(talker.request("hello"));  // then waits for events, which is fine
        QLocalSocket mute;
        mute.connectToServer(d.sock);
        QVERIFY(mute.waitForConnected(2000));
        QLocalSocket halfway;
        halfway.connectToServer(d.sock);
        QVERIFY(halfway.waitForConnected(2000));
        // Ten bytes cover the four-byte length and six bytes of the body, so the daemon has data
        // but no complete request.
        halfway.write(ipc::encodeFrame(Json{{"id", 1}, {"method", "hello"}}).left(10));
        QTRY_COMPARE(mute.state(), QLocalSocket::UnconnectedState);
        QTRY_COMPARE(halfway.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(talker.s.state(), QLocalSocket::ConnectedState);
        QVERIFY(talker.request("hello"));
    }

    // A peer that asks and never reads is dropped instead of growing the daemon.
    void unreadRepliesAreCapped() {
        IpcServer::Limits limits;
        limits.maxPendingOutput = 256 * 1024;
        DaemonRig d(std::nullopt, limits);
        QVERIFY(d.listening);
        std::string ca;
        for (int i = 0; i < 100; ++i) ca += std::string(64, 'A') + "\n";
        // The block has 100 lines of 65 characters and goes in three times, so a profile holds
        // 19,500 characters of it and twenty profiles about 390,000.
        for (int i = 0; i < 20; ++i)
            QVERIFY(d.call("configs.save", {{"config", test::wideConfig("client\nremote 192.0.2.1\nauth-user-pass\n<ca>\n" + ca + ca + ca + "</ca>\n")}})
                        .contains("result"));
        const int fd = rawConnect(d.sock);
        QVERIFY(fd >= 0);
        const QByteArray ask = ipc::encodeFrame(Json{{"id", 1}, {"method", "configs.list"}, {"params", {{"kind", "tunnel"}}}});
        QByteArray many;
        for (int i = 0; i < 200; ++i) many += ask;
        QCOMPARE(::write(fd, many.constData(), size_t(many.size())), ssize_t(many.size()));
        // The test still holds its end open and has read nothing, so a count of zero means the
        // daemon closed the connection.
        QTRY_COMPARE(d.server->clientCount(), 0);
        ::close(fd);
        QVERIFY(d.serving());
    }

    // Past the descriptor limit accept() fails; the socket stays and serving resumes.
    void acceptErrorsDoNotCloseTheSocket() {
        IpcServer::Limits limits;
        limits.acceptRetryMs = 20;
        DaemonRig d(std::nullopt, limits);
        QVERIFY(d.listening);
        rlimit old{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &old) == 0);
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd)
            if (::fcntl(fd, F_GETFD) != -1) highest = fd;
        rlimit tight = old;
        // The limit applies to descriptor numbers, not to how many are open, so it is set just
        // above the highest one in use.
        tight.rlim_cur = rlim_t(highest + 8);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &tight) == 0);
        std::vector<int> fds, fillers;
        // Duplicates use up the remaining numbers and three are then released. The connections
        // below take those without letting the event loop run, so nothing is left for accept()
        // when the daemon's turn comes in qWait.
        for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
        for (int i = 0; i < 3 && !fillers.empty(); ++i) {
            ::close(fillers.back());
            fillers.pop_back();
        }
        for (int fd; (fd = rawConnect(d.sock)) >= 0;) fds.push_back(fd);
        QTest::qWait(100);
        // The result is stored and checked after the clean-up. A failing QVERIFY returns at once
        // and would leave the process without free descriptors for the tests that follow.
        const bool someWaiting = d.server->clientCount() < int(fds.size());  // accept() failed for them
        for (int fd : fds) ::close(fd);
        for (int fd : fillers) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &old);
        QVERIFY(someWaiting);
        QVERIFY(QFileInfo::exists(d.sock));
        QTRY_VERIFY(d.serving());
    }

    void perUserLimits() {
        DaemonRig d;
        QVERIFY(d.listening);
        for (int i = 0; i < TunnelService::kMaxConfigsPerOwner; ++i)
            QVERIFY(d.call("configs.save", {{"config", test::wideConfig("client\nremote 192.0.2.1\n")}}).contains("result"));
        // The store is now exactly full, so this save without an id of an existing entry would add
        // one too many and must be refused.
        Json r = d.call("configs.save", {{"config", test::wideConfig("client\nremote 192.0.2.1\n")}});
        QVERIFY(QString::fromStdString(r["error"]["message"]).contains(QStringLiteral("설정의 수")));
        // an existing one may still be saved again
        const std::string id = d.call("configs.list", {{"kind", "tunnel"}})["result"][0]["id"];
        QVERIFY(d.call("configs.save", {{"config", test::wideConfig("client\nremote 192.0.2.2\n", id.c_str())}}).contains("result"));
        // The size limit holds for an existing entry too: 600 KiB of padding is refused although
        // the number of configurations would not grow.
        r = d.call("configs.save", {{"config", test::wideConfig("client\nremote 192.0.2.1\n" + std::string(600 * 1024, '#'), id.c_str())}});
        QVERIFY(r.contains("error"));

        r = d.call("keychain.add", {{"service", "s"}, {"account", "big"}, {"secret", std::string(9000, 'x')}});
        QVERIFY(QString::fromStdString(r["error"]["message"]).contains(QStringLiteral("너무 깁니다")));
        // Different account names make these separate items, so the loop fills the store to its
        // limit and the next add is refused.
        for (int i = 0; i < SecretStore::kMaxItemsPerOwner; ++i)
            QCOMPARE(d.call("keychain.add", {{"service", "s"}, {"account", std::to_string(i)}, {"secret", "x"}})["result"]["status"], 0);
        r = d.call("keychain.add", {{"service", "s"}, {"account", "one more"}, {"secret", "x"}});
        QVERIFY(QString::fromStdString(r["error"]["message"]).contains(QStringLiteral("비밀 정보의 수")));
        QVERIFY(d.serving());
    }
};

TOVAR_TEST(BoundedResourcesTest)
#include "bounded_resources_test.moc"
