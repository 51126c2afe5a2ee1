#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>
#include <stdexcept>

namespace tovar {

// The error domains the daemon answers with: a saved configuration refused, and why a session ended.
inline constexpr const char* kConfigErrorDomain = "NEVPNErrorDomain";
inline constexpr const char* kSessionErrorDomain = "NEVPNConnectionErrorDomain";

// An error as the daemon reports it: a domain, a code, a text for the user and, when there is
// one, the text of the underlying error.
class DaemonError : public std::runtime_error {
public:
    DaemonError(QString domain, qint64 code, QString message, std::optional<QString> underlying = std::nullopt);
    QString domain;
    qint64 code;
    QString message;
    std::optional<QString> underlying;
};

// The host's way to miranto-tunneld: requests with replies, and the events it sends.
// Tests put a fake behind it.
class DaemonClient : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The reply's result; throws DaemonError with the daemon's domain, code and text, or when it
    // cannot be reached or does not answer.
    virtual QCoro::Task<Json> request(QString method, Json params = Json::object()) = 0;

signals:
    void event(tovar::Json event);
    // Reached again after the socket was closed.
    void reconnected();
    // The daemon closed the socket (it stopped or died).
    void lost();
};

}  // namespace tovar
