/*
 * Declares a request delegate that a coroutine can wait on, with the callbacks and the waiting
 * side meeting in one shared Continuation.
 */
#pragma once

#include "core/clock.h"
#include "host/platform/system_extensions.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <memory>

namespace tovar {

// Delegate of one activation request: the first outcome (or the time-out) wins.
class SystemExtensionActivator : public sysext::RequestDelegate,
                                 public std::enable_shared_from_this<SystemExtensionActivator> {
public:
    SystemExtensionActivator(QString identifier, sysext::SystemExtensionManager* manager, Clock* clock,
                             QString approvalMessage);
    const QString identifier;

    // Returns normally when the request finishes, and throws on failure, on time-out or as soon as
    // user approval is needed.
    QCoro::Task<> activate(Ms timeout);

    int actionForReplacingExtension() override;
    void requestNeedsUserApproval() override;
    void requestDidFinish(int result) override;
    void requestDidFail(ne::PlatformError error) override;

private:
    struct Continuation {
        ClockSignal signal;
        std::exception_ptr error;
    };
    void resume(std::exception_ptr error);

    sysext::SystemExtensionManager* manager_;
    Clock* clock_;
    QString approvalMessage_;
    // Set while an activation waits and empty otherwise. There is room for one waiter, so a new
    // activate belongs after the previous one has ended.
    std::shared_ptr<Continuation> continuation_;
};

}  // namespace tovar
