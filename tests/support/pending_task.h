#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace tovar::test {

// Runs a task in the background of a test and keeps its outcome, so the test
// can move a ManualClock, serve I/O and look at the result when it lands.
template <typename T>
class Pending {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct State {
        bool done = false;
        std::optional<Value> value;
        QString error;
    };

public:
    explicit Pending(QCoro::Task<T>&& task) : s_(std::make_shared<State>()) {
        [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<> {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await std::move(t);
                    s->value.emplace();
                } else {
                    s->value.emplace(co_await std::move(t));
                }
            } catch (const std::exception& e) {
                s->error = QString::fromUtf8(e.what());
            } catch (...) {
                s->error = QStringLiteral("unknown error");
            }
            s->done = true;
        }(std::move(task), s_);
    }

    bool done() const { return s_->done; }
    bool failed() const { return s_->done && !s_->value; }
    const QString& error() const { return s_->error; }
    const Value& value() const { return *s_->value; }

    // Serves the event loop (real I/O) until the task ends or the real-time limit passes.
    bool wait(int ms = 10000) const {
        QDeadlineTimer deadline(ms);
        while (!s_->done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return s_->done;
    }

private:
    std::shared_ptr<State> s_;
};

template <typename T>
Pending<T> pending(QCoro::Task<T>&& t) {
    return Pending<T>(std::move(t));
}

}  // namespace tovar::test
