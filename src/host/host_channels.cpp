#include "host/host_channels.h"

#include "common/ipc_frame.h"
#include "core/async.h"
#include "domain/engine/host_tunnel_engine.h"
#include "host/host_tunnel_manager.h"
#include "host/sleep_inhibitor.h"
#include "host/system_channel.h"
#include "host/tunneld_client.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

namespace tovar {

HostTunnelManager& registerHostChannels(BinaryMessenger* messenger, UrlLauncher* launcher, QString socketPath) {
    // Process-wide for the life of the process: the daemon's connection outlives every window.
    static SystemClock clock;
    static TunneldClient client(socketPath.isEmpty() ? ipc::socketPath() : socketPath);
    static HostTunnelManager manager(&client, &clock);
    static SystemChannel system(launcher);

    MethodChannel vpn(QStringLiteral("tovar/vpn"), messenger);
    static const auto sleepGuard = std::make_shared<SleepInhibitor>(std::make_shared<LogindInhibitorBus>());
    vpn.setMethodCallHandler(withSleepGuard(
        [](MethodCall c, MethodResult r) { manager.handleMethodCall(std::move(c), std::move(r)); }, sleepGuard));
    // The library's settle wait listens here; nothing is lost when it does not.
    manager.onStatusChanged = [messenger] {
        const QString events = QString::fromLatin1(HostTunnelEngine::kStatusEventsChannel);
        if (messenger->hasHandler(events))
            messenger->send(events, MethodCall{QStringLiteral("statusChanged"), nullptr}, [](MethodResult::Reply) {});
    };
    manager.startObserving();
    MethodChannel sys(QStringLiteral("tovar/system"), messenger);
    sys.setMethodCallHandler([](MethodCall c, MethodResult r) { system.handleMethodCall(std::move(c), std::move(r)); });
    startDetached(manager.refresh(), "tunnel daemon refresh");
    // Quitting lifts the block while the VPN is down; after a crash the daemon keeps it.
    if (auto* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, &client, [] {
            QCoro::waitFor([]() -> QCoro::Task<> {
                try {
                    co_await clock.withTimeout(manager.setTrafficBlock(false, Json::array()), std::chrono::milliseconds(2000));
                } catch (...) {
                }
            }());
        });
    return manager;
}

}  // namespace tovar
