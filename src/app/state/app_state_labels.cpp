/*
 * Turns account, session and tunnel state into the short texts the window shows. Expiry runs from
 * expiresAt() through hasExpiry() and remainingDays() into accountSummary() and headerSubtitle(),
 * which join it with device usage or connection state. The methods are const and compute their
 * text afresh on each call, so a caller has to ask again after a state change.
 */
#include "state/app_state.h"

#include "data/local/app_storage.h"
#include "data/local/credential_vault.h"
#include "domain/account/subscription.h"

namespace tovar {

QString AppState::username() const {
    if (signedInUser_) return *signedInUser_;
    return storage_->username().value_or(QString());
}

// Takes the first source that holds a value: account, then session, then storage. A blank text
// still counts as a value here, which is why hasExpiry() trims before it answers.
std::optional<QString> AppState::expiresAt() const {
    if (account_ && account_->expiresAt) return account_->expiresAt;
    if (session_ && session_->expiresAt) return session_->expiresAt;
    return storage_->expiresAt();
}

bool AppState::hasExpiry() const {
    const auto e = expiresAt();
    return e && !e->trimmed().isEmpty();
}

QString AppState::expiryLabel() const { return Subscription::expiryLabel(expiresAt()); }

QString AppState::deviceUsageLabel() const {
    std::optional<qint64> limit;
    if (account_ && account_->maxDevices) limit = account_->maxDevices;
    else if (session_ && session_->maxDevices) limit = session_->maxDevices;
    qint64 count = account_ && account_->activeDevices ? *account_->activeDevices : 0;
    // A non-empty session list outranks the account's number. Without one, a count below 1 becomes
    // 1 while the tunnel is up: limit 3, no sessions and an account count of 0 read as "동시접속 1 /
    // 3대".
    if (!activeSessions_.isEmpty()) count = activeSessions_.size();
    else if (count < 1) count = status_.isUp() ? 1 : 0;
    if (!limit) return QStringLiteral("동시접속 %1대").arg(count);
    return QStringLiteral("동시접속 %1 / %2대").arg(count).arg(*limit);
}

QString AppState::accountSummary() const {
    if (hasExpiry()) return QStringLiteral("이용 만료: ") + expiryLabel() + QStringLiteral(" · ") + deviceUsageLabel();
    return deviceUsageLabel();
}

QString AppState::autoLoginLabel() const {
    if (!hasSavedCredentials()) return QStringLiteral("꺼짐 (로그아웃 상태)");
    const bool secure = vaultCache_ ? vaultCache_->secureAvailable() : true;
    return secure ? QStringLiteral("켜짐 · 보안 저장소") : QStringLiteral("켜짐 · 앱 저장소");
}

std::optional<qint64> AppState::remainingDays() const { return Subscription::remainingDays(expiresAt(), clock_->now()); }

// Empty text means there is no expiry at all, and headerSubtitle() relies on that to leave out the
// separator. An expiry whose days cannot be worked out gets the "checking" text, and 0 days
// already reads as expired.
QString AppState::remainingShortLabel() const {
    if (!hasExpiry()) return QString();
    const auto days = remainingDays();
    if (!days) return QStringLiteral("남은 기간 확인 중");
    if (*days > 0) return QStringLiteral("%1일 남음").arg(*days);
    return QStringLiteral("만료됨");
}

QString AppState::connectionLabel() const {
    if (status_.isUp()) {
        QString text = selectedServer_ ? productLabel(selectedServer_->protocol) + QStringLiteral(" 연결됨")
                                       : QStringLiteral("연결됨");
        if (selectedServer_) {
            const QString name = selectedServer_->name.trimmed();
            if (!name.isEmpty()) text += QStringLiteral(" (") + name + QLatin1Char(')');
        }
        return text;
    }
    if (status_.isMoving()) return QStringLiteral("연결 중");
    return QStringLiteral("대기 중");
}

QString AppState::headerSubtitle() const {
    const QString remaining = remainingShortLabel();
    const QString state = internetBlocked() ? QStringLiteral("인터넷 차단 중") : connectionLabel();
    if (remaining.isEmpty()) return state;
    return remaining + QStringLiteral(" · ") + state;
}

}  // namespace tovar
