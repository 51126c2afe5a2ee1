#pragma once

#include "core/clock.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tovar {

// -1, 0 or 1. Build ("+…") and pre-release ("-…") parts are ignored; an
// unreadable piece counts as 0 and a missing one as 0, so 1.2 equals 1.2.0.
int compareVersions(const QString& a, const QString& b);

// The key this build looks up in the manifest's per-platform objects.
QString currentPlatformKey();

// What one manifest says about the release for this platform.
struct UpdateInfo {
    QString version;  // empty when the manifest has none
    std::optional<QString> url;
    std::optional<QString> notes;
    std::optional<QString> minSupported;
    QString source;  // "primary" or "secondary"
    QString host;    // of the manifest URL
    bool insecure = false;  // the manifest came over plain http

    static UpdateInfo fromJson(const Json& manifest, const QUrl& manifestUrl, const QString& source);
    // The entry of an object whose key matches (trimmed, any case); none for null or blank values.
    static std::optional<QString> platformValue(const Json& v, const QString& key);

    bool isNewerThan(const QString& current) const;
    bool isForcedFor(const QString& current) const;
    // The URL that may be opened: https anywhere, plain http only on the host of
    // a manifest that itself came over plain http.
    std::optional<QString> downloadUrl() const;

    bool operator==(const UpdateInfo&) const = default;
};

struct UpdateCheckResult {
    std::optional<UpdateInfo> info;
    std::optional<QString> message;  // why there is no info
    QDateTime checkedAt;

    QString label() const;
};

// Reads "version.json" from the update bases in turn. Network trouble never
// throws: it ends up as the result's message.
class UpdateChecker {
public:
    static constexpr Ms kTimeout{6000};
    // A manifest is a few hundred bytes; anything far larger is not one.
    static constexpr qint64 kMaxBodyBytes = 1024 * 1024;

    using NetworkFactory = std::function<QNetworkAccessManager*()>;

    // An empty factory makes plain access managers.
    UpdateChecker(std::shared_ptr<Clock> clock, NetworkFactory networkFactory, QStringList baseUrls,
                  QString pathPrefix = {}, Ms timeout = kTimeout);

    QStringList resolvedHosts() const;
    QString resolvedPathPrefix() const;
    QUrl manifestUri(const QString& base) const;
    // The body of a 200 answer, or none.
    QCoro::Task<std::optional<QString>> fetch(QUrl url) const;
    QCoro::Task<UpdateCheckResult> check() const;

private:
    std::shared_ptr<Clock> clock_;
    NetworkFactory networkFactory_;
    QStringList baseUrls_;
    QString pathPrefix_;
    Ms timeout_;
};

}  // namespace tovar
