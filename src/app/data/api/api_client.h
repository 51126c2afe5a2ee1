#pragma once

#include "brand/brand_config.h"
#include "brand/brands.h"
#include "core/clock.h"
#include "core/json.h"
#include "data/api/api_failure.h"
#include "data/api/models/account_info.h"
#include "data/api/models/auth_session.h"
#include "data/api/models/config_models.h"
#include "data/api/models/connection_grant.h"
#include "data/api/models/session_info.h"
#include "data/api/models/vpn_server.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tovar {

// The body of the login request; toJson gives the eight keys in wire order.
struct LoginRequest {
    QString username;
    QString password;
    QString deviceId;
    QString deviceName;
    QString appVersion;
    QString platform;
    QString brand;
    QString partnerCode;

    // Trims the user name (never the password), falls back to version "1.0.0"
    // and takes the brand key and partner code from the brand.
    static LoginRequest make(const QString& username, const QString& password, const QString& deviceId,
                             const QString& deviceName, const QString& appVersion, const BrandConfig& brand,
                             const QString& platform = QStringLiteral("macos"));
    Json toJson() const;
    bool operator==(const LoginRequest&) const = default;
};

// The client's only road to the backend: two bases tried in turn, the one that
// answered last first; one silent re-login and retry after a 401.
class ApiClient {
public:
    using Reauthenticate = std::function<QCoro::Task<std::optional<AuthSession>>()>;
    using SessionRenewed = std::function<void(const AuthSession&)>;

    static constexpr const char* kBasePath = "/api/v1/xray-app";
    static constexpr std::chrono::seconds kConnectTimeout{15};
    static constexpr std::chrono::seconds kSendTimeout{15};
    static constexpr std::chrono::seconds kReceiveTimeout{15};
    // The receive time-out counts silence; this bounds one request as a whole.
    static constexpr std::chrono::seconds kRequestDeadline{120};
    // Fits a catalogue of 200,000 rows; anything larger is refused.
    static constexpr qint64 kMaxBodyBytes = 64 * 1024 * 1024;
    static constexpr int kLogLimit = 60;
    static constexpr std::chrono::seconds kRenewalMargin{300};
    static constexpr std::chrono::seconds kDefaultTokenLifetime{3000};
    static constexpr const char* kServersPath = "/servers/available?protocols=vless,hysteria2,ikev2,openvpn";

    // The build's bases with the API path appended.
    static QString defaultPrimaryBase();
    static QString defaultSecondaryBase();

    // networkFactory makes the one access manager (a plain one when empty); the
    // client owns it. Bases are full URLs ending in the API path.
    ApiClient(std::shared_ptr<Clock> clock, std::function<QNetworkAccessManager*()> networkFactory = {},
              QString primaryBase = defaultPrimaryBase(), QString secondaryBase = defaultSecondaryBase(),
              const BrandConfig& brand = kestoBrand());
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    const BrandConfig& brand() const { return brand_; }
    QString baseUrl() const { return baseUrl_; }
    QString primaryBase() const { return primary_; }
    QString secondaryBase() const { return secondary_; }
    std::optional<QString> token() const { return token_; }
    std::optional<QDateTime> expiresAt() const { return expiresAt_; }
    QNetworkAccessManager* http() const { return http_.get(); }

    Reauthenticate onReauthenticate;
    SessionRenewed onSessionRenewed;

    // Transport.
    QCoro::Task<Json> send(QString method, QString path, std::optional<Json> body = std::nullopt,
                           bool authenticated = true);
    QStringList baseCandidates() const;
    static Json decode(const Json& delivered);
    static Json decode(Json&& delivered);
    static QString detail(const Json& decoded, int status);
    QStringList requestLog() const { return log_; }

    // Token lifecycle.
    QCoro::Task<AuthSession> login(LoginRequest request);
    void updateToken(std::optional<QString> token, std::optional<QDateTime> expiresAt = std::nullopt);
    QCoro::Task<bool> ensureFreshToken(bool force = false);

    // Endpoints.
    QCoro::Task<QList<VpnServer>> fetchServers();
    QCoro::Task<std::optional<AccountInfo>> account();
    QCoro::Task<QList<SessionInfo>> activeSessions();
    QCoro::Task<std::optional<ConnectionGrant>> connectSession(QString connectionMode, QString deviceId,
                                                               VpnServer server, QString sessionId);
    QCoro::Task<> disconnectSession(QString sessionId);
    QCoro::Task<bool> heartbeat(QString sessionId);
    QCoro::Task<BypassLists> bypassLists();
    QCoro::Task<SupportInfo> support();
    QCoro::Task<int> probe(QString path);

    // A body as a peer may send it, parsed without exceptions and with a bound on
    // nesting depth (copies of a JSON tree recurse); a discarded value otherwise.
    static Json parseBody(std::string_view text);

private:
    struct Attempt;
    struct Renewal;

    QCoro::Task<Json> sendOnce(QString method, QString path, bool authenticated, std::optional<Json> body);
    QCoro::Task<Attempt> attempt(QString method, QString url, bool authenticated, std::optional<Json> body);
    QCoro::Task<bool> renew();
    void remember(const QString& entry);

    std::shared_ptr<Clock> clock_;
    const BrandConfig& brand_;
    std::unique_ptr<QNetworkAccessManager> http_;
    QString primary_;
    QString secondary_;
    QString baseUrl_;
    std::optional<QString> token_;
    std::optional<QDateTime> expiresAt_;
    std::shared_ptr<Renewal> renewal_;
    QStringList log_;
};

}  // namespace tovar
