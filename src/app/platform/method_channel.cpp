/*
 * Carries named method calls from a caller to a registered handler and one reply back, both as
 * queued events on the messenger. MethodChannel::invokeMethod sends the call and suspends; the
 * messenger looks up the handler by channel name and gives it a MethodResult whose sink queues the
 * reply; that reply fires a signal which resumes the caller. Copies of a MethodResult share one
 * state, which enforces the single reply. The outcome reaches the caller as a value or as one of
 * the two exceptions.
 */
#include "platform/method_channel.h"

#include "core/clock.h"

#include <QPointer>
#include <QTimer>

namespace tovar {

PlatformException::PlatformException(QString c, QString m, Json d)
    : std::runtime_error(QStringLiteral("PlatformException(%1, %2)").arg(c, m).toStdString()),
      code(std::move(c)), message(std::move(m)), details(std::move(d)) {}

MissingPluginException::MissingPluginException(QString m)
    : std::runtime_error(QStringLiteral("MissingPluginException(%1)").arg(m).toStdString()), message(std::move(m)) {}

// Shared by all copies of a MethodResult, so a handler may keep one and answer later; the
// destructor runs when the last copy goes.
struct MethodResult::State {
    Sink sink;
    bool replied = false;
    ~State() {
        if (!replied && sink) {
            qWarning("method call dropped without a reply");
            Reply r;
            r.kind = Reply::Error;
            r.code = QStringLiteral("no_reply");
            r.message = QStringLiteral("no reply");
            sink(std::move(r));
        }
    }
    void deliver(Reply r) {
        if (replied) {
            qWarning("method call answered more than once; extra reply dropped");
            return;
        }
        // Set before the sink runs, so a sink that reaches this result again finds it already
        // answered.
        replied = true;
        if (sink) sink(std::move(r));
    }
};

MethodResult::MethodResult(Sink sink) : s_(std::make_shared<State>()) { s_->sink = std::move(sink); }

void MethodResult::success(Json value) const {
    Reply r;
    r.kind = Reply::Success;
    r.value = std::move(value);
    s_->deliver(std::move(r));
}

void MethodResult::error(QString code, QString message, Json details) const {
    Reply r;
    r.kind = Reply::Error;
    r.code = std::move(code);
    r.message = std::move(message);
    r.details = std::move(details);
    s_->deliver(std::move(r));
}

void MethodResult::notImplemented() const {
    Reply r;
    r.kind = Reply::NotImplemented;
    s_->deliver(std::move(r));
}

bool MethodResult::replied() const { return s_->replied; }

BinaryMessenger::BinaryMessenger(QObject* parent) : QObject(parent) {}

// An empty handler unregisters the channel; a second handler for the same channel replaces the
// first.
void BinaryMessenger::setHandler(const QString& channel, MethodCallHandler handler) {
    if (handler)
        handlers_.insert(channel, std::move(handler));
    else
        handlers_.remove(channel);
}

bool BinaryMessenger::hasHandler(const QString& channel) const { return handlers_.contains(channel); }

void BinaryMessenger::send(const QString& channel, MethodCall call, MethodResult::Sink onReply) {
    // Guards both queued steps: once the messenger is gone, a late reply is discarded instead of
    // being posted to a dead object.
    QPointer<BinaryMessenger> self(this);
    // Replies are posted too, so a handler answering at once never re-enters the caller.
    auto postedReply = [self, onReply = std::move(onReply)](MethodResult::Reply r) {
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(), [onReply, r = std::move(r)]() mutable { onReply(std::move(r)); }, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(
        this,
        [self, channel, call = std::move(call), postedReply]() mutable {
            if (!self) return;
            // Looked up at delivery, not at send, so a handler removed in between yields
            // notImplemented.
            auto it = self->handlers_.constFind(channel);
            MethodResult result(postedReply);
            if (it == self->handlers_.constEnd()) {
                result.notImplemented();
                return;
            }
            auto handler = it.value();  // a copy: the handler may replace itself
            try {
                handler(std::move(call), result);
            } catch (const std::exception& e) {
                // A handler that throws after replying keeps its first answer. One that throws
                // before replying gets the error sent for it, and a later reply through a kept
                // copy is dropped.
                if (!result.replied()) result.error(QStringLiteral("error"), QString::fromUtf8(e.what()));
            }
        },
        Qt::QueuedConnection);
}

MethodChannel::MethodChannel(QString name, BinaryMessenger* messenger) : name_(std::move(name)), messenger_(messenger) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
    messenger_->setHandler(name_, std::move(handler));
}

QCoro::Task<Json> MethodChannel::invokeMethod(QString method, Json arguments) const {
    struct State {
        ClockSignal signal;
        MethodResult::Reply reply;
    };
    // Fails at once when nobody listens, without queueing a call.
    if (!messenger_ || !messenger_->hasHandler(name_))
        throw MissingPluginException(QStringLiteral("No implementation found for method %1 on channel %2").arg(method, name_));
    // Shared with the reply callback, so a reply arriving after the caller has gone still has
    // somewhere to land.
    auto st = std::make_shared<State>();
    // Made before the send, so the signal has a listener by the time it fires.
    auto waiter = qCoro(&st->signal, &ClockSignal::fired);
    messenger_->send(name_, MethodCall{method, std::move(arguments)}, [st](MethodResult::Reply r) {
        st->reply = std::move(r);
        emit st->signal.fired();
    });
    co_await std::move(waiter);
    switch (st->reply.kind) {
    case MethodResult::Reply::Success:
        co_return std::move(st->reply.value);
    case MethodResult::Reply::Error:
        throw PlatformException(st->reply.code, st->reply.message, st->reply.details);
    case MethodResult::Reply::NotImplemented:
        // Reached when the handler declined the method or was removed after the check above; both
        // end in the same exception as a missing handler.
        break;
    }
    throw MissingPluginException(QStringLiteral("No implementation found for method %1 on channel %2").arg(method, name_));
}

}  // namespace tovar
