#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace tovar::ne {

inline constexpr const char* kVpnErrorDomain = "NEVPNErrorDomain";
inline constexpr const char* kVpnConnectionErrorDomain = "NEVPNConnectionErrorDomain";

// An error as the platform reports it: a domain, a code, a description for
// the user and, when there is one, the description of the underlying error.
class PlatformError : public std::runtime_error {
public:
    PlatformError(QString domain, qint64 code, QString description,
                  std::optional<QString> underlyingDescription = std::nullopt);
    QString domain;
    qint64 code;
    QString localizedDescription;
    std::optional<QString> underlyingDescription;
};

}  // namespace tovar::ne
