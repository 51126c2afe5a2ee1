/*
 * Looks for a newer release by asking each configured base in order for its version.json and
 * stopping at the first manifest that names a version. check() drives the pass: resolvedHosts()
 * and manifestUri() build the address, fetch() brings the body, and UpdateInfo::fromJson() picks
 * the values for this platform. A base that fails leaves only a message, and the last such message
 * is reported when none succeeds. The manifest's host and scheme are kept in UpdateInfo because
 * downloadUrl() later decides from them whether a plain http link may be opened.
 */
#include "services/update_checker.h"

#include "data/api/api_client.h"
#include "data/api/json_utils.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace tovar {

namespace {

// Cuts at the first "+" and then at the first "-", so "1.4.0-rc1+7" becomes 1, 4, 0. An empty text
// still splits into one blank piece and gives a single 0.
QList<qint64> versionPieces(QString v) {
    v = v.section(QLatin1Char('+'), 0, 0);
    v = v.section(QLatin1Char('-'), 0, 0);
    QList<qint64> pieces;
    for (const QString& piece : v.split(QLatin1Char('.'))) {
        bool ok = false;
        const qint64 n = piece.trimmed().toLongLong(&ok);
        pieces << (ok ? n : 0);
    }
    return pieces;
}

// The order of the keys is their priority: a key without usable text passes the turn to the next
// one.
std::optional<QString> firstText(const Json& m, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (auto t = json_utils::asString(json_utils::field(m, key))) return t;
    return std::nullopt;
}

QString keyText(const std::string& key) { return QString::fromUtf8(key.data(), qsizetype(key.size())); }

}  // namespace

// Pieces are compared as numbers, not as text, so 1.10 is above 1.9. The first differing piece
// decides, and the shorter list is padded with zeros.
int compareVersions(const QString& a, const QString& b) {
    const QList<qint64> x = versionPieces(a);
    const QList<qint64> y = versionPieces(b);
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qint64 l = i < x.size() ? x[i] : 0;
        const qint64 r = i < y.size() ? y[i] : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

QString currentPlatformKey() { return QStringLiteral("macos"); }

// ---- UpdateInfo

std::optional<QString> UpdateInfo::platformValue(const Json& v, const QString& key) {
    const QString wanted = key.trimmed().toLower();
    if (wanted.isEmpty() || !v.is_object()) return std::nullopt;
    // A scan instead of a lookup, because the manifest's keys are normalised too: " MacOS "
    // matches "macos".
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (keyText(it.key()).trimmed().toLower() != wanted) continue;
        // The first matching key settles it, even when its value yields no text; a later key of
        // the same spelling is not tried.
        return json_utils::asString(it.value());
    }
    return std::nullopt;
}

UpdateInfo UpdateInfo::fromJson(const Json& manifest, const QUrl& manifestUrl, const QString& source) {
    const QString platform = currentPlatformKey();
    UpdateInfo info;
    // An entry for this platform wins over the manifest's general one, for the version here and
    // for the download URL below.
    auto version = platformValue(json_utils::field(manifest, "versions"), platform);
    if (!version) version = firstText(manifest, {"version", "latest"});
    // An empty version is how check() recognises a manifest it can't use and moves on to the next
    // base.
    info.version = version.value_or(QString());
    info.url = platformValue(json_utils::field(manifest, "platforms"), platform);
    if (!info.url) info.url = firstText(manifest, {"url", "apk_url", "download"});
    info.notes = firstText(manifest, {"notes", "changelog"});
    info.minSupported = firstText(manifest, {"min_supported", "minimum"});
    info.source = source;
    info.host = manifestUrl.host();
    info.insecure = manifestUrl.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    return info;
}

bool UpdateInfo::isNewerThan(const QString& current) const { return compareVersions(version, current) > 0; }

// Forced only when strictly below the minimum: with a minimum of 2.0, version 1.9.5 is forced and
// 2.0.0 is not.
bool UpdateInfo::isForcedFor(const QString& current) const {
    return minSupported && !minSupported->isEmpty() && compareVersions(current, *minSupported) < 0;
}

std::optional<QString> UpdateInfo::downloadUrl() const {
    if (!url || url->trimmed().isEmpty()) return std::nullopt;
    // Strict parsing rejects a malformed address instead of repairing it, and the host test below
    // drops relative links.
    const QUrl u(url->trimmed(), QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty()) return std::nullopt;
    const QString scheme = u.scheme().toLower();
    if (scheme == QLatin1String("https")) return u.toString(QUrl::FullyEncoded);
    // A plain manifest can be rewritten on the way; it may only point back at its own host.
    if (scheme == QLatin1String("http") && insecure && u.host() == host) return u.toString(QUrl::FullyEncoded);
    return std::nullopt;
}

QString UpdateCheckResult::label() const {
    if (info && !info->version.isEmpty())
        // Which server answered is for the report, not the user.
        return QStringLiteral("최신 버전 v") + info->version;
    return message.value_or(QStringLiteral("업데이트 서버가 아직 설정되지 않았습니다"));
}

// ---- UpdateChecker

UpdateChecker::UpdateChecker(std::shared_ptr<Clock> clock, NetworkFactory networkFactory, QStringList baseUrls,
                             QString pathPrefix, Ms timeout)
    : clock_(std::move(clock)),
      networkFactory_(std::move(networkFactory)),
      baseUrls_(std::move(baseUrls)),
      pathPrefix_(std::move(pathPrefix)),
      timeout_(timeout) {}

// Blank entries are dropped but the order stays. check() calls the first remaining base "primary",
// even if blank ones stood before it.
QStringList UpdateChecker::resolvedHosts() const {
    QStringList out;
    for (const QString& b : baseUrls_)
        if (!b.trimmed().isEmpty()) out << b.trimmed();
    return out;
}

// Gives either nothing or a path with a leading and no trailing slash, so manifestUri() can simply
// join the parts: "updates/" becomes "/updates".
QString UpdateChecker::resolvedPathPrefix() const {
    QString p = pathPrefix_.trimmed();
    if (p.isEmpty() || p == QLatin1String("/")) return {};
    if (!p.startsWith(QLatin1Char('/'))) p.prepend(QLatin1Char('/'));
    while (p.endsWith(QLatin1Char('/'))) p.chop(1);
    return p;
}

// A base without a scheme gets https; one that spells out http keeps it, and fromJson() then marks
// the result insecure. A base path "/app/" with the prefix "beta" ends as
// "/app/beta/version.json".
QUrl UpdateChecker::manifestUri(const QString& base) const {
    QString text = base;
    if (!text.contains(QLatin1String("://"))) text.prepend(QStringLiteral("https://"));
    QUrl url(text);
    // Read encoded and set back in tolerant mode, so percent escapes already in the base are not
    // encoded a second time.
    QString path = url.path(QUrl::FullyEncoded);
    if (path.endsWith(QLatin1Char('/'))) path.chop(1);
    url.setPath(path + resolvedPathPrefix() + QStringLiteral("/version.json"), QUrl::TolerantMode);
    return url;
}

// The time limit applies to each phase, not to the whole exchange: it starts again when the
// request is sent and when headers arrive, so a fetch may take longer than timeout_ in total. Body
// progress does not restart it, so a trickling body is still cut off.
QCoro::Task<std::optional<QString>> UpdateChecker::fetch(QUrl url) const {
    // A fresh manager per fetch: no connection or cache is shared with the API client.
    QNetworkAccessManager* nam = networkFactory_ ? networkFactory_() : new QNetworkAccessManager;
    if (!nam) co_return std::nullopt;
    QNetworkRequest request(url);
    request.setRawHeader("accept", "application/json");
    // Only a 200 counts; a redirect would also move the manifest to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    // The manager is released at the end of this fetch, so a factory has to hand out a new one on
    // each call.
    QNetworkReply* reply = nam->get(request);
    struct Watch {
        TimerHandle timer;
        bool failed = false;
    };
    // Shared because the timer, the progress handler and this coroutine all need the same failure
    // flag.
    auto watch = std::make_shared<Watch>();
    QPointer<QNetworkReply> guard(reply);
    auto clock = clock_;
    auto arm = [clock, watch, guard](Ms d) {
        watch->timer.cancel();
        watch->timer = clock->singleShot(d, [watch, guard] {
            if (!guard || guard->isFinished()) return;
            // Set before abort(), which finishes the reply and can resume the waiting coroutine
            // before it returns.
            watch->failed = true;
            guard->abort();
        });
    };
    const Ms limit = timeout_;
    arm(limit);  // connect and send the request
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [arm, limit] { arm(limit); });       // head
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [arm, limit] { arm(limit); });   // body
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [watch, guard](qint64 got, qint64 total) {
        // The announced total stops an oversized body early; it is -1 when the server gives no
        // length, and then the bytes received so far are what counts.
        if ((got > kMaxBodyBytes || total > kMaxBodyBytes) && guard && !guard->isFinished()) {
            watch->failed = true;
            guard->abort();
        }
    });

    if (!reply->isFinished()) co_await reply;
    watch->timer.cancel();

    std::optional<QString> body;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Without an HTTP answer the status reads as 0 and fails here. A 200 with an empty body still
    // gives a text, which is left to check() to judge.
    if (!watch->failed && reply->error() == QNetworkReply::NoError && status == 200 && reply->isOpen())
        body = QString::fromUtf8(reply->readAll());
    // Deleted later, not at once, because the coroutine may be running inside the reply's own
    // finished signal.
    reply->deleteLater();
    nam->deleteLater();
    co_return body;
}

// Bases are asked one after another, never in parallel, so a slow first base delays the next. Each
// way out stamps checkedAt, failures included.
QCoro::Task<UpdateCheckResult> UpdateChecker::check() const {
    UpdateCheckResult result;
    const QStringList bases = resolvedHosts();
    if (bases.isEmpty()) {
        result.message = QStringLiteral("업데이트 도메인이 아직 설정되지 않았습니다");
        result.checkedAt = clock_->now();
        co_return result;
    }
    // Overwritten by each failing base, so the user sees the reason of the last one tried.
    std::optional<QString> remembered;
    for (qsizetype i = 0; i < bases.size(); ++i) {
        const QString base = bases[i];
        const QUrl uri = manifestUri(base);
        const std::optional<QString> body = co_await fetch(uri);
        if (!body) {
            remembered = base + QStringLiteral(" 응답 없음");
            continue;
        }
        const std::string text = body->toStdString();
        const Json doc = ApiClient::parseBody(text);
        if (doc.is_discarded()) {
            remembered = base + QStringLiteral(" 응답이 JSON 이 아닙니다");
            continue;
        }
        if (!doc.is_object()) {
            remembered = base + QStringLiteral(" 형식 오류");
            continue;
        }
        UpdateInfo info = UpdateInfo::fromJson(doc, uri, i == 0 ? QStringLiteral("primary") : QStringLiteral("secondary"));
        // Valid JSON is not enough: without a version the base counts as failed and the next one
        // is asked.
        if (!info.version.isEmpty()) {
            result.info = std::move(info);
            result.checkedAt = clock_->now();
            co_return result;
        }
        remembered = base + QStringLiteral(" 버전 정보 없음");
    }
    result.message = remembered.value_or(QStringLiteral("업데이트 서버에 연결하지 못했습니다"));
    result.checkedAt = clock_->now();
    co_return result;
}

}  // namespace tovar
