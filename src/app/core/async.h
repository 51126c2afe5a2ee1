#pragma once

#include <QCoro/QCoroTask>
#include <QDebug>

#include <exception>

namespace tovar {

// Starts a task without waiting for it. A bare dropped task loses its
// exceptions silently; this logs them instead.
template <typename T>
void startDetached(QCoro::Task<T>&& task, const char* what) {
    [](QCoro::Task<T> t, const char* w) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            qWarning("%s: %s", w, e.what());
        } catch (...) {
            qWarning("%s: unknown error", w);
        }
    }(std::move(task), what);
}

// Runs a task to completion from non-coroutine code (tests, start-up). Unlike
// QCoro::waitFor it does not hang when the task throws: the exception is rethrown.
template <typename T>
T runSync(QCoro::Task<T>&& task);

}  // namespace tovar

#include <QCoro/QCoroTask>
namespace tovar {
template <typename T>
T runSync(QCoro::Task<T>&& task) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor([](QCoro::Task<T> t, std::exception_ptr* err) -> QCoro::Task<> {
            try {
                co_await std::move(t);
            } catch (...) {
                *err = std::current_exception();
            }
        }(std::move(task), &error));
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        QCoro::waitFor([](QCoro::Task<T> t, std::exception_ptr* err, std::optional<T>* out) -> QCoro::Task<> {
            try {
                out->emplace(co_await std::move(t));
            } catch (...) {
                *err = std::current_exception();
            }
        }(std::move(task), &error, &value));
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
}
}  // namespace tovar
