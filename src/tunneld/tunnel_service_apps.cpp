#include "tunneld/tunnel_service.h"


namespace tovar::tunneld {

void TunnelService::initAppRouting() {
    // The instance tag kept on disk: a restart after a crash finds what the last run left, and only that.
    apps_ = std::make_unique<AppRouting>(instanceTag_, this);
    apps_->removeLeftovers();
}

std::optional<EngineError> TunnelService::readAppSelection(const Config& c) {
    const Json proto = c.json.value("protocol", Json::object());
    const bool personal = c.json.value("kind", std::string()) == "personal";
    const Json split = personal ? proto : proto.value("provider_configuration", Json::object());
    // A sing-box tunnel routes by process itself.
    if (!personal && split.value("protocol", std::string()) != "openvpn") {
        appSelection_.reset();
        return std::nullopt;
    }
    QString error;
    appSelection_ = AppRouting::parse(split, &error);
    if (!error.isEmpty()) return daemonError(error);
    appServer_ = QString::fromStdString(proto.value("server_address", std::string()));
    return std::nullopt;
}

void TunnelService::followAppRouting(Engine* e) {
    // A replaced tunnel may go down after its successor came up: only the routing's own tunnel ends it.
    if (e->status() == ConnStatus::Connected && appEngine_.data() != e) {
        appEngine_ = e;
        if (!appSelection_) {
            if (apps_->active()) apps_->stop();
        } else if (!apps_->start(*appSelection_, appServer_)) {
            qWarning("app routing not applied: %s", qPrintable(apps_->error()));
        }
    } else if (e->status() == ConnStatus::Disconnected && appEngine_.data() == e) {
        appEngine_ = nullptr;
        if (apps_->active()) apps_->stop();
    }
}

}  // namespace tovar::tunneld
