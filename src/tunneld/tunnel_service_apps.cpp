#include "tunneld/tunnel_service.h"

#include <QHostAddress>

namespace tovar::tunneld {

namespace {

// Where a configuration keeps the apps it routes, when the daemon routes them (a sing-box core does so itself).
const Json* splitOf(const Json& cfg) {
    if (!cfg.is_object()) return nullptr;
    auto proto = cfg.find("protocol");
    if (proto == cfg.end() || !proto->is_object()) return nullptr;
    auto kind = cfg.find("kind");
    if (kind != cfg.end() && kind->is_string() && kind->get<std::string>() == "personal") return &*proto;
    auto pc = proto->find("provider_configuration");
    if (pc == proto->end() || !pc->is_object()) return nullptr;
    auto protocol = pc->find("protocol");
    return protocol != pc->end() && protocol->is_string() && protocol->get<std::string>() == "openvpn" ? &*pc : nullptr;
}

}  // namespace

void TunnelService::initAppRouting() {
    // The instance tag kept on disk: a restart after a crash finds what the last run left, and only that.
    apps_ = std::make_unique<AppRouting>(instanceTag_, s_.stateDir + QStringLiteral("/app-moves.json"), this);
    apps_->removeLeftovers();
}

std::optional<QString> TunnelService::appSelectionProblem(const Json& cfg) {
    const Json* split = splitOf(cfg);
    if (!split) return std::nullopt;
    QString error;
    AppRouting::parse(*split, &error);
    return error.isEmpty() ? std::nullopt : std::optional<QString>(error);
}

std::optional<EngineError> TunnelService::readAppSelection(const Config& c, std::optional<AppSelection>* selection) {
    const Json* split = splitOf(c.json);
    selection->reset();
    if (!split) return std::nullopt;
    QString error;
    *selection = AppRouting::parse(*split, &error);
    if (!error.isEmpty()) return daemonError(error);
    return std::nullopt;
}

ResolverPaths TunnelService::appResolvers(const Engine* e) const {
    return ResolverPaths{e->tunnelDns().servers, dns_.systemResolver()};
}

void TunnelService::openDirectDns() {
    dns_.setDirectDns(apps_->resolvers().direct, AppRouting::kMark, !apps_->directIsMarked());
}

void TunnelService::stopAppRouting() {
    if (apps_->active()) apps_->stop();
    dns_.setDirectDns({});
}

std::optional<EngineError> TunnelService::followAppRouting(Engine* e) {
    // A replaced tunnel may go down after its successor came up: only the routing's own tunnel ends it.
    if (e->status() == ConnStatus::Connected && appEngine_.data() != e) {
        appEngine_ = e;
        if (!appSelection_) {
            stopAppRouting();
            return std::nullopt;
        }
        // The server as given when it is an address, else the addresses the engine dials (names as looked up).
        QStringList servers;
        if (QHostAddress(appServer_).protocol() == QAbstractSocket::IPv4Protocol) servers << appServer_;
        for (const GuardEndpoint& p : serversOf_ == e ? dns_.tunnelServers() : e->serverEndpoints(nullptr))
            if (QHostAddress(p.address).protocol() == QAbstractSocket::IPv4Protocol && !servers.contains(p.address))
                servers << p.address;
        if (!apps_->start(*appSelection_, appOwner_, servers, appResolvers(e))) {
            qWarning("app routing not applied: %s", qPrintable(apps_->error()));
            dns_.setDirectDns({});
            // Never connected without the routing the user chose.
            return daemonError(QStringLiteral("선택한 앱의 경로를 적용하지 못해 연결을 끊었습니다."));
        }
        openDirectDns();
    } else if (e->status() == ConnStatus::Connected && appEngine_.data() == e && apps_->active()) {
        // Back after a reconnect, perhaps with other resolvers pushed.
        if (!apps_->setResolvers(appResolvers(e))) qWarning("the app routes could not follow the tunnel's new resolvers");
        openDirectDns();
    } else if (e->status() == ConnStatus::Disconnected && appEngine_.data() == e) {
        appEngine_ = nullptr;
        stopAppRouting();
    }
    return std::nullopt;
}

}  // namespace tovar::tunneld
