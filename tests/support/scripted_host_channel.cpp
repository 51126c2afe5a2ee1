/*
 * Plays the host end of a method channel from scripts a test writes per method. The constructor
 * registers a handler on the messenger; each incoming call is logged, shown to onCall, and then
 * matched with the next reply of its script. Silent and delayed calls are kept in held_, so the
 * destructor can still end them.
 */
#include "support/scripted_host_channel.h"

namespace tovar::test {

ScriptedHost::Reply ScriptedHost::value(Json v) {
    Reply r;
    r.kind = Reply::Value;
    r.value = std::move(v);
    return r;
}

ScriptedHost::Reply ScriptedHost::error(QString code, QString message) {
    Reply r;
    r.kind = Reply::Error;
    r.code = std::move(code);
    r.message = std::move(message);
    return r;
}

ScriptedHost::Reply ScriptedHost::notImplemented() {
    Reply r;
    r.kind = Reply::NotImplemented;
    return r;
}

ScriptedHost::Reply ScriptedHost::silent() {
    Reply r;
    r.kind = Reply::Silent;
    return r;
}

ScriptedHost::Reply ScriptedHost::after(Ms delay, Reply r) {
    r.delay = delay;
    return r;
}

Json ScriptedHost::statusMap(const QString& phase, const QString& message, const QString& engine, bool coreAttached,
                             qint64 rx, qint64 tx, qint64 since) {
    return Json{{"phase", toStd(phase)},       {"message", toStd(message)}, {"engine", toStd(engine)},
                {"core_attached", coreAttached}, {"rx", rx},                  {"tx", tx},
                {"since", since},              {"server_name", ""},         {"protocol", ""}};
}

ScriptedHost::Reply ScriptedHost::status(const QString& phase, const QString& message, const QString& engine) {
    return value(statusMap(phase, message, engine));
}

ScriptedHost::ScriptedHost(BinaryMessenger* messenger, Clock& clock, QString channel)
    : messenger_(messenger), clock_(clock), channel_(std::move(channel)) {
    messenger_->setHandler(channel_, [this](MethodCall call, MethodResult result) {
        handle(std::move(call), std::move(result));
    });
}

ScriptedHost::~ScriptedHost() {
    // The handler goes first, so no new call can reach this object while the held ones are being
    // finished.
    messenger_->setHandler(channel_, nullptr);
    for (auto& h : held_) {
        // A cancelled timer cannot deliver its late answer after the error sent below.
        h.timer.cancel();
        if (!h.result.replied()) h.result.error(QStringLiteral("host_gone"), QStringLiteral("host gone"));
    }
}

void ScriptedHost::on(const QString& method, QList<Reply> replies) {
    scripts_.insert(method, std::move(replies));
    // A new script starts from its first reply, even if the method was called before.
    served_.remove(method);
}

QStringList ScriptedHost::methods() const {
    QStringList out;
    for (const auto& c : calls_) out << c.method;
    return out;
}

int ScriptedHost::count(const QString& method) const {
    int n = 0;
    for (const auto& c : calls_)
        if (c.method == method) ++n;
    return n;
}

Json ScriptedHost::lastArguments(const QString& method) const {
    for (auto it = calls_.crbegin(); it != calls_.crend(); ++it)
        if (it->method == method) return it->arguments;
    return nullptr;
}

int ScriptedHost::heldCount() const {
    int n = 0;
    for (const auto& h : held_)
        if (!h.result.replied()) ++n;
    return n;
}

void ScriptedHost::answer(const MethodResult& result, const Reply& r) {
    // A delayed answer may find the call already finished; a second reply is dropped.
    if (result.replied()) return;
    switch (r.kind) {
    case Reply::Value:
        result.success(r.value);
        break;
    case Reply::Error:
        result.error(r.code, r.message);
        break;
    case Reply::NotImplemented:
        result.notImplemented();
        break;
    case Reply::Silent:
        break;
    }
}

void ScriptedHost::handle(MethodCall call, MethodResult result) {
    Call c{call.method, call.arguments, clock_.elapsed()};
    calls_ << c;
    // Runs before the script lookup, so the callback can still call on() and change the answer to
    // this very call.
    if (onCall) onCall(c);
    auto it = scripts_.constFind(call.method);
    if (it == scripts_.constEnd() || it->isEmpty()) {
        result.notImplemented();
        return;
    }
    int& n = served_[call.method];
    // With two replies A and B, calls one, two and three use indexes 0, 1 and min(2, 1) = 1, so
    // they get A, B and B.
    const Reply r = it->at(std::min<qsizetype>(n, it->size() - 1));
    ++n;
    // Tested before the delay, so a silent reply wrapped in after() stays silent.
    if (r.kind == Reply::Silent) {
        held_.push_back({result, TimerHandle()});
        return;
    }
    if (r.delay) {
        // The lambda copies the result and the reply and does not touch the host object.
        TimerHandle t = clock_.singleShot(*r.delay, [result, r] { answer(result, r); });
        held_.push_back({result, t});
        return;
    }
    answer(result, r);
}

}  // namespace tovar::test
