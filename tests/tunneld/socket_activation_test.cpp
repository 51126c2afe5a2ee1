/*
 * Tests how the daemon takes over a listening socket that was opened before it started.
 * activatedSocket receives the process id and the number of descriptors as text, with the real
 * process id and the first descriptor, and returns the descriptor only if everything fits. The
 * second test hands such a socket to IpcServer and sends a request through its path to see that it
 * is answered.
 */
#include "common/ipc_frame.h"
#include "support/test_registry.h"
#include "tunneld/ipc_server.h"
#include "tunneld/socket_activation.h"
#include "tunneld/tunnel_service.h"

#include <QLocalSocket>
#include <QTemporaryDir>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tovar;
using namespace tovar::tunneld;

namespace {
enum class Kind { unixListening, unixIdle, inetListening };

// A socket of the kind, bound in dir when it is a Unix one; -1 on failure.
int makeSocket(Kind kind, const QString& path) {
    // No SOCK_CLOEXEC here: the test later looks for that flag on the descriptor, and finding it
    // proves that activatedSocket set it.
    const int fd = ::socket(kind == Kind::inetListening ? AF_INET : AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (kind == Kind::inetListening) {
        // The port stays 0, so the system picks a free one and runs do not collide.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    } else {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        // The structure starts zeroed and one byte less than its size is copied, so the path stays
        // terminated. A longer path would be cut.
        std::strncpy(a.sun_path, p.constData(), sizeof a.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    }
    if (kind != Kind::unixIdle && ::listen(fd, 4) != 0) return -1;
    return fd;
}
}  // namespace

class SocketActivationTest : public test::TestCase {
    Q_OBJECT
private slots:
    // The two numbers come as text, so missing and malformed values can be tried. The kind is
    // stored as an int, which Qt Test can hold without registering the enum, and cast back in the
    // test.
    void passedSocket_data() {
        QTest::addColumn<QByteArray>("pid");
        QTest::addColumn<QByteArray>("fds");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("taken");
        const QByteArray self = QByteArray::number(::getpid());
        QTest::newRow("ours") << self << QByteArray("1") << int(Kind::unixListening) << true;
        QTest::newRow("two passed, first taken") << self << QByteArray("2") << int(Kind::unixListening) << true;
        QTest::newRow("meant for another process") << QByteArray::number(::getpid() + 1) << QByteArray("1") << int(Kind::unixListening) << false;
        QTest::newRow("none passed") << self << QByteArray("0") << int(Kind::unixListening) << false;
        QTest::newRow("not set") << QByteArray() << QByteArray() << int(Kind::unixListening) << false;
        // The count must be a number as a whole. A leading digit is not enough.
        QTest::newRow("garbage") << self << QByteArray("1x") << int(Kind::unixListening) << false;
        QTest::newRow("not listening") << self << QByteArray("1") << int(Kind::unixIdle) << false;
        QTest::newRow("a network socket") << self << QByteArray("1") << int(Kind::inetListening) << false;
    }
    void passedSocket() {
        QFETCH(QByteArray, pid);
        QFETCH(QByteArray, fds);
        QFETCH(int, kind);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        const int fd = makeSocket(Kind(kind), dir.path() + "/s.sock");
        QVERIFY(fd >= 0);
        const auto got = activatedSocket(pid, fds, ::getpid(), fd);
        QCOMPARE(got.has_value(), taken);
        if (taken) {
            // The very descriptor passed in comes back, not a duplicate.
            QCOMPARE(*got, fd);
            // the engines the daemon starts must not inherit it
            QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        }
        ::close(fd);
    }

    void servesOnThePassedSocket() {
        QTemporaryDir dir;
        const QString path = dir.path() + "/d.sock";
        const int fd = makeSocket(Kind::unixListening, path);
        QVERIFY(fd >= 0);
        TunnelService service(ServiceSettings{dir.path() + "/state", {}, {}, {}});
        IpcServer server(&service, std::nullopt);
        QVERIFY(server.listenOn(fd));

        QLocalSocket s;
        s.connectToServer(path);
        QVERIFY(s.waitForConnected(5000));
        s.write(ipc::encodeFrame(ipc::Json{{"id", 7}, {"method", "configs.list"}, {"params", {{"kind", "tunnel"}}}}));
        ipc::FrameReader r;
        std::optional<ipc::Json> reply;
        // The server runs in this thread, so the macro's waiting also lets it work. Each try feeds
        // the new bytes and asks for a whole frame. The "reply ||" in front matters because the
        // macro evaluates the condition again after success, and a second next() would replace the
        // reply with nothing.
        QTRY_VERIFY_WITH_TIMEOUT(reply || (r.feed(s.readAll()), reply = r.next(), reply.has_value()), 10000);
        // root is served; anyone else is refused, but answered all the same
        QCOMPARE((*reply)["id"], 7);
        if (::geteuid() == 0) QVERIFY(reply->contains("result"));
        else QCOMPARE((*reply)["error"]["code"], 403);
    }
};

TOVAR_TEST(SocketActivationTest)
#include "socket_activation_test.moc"
