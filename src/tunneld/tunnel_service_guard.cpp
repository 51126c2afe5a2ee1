#include "tunneld/tunnel_service.h"

#include "tunneld/journal.h"

namespace tovar::tunneld {

// On from the press of connect until the user disconnects; it outlives dropped tunnels and a
// crashed app. Only the user who set it, or root, lifts it.
void TunnelService::setTrafficBlock(uint uid, const Json& params, const Reply& reply) {
    auto it = params.is_object() ? params.find("enabled") : params.end();
    if (it == params.end() || !it->is_boolean()) {
        reply(nullptr, daemonError(QStringLiteral("차단 설정 요청이 올바르지 않습니다.")));
        return;
    }
    const bool on = it->get<bool>();
    if (!on && blockOwner_ && *blockOwner_ != uid && uid != 0) {
        reply(nullptr, daemonError(QStringLiteral("다른 사용자가 켠 차단은 끌 수 없습니다.")));
        return;
    }
    QList<GuardEndpoint> servers;
    if (on)
        for (const auto& [id, s] : sessions_)
            if (s.engine && s.engine->status() != ConnStatus::Disconnected) servers += s.engine->serverEndpoints();
    dns_.setBlock(on, servers);
    journal::block(on, uid);
    if (on)
        blockOwner_ = uid;
    else
        blockOwner_.reset();
    reply(Json{{"enabled", on}}, std::nullopt);
}

}  // namespace tovar::tunneld
