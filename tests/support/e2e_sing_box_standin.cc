// A stand-in for the sing-box binary in end-to-end tests: it answers
// "version" and "check", and "run" makes the document's tun device and
// serves the control interface on the document's external_controller.
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// An unreadable file, bad JSON or a root that is no object all give an empty object, which main()
// then treats as a document without a tun.
QJsonObject load(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// The first tun inbound wins; an empty result means there is none.
QJsonObject tunOf(const QJsonObject& doc) {
    for (const auto& v : doc.value(QStringLiteral("inbounds")).toArray())
        if (v.toObject().value(QStringLiteral("type")).toString() == QLatin1String("tun")) return v.toObject();
    return {};
}

void quit(int) { QCoreApplication::quit(); }
}  // namespace

// Exit codes tell the failures of "run" apart: 2 for a document without a tun, 3 for the device, 4
// for the control port.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("version")) {
        std::printf("sing-box version 1.14.99\n\nEnvironment: stand-in\n");
        return 0;
    }
    // A missing -c, or one with nothing after it, leaves the path empty, so loading fails and no
    // tun is found.
    const QString path = args.indexOf(QStringLiteral("-c")) >= 0 ? args.value(args.indexOf(QStringLiteral("-c")) + 1) : QString();
    const QJsonObject doc = load(path);
    const QJsonObject tun = tunOf(doc);
    if (args.value(0) == QLatin1String("check")) return tun.isEmpty() ? 1 : 0;
    if (args.value(0) != QLatin1String("run") || tun.isEmpty()) return 2;

    const QString name = tun.value(QStringLiteral("interface_name")).toString();
    // The device exists only while this descriptor is open, so it is kept until the event loop has
    // ended.
    const int fd = ::open("/dev/net/tun", O_RDWR);
    ifreq ifr{};
    // Without the packet-info header, each read yields a bare IP packet.
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    // ifr starts zeroed, so copying one byte less than the field holds keeps the name terminated.
    std::strncpy(ifr.ifr_name, name.toLocal8Bit().constData(), IFNAMSIZ - 1);
    if (fd < 0 || ::ioctl(fd, TUNSETIFF, &ifr) < 0) return 3;
    for (const auto& a : tun.value(QStringLiteral("address")).toArray())
        QProcess::execute(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("add"), a.toString(), QStringLiteral("dev"), name});
    // execute() waits for ip to end, so these commands are over before the control port starts to
    // listen.
    QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), name, QStringLiteral("up")});

    // Drain what the kernel routes into the device so that its counters move.
    QSocketNotifier reader(fd, QSocketNotifier::Read);
    // Takes one packet per activation and fires again while more are waiting. The content is
    // thrown away, so a packet cut off at 2048 bytes does no harm.
    QObject::connect(&reader, &QSocketNotifier::activated, [fd] {
        char buf[2048];
        [[maybe_unused]] auto n = ::read(fd, buf, sizeof buf);
    });

    QTcpServer server;
    const QString controller =
        doc.value(QStringLiteral("experimental")).toObject().value(QStringLiteral("clash_api")).toObject().value(QStringLiteral("external_controller")).toString();
    const quint16 port = quint16(controller.section(QLatin1Char(':'), -1).toUInt());
    if (port == 0 || !server.listen(QHostAddress::LocalHost, port)) return 4;
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        QTcpSocket* s = server.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
            const QByteArray req = s->readAll();
            // The second word of the request line: "GET /version HTTP/1.1" gives "/version". The
            // method is not looked at.
            const QByteArray target = req.split(' ').value(1);
            QByteArray body = "{\"message\":\"Resource not found\"}";
            QByteArray status = "404 Not Found";
            // Compared whole, so a query string after /version would get the 404, while the other
            // two paths accept one.
            if (target == "/version") {
                body = "{\"meta\":true,\"premium\":true,\"version\":\"sing-box 1.14.99\"}";
                status = "200 OK";
            } else if (target.startsWith("/proxies/") && target.contains("/delay")) {
                body = "{\"delay\":12}";
                status = "200 OK";
            } else if (target.startsWith("/connections")) {
                body = "{\"connections\":[],\"downloadTotal\":0,\"memory\":1,\"uploadTotal\":0}";
                status = "200 OK";
            }
            s->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body + "\n");
            // Closes only after the pending bytes are written, in line with the Connection: close
            // header; one request per connection.
            s->disconnectFromHost();
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    });
    // Lets a SIGTERM or SIGINT end the event loop, so the program returns 0 instead of dying from
    // the signal.
    std::signal(SIGTERM, quit);
    std::signal(SIGINT, quit);
    const int rc = app.exec();
    ::close(fd);
    return rc;
}
