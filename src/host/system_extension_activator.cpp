/*
 * Turns the callbacks of a system extension request into one awaitable call. activate submits the
 * request and sleeps on a signal; a delegate callback or the timer goes through resume, which
 * stores the outcome and wakes it. The object must be owned by a shared_ptr, because the manager
 * and the timer get weak references to it.
 */
#include "host/system_extension_activator.h"

#include "host/macos_vpn_error.h"

namespace tovar {

SystemExtensionActivator::SystemExtensionActivator(QString id, sysext::SystemExtensionManager* manager, Clock* clock,
                                                   QString approvalMessage)
    : identifier(std::move(id)), manager_(manager), clock_(clock), approvalMessage_(std::move(approvalMessage)) {}

QCoro::Task<> SystemExtensionActivator::activate(Ms timeout) {
    auto pending = std::make_shared<Continuation>();
    continuation_ = pending;
    // Made before the request is submitted, so that an outcome delivered during the submit call is
    // not missed.
    auto waiter = qCoro(&pending->signal, &ClockSignal::fired);
    std::weak_ptr<SystemExtensionActivator> weak = weak_from_this();
    manager_->submitActivationRequest(identifier, weak);
    TimerHandle timer = clock_->singleShot(timeout, [weak] {
        auto self = weak.lock();
        if (!self || !self->continuation_) return;
        self->resume(std::make_exception_ptr(MacosVpnError(self->approvalMessage_)));
    });
    co_await std::move(waiter);
    timer.cancel();
    if (pending->error) std::rethrow_exception(pending->error);
}

void SystemExtensionActivator::resume(std::exception_ptr error) {
    // Taking the continuation out first makes later outcomes find nothing to resume. The error is
    // stored before the signal, because emitting may run activate's remainder at once.
    auto c = std::move(continuation_);
    continuation_.reset();
    if (!c) return;
    c->error = std::move(error);
    emit c->signal.fired();
}

int SystemExtensionActivator::actionForReplacingExtension() { return sysext::kReplacementActionReplace; }

void SystemExtensionActivator::requestNeedsUserApproval() {
    resume(std::make_exception_ptr(MacosVpnError(approvalMessage_)));
}

void SystemExtensionActivator::requestDidFinish(int) { resume(nullptr); }

void SystemExtensionActivator::requestDidFail(ne::PlatformError error) { resume(std::make_exception_ptr(error)); }

}  // namespace tovar
