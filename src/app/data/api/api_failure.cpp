/*
 * Sorts HTTP statuses into failure kinds and builds the exception that carries such a kind
 * together with a message, a status and a path. The exception's log text is put together once,
 * during construction, from the kind's name and the other fields.
 */
#include "data/api/api_failure.h"

namespace tovar {

QString name(ApiFailureKind kind) {
    switch (kind) {
    case ApiFailureKind::network: return QStringLiteral("network");
    case ApiFailureKind::timeout: return QStringLiteral("timeout");
    case ApiFailureKind::unauthorized: return QStringLiteral("unauthorized");
    case ApiFailureKind::forbidden: return QStringLiteral("forbidden");
    case ApiFailureKind::notFound: return QStringLiteral("notFound");
    case ApiFailureKind::badResponse: return QStringLiteral("badResponse");
    case ApiFailureKind::server: return QStringLiteral("server");
    case ApiFailureKind::unknown: return QStringLiteral("unknown");
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return QStringLiteral("unknown");
}

ApiFailureKind failureKindForStatus(int status) {
    if (status == 401) return ApiFailureKind::unauthorized;
    if (status == 403) return ApiFailureKind::forbidden;
    // The exact codes must be tested before the ranges: 405 would otherwise fall to badResponse,
    // as 429 does.
    if (status == 404 || status == 405) return ApiFailureKind::notFound;
    if (status >= 500) return ApiFailureKind::server;
    if (status >= 400) return ApiFailureKind::badResponse;
    return ApiFailureKind::unknown;
}

ApiException::ApiException(ApiFailureKind kind, QString message, std::optional<int> status, QString path)
    : kind(kind), message(std::move(message)), status(status), path(std::move(path)) {
    // Kept as a member because what() hands out a pointer that must outlive the call; later
    // changes to the public fields do not reach it.
    what_ = toString().toStdString();
}

QString ApiException::toString() const {
    return QStringLiteral("ApiException(ApiFailureKind.") + name(kind) + QStringLiteral(", status=") +
           (status ? QString::number(*status) : QStringLiteral("null")) + QStringLiteral(", path=") + path +
           QStringLiteral("): ") + message;
}

}  // namespace tovar
