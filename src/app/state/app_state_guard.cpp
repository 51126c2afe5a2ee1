#include "core/async.h"
#include "data/api/api_client.h"
#include "data/local/app_storage.h"
#include "platform/method_channel.h"
#include "state/app_state.h"

#include <QUrl>

#include <algorithm>

namespace tovar {

namespace {
constexpr std::chrono::milliseconds kBlockCallLimit{6000};

// The app's own service (its API bases and the update host), which must stay reachable while the block holds.
Json serviceHosts(const QStringList& bases) {
    Json hosts = Json::array();
    for (const QString& base : bases) {
        const QUrl url(base);
        const QString host = url.host().toLower();
        const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
        if (host.isEmpty() || hosts.size() >= 4) continue;
        const Json entry{{"name", host.toStdString()}, {"port", port}};
        if (std::find(hosts.begin(), hosts.end(), entry) == hosts.end()) hosts.push_back(entry);
    }
    return hosts;
}

// Holds its own reference to the channel, so the channel survives should the call outlast the wait
// in holdTrafficBlock.
QCoro::Task<Json> invokeKeeping(std::shared_ptr<MethodChannel> channel, Json args) {
    co_return co_await channel->invokeMethod(QStringLiteral("setTrafficBlock"), std::move(args));
}
}  // namespace

QString AppState::blockWhenDownSubtitle() const {
    return blockWhenDown_ ? QStringLiteral("켜짐 · VPN 이 연결되지 않은 동안 다른 통신을 막습니다")
                          : QStringLiteral("꺼짐 · VPN 이 끊기면 일반 인터넷을 사용합니다");
}

void AppState::setBlockWhenDownAsync(bool on) { startDetached(setBlockWhenDown(on), "setBlockWhenDown"); }

QCoro::Task<> AppState::setBlockWhenDown(bool on) {
    blockWhenDown_ = on;
    notify();
    if (!on && trafficBlocked_) co_await holdTrafficBlock(false);
    // With no tunnel up or moving, switching on only stores the wish; the block is then requested
    // by connectHoldingBlock.
    if (on && (status_.isUp() || status_.isMoving())) co_await holdTrafficBlock(true);
    co_await storage_->setBlockWhenDown(on);
}

QCoro::Task<> AppState::holdTrafficBlock(bool on) {
    if (!on && !trafficBlocked_) co_return;
    if (!platform_.messenger) co_return;
    auto channel = std::make_shared<MethodChannel>(QStringLiteral("tovar/vpn"), platform_.messenger);
    bool confirmed = false;
    Json args = Json::object();
    args["enabled"] = on;
    if (on) args["hosts"] = serviceHosts({api_->primaryBase(), api_->secondaryBase(), brand_.updateBaseSecure, brand_.updateBasePlain});
    try {
        const auto r = co_await clock_->withTimeout(invokeKeeping(channel, std::move(args)), kBlockCallLimit);
        confirmed = r && r->is_boolean() && r->get<bool>();
    } catch (...) {
        confirmed = false;
    }
    // Lifting that the host did not confirm still shows as lifted: the daemon holds the truth.
    trafficBlocked_ = on && confirmed;
    notify();
}

QCoro::Task<> AppState::endSignIn() {
    signedIn_ = false;
    // Nothing is dialled once signed out: a block left in place could only be lifted by quitting.
    co_await holdTrafficBlock(false);
    notify();
}

}  // namespace tovar
