/*
 * Provides waits, time-outs and timers, driven either by Qt's event loop or by hand. sleep() and
 * withTimeout() are built on singleShot(), so they behave alike on both clocks. A TimerHandle and
 * the timer behind it share one State: its active flag decides whether a callback may still run.
 * ManualClock keeps its timers in entries_ and fires them from advance(), the one place where now_
 * moves.
 */
#include "core/clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tovar {

// The flag drops before onCancel runs, so a nested or repeated cancel() returns at once. Dropping
// a handle does not cancel; the timer keeps running.
void TimerHandle::cancel() {
    if (!s_ || !s_->active) return;
    s_->active = false;
    if (auto f = std::move(s_->onCancel)) f();
    s_->onCancel = nullptr;
}

QCoro::Task<> Clock::sleep(Ms d) {
    auto signal = std::make_shared<ClockSignal>();
    // The wait is set up before the timer is armed, so the emission cannot come before there is a
    // listener.
    auto waiter = qCoro(signal.get(), &ClockSignal::fired);
    singleShot(d, [signal] { emit signal->fired(); });
    co_await std::move(waiter);
}

QCoro::Task<bool> Clock::withTimeout(QCoro::Task<> task, Ms d) {
    // Gives the valueless task a bool so the template can carry it; the value itself is ignored,
    // has_value() tells whether it came in time.
    auto wrapped = [](QCoro::Task<> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task));
    auto r = co_await withTimeout<bool>(std::move(wrapped), d);
    co_return r.has_value();
}

// ---- SystemClock

SystemClock::SystemClock() : start_(std::chrono::steady_clock::now()) {}

QDateTime SystemClock::now() const { return QDateTime::currentDateTime(); }

Ms SystemClock::elapsed() const {
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start_);
}

namespace {
TimerHandle startQtTimer(Ms interval, bool single, std::function<void()> fn) {
    auto state = std::make_shared<TimerHandle::State>();
    QPointer<QTimer> timer = new QTimer;
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(single);
    timer->setInterval(static_cast<int>(std::clamp<qint64>(interval.count(), 0, INT_MAX)));
    QObject::connect(timer.data(), &QTimer::timeout, timer.data(), [timer, state, single, fn] {
        if (!state->active) return;
        // A one-shot is marked inactive before fn runs, so fn sees a spent handle and a cancel()
        // from inside it does nothing.
        if (single) {
            state->active = false;
            state->onCancel = nullptr;
            timer->deleteLater();
        }
        fn();
    });
    state->onCancel = [timer] {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    };
    timer->start();
    return TimerHandle(state);
}
}  // namespace

TimerHandle SystemClock::singleShot(Ms delay, std::function<void()> fn) {
    return startQtTimer(delay, true, std::move(fn));
}

TimerHandle SystemClock::periodic(Ms interval, std::function<void()> fn) {
    return startQtTimer(std::max(interval, Ms(1)), false, std::move(fn));
}

// ---- ManualClock

ManualClock::ManualClock(QDateTime start) : start_(std::move(start)) {}

QDateTime ManualClock::now() const { return start_.addMSecs(now_.count()); }

TimerHandle ManualClock::schedule(Ms delay, Ms period, std::function<void()> fn) {
    auto state = std::make_shared<TimerHandle::State>();
    // A negative delay counts as due now, yet it still waits for the next advance().
    entries_.push_back({now_ + std::max(delay, Ms(0)), seq_++, period, std::move(fn), state});
    return TimerHandle(state);
}

TimerHandle ManualClock::singleShot(Ms delay, std::function<void()> fn) {
    return schedule(delay, Ms(0), std::move(fn));
}

TimerHandle ManualClock::periodic(Ms interval, std::function<void()> fn) {
    return schedule(interval, std::max(interval, Ms(1)), std::move(fn));
}

void ManualClock::drain() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // Deferred deletes are sent explicitly, since processEvents() outside a running loop can leave
    // them pending.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int ManualClock::pendingTimers() const {
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                          [](const Entry& e) { return e.state->active; }));
}

std::optional<Ms> ManualClock::nextDue() const {
    std::optional<Ms> best;
    for (const auto& e : entries_)
        if (e.state->active && (!best || e.due < *best)) best = e.due;
    if (best) return *best - now_;
    return std::nullopt;
}

// With a 100 ms periodic timer, advance(250) fires at 100 and 200, stops at 250 and leaves 50 ms
// to the next one. A negative step counts as zero.
void ManualClock::advance(Ms d) {
    const Ms target = now_ + std::max(d, Ms(0));
    drain();
    for (;;) {
        std::erase_if(entries_, [](const Entry& e) { return !e.state->active; });
        auto it = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.due != b.due ? a.due < b.due : a.seq < b.seq;
        });
        if (it == entries_.end() || it->due > target) break;
        now_ = it->due;
        // Copied, because fn may schedule timers and so reallocate entries_, and a one-shot entry
        // is erased before the call.
        auto fn = it->fn;
        if (it->period > Ms(0)) {
            it->due += it->period;
            // A fresh number puts the next firing behind timers already scheduled for the same
            // moment.
            it->seq = seq_++;
        } else {
            it->state->active = false;
            entries_.erase(it);
        }
        fn();
        drain();
    }
    now_ = target;
    drain();
}

}  // namespace tovar
