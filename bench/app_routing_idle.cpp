// What per-app routing costs the daemon while nothing starts: its CPU over a quiet
// spell with 4,000 idle processes of another user on the machine, with a WIDE
// tunnel routing one chosen app (allowOnly), against the same tunnel without
// chosen apps measured in the same run. Needs root; brings up its own
// namespaces, server and daemon with names and folders private to the run.
#include "e2e/e2e_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace tovar;
using namespace tovar::test;

namespace {

constexpr int kIdleProcesses = 4000;
constexpr int kQuietMs = 5000;
// The routing may cost at most this share of one core more than the plain tunnel.
constexpr double kTargetExtraPercent = 1.0;

void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// User and system clock ticks a process has used.
qint64 cpuTicks(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = f.readAll();
    const QList<QByteArray> v = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return v.size() > 12 ? v[11].toLongLong() + v[12].toLongLong() : -1;
}

// The daemon's share of one core over a quiet spell, in percent.
double quietCpu(qint64 pid) {
    const qint64 before = cpuTicks(pid);
    waitMs(kQuietMs);
    const qint64 after = cpuTicks(pid);
    if (before < 0 || after < 0) return -1;
    return 100.0 * double(after - before) / double(::sysconf(_SC_CLK_TCK)) / (kQuietMs / 1000.0);
}

// The idle processes: one shell of another user and its sleeping children, ended by their ids.
struct IdleCrowd {
    QProcess shell;
    explicit IdleCrowd(int n) {
        shell.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                     QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("i=0; while [ $i -lt %1 ]; do sleep 3600 & i=$((i+1)); done; echo up; wait").arg(n)});
    }
    bool up() { return shell.waitForReadyRead(120000) && shell.readLine().trimmed() == "up"; }
    ~IdleCrowd() {
        const qint64 parent = shell.processId();
        for (const QString& e : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/") + e + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray text = stat.readAll();
            const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (f.size() > 1 && f[1].toLongLong() == parent) ::kill(pid_t(e.toLongLong()), SIGKILL);
        }
        shell.kill();
        shell.waitForFinished(5000);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString why = e2eUnavailable({"ip", "openvpn", "openssl", "nft", "setpriv", daemonBinary()});
    if (!why.isEmpty()) {
        std::printf("app_routing_idle: skipped: %s\n", qPrintable(why));
        return 1;
    }
    QTemporaryDir dir;
    NetnsPair ns(QStringLiteral("mvb"), 251);
    if (!ns.ok()) return 1;
    OpenVpnTestServer server(ns, dir.path(), QStringLiteral("bench"), QStringLiteral("pw-bench"), 252);
    if (!server.running()) return 1;
    auto daemon = startDaemon(ns, dir.path());
    IdleCrowd crowd(kIdleProcesses);
    if (!daemon->running() || !crowd.up()) {
        std::printf("app_routing_idle: the daemon or the idle processes did not start\n");
        return 1;
    }
    const Json row = {{"server_name", "벤치 WIDE"}, {"server_address", toStd(ns.serverAddress)},
                      {"protocol", "openvpn"}, {"ovpn_username", "bench"}, {"ovpn_password", "pw-bench"},
                      {"ovpn_profile", nullptr}};
    const QString chosen = QStringLiteral("bench-app-%1").arg(::getpid());
    auto measure = [&](const Json& split) {
        HostChain chain(dir.path() + QStringLiteral("/tunneld.sock"));
        chain.call(QStringLiteral("prepare"));
        Json args{{"protocol", "openvpn"}, {"config", toStd(server.clientProfile)}, {"server", row}};
        args.update(split);
        chain.call(QStringLiteral("start"), args);
        if (chain.waitForPhase({QStringLiteral("connected"), QStringLiteral("error")}, 20000)["phase"] != "connected") return -1.0;
        waitMs(500);  // the start-up scan is over
        const double cpu = quietCpu(daemon->pid());
        chain.call(QStringLiteral("stop"));
        return cpu;
    };
    const double plain = measure(Json::object());
    const double routed = measure(Json{{"split_mode", "allowOnly"}, {"processes", Json::array({toStd(chosen)})}});
    std::printf("daemon CPU, %d idle processes of another user, %d s quiet:\n", kIdleProcesses, kQuietMs / 1000);
    std::printf("  tunnel alone            %6.2f %% of a core\n", plain);
    std::printf("  tunnel + per-app rules  %6.2f %% of a core (target: at most %.1f points more)\n", routed,
                kTargetExtraPercent);
    if (plain < 0 || routed < 0) {
        std::printf("app_routing_idle: a run failed\n");
        return 1;
    }
    const bool met = routed <= plain + kTargetExtraPercent;
    std::printf("%s\n", met ? "met" : "MISSED");
    if (!met) std::printf("daemon said:\n%s\n", daemon->output().constData());
    return met ? 0 : 1;
}
