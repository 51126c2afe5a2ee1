#include "state/app_state.h"

#include "core/async.h"
#include "data/api/api_client.h"
#include "data/api/api_failure.h"
#include "data/local/app_storage.h"
#include "data/local/credential_vault.h"
#include "data/local/device_identity.h"

namespace tovar {

namespace {
constexpr qint64 kDefaultLifetimeSec = 3000;
constexpr qint64 kRenewalMarginMs = 300'000;
constexpr qint64 kFirstRenewalMinMs = 20'000;
constexpr qint64 kFirstRenewalMaxMs = 3'000'000;
constexpr Ms kRenewalRepeat{120'000};
// No keyring answered: the password went to the app's own settings file, scrambled, not encrypted.
const QString kInsecureStoreNotice = QStringLiteral("보안 저장소(키링)를 찾지 못해 로그인 정보를 앱 저장소에 보관했습니다.");
}  // namespace

CredentialVault& AppState::vault() {
    // Built on first use and kept, so later calls share one vault.
    if (!vaultCache_)
        vaultCache_ = std::make_unique<CredentialVault>(platform_.secureStore, platform_.preferences, brand_.storageSegment);
    return *vaultCache_;
}

QCoro::Task<QString> AppState::ensureDeviceId() {
    if (!deviceId_) deviceId_ = co_await storage_->ensureDeviceId();
    co_return QString(*deviceId_);  // a copy: co_return would move from the member
}

QCoro::Task<QString> AppState::readDeviceName() {
    if (!platform_.deviceInfo) co_return QString();
    co_return co_await DeviceIdentity::deviceName(platform_.deviceInfo);
}

// Logs in as macos first and, after a bad response, a 400 or a 422, once more as android. Other
// API failures, and a failure of the second try, go to the caller.
QCoro::Task<AuthSession> AppState::loginRequest(QString deviceId, QString deviceName, QString password,
                                                QString username) {
    LoginRequest request;
    request.username = username;
    request.password = password;
    request.deviceId = deviceId;
    request.deviceName = deviceName;
    request.appVersion = appVersion_.isEmpty() ? QStringLiteral("1.0.0") : appVersion_;
    request.platform = QStringLiteral("macos");
    request.brand = brand_.key;
    request.partnerCode = brand_.partnerCode;
    // A handler cannot contain co_await, so the decision is carried out of the catch block and the
    // second request follows after it.
    bool retryAsAndroid = false;
    try {
        co_return co_await api_->login(request);
    } catch (const ApiException& e) {
        // Older services only know the mobile platform names.
        retryAsAndroid = e.kind == ApiFailureKind::badResponse || e.status == 400 || e.status == 422;
        if (!retryAsAndroid) throw;
    }
    request.platform = QStringLiteral("android");
    AuthSession session = co_await api_->login(request);
    registeredAsAndroid_ = true;
    co_return session;
}

QCoro::Task<std::optional<QString>> AppState::login(QString user, QString password) {
    const QString name = user.trimmed();
    if (name.isEmpty() || password.isEmpty()) co_return QStringLiteral("아이디와 비밀번호를 입력해 주세요.");
    loggingIn_ = true;
    lastError_.reset();
    notify();

    std::optional<QString> failure;
    try {
        const QString devName = co_await readDeviceName();
        const QString devId = co_await ensureDeviceId();
        session_ = co_await loginRequest(devId, devName, password, name);
        const QDateTime expires = clock_->now().addSecs(session_->expiresIn.value_or(kDefaultLifetimeSec));
        api_->updateToken(session_->accessToken, expires);
        co_await storage_->setAccessToken(session_->accessToken);
        co_await storage_->setTokenExpiresAt(api_->expiresAt());
        co_await storage_->setUsername(name);
        co_await storage_->setExpiresAt(session_->expiresAt);
        co_await vault().save(name, password);
        hasSavedCredentials_ = true;
        savedCredentialsKnown_ = true;
        scheduleTokenRenewal();
        signedInUser_ = name;
        signedIn_ = true;
        if (registeredAsAndroid_)
            notice_ = QStringLiteral("이 서버는 아직 iOS 를 구분하지 않아 android 기기로 등록했습니다.");
        else if (!vault().secureAvailable())
            notice_ = kInsecureStoreNotice;
        co_await loadAccount();
        startDetached(loadSupport(), "loadSupport");
        startDetached(loadBypassLists(), "loadBypassLists");
        if (!session_->servers.isEmpty()) {
            servers_ = withLocal(session_->servers);
            rememberServers(session_->servers);
            selectInitialServer();
            co_await ensureVisibleServers();
            startDetached(refreshServers(), "refreshServers");
        } else {
            co_await refreshServers();
        }
    } catch (const ApiException& e) {
        failure = e.message;
    } catch (...) {
        failure = QStringLiteral("로그인 중 오류가 발생했습니다.");
    }
    loggingIn_ = false;
    notify();
    co_return failure;
}

QCoro::Task<std::optional<AuthSession>> AppState::reauthenticate() {
    // A renewal that outlives a logout would sign the user in again: it is dropped.
    const qint64 signOuts = signOuts_;
    const auto saved = co_await vault().read();
    if (signOuts_ != signOuts) co_return std::nullopt;
    if (hasSavedCredentials_ != saved.has_value() || !savedCredentialsKnown_) learnSavedCredentials(saved.has_value());
    if (!saved) co_return std::nullopt;
    const QString devId = co_await ensureDeviceId();
    const QString devName = co_await readDeviceName();
    AuthSession session = co_await loginRequest(devId, devName, saved->password, saved->username);
    if (signOuts_ != signOuts) co_return std::nullopt;
    co_return session;
}

bool AppState::hasSavedCredentials() const {
    if (!savedCredentialsKnown_ && !savedCredentialsChecking_) {
        // Read from a binding or a getter: the answer comes with the next notification.
        auto* self = const_cast<AppState*>(this);
        self->savedCredentialsChecking_ = true;
        QMetaObject::invokeMethod(
            self, [self] { startDetached(self->checkSavedCredentials(), "check saved credentials"); },
            Qt::QueuedConnection);
    }
    return hasSavedCredentials_;
}

QCoro::Task<> AppState::checkSavedCredentials() {
    const qint64 signOuts = signOuts_;
    const bool saved = (co_await vault().read()).has_value();
    savedCredentialsChecking_ = false;
    // A login or logout meanwhile knows better.
    if (!savedCredentialsKnown_ && signOuts_ == signOuts) learnSavedCredentials(saved);
}

void AppState::learnSavedCredentials(bool saved) {
    hasSavedCredentials_ = saved;
    savedCredentialsKnown_ = true;
    // Also which store answered, for the label.
    notify();
}

void AppState::onSessionRenewed(const AuthSession& s) {
    session_ = s;
    signedIn_ = true;
    // A session without a user name keeps the name already shown.
    if (s.username) signedInUser_ = s.username;
    // This is a plain callback and cannot await, so the stores run detached.
    startDetached(storage_->setAccessToken(s.accessToken), "store renewed token");
    startDetached(storage_->setTokenExpiresAt(api_->expiresAt()), "store renewed expiry");
    scheduleTokenRenewal();
    notify();
}

void AppState::scheduleTokenRenewal() {
    renewalTimer_.cancel();
    const auto expires = api_->expiresAt();
    if (!expires) return;
    // The renewal is due five minutes before expiry, held between 20 seconds and 50 minutes. A
    // token with 50 minutes left renews in 45, one with two hours left in 50 minutes, and an
    // expired one in 20 seconds.
    const qint64 delay =
        std::clamp(clock_->now().msecsTo(*expires) - kRenewalMarginMs, kFirstRenewalMinMs, kFirstRenewalMaxMs);
    renewalTimer_ = clock_->singleShot(Ms(delay), [this] { startDetached(renewTick(), "token renewal"); });
}

// A renewal that fails with an ApiException is simply tried again two minutes later; the chain
// ends at the first tick after a sign-out.
QCoro::Task<> AppState::renewTick() {
    if (!signedIn_) co_return;
    try {
        co_await api_->ensureFreshToken(true);
    } catch (const ApiException&) {
    }
    // onSessionRenewed may have armed a timer during the await; it is replaced so that one timer
    // stands.
    renewalTimer_.cancel();
    renewalTimer_ = clock_->singleShot(kRenewalRepeat, [this] { startDetached(renewTick(), "token renewal"); });
}

QCoro::Task<> AppState::logout() {
    ++signOuts_;
    // Every dial in flight ends at its next check; nothing connects after this.
    ++connectEpoch_;
    co_await disconnect();
    co_await holdTrafficBlock(false);
    renewalTimer_.cancel();
    co_await vault().clear();
    hasSavedCredentials_ = false;
    savedCredentialsKnown_ = true;
    co_await storage_->clearSession();
    api_->updateToken(std::nullopt);
    session_.reset();
    signedIn_ = false;
    signedInUser_.reset();
    servers_.clear();
    selectedServer_.reset();
    activeSessions_.clear();
    notify();
}

}  // namespace tovar
