/*
 * Sends the app's requests to the service and turns the answers into domain values. An endpoint
 * calls send(), which handles one renewal of the token after a 401; send() calls sendOnce(), which
 * walks the two bases; sendOnce() calls attempt(), which runs one HTTP exchange under a Watch.
 * Failures travel up as ApiException, and some endpoints turn them into an empty result. The
 * token, the preferred base, the log and the running renewal are shared by all requests, and may
 * change at any co_await.
 */
#include "data/api/api_client.h"

#include "build_settings.h"
#include "core/service_address.h"
#include "data/api/json_utils.h"

#include <QCoro/QCoroSignal>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <exception>

namespace tovar {

namespace {

const QString kUnreachable = QStringLiteral("서버에 연결하지 못했습니다. 네트워크를 확인해 주세요.");
const QString kTooLarge = QStringLiteral("서버 응답이 너무 큽니다. 잠시 후 다시 시도해 주세요.");
const QString kUnreadable = QStringLiteral("서버 응답을 읽지 못했습니다. 잠시 후 다시 시도해 주세요.");
const QString kNoToken = QStringLiteral("로그인 응답에서 토큰을 찾지 못했습니다.");
const QString kArrow = QStringLiteral(" → ");

// Paths are appended with their own leading slash, so a base must not end in one; several slashes
// at the end all go.
QString withoutTrailingSlash(QString s) {
    while (s.endsWith(QLatin1Char('/'))) s.chop(1);
    return s;
}

// The host as the log shows it; an explicit port is kept so that two bases on
// one host (the loopback demo) stay apart.
QString hostOf(const QString& base) {
    const QUrl url(base);
    QString host = url.host();
    if (url.port() != -1) host += QLatin1Char(':') + QString::number(url.port());
    return host;
}

// The stages in order: connect lasts until requestSent, send until the body is uploaded, receive
// until the reply finishes. A request without a body skips send.
enum class Phase { connect, send, receive };

QString timeoutName(Phase p) {
    switch (p) {
    case Phase::connect: return QStringLiteral("connectionTimeout");
    case Phase::send: return QStringLiteral("sendTimeout");
    case Phase::receive: return QStringLiteral("receiveTimeout");
    }
    return QStringLiteral("connectionTimeout");
}

std::chrono::milliseconds phaseBudget(Phase p) {
    switch (p) {
    case Phase::connect: return ApiClient::kConnectTimeout;
    case Phase::send: return ApiClient::kSendTimeout;
    case Phase::receive: return ApiClient::kReceiveTimeout;
    }
    return ApiClient::kConnectTimeout;
}

// Watches one reply: a phase time-out on the injected clock and the body bound.
struct Watch {
    std::shared_ptr<Clock> clock;
    // Does not own the reply, and turns null once the reply is deleted, so a late abort does
    // nothing.
    QPointer<QNetworkReply> reply;
    Phase phase = Phase::connect;
    bool hasBody = false;
    // Upload progress and requestSent are tracked apart, and the receive phase starts only when
    // both are done, whichever is reported last.
    bool uploaded = false;
    bool requestSent = false;
    // The phase that ran out, which later names the time-out. Once this or tooLarge is set, the
    // timer callbacks leave the request alone.
    std::optional<Phase> timedOut;
    bool tooLarge = false;
    QByteArray data;
    TimerHandle timer;
    TimerHandle deadline;

    void abortSoon() {
        // Queued, so the reply never finishes inside a clock or reply callback.
        if (auto r = reply) QMetaObject::invokeMethod(r.data(), [r] { if (r) r->abort(); }, Qt::QueuedConnection);
    }
    // Starts the budget of phase p and drops the previous one, so at most one phase timer runs.
    // The callback holds a weak pointer: the watch owns the timer handle, and a strong one would
    // tie the two together in a cycle.
    void arm(const std::shared_ptr<Watch>& self, Phase p) {
        phase = p;
        timer.cancel();
        std::weak_ptr<Watch> weak = self;
        timer = clock->singleShot(phaseBudget(p), [weak] {
            auto w = weak.lock();
            if (!w || w->timedOut || w->tooLarge) return;
            w->timedOut = w->phase;
            w->abortSoon();
        });
    }
    // Bounds the whole exchange. Unlike the phase timer it is not restarted, so an answer that
    // trickles in and keeps renewing the receive budget still ends.
    void armDeadline(const std::shared_ptr<Watch>& self) {
        std::weak_ptr<Watch> weak = self;
        deadline = clock->singleShot(ApiClient::kRequestDeadline, [weak] {
            auto w = weak.lock();
            if (!w || w->timedOut || w->tooLarge) return;
            w->timer.cancel();
            w->timedOut = w->phase;
            w->abortSoon();
        });
    }
    void take(QNetworkReply* r) {
        if (tooLarge || !r->isOpen()) return;
        const QByteArray chunk = r->readAll();
        // The sum is checked before the chunk is appended, so data never grows past the limit.
        // What was collected is dropped, as an oversized answer is reported without its body.
        if (data.size() + chunk.size() > ApiClient::kMaxBodyBytes) {
            tooLarge = true;
            data.clear();
            timer.cancel();
            deadline.cancel();
            abortSoon();
            return;
        }
        data += chunk;
    }
};

}  // namespace

// ---- LoginRequest

LoginRequest LoginRequest::make(const QString& username, const QString& password, const QString& deviceId,
                                const QString& deviceName, const QString& appVersion, const BrandConfig& brand,
                                const QString& platform) {
    // A blank version becomes "1.0.0". The user name is trimmed below, but the password is passed
    // on exactly as typed, since blanks may belong to it.
    const QString version = appVersion.trimmed().isEmpty() ? QStringLiteral("1.0.0") : appVersion;
    return LoginRequest{username.trimmed(), password, deviceId, deviceName, version,
                        platform, brand.key, brand.partnerCode};
}

// The JSON type keeps insertion order, so the order of these assignments is the order of the keys
// in the request body.
Json LoginRequest::toJson() const {
    Json j = Json::object();
    j["username"] = toStd(username);
    j["password"] = toStd(password);
    j["device_id"] = toStd(deviceId);
    j["device_name"] = toStd(deviceName);
    j["app_version"] = toStd(appVersion);
    j["platform"] = toStd(platform);
    j["brand"] = toStd(brand);
    j["partner_code"] = toStd(partnerCode);
    return j;
}

// ---- ApiClient

struct ApiClient::Attempt {
    // response covers statuses below 500 with a readable body, including 4xx; failureWithResponse
    // covers 5xx, oversized and unreadable answers; transport means that no usable answer came.
    enum class Outcome { response, failureWithResponse, transport };
    Outcome outcome = Outcome::transport;
    int status = 0;
    Json body;  // as delivered: JSON when the answer declared and held JSON, else its text
    bool tooLarge = false;
    bool unreadable = false;  // a success status whose body could not be read (e.g. failed decompression)
    QString transportKind;
    bool isTimeout = false;
};

// One renewal shared by the callers that need it at the same time. Waiters hold it by shared
// pointer, so it outlives the client's own reference, and result is valid once done is set.
struct ApiClient::Renewal {
    bool done = false;
    bool result = false;
    ClockSignal finished;
};

QString ApiClient::defaultPrimaryBase() {
    return withoutTrailingSlash(serviceAddress(settings::kApiBasePrimary)) + QLatin1String(kBasePath);
}

QString ApiClient::defaultSecondaryBase() {
    return withoutTrailingSlash(serviceAddress(settings::kApiBaseSecondary)) + QLatin1String(kBasePath);
}

ApiClient::ApiClient(std::shared_ptr<Clock> clock, std::function<QNetworkAccessManager*()> networkFactory,
                     QString primaryBase, QString secondaryBase, const BrandConfig& brand)
    : clock_(std::move(clock)),
      brand_(brand),
      http_(networkFactory ? networkFactory() : new QNetworkAccessManager),
      primary_(withoutTrailingSlash(std::move(primaryBase))),
      secondary_(withoutTrailingSlash(std::move(secondaryBase))),
      baseUrl_(primary_) {
    // A factory may also return null; the client then makes its own manager, so http_ is set from
    // here on.
    if (!http_) http_.reset(new QNetworkAccessManager);
    // Time-outs are ours, per phase, on the injected clock.
    http_->setTransferTimeout(0);
}

ApiClient::~ApiClient() = default;

// The base that last succeeded comes first and the other remains as the fallback, so a working
// secondary is not preceded by a failing primary on each request.
QStringList ApiClient::baseCandidates() const {
    if (baseUrl_.startsWith(primary_)) return {primary_, secondary_};
    return {secondary_, primary_};
}

// Keeps the newest kLogLimit entries and drops the oldest first.
void ApiClient::remember(const QString& entry) {
    log_.append(entry);
    while (log_.size() > kLogLimit) log_.removeFirst();
}

QCoro::Task<ApiClient::Attempt> ApiClient::attempt(QString method, QString url, bool authenticated,
                                                  std::optional<Json> body) {
    QNetworkRequest request{QUrl(url)};
    // A redirect to another origin would carry the bearer token along.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(0);
    QByteArray payload;
    if (body) {
        payload = QByteArray::fromStdString(dumpJson(*body));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    // The token is read anew for each attempt, so the repeat after a renewal carries the new one.
    if (authenticated && token_) request.setRawHeader("authorization", "Bearer " + token_->toUtf8());

    // Without a body no device at all: Qt 6.4 never signals requestSent for an
    // empty one, and the connect phase would then run until the answer.
    const QByteArray verb = method.toLatin1();
    // With no device to measure, the length is stated by hand: a POST without a body, as
    // disconnectSession() sends, announces zero bytes.
    if (!body && verb != "GET" && verb != "HEAD") request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    QNetworkReply* reply = body ? http_->sendCustomRequest(request, verb, payload)
                                : http_->sendCustomRequest(request, verb, static_cast<QIODevice*>(nullptr));
    auto watch = std::make_shared<Watch>();
    watch->clock = clock_;
    watch->reply = reply;
    watch->hasBody = body.has_value() && !payload.isEmpty();
    auto finished = qCoro(reply, &QNetworkReply::finished);

    // These handlers share ownership of the watch and are bound to the reply, so the watch lives
    // at least until the reply is deleted. The watch points back only weakly, so there is no
    // cycle.
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [watch] {
        watch->requestSent = true;
        if (watch->timedOut || watch->tooLarge) return;
        watch->arm(watch, watch->hasBody && !watch->uploaded ? Phase::send : Phase::receive);
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [watch](qint64 sent, qint64 total) {
        // Partial progress is ignored: 400 of 1000 bytes changes nothing, 1000 of 1000 ends the
        // upload. Reports without a positive total are skipped.
        if (total <= 0 || sent < total || watch->uploaded) return;
        watch->uploaded = true;
        if (watch->requestSent && !watch->timedOut && !watch->tooLarge) watch->arm(watch, Phase::receive);
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [watch, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A declared length over the limit stops the download before the body is read. An answer
        // that declares none is caught by the count in take().
        if (length.isValid() && length.toLongLong() > kMaxBodyBytes && !watch->tooLarge) {
            watch->tooLarge = true;
            watch->timer.cancel();
            watch->abortSoon();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [watch, reply] {
        watch->take(reply);
        // The receive time-out counts silence, not the length of a slow answer.
        if (!watch->timedOut && !watch->tooLarge && watch->phase == Phase::receive) watch->arm(watch, Phase::receive);
    });
    watch->arm(watch, Phase::connect);
    watch->armDeadline(watch);

    // Resumes when the reply finishes, whether by itself or through one of the queued aborts.
    co_await std::move(finished);
    watch->timer.cancel();
    watch->deadline.cancel();
    // Collects the bytes still in the reply. This can set tooLarge, so it has to come before the
    // checks below.
    watch->take(reply);

    Attempt a;
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Zero means that no status line arrived.
    a.status = statusAttr.isValid() ? statusAttr.toInt() : 0;
    const QNetworkReply::NetworkError error = reply->error();
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString().toLower();
    reply->deleteLater();

    // Tested first because our own abort also leaves a cancel error on the reply, which would
    // otherwise be taken for a transport failure.
    if (watch->tooLarge) {
        a.outcome = Attempt::Outcome::failureWithResponse;
        a.tooLarge = true;
        co_return a;
    }
    // Both conditions matter: the abort is queued, so the reply may still finish by itself after
    // the timer fired, and that outcome is then judged like any other.
    if (watch->timedOut && error == QNetworkReply::OperationCanceledError) {
        a.outcome = Attempt::Outcome::transport;
        a.transportKind = timeoutName(*watch->timedOut);
        a.isTimeout = true;
        co_return a;
    }
    // Codes below 200 are transport failures (refused, reset, closed, TLS,
    // proxy), even when a status line had already arrived.
    const bool transportError = error != QNetworkReply::NoError && static_cast<int>(error) < 200;
    if (transportError || !statusAttr.isValid()) {
        a.outcome = Attempt::Outcome::transport;
        a.transportKind = QStringLiteral("connectionError");
        co_return a;
    }

    // Qt reports an error for an ordinary 404 too, so only an error beside a status below 400
    // means that the body itself could not be read.
    if (a.status < 400 && error != QNetworkReply::NoError) {
        a.outcome = Attempt::Outcome::failureWithResponse;
        a.unreadable = true;
        co_return a;
    }

    if (watch->data.isEmpty()) {
        // A null value marks an empty body, as distinct from a body of text.
        a.body = Json();
    } else if (contentType.contains(QLatin1String("json"))) {
        // A body that is declared as JSON but does not parse is kept as plain text rather than
        // lost.
        Json parsed = parseBody(std::string_view(watch->data.constData(), static_cast<size_t>(watch->data.size())));
        a.body = parsed.is_discarded()
                     ? Json(std::string(watch->data.constData(), static_cast<size_t>(watch->data.size())))
                     : std::move(parsed);
    } else {
        a.body = Json(std::string(watch->data.constData(), static_cast<size_t>(watch->data.size())));
    }
    // The text is not needed once it is a value; the reply's handlers keep the watch a while longer.
    watch->data = QByteArray();
    a.outcome = a.status >= 500 ? Attempt::Outcome::failureWithResponse : Attempt::Outcome::response;
    co_return a;
}

// Tries the bases in turn and returns the first success. If the primary answers 503 and the
// secondary 200, the caller gets the secondary's body and baseUrl_ moves there, so the next
// request starts with the secondary.
QCoro::Task<Json> ApiClient::sendOnce(QString method, QString path, bool authenticated, std::optional<Json> body) {
    std::optional<ApiException> lastHttpError;
    std::optional<Attempt> lastTransport;
    for (const QString& base : baseCandidates()) {
        Attempt a = co_await attempt(method, base + path, authenticated, body);
        const QString entryHead = method + QLatin1Char(' ') + path + kArrow;
        const QString entryTail = QStringLiteral(" (") + hostOf(base) + QLatin1Char(')');

        if (a.outcome == Attempt::Outcome::response) {
            const int s = a.status;
            Json decoded = decode(std::move(a.body));
            if (s < 400) {
                // Only a success moves the preferred base; a failed round leaves it as it was.
                baseUrl_ = base;
                remember(entryHead + QString::number(s) + entryTail);
                co_return decoded;
            }
            ApiException failure(failureKindForStatus(s), detail(decoded, s), s, path);
            // These statuses judge the request or the login rather than the host, so the other
            // base is not asked and no log entry is made here. Other 4xx answers, such as 404, go
            // on to the next base.
            if (s == 400 || s == 401 || s == 403) throw failure;
            remember(entryHead + QString::number(s) + entryTail);
            lastHttpError = std::move(failure);
            continue;
        }
        if (a.outcome == Attempt::Outcome::failureWithResponse) {
            if (a.tooLarge || a.unreadable) {
                lastHttpError =
                    ApiException(ApiFailureKind::badResponse, a.tooLarge ? kTooLarge : kUnreadable, a.status, path);
                remember(entryHead + name(ApiFailureKind::badResponse) + entryTail);
            } else {
                const Json decoded = decode(a.body);
                lastHttpError = ApiException(failureKindForStatus(a.status), detail(decoded, a.status), a.status, path);
                remember(entryHead + QString::number(a.status) + entryTail);
            }
            continue;
        }
        // Kept apart from HTTP errors, because an answer from either base tells the caller more
        // than a broken connection.
        lastTransport = a;
        remember(entryHead + a.transportKind + entryTail);
    }
    // An HTTP error wins regardless of order: 503 from one base and a refused connection from the
    // other are reported as 503. With two HTTP errors the later one is thrown.
    if (lastHttpError) throw *lastHttpError;
    // Only the last transport failure decides the kind: a refused connection followed by a
    // time-out is reported as a time-out.
    const bool timedOut = lastTransport && lastTransport->isTimeout;
    throw ApiException(timedOut ? ApiFailureKind::timeout : ApiFailureKind::network, kUnreachable, std::nullopt, path);
}

// Runs sendOnce() at most twice. The second round happens only when an authenticated request got
// 401 and the renewal succeeded; a second 401 reaches the caller. The body is kept here so that it
// can be sent again.
QCoro::Task<Json> ApiClient::send(QString method, QString path, std::optional<Json> body, bool authenticated) {
    bool retried = false;
    for (;;) {
        std::optional<ApiException> first;
        try {
            co_return co_await sendOnce(method, path, authenticated, body);
        } catch (const ApiException& e) {
            // login() sends unauthenticated, so a rejected password is reported at once and cannot
            // start another renewal.
            if (e.status != 401 || !authenticated || retried) throw;
            first = e;
        }
        // co_await is not allowed inside a handler, hence the copy.
        if (!co_await ensureFreshToken(true)) throw *first;
        remember(method + QLatin1Char(' ') + path + kArrow + QStringLiteral("401, 자동 재로그인 후 재시도"));
        retried = true;
    }
}

// ---- token lifecycle

QCoro::Task<AuthSession> ApiClient::login(LoginRequest request) {
    const QString path = QStringLiteral("/auth/login");
    // The session is only returned; token_ stays as it is until updateToken() or a renewal sets
    // it.
    const Json decoded = co_await send(QStringLiteral("POST"), path, request.toJson(), false);
    auto session = AuthSession::tryParse(decoded);
    if (!session) throw ApiException(ApiFailureKind::badResponse, kNoToken, std::nullopt, path);
    co_return *session;
}

// Token and expiry are replaced together, so an old expiry never applies to a new token. Passing
// no token makes later requests go out without the authorization header.
void ApiClient::updateToken(std::optional<QString> token, std::optional<QDateTime> expiresAt) {
    token_ = std::move(token);
    expiresAt_ = std::move(expiresAt);
}

// Returns true when a usable token is held or was just obtained. With force the held token is not
// considered, which is what a 401 calls for: the service refused it whatever its expiry says.
QCoro::Task<bool> ApiClient::ensureFreshToken(bool force) {
    if (!force && token_) {
        // A token of unknown lifetime counts as fresh until the service answers 401.
        if (!expiresAt_) co_return true;
        const auto left = std::chrono::milliseconds(clock_->now().msecsTo(*expiresAt_));
        if (left > kRenewalMargin) co_return true;
    }
    // Joins a renewal already under way, so several requests that fail with 401 together cause one
    // login and share its result.
    if (auto running = renewal_) {
        if (!running->done) co_await qCoro(&running->finished, &ClockSignal::fired);
        co_return running->result;
    }
    auto mine = std::make_shared<Renewal>();
    renewal_ = mine;
    bool ok = false;
    try {
        ok = co_await renew();
    } catch (...) {
        // A throw must not skip the steps below: renewal_ would stay set and the waiting callers
        // would never resume.
        ok = false;
    }
    mine->done = true;
    mine->result = ok;
    // Cleared before the signal, so a waiter that needs another renewal starts a new one instead
    // of joining this finished one.
    if (renewal_ == mine) renewal_.reset();
    emit mine->finished.fired();
    co_return ok;
}

// Obtains a new session through the onReauthenticate callback and stores its token. Any failure
// becomes false, but only an ApiException leaves a log entry.
QCoro::Task<bool> ApiClient::renew() {
    if (!onReauthenticate) co_return false;
    std::optional<AuthSession> session;
    try {
        session = co_await onReauthenticate();
    } catch (const ApiException& e) {
        remember(QStringLiteral("자동 재로그인 실패 → ") + e.message);
        co_return false;
    } catch (...) {
        co_return false;
    }
    if (!session) co_return false;
    token_ = session->accessToken;
    // Without a lifetime from the service the default applies; with 3600 the expiry is set one
    // hour from the clock's now.
    const qint64 lifetime = session->expiresIn.value_or(kDefaultTokenLifetime.count());
    expiresAt_ = clock_->now().addSecs(lifetime);
    remember(QStringLiteral("POST /auth/login → 자동 재로그인"));
    // Called after the token is stored, so requests made from the callback already use the new
    // one.
    if (onSessionRenewed) onSessionRenewed(*session);
    co_return true;
}

// ---- endpoints

QCoro::Task<QList<VpnServer>> ApiClient::fetchServers() {
    const Json decoded = co_await send(QStringLiteral("GET"), QString::fromLatin1(kServersPath));
    const Json& list = json_utils::firstPresent(decoded, {"servers", "items", "available_servers"});
    QList<VpnServer> out;
    // An answer without a list gives an empty result, not an error.
    if (!list.is_array()) co_return out;
    out.reserve(qsizetype(list.size()));
    // Rows are read in place; a row that is not a map has no id and is skipped.
    for (const Json& row : list) {
        if (!row.is_object()) continue;
        VpnServer server = VpnServer::fromJson(row);
        if (!server.id.isEmpty()) out.append(std::move(server));
    }
    co_return out;
}

QCoro::Task<std::optional<AccountInfo>> ApiClient::account() {
    Json decoded;
    try {
        decoded = co_await send(QStringLiteral("GET"), QStringLiteral("/me"));
    } catch (const ApiException& e) {
        // An HTTP refusal means that there is no account information to show; connection failures
        // and time-outs carry no status and still reach the caller.
        if (e.status && *e.status >= 400) co_return std::nullopt;
        throw;
    }
    if (decoded.empty()) co_return std::nullopt;
    co_return AccountInfo::fromJson(decoded);
}

QCoro::Task<QList<SessionInfo>> ApiClient::activeSessions() {
    const Json decoded = co_await send(QStringLiteral("GET"), QStringLiteral("/sessions/active"));
    co_return SessionInfo::listFromJson(decoded);
}

QCoro::Task<std::optional<ConnectionGrant>> ApiClient::connectSession(QString connectionMode, QString deviceId,
                                                                      VpnServer server, QString sessionId) {
    Json body = Json::object();
    body["server_id"] = toStd(server.id);
    body["protocol"] = toStd(wireName(server.protocol));
    body["device_id"] = toStd(deviceId);
    body["session_id"] = toStd(sessionId);
    body["connection_mode"] = toStd(connectionMode);
    const Json decoded = co_await send(QStringLiteral("POST"), QStringLiteral("/sessions/connect"), body);
    // A successful but empty answer yields no grant, which the caller must tell apart from a
    // failure, as that throws.
    if (decoded.empty()) co_return std::nullopt;
    co_return ConnectionGrant::fromJson(decoded);
}

namespace {
// The id comes from the service; encoded, it cannot reach another path.
QString sessionPath(const QString& id, const char* action) {
    // An id "a/b" becomes "a%2Fb" and stays a single path segment.
    return QStringLiteral("/sessions/") + QString::fromLatin1(QUrl::toPercentEncoding(id)) + QLatin1Char('/') +
           QLatin1String(action);
}
}  // namespace

QCoro::Task<> ApiClient::disconnectSession(QString sessionId) {
    try {
        co_await send(QStringLiteral("POST"), sessionPath(sessionId, "disconnect"));
    } catch (const ApiException& e) {
        // Any HTTP error ends the call quietly, so repeating a disconnect that the service rejects
        // does no harm to the caller. Failures without a status are rethrown.
        if (e.status && *e.status >= 400) co_return;
        throw;
    }
}

// False covers an empty id, which sends nothing, as well as a refusal and an unreachable service;
// the caller cannot tell them apart.
QCoro::Task<bool> ApiClient::heartbeat(QString sessionId) {
    if (sessionId.isEmpty()) co_return false;
    try {
        co_await send(QStringLiteral("POST"), sessionPath(sessionId, "heartbeat"), Json::object());
    } catch (const ApiException&) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<BypassLists> ApiClient::bypassLists() {
    const Json decoded = co_await send(QStringLiteral("GET"), QStringLiteral("/config/bypass-lists"));
    co_return BypassLists::fromJson(decoded);
}

QCoro::Task<SupportInfo> ApiClient::support() {
    // Sent without the token, so it works before sign-in and a 401 here does not start a renewal.
    const Json decoded = co_await send(QStringLiteral("GET"), QStringLiteral("/config/support"), std::nullopt, false);
    co_return SupportInfo::fromJson(decoded);
}

// Reports how a GET on the path ends: 200 for any success, even if the service said 204, the
// error's status if it has one, and 0 when no answer came. It goes through send(), so a 401 may
// renew the token first.
QCoro::Task<int> ApiClient::probe(QString path) {
    try {
        co_await send(QStringLiteral("GET"), path);
    } catch (const ApiException& e) {
        co_return e.status.value_or(0);
    }
    co_return 200;
}

}  // namespace tovar
