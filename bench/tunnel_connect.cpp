// "start" → "connected" through the whole host chain (channel, MacosVpnManager,
// platform layer, miranto-tunneld, engine), against the bare engine started
// in-process in the same run. Needs root; brings up scripts/demo-net itself.
#include "core/clock.h"
#include "host/macos_vpn_manager.h"
#include "host/platform/tunneld_platform.h"
#include "platform/method_channel.h"
#include "tunneld/engines/openvpn_engine.h"
#include "tunneld/engines/strongswan_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace tovar;

namespace {
constexpr int kRuns = 5;

void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

QString grantValue(const QString& line, const QString& key) {
    const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& p : parts)
        if (p.startsWith(key + QLatin1Char('='))) return p.mid(key.size() + 1);
    return {};
}

struct Chain {
    SystemClock clock;
    ne::TunneldClient client{QString::fromLatin1(ipc::kDefaultSocketPath)};
    ne::TunneldNetworkExtension networkExtension{&client};
    sysext::TunneldSystemExtensions systemExtensions{&client};
    sec::TunneldKeychain keychain{&client};
    fnd::LocalFoundation foundation{QDir::tempPath() + QStringLiteral("/miranto-bench-defaults")};
    MacosVpnManager manager{HostPlatform{&networkExtension, &systemExtensions, &keychain, &foundation, &clock}};
    BinaryMessenger messenger;
    Chain() {
        MethodChannel(QStringLiteral("tovar/vpn"), &messenger).setMethodCallHandler([this](MethodCall c, MethodResult r) {
            manager.handleMethodCall(std::move(c), std::move(r));
        });
    }
    Json call(const QString& method, Json args) {
        auto out = std::make_shared<std::pair<bool, Json>>(false, Json());
        [](MethodChannel ch, QString m, Json a, std::shared_ptr<std::pair<bool, Json>> o) -> QCoro::Task<> {
            try {
                o->second = co_await ch.invokeMethod(m, a);
            } catch (...) {
            }
            o->first = true;
        }(MethodChannel(QStringLiteral("tovar/vpn"), &messenger), method, std::move(args), out);
        while (!out->first) waitMs(1);
        return out->second;
    }
    // Milliseconds from the call to a "connected" status, or -1.
    double timeToConnected(const QString& method, const Json& args) {
        QElapsedTimer t;
        t.start();
        call(method, args);
        while (t.elapsed() < 20000) {
            if (call(QStringLiteral("status"), nullptr).value("phase", std::string()) == "connected") return t.nsecsElapsed() / 1e6;
            waitMs(5);
        }
        return -1;
    }
};

template <typename E, typename S>
double bareTime(S settings) {
    E engine(settings);
    QElapsedTimer t;
    t.start();
    engine.start([](std::optional<tunneld::EngineError>) {});
    while (engine.status() != tunneld::ConnStatus::Connected && engine.status() != tunneld::ConnStatus::Disconnected &&
           t.elapsed() < 20000)
        waitMs(1);
    const double ms = engine.status() == tunneld::ConnStatus::Connected ? t.nsecsElapsed() / 1e6 : -1;
    engine.stop();
    while (engine.status() != tunneld::ConnStatus::Disconnected) waitMs(5);
    return ms;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (::geteuid() != 0) {
        std::printf("tunnel_connect: needs root (network namespaces, tunnels); nothing measured\n");
        return 0;
    }
    const QString root = QStringLiteral(TOVAR_SOURCE_DIR);
    const QString build = QStringLiteral(TOVAR_BINARY_DIR);
    QProcess net;
    net.start(root + QStringLiteral("/scripts/demo-net"), {QStringLiteral("start"), build});
    net.waitForFinished(60000);
    const QString grants = QString::fromUtf8(net.readAllStandardOutput()).trimmed().split(QLatin1Char('\n')).last();
    if (net.exitCode() != 0 || grants.isEmpty()) {
        std::printf("tunnel_connect: scripts/demo-net could not start: %s\n", net.readAllStandardError().constData());
        return 1;
    }
    QFile profileFile(grantValue(grants, QStringLiteral("openvpn.profile")).mid(1));
    profileFile.open(QIODevice::ReadOnly);
    const QString profile = QString::fromUtf8(profileFile.readAll());
    const QString ovpnUser = grantValue(grants, QStringLiteral("openvpn.username"));
    const QString ovpnPass = grantValue(grants, QStringLiteral("openvpn.password"));
    const QString ikeAddr = grantValue(grants, QStringLiteral("ikev2.server_address"));
    const QString ikeUser = grantValue(grants, QStringLiteral("ikev2.xauth_username"));
    const QString ikePass = grantValue(grants, QStringLiteral("ikev2.xauth_password"));
    const QString psk = grantValue(grants, QStringLiteral("ikev2.preshared_key"));
    waitMs(300);

    QTemporaryDir run;
    std::vector<double> hostOvpn, bareOvpn, hostIke, bareIke;
    {
        Chain chain;
        chain.call(QStringLiteral("prepare"), nullptr);
        for (int i = 0; i < kRuns; ++i) {
            const Json server = {{"server_name", "bench"}, {"ovpn_username", toStd(ovpnUser)}, {"ovpn_password", toStd(ovpnPass)}};
            hostOvpn.push_back(chain.timeToConnected(QStringLiteral("start"),
                                                     Json{{"protocol", "openvpn"}, {"config", toStd(profile)}, {"server", server}}));
            chain.call(QStringLiteral("stop"), nullptr);
            tunneld::OpenVpnSettings o;
            o.runDir = tunneld::makeRunDir(run.path(), QStringLiteral("ovpn"));
            o.profile = profile;
            o.username = ovpnUser;
            o.password = ovpnPass;
            bareOvpn.push_back(bareTime<tunneld::OpenVpnEngine>(o));

            const Json ike = {{"server_address", toStd(ikeAddr)}, {"preshared_key", toStd(psk)},
                              {"xauth_username", toStd(ikeUser)}, {"xauth_password", toStd(ikePass)}};
            hostIke.push_back(chain.timeToConnected(QStringLiteral("startIkev2"), Json{{"server", ike}}));
            chain.call(QStringLiteral("stop"), nullptr);
            tunneld::StrongSwanSettings s;
            s.runDir = tunneld::makeRunDir(run.path(), QStringLiteral("ike"));
            s.serverAddress = ikeAddr;
            s.username = ikeUser;
            s.password = ikePass;
            s.psk = psk;
            bareIke.push_back(bareTime<tunneld::StrongSwanEngine>(s));
        }
    }
    QProcess::execute(root + QStringLiteral("/scripts/demo-net"), {QStringLiteral("stop")});
    const double ho = median(hostOvpn), bo = median(bareOvpn), hi = median(hostIke), bi = median(bareIke);
    std::printf("tunnel_connect (%d runs, median ms)\n", kRuns);
    std::printf("  OpenVPN  host chain %8.1f  bare engine %8.1f  ratio %.2fx\n", ho, bo, bo > 0 ? ho / bo : 0.0);
    std::printf("  IKEv2    host chain %8.1f  bare engine %8.1f  ratio %.2fx\n", hi, bi, bi > 0 ? hi / bi : 0.0);
    std::printf("  target: ratio under 1.50x (host chain polls status every 5 ms)\n");
    return 0;
}
