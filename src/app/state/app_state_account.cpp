/*
 * Loads the account's active device sessions from the service and ends one of them on request. A
 * load fills activeSessions_ and adds a row for this device when its tunnel is up but the answer
 * does not list it. Ending a session removes its row and also stops the local tunnel when the
 * session belongs to this device. Both coroutines return a text to show on failure and nullopt
 * otherwise.
 */
#include "state/app_state.h"

#include "data/api/api_client.h"
#include "data/api/api_failure.h"
#include "data/local/app_storage.h"

namespace tovar {

bool AppState::isThisDevice(const SessionInfo& s) const {
    // Both optionals must hold a value before they are compared, so two unknown ids do not match
    // and such a row counts only through isCurrent.
    return s.isCurrent || (deviceId_ && s.deviceId && *s.deviceId == *deviceId_);
}

QCoro::Task<std::optional<QString>> AppState::loadActiveDevices() {
    if (!signedIn_) co_return std::nullopt;
    std::optional<QString> failure;
    loadingSessions_ = true;
    notify();
    try {
        QList<SessionInfo> answer = co_await api_->activeSessions();
        const bool listed = std::any_of(answer.begin(), answer.end(), [this](const SessionInfo& s) { return isThisDevice(s); });
        if (status_.isUp() && !listed) {
            SessionInfo own;
            // Without a registered session the id stays empty, and forceDisconnectDevice then
            // stops the tunnel without asking the service.
            own.id = registeredSessionId_.value_or(QString());
            own.protocol = selectedServer_ ? selectedServer_->protocol : ServerProtocol::unknown;
            own.deviceId = deviceId_;
            own.deviceName = deviceName_;
            if (status_.since) own.connectedAt = AppStorage::isoLocalText(*status_.since);
            own.isCurrent = true;
            answer.prepend(own);
        }
        activeSessions_ = answer;
    } catch (const ApiException& e) {
        failure = QStringLiteral("기기 목록을 불러오지 못했습니다. (") + e.message + QLatin1Char(')');
        notice_ = failure;
    }
    loadingSessions_ = false;
    notify();
    co_return failure;
}

QCoro::Task<std::optional<QString>> AppState::forceDisconnectDevice(SessionInfo s) {
    const bool mine = isThisDevice(s);
    const bool active = status_.isUp() || status_.isMoving();
    if (!s.id.trimmed().isEmpty()) {
        std::optional<QString> failure;
        try {
            co_await api_->disconnectSession(s.id);
        } catch (const ApiException& e) {
            failure = e.message;
        }
        if (failure) co_return failure;
        // The status is read again here because the tunnel may have changed while the service call
        // was awaited.
        if (mine && (status_.isUp() || status_.isMoving())) co_await disconnect();
        activeSessions_.removeIf([&](const SessionInfo& x) { return x.id == s.id; });
        notify();
        co_return std::nullopt;
    }
    if (mine && active) {
        co_await disconnect();
        activeSessions_.removeIf([this](const SessionInfo& x) { return isThisDevice(x); });
        notify();
        co_return std::nullopt;
    }
    co_return QStringLiteral("이 기기의 세션 ID를 받지 못해 종료할 수 없습니다. 새로고침 후 다시 시도해 주세요.");
}

}  // namespace tovar
