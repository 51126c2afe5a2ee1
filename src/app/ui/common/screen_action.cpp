#include "ui/common/screen_action.h"

#include <QPointer>

namespace tovar {

ScreenAction::ScreenAction(Operation op, QObject* parent) : QObject(parent), op_(std::move(op)) {}

void ScreenAction::trigger() {
    if (busy_ || !op_) return;
    busy_ = true;
    emit busyChanged();
    run();  // holds its own frame; exceptions are caught inside
}

QCoro::Task<> ScreenAction::run() {
    QPointer<ScreenAction> self(this);
    // A copy: the closure must outlive the await even if op_ is replaced.
    Operation op = op_;
    try {
        co_await op();
    } catch (const std::exception& e) {
        qWarning("screen action: %s", e.what());
    } catch (...) {
        qWarning("screen action: unknown error");
    }
    if (!self) co_return;
    busy_ = false;
    emit busyChanged();
    emit finished();
}

}  // namespace tovar
