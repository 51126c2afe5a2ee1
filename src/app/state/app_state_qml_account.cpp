/*
 * Describes the account and its connected devices for the QML screens, and ends a device's session
 * on request. deviceRowOf turns a session into a map; the screen hands that map back, and
 * sessionOfRow rebuilds the session for forceStopDevice. The async wrappers run detached and
 * report their end through signals.
 */
#include "state/app_state.h"

#include "core/async.h"
#include "core/formatters.h"

namespace tovar {

namespace {

const QString kNoSessionId =
    QStringLiteral("이 기기의 세션 ID를 받지 못해 종료할 수 없습니다. 새로고침 후 다시 시도해 주세요.");

QString trimmedOr(const std::optional<QString>& t) { return t.value_or(QString()).trimmed(); }

}  // namespace

QString AppState::accountNameFor(const QString& username) {
    return username.isEmpty() ? QStringLiteral("로그인하지 않음") : username;
}

QString AppState::accountFooterFor(const QString& appVersion, const QString& brandName) {
    const QString version = appVersion.isEmpty() ? QStringLiteral("1.0.0") : appVersion;
    return QStringLiteral("v") + version + QStringLiteral(" · ") + brandName;
}

QString AppState::accountFooter() const { return accountFooterFor(appVersion_, brand_.displayName); }

QString AppState::deviceNameFor(const SessionInfo& s, bool mine, const std::optional<QString>& ownName) {
    // The session's own name wins even for this device; ownName is used only when the session has
    // none.
    const QString name = trimmedOr(s.deviceName);
    if (!name.isEmpty()) return name;
    if (!mine) return QStringLiteral("다른 기기");
    const QString own = trimmedOr(ownName);
    return own.isEmpty() ? QStringLiteral("이 기기") : own;
}

// Joins product, age and a hint about a missing id. The current time is passed in, so the age
// depends on the arguments alone.
QString AppState::deviceDetailFor(const SessionInfo& s, bool mine, const QDateTime& now) {
    QStringList parts{productLabel(s.protocol)};
    if (s.connectedAt) {
        // An unreadable start counts as just now rather than hiding the row's age.
        QDateTime at = QDateTime::fromString(s.connectedAt->trimmed(), Qt::ISODateWithMs);
        if (!at.isValid()) at = now;
        parts << Fmt::since(at, now);
    }
    // Own rows get no such hint, since this device can end its connection through the local tunnel
    // without an id.
    if (!mine && s.id.trimmed().isEmpty()) parts << QStringLiteral("세션 ID 없음 · 새로고침 필요");
    // An empty part would leave a separator with nothing beside it.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" · "));
}

QString AppState::deviceEmptyTitleFor(bool loading) {
    return loading ? QStringLiteral("접속 기기를 불러오는 중…") : QStringLiteral("현재 접속 중인 다른 기기가 없습니다.");
}

QString AppState::deviceEmptyLine() const {
    return loadingSessions_ ? QString() : QStringLiteral("이 기기에서만 로그인되어 있습니다.");
}

// The first six entries are the session's data and are read back by sessionOfRow, so their keys
// must stay the same in both places. The rest is derived for display and is ignored on the way
// back. Absent optional fields become invalid variants, not empty strings.
QVariantMap AppState::deviceRowOf(const SessionInfo& s) const {
    const bool mine = isThisDevice(s);
    const QString name = deviceNameFor(s, mine, deviceName_);
    const bool blocked = !mine && s.id.trimmed().isEmpty();
    return {
        {QStringLiteral("id"), s.id},
        {QStringLiteral("protocol"), wireName(s.protocol)},
        {QStringLiteral("deviceId"), s.deviceId ? QVariant(*s.deviceId) : QVariant()},
        {QStringLiteral("deviceName"), s.deviceName ? QVariant(*s.deviceName) : QVariant()},
        {QStringLiteral("connectedAt"), s.connectedAt ? QVariant(*s.connectedAt) : QVariant()},
        {QStringLiteral("isCurrent"), s.isCurrent},
        {QStringLiteral("mine"), mine},
        {QStringLiteral("name"), name},
        {QStringLiteral("detail"), deviceDetailFor(s, mine, clock_->now())},
        // Why the end cannot even be asked for; empty when it can.
        {QStringLiteral("blockedText"), blocked ? kNoSessionId : QString()},
        {QStringLiteral("prompt"), mine ? QStringLiteral("이 기기의 접속을 종료할까요?\n앱의 VPN 연결도 함께 해제됩니다.")
                                        : name + QStringLiteral("의 접속을 종료할까요?")},
    };
}

QVariantList AppState::deviceRows() const {
    QVariantList out;
    for (const auto& s : activeSessions_) out << deviceRowOf(s);
    return out;
}

SessionInfo AppState::sessionOfRow(const QVariantMap& row) {
    // Keeps a missing value apart from an empty one, so the optional fields survive the round trip
    // through the map.
    const auto text = [&](const char* key) -> std::optional<QString> {
        const QVariant v = row.value(QLatin1String(key));
        if (!v.isValid() || v.isNull()) return std::nullopt;
        return v.toString();
    };
    SessionInfo s;
    s.id = row.value(QStringLiteral("id")).toString();
    // Reverses the wireName written by deviceRowOf; the parser takes Json, hence the wrapping.
    s.protocol = parseServerProtocol(Json(row.value(QStringLiteral("protocol")).toString().toStdString()));
    s.deviceId = text("deviceId");
    s.deviceName = text("deviceName");
    s.connectedAt = text("connectedAt");
    s.isCurrent = row.value(QStringLiteral("isCurrent")).toBool();
    return s;
}

// Ends the session and returns the text to show, for success as well as failure. Another device
// can only be ended by its id. For this device the local tunnel goes down first, and the session
// is then ended by id if it has one.
QCoro::Task<QString> AppState::forceStopDevice(SessionInfo s) {
    const bool mine = isThisDevice(s);
    if (!mine && s.id.trimmed().isEmpty()) co_return kNoSessionId;
    std::optional<QString> failure;
    if (mine && s.id.trimmed().isEmpty()) {
        // Without an id only the local tunnel can end; once it is down the
        // controller would refuse, though the session is already gone.
        if (status_.isUp() || status_.isMoving()) {
            co_await disconnect();
            // Without an id there is nothing to send for this entry, so it is taken out of the
            // list here, ahead of the reload below.
            activeSessions_.removeIf([this](const SessionInfo& x) { return isThisDevice(x); });
            notify();
        } else {
            failure = kNoSessionId;
        }
    } else {
        if (mine && (status_.isUp() || status_.isMoving())) co_await disconnect();
        failure = co_await forceDisconnectDevice(s);
    }
    // The list is reloaded after failures too. An error of the reload itself is dropped, because
    // the returned text is about the stop.
    co_await loadActiveDevices();
    co_return failure.value_or(QStringLiteral("기기 연결을 종료했습니다."));
}

void AppState::forceStopDeviceAsync(const QVariantMap& row) {
    // sessionOfRow runs before the coroutine starts and the session is passed by value, so nothing
    // refers to the caller's map after this function returns.
    startDetached([](AppState* self, SessionInfo s) -> QCoro::Task<> {
        const QString text = co_await self->forceStopDevice(s);
        emit self->deviceStopFinished(text);
    }(this, sessionOfRow(row)), "forceStopDevice");
}

void AppState::reloadDevicesAsync() {
    startDetached([](AppState* self) -> QCoro::Task<> {
        const auto failure = co_await self->loadActiveDevices();
        // An empty text signals that the reload succeeded.
        emit self->devicesReloaded(failure.value_or(QString()));
    }(this), "reloadDevices");
}

void AppState::logoutFromScreenAsync() {
    startDetached([](AppState* self) -> QCoro::Task<> {
        // The signal goes out only after the logout has completed.
        co_await self->logout();
        emit self->logoutFinished();
    }(this), "logout");
}

}  // namespace tovar
