#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovar {

using Ms = std::chrono::milliseconds;

// A scheduled callback. Copies share the timer; cancel() is idempotent.
class TimerHandle {
public:
    struct State {
        bool active = true;
        std::function<void()> onCancel;
    };
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<State> s) : s_(std::move(s)) {}
    void cancel();
    bool isActive() const { return s_ && s_->active; }

private:
    std::shared_ptr<State> s_;
};

class ClockSignal : public QObject {
    Q_OBJECT
public:
    // A qCoro wait resumes through one queued call per emission, so a second
    // emission before the first is delivered would resume a finished
    // coroutine. Waits with several wake-up sources emit through this.
    void fireOnce() {
        if (firedOnce_) return;
        firedOnce_ = true;
        emit fired();
    }

signals:
    void fired();

private:
    bool firedOnce_ = false;
};

// Every wait, time-out and timer of the app goes through one injected clock.
class Clock {
public:
    virtual ~Clock() = default;
    // Local wall time.
    virtual QDateTime now() const = 0;
    // Monotonic time since the clock was made: the stopwatch.
    virtual Ms elapsed() const = 0;
    virtual TimerHandle singleShot(Ms delay, std::function<void()> fn) = 0;
    virtual TimerHandle periodic(Ms interval, std::function<void()> fn) = 0;

    QCoro::Task<> sleep(Ms d);

    // The task's value, or none when it did not finish within d. A result that
    // arrives later is dropped; an exception thrown in time reaches the caller.
    template <typename T>
    QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, Ms d);
    // The same for a task without a value: true when it finished in time.
    QCoro::Task<bool> withTimeout(QCoro::Task<> task, Ms d);
};

class SystemClock final : public Clock {
public:
    SystemClock();
    QDateTime now() const override;
    Ms elapsed() const override;
    TimerHandle singleShot(Ms delay, std::function<void()> fn) override;
    TimerHandle periodic(Ms interval, std::function<void()> fn) override;

private:
    std::chrono::steady_clock::time_point start_;
};

// Moves only when told to. Due timers fire in due order (ties in order of
// scheduling) with the event loop run between them.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2025, 3, 1), QTime(12, 0)));
    QDateTime now() const override;
    Ms elapsed() const override { return now_; }
    TimerHandle singleShot(Ms delay, std::function<void()> fn) override;
    TimerHandle periodic(Ms interval, std::function<void()> fn) override;

    void advance(Ms d);
    // Runs the event loop without moving time.
    static void drain();
    int pendingTimers() const;
    // Time until the next due timer, if any.
    std::optional<Ms> nextDue() const;

private:
    struct Entry {
        Ms due;
        quint64 seq;
        Ms period;
        std::function<void()> fn;
        std::shared_ptr<TimerHandle::State> state;
    };
    TimerHandle schedule(Ms delay, Ms period, std::function<void()> fn);
    QDateTime start_;
    Ms now_{0};
    quint64 seq_ = 0;
    std::vector<Entry> entries_;
};

template <typename T>
QCoro::Task<std::optional<T>> Clock::withTimeout(QCoro::Task<T> task, Ms d) {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool finished = false;
        bool timedOut = false;
        ClockSignal signal;
    };
    auto st = std::make_shared<State>();
    auto waiter = qCoro(&st->signal, &ClockSignal::fired);
    TimerHandle timer = singleShot(d, [st] {
        if (st->finished || st->timedOut) return;
        st->timedOut = true;
        emit st->signal.fired();
    });
    [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<> {
        try {
            auto v = co_await std::move(t);
            if (s->timedOut) co_return;
            s->value.emplace(std::move(v));
        } catch (...) {
            if (s->timedOut) co_return;
            s->error = std::current_exception();
        }
        s->finished = true;
        emit s->signal.fired();
    }(std::move(task), st);
    co_await std::move(waiter);
    timer.cancel();
    if (st->error) std::rethrow_exception(st->error);
    if (!st->finished) co_return std::nullopt;
    co_return std::move(st->value);
}

}  // namespace tovar
