#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "platform/method_channel.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovar::test {

// A host side of a method channel whose answers the test programs per method.
// Every call is recorded with its arguments and the clock time it arrived.
class ScriptedHost {
public:
    struct Reply {
        enum Kind { Value, Error, NotImplemented, Silent } kind = Value;
        Json value;
        QString code;
        QString message;
        // Answer this long after the call arrives, on the injected clock.
        std::optional<Ms> delay;
    };
    static Reply value(Json v);
    static Reply error(QString code, QString message);
    static Reply notImplemented();
    // Holds the call without answering; the caller's time-out has to end the wait.
    static Reply silent();
    static Reply after(Ms delay, Reply r);

    // The nine-key map the host answers "start", "stop" and "status" with.
    static Json statusMap(const QString& phase, const QString& message = {}, const QString& engine = {},
                          bool coreAttached = false, qint64 rx = 0, qint64 tx = 0, qint64 since = 0);
    static Reply status(const QString& phase, const QString& message = {}, const QString& engine = {});

    struct Call {
        QString method;
        Json arguments;
        Ms at;
    };

    ScriptedHost(BinaryMessenger* messenger, Clock& clock, QString channel = QStringLiteral("tovar/vpn"));
    // Answers whatever is still held (the caller has given up by then) and removes the handler.
    ~ScriptedHost();
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    // Replies used in turn for successive calls; the last one repeats.
    // A method with no script answers not-implemented, as the real host does for unknown names.
    void on(const QString& method, QList<Reply> replies);
    void on(const QString& method, Reply reply) { on(method, QList<Reply>{std::move(reply)}); }

    // Runs when a call arrives, before it is answered.
    std::function<void(const Call&)> onCall;

    const QList<Call>& calls() const { return calls_; }
    QStringList methods() const;
    int count(const QString& method) const;
    // Arguments of the latest call of the method; null when there was none.
    Json lastArguments(const QString& method) const;
    void clearCalls() { calls_.clear(); }
    // Calls held by `silent` (or waiting for a delayed answer) that have not been answered.
    int heldCount() const;

private:
    void handle(MethodCall call, MethodResult result);
    static void answer(const MethodResult& result, const Reply& r);

    BinaryMessenger* messenger_;
    Clock& clock_;
    QString channel_;
    QHash<QString, QList<Reply>> scripts_;
    QHash<QString, int> served_;
    QList<Call> calls_;
    struct Held {
        MethodResult result;
        TimerHandle timer;
    };
    std::vector<Held> held_;
};

}  // namespace tovar::test
