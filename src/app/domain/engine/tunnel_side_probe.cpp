/*
 * Checks with short plain HTTP GETs whether the tunnel core answers, carries traffic and resolves
 * names, and whether the device's own network can fetch a page. Each check builds a request and a
 * set of time limits, awaits one shared GET coroutine and turns its outcome into a result or a
 * bool. The control port and secret are process-wide and are read while a request is built, so
 * both must be set before a check starts.
 */
#include "domain/engine/tunnel_side_probe.h"

#include "build_settings.h"
#include "core/json.h"

#include <QCoro/QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>

namespace tovar {

using namespace std::chrono_literals;

namespace {

int g_activePort = 19090;
QString g_activeSecret;

// Limits of one plain GET: the connection (until the request is written), the
// answer's head, then its body.
struct Phases {
    // Each limit starts afresh with its phase, so limits of 2, 6 and 2 seconds let a GET last
    // about 10 seconds in all.
    Ms connect;
    Ms receive;
    Ms body;
};

// An HTTP status of any kind, even 500, leaves failure at none; callers must look at the status
// themselves. The error text is filled only for other.
struct HttpOutcome {
    enum class Failure { none, timeout, socket, other };
    Failure failure = Failure::none;
    QString errorText;
    int status = 0;
    QByteArray body;
};

// A refused connection (1) counts, a missing page (203) does not. Timeouts and cancelled requests
// also lie below 100 but are left to the other outcomes.
bool isSocketError(QNetworkReply::NetworkError e) {
    // Qt numbers its transport-level errors below 100.
    return e > QNetworkReply::NoError && e < 100 && e != QNetworkReply::OperationCanceledError &&
           e != QNetworkReply::TimeoutError;
}

// Takes its arguments by value because the coroutine suspends, and a reference could dangle by the
// time it resumes. The factory must hand out a new manager on each call, since this one is deleted
// at the end.
QCoro::Task<HttpOutcome> plainGet(std::shared_ptr<Clock> clock, NetworkFactory factory, QNetworkRequest request,
                                  Phases phases) {
    HttpOutcome out;
    QNetworkAccessManager* nam = factory ? factory() : nullptr;
    if (!nam) {
        out.failure = HttpOutcome::Failure::other;
        out.errorText = QStringLiteral("HTTP 클라이언트를 열 수 없습니다");
        co_return out;
    }
    // The control interface and the captive page are asked directly, never via a proxy.
    nam->setProxy(QNetworkProxy::NoProxy);
    // A redirect comes back as its own 3xx status, so the check judges the address it asked and
    // not the redirect's target.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    QNetworkReply* reply = nam->get(request);
    struct Watch {
        TimerHandle timer;
        bool timedOut = false;
    };
    auto watch = std::make_shared<Watch>();
    QPointer<QNetworkReply> guard(reply);
    // Replaces the running timer, so one limit applies at a time. The guard turns null if the
    // reply is deleted before the timer fires.
    auto arm = [clock, watch, guard](Ms d) {
        watch->timer.cancel();
        watch->timer = clock->singleShot(d, [watch, guard] {
            if (!guard || guard->isFinished()) return;
            // Set before the abort, because aborting finishes the reply at once and the waiting
            // coroutine reads this flag.
            watch->timedOut = true;
            guard->abort();
        });
    };
    arm(phases.connect);
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [arm, phases] { arm(phases.receive); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [arm, phases] { arm(phases.body); });

    if (!reply->isFinished()) co_await reply;
    watch->timer.cancel();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The timeout is tested first: a reply aborted during its body already has a status, say 200,
    // and would otherwise pass as a complete answer. The status comes before the error because Qt
    // also reports a 404 as an error.
    if (watch->timedOut) {
        out.failure = HttpOutcome::Failure::timeout;
    } else if (status.isValid() && status.toInt() > 0) {
        out.status = status.toInt();
        if (reply->isOpen()) out.body = reply->readAll();
    } else if (reply->error() == QNetworkReply::TimeoutError) {
        out.failure = HttpOutcome::Failure::timeout;
    } else if (isSocketError(reply->error())) {
        out.failure = HttpOutcome::Failure::socket;
    } else {
        out.failure = HttpOutcome::Failure::other;
        out.errorText = reply->errorString();
    }
    // Deletion is deferred because the coroutine may be resuming from within the reply's own
    // finished signal.
    reply->deleteLater();
    nam->deleteLater();
    co_return out;
}

QNetworkRequest controlRequest(const QUrl& url) {
    QNetworkRequest r(url);
    const QString secret = TunnelSideProbe::activeSecret();
    if (!secret.isEmpty()) r.setRawHeader("Authorization", "Bearer " + secret.toUtf8());
    return r;
}

QString reason(const HttpOutcome& o) {
    switch (o.failure) {
    case HttpOutcome::Failure::timeout: return QStringLiteral("시간 초과");
    case HttpOutcome::Failure::socket: return QStringLiteral("코어 응답 없음");
    case HttpOutcome::Failure::other:
    case HttpOutcome::Failure::none: break;
    }
    return o.errorText;
}

// A 401 with the body {"message":"Unauthorized"} reads "응답 401 · Unauthorized".
TunnelProbeResult statusFailure(const HttpOutcome& o) {
    return {false, std::nullopt,
            QStringLiteral("응답 %1").arg(o.status) + TunnelSideProbe::failureSuffix(QString::fromUtf8(o.body))};
}

TunnelProbeResult notOk(QString detail) { return {false, std::nullopt, std::move(detail)}; }

}  // namespace

// A success hides the detail, so the address that resolve stores there is read from the field, not
// from this text.
QString TunnelProbeResult::toString() const {
    if (!ok) return detail;
    if (delay) return QStringLiteral("정상 (%1ms)").arg(*delay);
    return QStringLiteral("정상");
}

TunnelSideProbe::TunnelSideProbe(std::shared_ptr<Clock> clock, NetworkFactory networkFactory)
    : clock_(std::move(clock)), networkFactory_(std::move(networkFactory)) {}

int TunnelSideProbe::activePort() { return g_activePort; }
void TunnelSideProbe::setActivePort(int port) { g_activePort = port; }
QString TunnelSideProbe::activeSecret() { return g_activeSecret; }
void TunnelSideProbe::setActiveSecret(const QString& secret) { g_activeSecret = secret; }

QUrl TunnelSideProbe::uri(const QString& path, const QueryItems& query) const {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(activePort());
    url.setPath(path);
    // Every value fully encoded: '+', '&' or '=' in a value must reach the core unchanged.
    QByteArray q;
    // A value "a=b&c" goes out as "a%3Db%26c", leaving bare '=' and '&' as separators only.
    for (const auto& [key, value] : query) {
        if (!q.isEmpty()) q += '&';
        q += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    if (!q.isEmpty()) url.setQuery(QString::fromLatin1(q), QUrl::StrictMode);
    return url;
}

QString TunnelSideProbe::shortText(const QString& text) {
    if (text.size() <= 60) return text;
    return text.left(60) + QStringLiteral("…");
}

// A JSON message is used in full. When it is missing, null or blank, the whole body is shown
// instead, cut by shortText.
QString TunnelSideProbe::failureSuffix(const QString& body) {
    const QString trimmed = body.trimmed();
    if (trimmed.isEmpty()) return {};
    const Json j = parseJson(trimmed);
    if (j.is_object()) {
        auto it = j.find("message");
        if (it != j.end() && !it->is_null()) {
            const QString m = (it->is_string() ? fromStd(it->get<std::string>()) : dumpJsonQ(*it)).trimmed();
            if (!m.isEmpty()) return QStringLiteral(" · ") + m;
        }
    }
    return QStringLiteral(" · ") + shortText(trimmed);
}

// A float is cut toward zero, so 41.9 gives 41.
std::optional<qint64> TunnelSideProbe::delayIn(const QByteArray& body) {
    const Json j = parseJson(body);
    if (!j.is_object() || !j.contains("delay") || !j["delay"].is_number()) return std::nullopt;
    const Json& d = j["delay"];
    if (!d.is_number_float()) return d.get<qint64>();
    // A float outside qint64 cannot be converted at all.
    const double v = d.get<double>();
    if (!(v > -9.2e18 && v < 9.2e18)) return std::nullopt;
    return static_cast<qint64>(v);
}

// None means the body was not JSON. JSON without usable answers gives an empty list, which resolve
// reports with a different text.
std::optional<QStringList> TunnelSideProbe::answersIn(const QByteArray& body) {
    const Json j = parseJson(body);
    if (j.is_discarded()) return std::nullopt;
    QStringList answers;
    if (j.is_object()) {
        auto it = j.find("Answer");
        if (it != j.end() && it->is_array())
            for (const auto& e : *it) {
                if (!e.is_object()) continue;
                auto d = e.find("data");
                if (d == e.end() || d->is_null()) continue;
                answers << (d->is_string() ? fromStd(d->get<std::string>()) : dumpJsonQ(*d));
            }
    }
    return answers;
}

QCoro::Task<TunnelProbeResult> TunnelSideProbe::checkProxy(Ms timeout) const {
    const QUrl url = uri(QStringLiteral("/proxies/") + proxyName() + QStringLiteral("/delay"),
                         {{QStringLiteral("url"), QString::fromUtf8(settings::kTestUrl204)},
                          {QStringLiteral("timeout"), QString::number(timeout.count())}});
    // The core receives the same timeout in milliseconds. Waiting one second longer for the head
    // lets an answer sent right at that deadline still arrive: the default 4 seconds gives limits
    // of 2, 5 and 2 seconds.
    const Phases phases{std::min<Ms>(2s, timeout + 1s), timeout + 1s, 2s};
    const HttpOutcome o = co_await plainGet(clock_, networkFactory_, controlRequest(url), phases);
    if (o.failure != HttpOutcome::Failure::none) co_return notOk(reason(o));
    if (o.status != 200) co_return statusFailure(o);
    const auto delay = delayIn(o.body);
    if (!delay) co_return notOk(QStringLiteral("응답 해석 실패"));
    co_return TunnelProbeResult{true, *delay, QString()};
}

QCoro::Task<TunnelProbeResult> TunnelSideProbe::resolve(QString name) const {
    const QUrl url = uri(QStringLiteral("/dns/query"), {{QStringLiteral("name"), name}, {QStringLiteral("type"), QStringLiteral("A")}});
    const Phases phases{2s, 6s, 2s};
    const HttpOutcome o = co_await plainGet(clock_, networkFactory_, controlRequest(url), phases);
    if (o.failure != HttpOutcome::Failure::none) co_return notOk(reason(o));
    if (o.status != 200) co_return statusFailure(o);
    const auto answers = answersIn(o.body);
    if (!answers) co_return notOk(QStringLiteral("응답 해석 실패"));
    if (answers->isEmpty()) co_return notOk(QStringLiteral("응답 없음"));
    // On success the detail carries the first answer's data, and the delay stays empty.
    co_return TunnelProbeResult{true, std::nullopt, answers->first()};
}

QCoro::Task<bool> TunnelSideProbe::isReachable() const {
    const Phases phases{800ms, 2s, 2s};
    const HttpOutcome o =
        co_await plainGet(clock_, networkFactory_, controlRequest(uri(QStringLiteral("/version"))), phases);
    // Any other status, such as a 401 for a wrong secret, counts as unreachable even though
    // something answered.
    co_return o.failure == HttpOutcome::Failure::none && o.status == 200;
}

PlatformTunnelProbe::PlatformTunnelProbe(std::shared_ptr<Clock> clock, std::shared_ptr<Resolver> resolver,
                                         NetworkFactory networkFactory, QString host, quint16 port)
    : clock_(std::move(clock)),
      resolver_(std::move(resolver)),
      networkFactory_(std::move(networkFactory)),
      host_(std::move(host)),
      port_(port) {}

// The lookup's 5 seconds come on top of the request's own limits, so a run may last about 22
// seconds.
QCoro::Task<bool> PlatformTunnelProbe::run() const {
    if (!resolver_ || host_.isEmpty()) co_return false;
    std::optional<QList<QHostAddress>> addresses;
    try {
        addresses = co_await clock_->withTimeout(resolver_->lookup(host_), 5s);
    } catch (const std::exception&) {
        co_return false;
    }
    if (!addresses || addresses->isEmpty()) co_return false;
    // Dial the address the resolver gave, naming the host in the request.
    const QHostAddress& a = addresses->first();
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(a.toString());
    url.setPort(port_);
    url.setPath(QStringLiteral("/hotspot-detect.html"));
    QNetworkRequest request(url);
    // The URL holds only the address, so the header has to carry the host name. The port is added
    // unless it is 80, as in "host:8080".
    request.setRawHeader("Host", port_ == 80 ? host_.toUtf8() : (host_ + QLatin1Char(':') + QString::number(port_)).toUtf8());
    const Phases phases{5s, 6s, 6s};
    const HttpOutcome o = co_await plainGet(clock_, networkFactory_, request, phases);
    // Redirects count as success and the page's content is not examined: the result says that a
    // web server answered.
    co_return o.failure == HttpOutcome::Failure::none && o.status >= 200 && o.status <= 399;
}

}  // namespace tovar
