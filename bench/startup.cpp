// Start-up figures of the real app window, offscreen with software rendering:
// process start to the first frame of the splash, to the first frame of the
// shell (signed in, 200 cached servers), and resident memory after 10 s idle.
#include "data/api/models/vpn_server.h"
#include "host/main_window.h"
#include "state/app_state.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tovar;

namespace {

constexpr int kRuns = 5;
constexpr int kIdleMs = 10'000;

qint64 residentKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// A signed-in store with a cached catalogue, as a previous run leaves it.
void writeSignedInStore(const QString& configHome) {
    QDir().mkpath(configHome + QStringLiteral("/miranto"));
    Json rows = Json::array();
    for (int i = 0; i < 200; ++i) {
        VpnServer s;
        s.id = QStringLiteral("srv-%1").arg(i);
        s.name = QStringLiteral("서버 %1").arg(i);
        s.protocol = i % 2 ? ServerProtocol::vless : ServerProtocol::hysteria2;
        s.region = QStringList{QStringLiteral("SG"), QStringLiteral("KR"), QStringLiteral("HK"), QStringLiteral("JP")}[i % 4];
        s.activeCount = i % 40;
        s.sort = i;
        rows.push_back(s.toListJson());
    }
    Json prefs = Json::object();
    prefs["tovar.kesto.access_token"] = "bench-token";
    prefs["tovar.kesto.token_expires_at"] = "2099-01-01T00:00:00.000";
    prefs["tovar.kesto.username"] = "bench";
    prefs["tovar.kesto.servers_cache"] = dumpJson(rows);
    prefs["tovar.kesto.split_seeded"] = true;
    QFile f(configHome + QStringLiteral("/miranto/preferences.json"));
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray::fromStdString(dumpJson(prefs)));
}

// The measured process: reports its frames on stdout.
int child(int argc, char** argv, bool waitForShell) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    MainWindow window;
    bool splashSeen = false;
    bool shellReady = false;
    bool shellSeen = false;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        if (!splashSeen) {
            splashSeen = true;
            std::printf("splash\n");
            std::fflush(stdout);
            if (!waitForShell) QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
        } else if (shellReady && !shellSeen) {
            shellSeen = true;
            std::printf("shell\n");
            std::fflush(stdout);
            QTimer::singleShot(kIdleMs, &app, [] {
                std::printf("rss %lld\n", residentKb());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        AppState* s = AppState::instance();
        if (s && !s->booting() && s->signedIn() && !shellReady) {
            shellReady = true;
            window.update();
        }
    });
    poll.start(2);
    window.awakeFromNib();
    window.show();
    return QGuiApplication::exec();
}

qint64 median(std::vector<qint64> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--child-splash") return child(argc, argv, false);
    if (argc > 1 && QByteArray(argv[1]) == "--child-shell") return child(argc, argv, true);
    // For looking at one run by hand: writes the signed-in store into this config folder.
    if (argc > 2 && QByteArray(argv[1]) == "--write-store") {
        writeSignedInStore(QString::fromLocal8Bit(argv[2]));
        return 0;
    }

    QCoreApplication app(argc, argv);
    QTemporaryDir scratch;
    const QString signedOut = scratch.path() + QStringLiteral("/out");
    const QString signedIn = scratch.path() + QStringLiteral("/in");
    QDir().mkpath(signedOut);
    writeSignedInStore(signedIn);
    QDir().mkpath(scratch.path() + QStringLiteral("/run"));
    QFile::setPermissions(scratch.path() + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    std::vector<qint64> splash, shell, rss;
    for (int run = 0; run < kRuns; ++run) {
        for (const bool toShell : {false, true}) {
            QProcess p;
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.path() + QStringLiteral("/run"));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), toShell ? signedIn : signedOut);
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::SeparateChannels);
            QElapsedTimer t;
            t.start();
            p.start(QCoreApplication::applicationFilePath(),
                    {toShell ? QStringLiteral("--child-shell") : QStringLiteral("--child-splash")});
            QByteArray pending;
            while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
                if (!p.waitForReadyRead(30'000) && p.state() == QProcess::NotRunning && p.bytesAvailable() == 0) break;
                pending += p.readAllStandardOutput();
                qsizetype nl;
                while ((nl = pending.indexOf('\n')) >= 0) {
                    const QByteArray line = pending.left(nl);
                    pending.remove(0, nl + 1);
                    if (line == "splash" && !toShell) splash.push_back(t.elapsed());
                    if (line == "shell") shell.push_back(t.elapsed());
                    if (line.startsWith("rss ")) rss.push_back(line.mid(4).toLongLong());
                }
            }
            p.waitForFinished(15'000);
        }
    }
    std::printf("startup (median of %d runs, offscreen, software rendering)\n", kRuns);
    std::printf("  process start -> first splash frame: %lld ms (target < 400 ms)\n", median(splash));
    std::printf("  process start -> first shell frame, signed in, 200 cached servers: %lld ms\n", median(shell));
    std::printf("  resident memory after %d s idle in the shell: %.1f MB (target < 60 MB)\n", kIdleMs / 1000,
                median(rss) / 1024.0);
    return splash.empty() || shell.empty() ? 1 : 0;
}
