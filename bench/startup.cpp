// Start-up figures of the real app window, offscreen with software rendering,
// inside a private session bus with an unlocked Secret Service that holds the
// saved credentials: process start to the first frame of the splash, to the
// first frame that shows the 200 cached rows, and resident memory after 10 s
// idle, against a minimal Qt Quick Controls window with the same Korean text
// measured in the same run; then, with 10,000 cached rows, the first frame
// with rows and the longest the window froze. Exits 1 on a miss or a failed run.
#include "build_settings.h"
#include "core/clock.h"
#include "data/api/models/vpn_server.h"
#include "platform/keychain_secure_store.h"
#include "host/main_window.h"
#include "state/app_state.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QScreen>
#include <QStandardPaths>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tovar;

namespace {

constexpr int kRuns = 5;
constexpr int kIdleMs = 10'000;
constexpr int kLargeRows = 10'000;
constexpr int kLargeIdleMs = 3'000;

// Gives kilobytes, or -1 when the file cannot be opened or has no VmRSS line.
qint64 residentKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// A signed-in store with a cached catalogue, as a previous run leaves it.
void writeSignedInStore(const QString& configHome, int count = 200) {
    QDir().mkpath(configHome + QStringLiteral("/miranto"));
    Json rows = Json::array();
    for (int i = 0; i < count; ++i) {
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

// The measured process: reports its frames on stdout. With `idleMs` short,
// it reports the longest time the event loop did not answer instead of memory.
int child(int argc, char** argv, bool waitForShell, int idleMs = kIdleMs) {
    std::printf("start\n");
    std::fflush(stdout);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    MainWindow window;
    bool splashSeen = false;
    bool shellReady = false;
    bool shellSeen = false;
    // A 10 ms heartbeat from the first frame on: its longest gap is how long the window froze.
    QTimer heartbeat;
    QElapsedTimer sinceBeat;
    qint64 longestGap = 0;
    heartbeat.setInterval(10);
    QObject::connect(&heartbeat, &QTimer::timeout, &window, [&] {
        longestGap = std::max(longestGap, sinceBeat.restart());
    });
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        if (!splashSeen) {
            splashSeen = true;
            sinceBeat.start();
            heartbeat.start();
            std::printf("splash\n");
            std::fflush(stdout);
            if (!waitForShell) QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
        } else if (shellReady && !shellSeen) {
            shellSeen = true;
            std::printf("shell\n");
            std::fflush(stdout);
            QTimer::singleShot(idleMs, &app, [&longestGap, idleMs] {
                if (idleMs < kIdleMs)
                    std::printf("stall %lld\n", longestGap);
                else
                    std::printf("rss %lld\n", residentKb());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        AppState* s = AppState::instance();
        // The frame that counts is the first one with the cached rows in the list.
        auto* model = s ? qobject_cast<QAbstractItemModel*>(s->serverModel()) : nullptr;
        if (s && !s->booting() && s->signedIn() && model && model->rowCount() > 0 && !shellReady) {
            shellReady = true;
            window.update();
        }
    });
    poll.start(2);
    window.setUp();
    window.show();
    return QGuiApplication::exec();
}

// The floor: a minimal Qt Quick Controls window with the same Korean text in
// the system font, the size of the app's window, idle as long.
int floorChild(int argc, char** argv) {
    std::printf("start\n");
    std::fflush(stdout);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QQmlApplicationEngine engine;
    // As large as the app's window on this screen: the window's own buffers grow with it.
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = MainWindow::contentSizeFor(screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt);
    engine.rootContext()->setContextProperty(QStringLiteral("floorWidth"), size.width());
    engine.rootContext()->setContextProperty(QStringLiteral("floorHeight"), size.height());
    engine.loadData(QByteArrayLiteral(
        "import QtQuick\nimport QtQuick.Controls\n"
        "ApplicationWindow { visible: true; width: floorWidth; height: floorHeight\n"
        "  Column { Label { text: \"서버 목록을 불러오는 중…\"; font.bold: true }\n"
        "           Label { text: \"서버를 더블클릭하면 바로 연결됩니다\" } } }\n"));
    if (engine.rootObjects().isEmpty()) return 2;
    QTimer::singleShot(kIdleMs, &app, [] {
        std::printf("rss %lld\n", residentKb());
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    return QGuiApplication::exec();
}

// Saves the credentials of an earlier sign-in into the session's Secret Service.
int writeCredentials(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    auto clock = std::make_shared<SystemClock>();
    KeychainSecureStore store(QString::fromUtf8(settings::kKeychainService), clock);
    bool done = false, ok = false;
    // The pointers are passed as parameters because a coroutine copies those into its own frame.
    // Captures would live in the temporary lambda, which is gone after the first suspension.
    [](KeychainSecureStore* s, bool* d, bool* o) -> QCoro::Task<> {
        // An exception leaves ok false but still lets done be set. If it escaped, the loop below
        // would wait for ever.
        try {
            co_await s->write(QStringLiteral("tovar.kesto.auto_login.user"), QStringLiteral("bench"));
            co_await s->write(QStringLiteral("tovar.kesto.auto_login.pass"), QStringLiteral("bench-password"));
            *o = (co_await s->read(QStringLiteral("tovar.kesto.auto_login.pass"))).has_value();
        } catch (...) {
        }
        *d = true;
    }(&store, &done, &ok);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Success means the password could be read back after both writes. The start script turns a
    // failure here into its own exit code 5.
    return ok ? 0 : 3;
}

// Takes a copy because it sorts. For an even count it gives the upper of the two middle values: of
// 10, 20, 30, 40 it returns 30. An empty list gives -1.
qint64 median(std::vector<qint64> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--child-floor") return floorChild(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--write-credentials") return writeCredentials(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--child-splash") return child(argc, argv, false);
    if (argc > 1 && QByteArray(argv[1]) == "--child-shell") return child(argc, argv, true);
    if (argc > 1 && QByteArray(argv[1]) == "--child-large") return child(argc, argv, true, kLargeIdleMs);
    // For looking at one run by hand: writes the signed-in store into this config folder.
    if (argc > 2 && QByteArray(argv[1]) == "--write-store") {
        writeSignedInStore(QString::fromLocal8Bit(argv[2]));
        return 0;
    }

    QCoreApplication app(argc, argv);
    QTemporaryDir scratch;
    const QString signedOut = scratch.path() + QStringLiteral("/out");
    const QString signedIn = scratch.path() + QStringLiteral("/in");
    const QString signedInLarge = scratch.path() + QStringLiteral("/in-large");
    QDir().mkpath(signedOut);
    writeSignedInStore(signedIn);
    writeSignedInStore(signedInLarge, kLargeRows);
    QDir().mkpath(scratch.path() + QStringLiteral("/run"));
    QFile::setPermissions(scratch.path() + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString dbusRun = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (dbusRun.isEmpty() || keyring.isEmpty()) {
        std::printf("startup: dbus-run-session and gnome-keyring-daemon are needed (scripts/setup installs them): FAILED\n");
        return 1;
    }
    std::vector<qint64> splash, shell, rss, floorRss, large, stall;
    enum class Kind { splash, shell, floor, large };
    for (int run = 0; run < kRuns; ++run) {
        for (const Kind kind : {Kind::splash, Kind::shell, Kind::floor, Kind::large}) {
            const bool toShell = kind == Kind::shell || kind == Kind::large;
            QProcess p;
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.path() + QStringLiteral("/run"));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), kind == Kind::large ? signedInLarge : toShell ? signedIn : signedOut);
            env.insert(QStringLiteral("HOME"), scratch.path());
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::SeparateChannels);
            const QString mode = kind == Kind::floor   ? QStringLiteral("--child-floor")
                                 : kind == Kind::large ? QStringLiteral("--child-large")
                                 : toShell             ? QStringLiteral("--child-shell")
                                                       : QStringLiteral("--child-splash");
            // A private session bus with an unlocked keyring holding the saved credentials, as a desktop has.
            const QString script = QStringLiteral(
                "printf %s bench | \"$1\" --unlock --components=secrets >/dev/null 2>&1 || exit 4; "
                "\"$0\" --write-credentials || exit 5; exec \"$0\" \"$2\"");
            QElapsedTimer t;
            p.start(dbusRun, {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                              QCoreApplication::applicationFilePath(), keyring, mode});
            // The clock starts when the app itself starts: the bus and keyring are the desktop's.
            bool started = false;
            QByteArray pending;
            while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
                if (!p.waitForReadyRead(30'000) && p.state() == QProcess::NotRunning && p.bytesAvailable() == 0) break;
                pending += p.readAllStandardOutput();
                qsizetype nl;
                while ((nl = pending.indexOf('\n')) >= 0) {
                    const QByteArray line = pending.left(nl);
                    pending.remove(0, nl + 1);
                    if (line == "start") {
                        t.start();
                        started = true;
                    }
                    if (line == "splash" && kind == Kind::splash && started) splash.push_back(t.elapsed());
                    if (line == "shell" && started) (kind == Kind::large ? large : shell).push_back(t.elapsed());
                    if (line.startsWith("stall ")) stall.push_back(line.mid(6).toLongLong());
                    if (line.startsWith("rss ")) (kind == Kind::floor ? floorRss : rss).push_back(line.mid(4).toLongLong());
                }
            }
            p.waitForFinished(15'000);
            if (p.exitCode() != 0) std::printf("startup: a %s run ended with %d\n", qPrintable(mode), p.exitCode());
        }
    }
    const bool complete = splash.size() == kRuns && shell.size() == kRuns && rss.size() == kRuns &&
                          floorRss.size() == kRuns && large.size() == kRuns && stall.size() == kRuns;
    const bool largeMet = !large.empty() && median(large) < 1000;
    const bool stallMet = !stall.empty() && *std::max_element(stall.begin(), stall.end()) < 500;
    const double appMb = double(median(rss)) / 1024.0, floorMb = double(median(floorRss)) / 1024.0;
    const bool splashMet = !splash.empty() && median(splash) < 400;
    const bool memoryMet = !rss.empty() && !floorRss.empty() && appMb <= 1.2 * floorMb;
    std::printf("startup (median of %d runs, offscreen, software rendering, Secret Service with saved credentials)\n", kRuns);
    std::printf("  process start -> first splash frame: %lld ms (target < 400 ms) %s\n", median(splash),
                splashMet ? "met" : "MISSED");
    std::printf("  process start -> first frame with the 200 cached rows, signed in: %lld ms\n", median(shell));
    std::printf("  resident memory after %d s idle in the shell: %.1f MB; floor window, same run: %.1f MB; ratio %.2fx "
                "(target <= 1.20x) %s\n",
                kIdleMs / 1000, appMb, floorMb, floorMb > 0 ? appMb / floorMb : 0.0, memoryMet ? "met" : "MISSED");
    std::printf("  process start -> first frame with %d cached rows, signed in: %lld ms (target < 1000 ms) %s\n", kLargeRows,
                median(large), largeMet ? "met" : "MISSED");
    std::printf("  longest time the window did not answer, first frame to %d s after the rows, %d rows: %lld ms "
                "(worst of %d runs; target < 500 ms) %s\n",
                kLargeIdleMs / 1000, kLargeRows, stall.empty() ? -1 : *std::max_element(stall.begin(), stall.end()),
                kRuns, stallMet ? "met" : "MISSED");
    if (!complete) std::printf("  some runs gave no figure: FAILED\n");
    return complete && splashMet && memoryMet && largeMet && stallMet ? 0 : 1;
}
