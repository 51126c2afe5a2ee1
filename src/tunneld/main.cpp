/*
 * Starts the tunnel daemon: it reads the options, checks for root, looks up the group, then puts a
 * TunnelService behind an IpcServer and runs the event loop. The control socket is either handed
 * over by the service manager or made at the given path. Without root or with an unknown group the
 * exit code is 2; when the socket cannot be set up it is 1. SIGTERM and SIGINT reach the event
 * loop as a byte on a socket pair, and the tunnels are stopped from there.
 */
#include "common/ipc_frame.h"
#include "tunneld/ipc_server.h"
#include "tunneld/socket_activation.h"
#include "tunneld/tunnel_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <grp.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
int sigFd[2];
// Runs in signal context, where only async-signal-safe calls such as write() are allowed; the real
// work waits for the notifier in main().
void onSignal(int) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(sigFd[0], &c, 1);
}
}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("miranto-tunneld"));
    QCommandLineParser p;
    p.addHelpOption();
    p.addOption({QStringLiteral("socket"), QStringLiteral("Control socket path."), QStringLiteral("path"),
                 QString::fromLatin1(tovar::ipc::kDefaultSocketPath)});
    p.addOption({QStringLiteral("state-dir"), QStringLiteral("Root-only state directory."), QStringLiteral("dir"),
                 QStringLiteral("/var/lib/miranto-tunneld")});
    p.addOption({QStringLiteral("group"), QStringLiteral("Group whose members may control tunnels."), QStringLiteral("name")});
    p.addOption({QStringLiteral("sing-box"), QStringLiteral("Path of the sing-box binary."), QStringLiteral("path")});
    p.addOption({QStringLiteral("openvpn"), QStringLiteral("Path of the openvpn binary."), QStringLiteral("path")});
    p.addOption({QStringLiteral("charon"), QStringLiteral("Path of the charon binary."), QStringLiteral("path"),
                 QStringLiteral("/usr/lib/ipsec/charon")});
    p.process(app);
    // Taken first, so that no engine started later inherits the variables.
    const std::optional<int> activated = tovar::tunneld::takeActivatedSocket();

    if (::geteuid() != 0) {
        qCritical("miranto-tunneld must run as root");
        return 2;
    }
    std::optional<gid_t> allowedGroup;
    if (p.isSet(QStringLiteral("group"))) {
        const struct group* g = ::getgrnam(p.value(QStringLiteral("group")).toLocal8Bit().constData());
        if (!g) {
            qCritical("unknown group %s", qPrintable(p.value(QStringLiteral("group"))));
            return 2;
        }
        // The number is copied at once, since getgrnam() returns storage that a later lookup may
        // overwrite.
        allowedGroup = g->gr_gid;
    }
    ::umask(077);
    tovar::tunneld::ServiceSettings s;
    s.stateDir = p.value(QStringLiteral("state-dir"));
    s.singBoxBinary = p.value(QStringLiteral("sing-box"));
    s.openVpnBinary = p.value(QStringLiteral("openvpn"));
    s.charonBinary = p.value(QStringLiteral("charon"));
    // Declared before the server, which holds a pointer to it, so that the server is destroyed
    // first.
    tovar::tunneld::TunnelService service(s);
    tovar::tunneld::IpcServer server(&service, allowedGroup);
    const QString sock = activated ? QStringLiteral("the socket of the service manager") : p.value(QStringLiteral("socket"));
    if (activated) {
        if (!server.listenOn(*activated)) {
            qCritical("cannot listen on the socket of the service manager");
            return 1;
        }
    } else {
        if (!tovar::tunneld::IpcServer::prepareSocketFolder(sock, allowedGroup)) {
            qCritical("cannot prepare the folder of %s", qPrintable(sock));
            return 1;
        }
        if (!server.listen(sock)) {
            qCritical("cannot listen on %s", qPrintable(sock));
            return 1;
        }
    }

    ::socketpair(AF_UNIX, SOCK_STREAM, 0, sigFd);
    QSocketNotifier sn(sigFd[1], QSocketNotifier::Read);
    QObject::connect(&sn, &QSocketNotifier::activated, &app, [&] {
        char c;
        [[maybe_unused]] auto n = ::read(sigFd[1], &c, 1);
        qInfo("miranto-tunneld stopping; its tunnels are taken down");
        service.stopAll();
        // The loop keeps running for another 1.5 seconds, so that work which needs events can
        // still finish after stopAll().
        QTimer::singleShot(1500, &app, &QCoreApplication::quit);
    });
    // Installed only after the socket pair exists: until then sigFd[0] is 0, and the handler would
    // write to standard input.
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    // A write to a peer that has closed its end then fails with EPIPE instead of ending the
    // daemon.
    std::signal(SIGPIPE, SIG_IGN);
    qInfo("miranto-tunneld listening on %s", qPrintable(sock));
    return app.exec();
}
