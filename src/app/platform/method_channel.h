#pragma once

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace tovar {

// An error reply of the host: a fixed code, a message and (here always null) details.
class PlatformException : public std::runtime_error {
public:
    PlatformException(QString code, QString message, Json details = nullptr);
    QString code;
    QString message;
    Json details;
};

// The not-implemented reply, or a channel without a handler.
class MissingPluginException : public std::runtime_error {
public:
    explicit MissingPluginException(QString message);
    QString message;
};

struct MethodCall {
    QString method;
    Json arguments;
};

// Accepts exactly one reply; later ones are dropped with a warning. A result
// dropped without any reply answers the caller with an error so it is not left waiting.
class MethodResult {
public:
    struct Reply {
        enum Kind { Success, Error, NotImplemented } kind = Success;
        Json value;
        QString code;
        QString message;
        Json details;
    };
    using Sink = std::function<void(Reply)>;
    explicit MethodResult(Sink sink);

    void success(Json value = nullptr) const;
    void error(QString code, QString message, Json details = nullptr) const;
    void notImplemented() const;
    bool replied() const;

private:
    struct State;
    std::shared_ptr<State> s_;
};

using MethodCallHandler = std::function<void(MethodCall, MethodResult)>;

// In-process messenger: calls and replies travel through the event loop,
// never re-entrantly; values are copied.
class BinaryMessenger : public QObject {
    Q_OBJECT
public:
    explicit BinaryMessenger(QObject* parent = nullptr);
    void setHandler(const QString& channel, MethodCallHandler handler);
    bool hasHandler(const QString& channel) const;
    // Delivers the call on a later turn of the loop; the reply comes back the same way.
    void send(const QString& channel, MethodCall call, MethodResult::Sink onReply);

private:
    QHash<QString, MethodCallHandler> handlers_;
};

class MethodChannel {
public:
    MethodChannel(QString name, BinaryMessenger* messenger);
    const QString& name() const { return name_; }
    BinaryMessenger* messenger() const { return messenger_; }

    // Library side. Raises PlatformException or MissingPluginException. A
    // caller that gave up (time-out) simply never sees a late reply.
    QCoro::Task<Json> invokeMethod(QString method, Json arguments = nullptr) const;

    // Host side.
    void setMethodCallHandler(MethodCallHandler handler) const;

private:
    QString name_;
    BinaryMessenger* messenger_;
};

}  // namespace tovar
