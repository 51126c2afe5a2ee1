/*
 * Keeps a logind sleep lock while the user wants one and the tunnel is up or between states. The
 * wrapped method handler supplies both facts: the wish comes from start and keepAwake calls, the
 * phase from replies on their way back to the caller. Either change leads to one decision step
 * that requests the lock or gives it up. Answers arrive asynchronously, so a shared generation
 * counter separates the current request from overtaken ones.
 */
#include "host/sleep_inhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace tovar {

// Without a bus connection done runs before this returns; otherwise it runs later from the event
// loop, with -1 if the call failed or carried no valid descriptor.
void LogindInhibitorBus::inhibit(QString what, QString who, QString why, QString mode, std::function<void(int)> done) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        done(-1);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << what << who << why << mode;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [done](QDBusPendingCallWatcher* w) {
        // Nothing owns the watcher, so it frees itself, deferred because its own signal is still
        // being delivered.
        w->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        // The reply's own copy closes with it; ours lives until released.
        const int fd = reply.isValid() && reply.value().isValid() ? ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
        done(fd);
    });
}

SleepInhibitor::SleepInhibitor(std::shared_ptr<InhibitorBus> bus) : bus_(std::move(bus)) {}

SleepInhibitor::~SleepInhibitor() {
    ++*generation_;
    release();
}

void SleepInhibitor::setWanted(bool on) {
    wanted_ = on;
    update();
}

// Phases on the way up or down count as a tunnel, so the lock is not dropped and retaken during a
// transition. An unlisted phase releases it.
void SleepInhibitor::setPhase(const QString& phase) {
    tunnel_ = phase == QLatin1String("connected") || phase == QLatin1String("connecting") ||
              phase == QLatin1String("disconnecting") || phase == QLatin1String("preparing") ||
              phase == QLatin1String("ready");
    update();
}

void SleepInhibitor::update() {
    if (!(wanted_ && tunnel_)) {
        // An answer still on its way is dropped when it comes.
        ++*generation_;
        asking_ = false;
        release();
        return;
    }
    // Repeated status replies end up here and must not request a second lock. After a -1 answer
    // both tests are false, so the next update tries again.
    if (held() || asking_) return;
    // Set before the call because the bus may answer inside inhibit; set afterwards, it would stay
    // true and block later requests.
    asking_ = true;
    const int mine = ++*generation_;
    std::weak_ptr<int> generation = generation_;
    bus_->inhibit(QStringLiteral("sleep:idle"), QStringLiteral("MIRANTO"), QStringLiteral("VPN 연결 유지"),
                  QStringLiteral("block"), [this, mine, generation](int fd) {
                      const auto g = generation.lock();
                      // A missing counter means the inhibitor is gone and this must not be
                      // touched. If request 2 is pending when the wish ends, the counter becomes 3
                      // and the descriptor for 2 is closed here instead of leaking a lock.
                      if (!g || *g != mine) {
                          if (fd >= 0) ::close(fd);
                          return;
                      }
                      asking_ = false;
                      fd_ = fd;
                  });
}

void SleepInhibitor::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

MethodCallHandler withSleepGuard(MethodCallHandler inner, std::shared_ptr<SleepInhibitor> inhibitor) {
    return [inner = std::move(inner), inhibitor](MethodCall call, MethodResult result) {
        const QString& m = call.method;
        if (m == QLatin1String("keepAwake")) {
            const Json& on = call.arguments.is_object() ? call.arguments.value("on", Json()) : Json();
            // A value that is not boolean leaves the wish as it was; the call still succeeds and
            // never reaches inner.
            if (on.is_boolean()) inhibitor->setWanted(on.get<bool>());
            result.success(nullptr);
            return;
        }
        const bool start = m == QLatin1String("start") || m == QLatin1String("startIkev2");
        if (!start && m != QLatin1String("stop") && m != QLatin1String("status")) {
            inner(std::move(call), std::move(result));
            return;
        }
        if (start && call.arguments.is_object()) {
            const Json& flag = call.arguments.value("keep_awake", Json());
            // A start without the flag clears an earlier wish. This runs before inner so the wish
            // is settled when the reply brings a phase.
            inhibitor->setWanted(flag.is_boolean() && flag.get<bool>());
        }
        MethodResult watched([result, inhibitor](MethodResult::Reply r) {
            // Read the phase before the switch below moves the value away. A success without a
            // phase string leaves the lock unchanged.
            if (r.kind == MethodResult::Reply::Success && r.value.is_object()) {
                const Json& phase = r.value.value("phase", Json());
                if (phase.is_string()) inhibitor->setPhase(QString::fromStdString(phase.get<std::string>()));
            } else if (r.kind != MethodResult::Reply::Success) {
                // A host that answers with an error (its daemon gone) vouches for no tunnel; the next
                // good status takes the lock again.
                inhibitor->setPhase(QStringLiteral("error"));
            }
            switch (r.kind) {
            case MethodResult::Reply::Success:
                result.success(std::move(r.value));
                break;
            case MethodResult::Reply::Error:
                result.error(std::move(r.code), std::move(r.message), std::move(r.details));
                break;
            case MethodResult::Reply::NotImplemented:
                result.notImplemented();
                break;
            }
        });
        inner(std::move(call), std::move(watched));
    };
}

}  // namespace tovar
