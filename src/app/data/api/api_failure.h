#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace tovar {

enum class ApiFailureKind { network, timeout, unauthorized, forbidden, notFound, badResponse, server, unknown };

// The member name ("notFound").
QString name(ApiFailureKind kind);
// 401 unauthorized, 403 forbidden, 404/405 notFound, 5xx server, other 4xx
// badResponse, anything below 400 (0 for a failure without a status) unknown.
ApiFailureKind failureKindForStatus(int status);

// The one failure type of the backend client. `message` is Korean and shown to the user.
class ApiException : public std::exception {
public:
    ApiException(ApiFailureKind kind, QString message, std::optional<int> status, QString path);

    ApiFailureKind kind;
    QString message;
    std::optional<int> status;
    QString path;

    // "ApiException(ApiFailureKind.notFound, status=404, path=/me): …"
    QString toString() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

}  // namespace tovar
